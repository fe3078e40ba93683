// Where in a clip a source frame lies, as people read it: the clip's rate as it is written, the
// frame's time from the clip's first frame, and its timecode.
#pragma once

#include <cstdint>
#include <string>

// The rate as people read it: the shortest decimal that reads back as the library's float
// ("23.976", "24", "3.4e+38"), in exponent form only where that is shorter.
[[nodiscard]] std::string RateText(float rate);
// That decimal as a double: 23.976 rather than the float's 23.97599983..., so that a time at an
// NTSC rate lands on the frame people expect.
[[nodiscard]] double RateAsWritten(float rate);

// The frame's time from the clip's first frame, rounded to the millisecond; rate is positive.
[[nodiscard]] uint64_t MillisecondsOf(uint64_t frame, float rate);
// Those milliseconds as seconds with three decimals: "1.042".
[[nodiscard]] std::string SecondsText(uint64_t milliseconds);

// HH:MM:SS:FF counted from the clip's first frame at the rate rounded to whole frames a second;
// at 29.97 and 59.94 drop-frame, HH:MM:SS;FF, so that the timecode keeps to the clock.
[[nodiscard]] std::string Timecode(uint64_t frame, float rate);
