// A position in a clip as people write it: a source frame, a time or a share of the clip. Parsed
// from the command line; a time or a share becomes a frame only once the clip is open and its
// rate or frame count is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/ClipFacts.h"

struct ClipPosition {
    enum class Unit {
        Frame,   // "240": a source frame number
        Seconds, // "2.5s", "01:02", "00:00:05.5": the frame on screen at that time
        Percent, // "50%", "12.5%": a share of the clip's frames, 100% being the last frame
    };
    Unit unit = Unit::Frame;
    uint64_t frame = 0; // Unit::Frame
    double amount = 0;  // Unit::Seconds or Unit::Percent
    std::string text;   // as written, for messages

    [[nodiscard]] static ClipPosition Frame(uint64_t frame);
};

// A product this close below a whole number counts as that number, so that 29% of 100 frames is
// frame 29 although 0.29 has no exact binary form.
constexpr double kWholeNumberTolerance = 1e-6;

// Digits alone are a frame number (at most 2^64 - 1); seconds end in "s"; a clock time is mm:ss
// or hh:mm:ss (first field one or two digits, minutes and seconds 00-59); a percentage 0 to 100
// ends in "%". Seconds, clock times and percentages may have a fraction after ".". Nothing else:
// no sign, space or exponent.
[[nodiscard]] std::optional<ClipPosition> ParseClipPosition(const std::string& text);

// A length of clip time, as --every and --for take it: seconds (2s, 0.5s) or a clock time (1:30)
// as --start reads them, milliseconds (250ms) or frames (12f); more than nothing. Bare digits say
// no unit and are refused, as are shares.
[[nodiscard]] std::optional<ClipPosition> ParseClipDuration(const std::string& text);

// The duration in frames (a time by the rate as --info prints it), or nothing for a time when
// the library gives no usable rate.
[[nodiscard]] std::optional<double> DurationInFrames(const ClipPosition& duration,
                                                     const std::optional<float>& rate);

// How many frames lie within that many frames of clip time: those that begin before its end (a
// value within the tolerance above a whole number counts as that number).
[[nodiscard]] uint64_t WholeFramesWithin(double frames);

// The frame index the position names in the clip, or nothing when the library did not give what
// it needs (a time needs the rate, a share the frame count). The index may lie past the end.
[[nodiscard]] std::optional<uint64_t> ResolveClipPosition(const ClipPosition& position,
                                                          const ClipFacts& facts);

// Whether resolving needs the clip's facts at all: a frame number does not.
[[nodiscard]] bool NeedsClipFacts(const ClipPosition& position);

// The position resolved in an open clip, which is asked for its facts only when they are needed.
[[nodiscard]] std::optional<uint64_t> PlaceInClip(const ClipPosition& position, IRawClip& clip);

// The one line to print when a position given on the command line names a frame at or past the
// end of a clip of frameCount frames; empty when it does not, or when none was given.
[[nodiscard]] std::string PastTheEnd(const char* option, const ClipPosition& position,
                                     uint64_t frame, uint64_t frameCount);

// The one line to print when the position cannot be resolved.
[[nodiscard]] std::string CannotPlace(const char* option, const ClipPosition& position);
