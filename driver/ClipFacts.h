// What the library tells about an open clip: its frame count and frame rate, each when it gives
// them. Asked on the main thread, before any job exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decoder/RawApi.h"
#include "output/SourceTime.h" // RateText, RateAsWritten

struct ClipFacts {
    std::optional<uint64_t> frameCount; // the query succeeded
    std::optional<float> frameRate;     // the query succeeded with a positive finite rate
};

[[nodiscard]] ClipFacts QueryClipFacts(IRawClip& clip);
