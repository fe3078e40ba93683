// What the library tells about an open clip: its frame count and frame rate, each when it gives
// them. Asked on the main thread, before any job exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decoder/RawApi.h"

struct ClipFacts {
    std::optional<uint64_t> frameCount; // the query succeeded
    std::optional<float> frameRate;     // the query succeeded with a positive finite rate
};

[[nodiscard]] ClipFacts QueryClipFacts(IRawClip& clip);

// The rate as people read it: the shortest decimal that reads back as the library's float
// ("23.976", "24", "3.4e+38"), in exponent form only where that is shorter.
[[nodiscard]] std::string RateText(float rate);
// That decimal as a double: 23.976 rather than the float's 23.97599983..., so that a time at an
// NTSC rate lands on the frame people expect.
[[nodiscard]] double RateAsWritten(float rate);
