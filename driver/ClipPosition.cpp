/*
 * Reads positions and durations from text, turns them into frame numbers once a clip's facts are
 * known, and words the messages for those that do not fit. Parsing is strict and needs no clip:
 * each helper takes its whole text or returns nothing, and the original spelling travels along in
 * text for the messages. Resolving multiplies a time by the rate or a share by the frame count,
 * then rounds with a small tolerance: down for a position, up for the length of a span. An empty
 * optional means refused text when parsing, and a missing fact when resolving.
 */
#include "driver/ClipPosition.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text is refused, which is what makes ParseAmount turn down "5." and ".5".
bool AllDigits(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

// Digits, optionally followed by "." and more digits: the whole text, nothing else. from_chars
// reads it the same in every locale.
std::optional<double> ParseAmount(std::string_view text) {
    const size_t point = text.find('.');
    // Without a point, substr runs to the end and the whole text is tested. A second point, as in
    // "1.2.3", fails the next test as a non-digit.
    if (!AllDigits(text.substr(0, point)))
        return std::nullopt;
    if (point != std::string_view::npos && !AllDigits(text.substr(point + 1)))
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    // Digits alone can still be too large for a double, which from_chars reports through ec.
    if (read.ec != std::errc() || read.ptr != end)
        return std::nullopt;
    return value;
}

std::optional<uint64_t> ParseFrame(std::string_view text) {
    if (!AllDigits(text))
        return std::nullopt;
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    const std::from_chars_result read = std::from_chars(text.data(), end, value);
    if (read.ec != std::errc() || read.ptr != end)
        return std::nullopt; // beyond 2^64 - 1
    return value;
}

// Exactly two digits, 00 to 59.
std::optional<int> ParseSixtieth(std::string_view text) {
    if (text.size() != 2 || !AllDigits(text))
        return std::nullopt;
    const int value = (text[0] - '0') * 10 + (text[1] - '0');
    return value < 60 ? std::optional<int>(value) : std::nullopt;
}

std::vector<std::string_view> SplitAtColons(std::string_view text) {
    std::vector<std::string_view> fields;
    // There is one field more than there are colons, so the list is never empty; "1:" gives "1"
    // and an empty field, which ParseClock refuses.
    for (size_t colon; (colon = text.find(':')) != std::string_view::npos;) {
        fields.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    fields.push_back(text);
    return fields;
}

// mm:ss or hh:mm:ss, the seconds with an optional fraction; the first field one or two digits.
std::optional<double> ParseClock(std::string_view text) {
    const std::vector<std::string_view> fields = SplitAtColons(text);
    if (fields.size() != 2 && fields.size() != 3)
        return std::nullopt;
    const std::string_view first = fields.front();
    if (first.empty() || first.size() > 2 || !AllDigits(first))
        return std::nullopt;
    int leading = 0;
    for (char c : first)
        leading = leading * 10 + (c - '0');
    // The first field counts as minutes unless a third field makes it hours: "01:02:03.5" is 3600
    // + 120 + 3.5 = 3723.5 seconds.
    std::optional<int> minutes = leading;
    int hours = 0;
    if (fields.size() == 3) {
        hours = leading;
        minutes = ParseSixtieth(fields[1]);
    }
    const std::string_view last = fields.back();
    // The last field is read twice: here for two digits below 60 ahead of the point, then whole
    // for its value. So "1:05.25" is 65.25 seconds and "1:5" is refused.
    const std::optional<int> wholeSeconds = ParseSixtieth(last.substr(0, last.find('.')));
    const std::optional<double> seconds = ParseAmount(last);
    // The limit on minutes matters for mm:ss, whose first field has not been through
    // ParseSixtieth: "75:00" is refused.
    if (!minutes || *minutes >= 60 || !wholeSeconds || !seconds)
        return std::nullopt;
    return hours * 3600.0 + *minutes * 60.0 + *seconds;
}

ClipPosition Amount(ClipPosition::Unit unit, double amount, const std::string& text) {
    ClipPosition position;
    position.unit = unit;
    position.amount = amount;
    position.text = text;
    return position;
}

// floor(x), with a value within the tolerance below a whole number taken as that number; at
// most the largest frame index.
uint64_t FloorToFrame(double x) {
    // 28.999999999999996 gives 29, while 28.5 gives 28.
    const double whole = std::floor(x + kWholeNumberTolerance);
    // Converting a double of 2^64 or more to uint64_t is undefined, so it is caught first. Written
    // as a negation, the test catches NaN as well.
    if (!(whole < 18446744073709551616.0)) // 2^64
        return UINT64_MAX;
    return whole > 0 ? static_cast<uint64_t>(whole) : 0;
}

} // namespace

ClipPosition ClipPosition::Frame(uint64_t frame) {
    ClipPosition position;
    position.frame = frame;
    position.text = std::to_string(frame);
    return position;
}

std::optional<ClipPosition> ParseClipPosition(const std::string& text) {
    const std::string_view view(text);
    if (const std::optional<uint64_t> frame = ParseFrame(view)) {
        ClipPosition position = ClipPosition::Frame(*frame);
        // Frame() wrote the number in its plain form; "007" has to appear in messages as it was
        // typed.
        position.text = text;
        return position;
    }
    const char last = text.empty() ? '\0' : text.back();
    // The size test keeps size() - 1 from wrapping on empty text.
    const std::string_view body = view.substr(0, view.empty() ? 0 : view.size() - 1);
    if (last == 's') {
        if (const std::optional<double> seconds = ParseAmount(body))
            return Amount(ClipPosition::Unit::Seconds, *seconds, text);
        return std::nullopt;
    }
    if (last == '%') {
        const std::optional<double> percent = ParseAmount(body);
        // No lower bound is needed, as ParseAmount accepts no sign.
        if (percent && *percent <= 100.0)
            return Amount(ClipPosition::Unit::Percent, *percent, text);
        return std::nullopt;
    }
    if (const std::optional<double> seconds = ParseClock(view))
        return Amount(ClipPosition::Unit::Seconds, *seconds, text);
    return std::nullopt;
}

std::optional<ClipPosition> ParseClipDuration(const std::string& text) {
    const std::string_view view(text);
    std::optional<ClipPosition> duration;
    // This has to come before ParseClipPosition, which would see the final "s", try "250m" as an
    // amount and refuse it.
    if (view.size() > 2 && view.substr(view.size() - 2) == "ms") {
        if (const std::optional<double> ms = ParseAmount(view.substr(0, view.size() - 2)))
            duration = Amount(ClipPosition::Unit::Seconds, *ms / 1000.0, text);
    } else if (text.size() > 1 && text.back() == 'f') {
        if (const std::optional<uint64_t> frames =
                ParseFrame(std::string_view(text).substr(0, text.size() - 1))) {
            duration = ClipPosition::Frame(*frames);
            duration->text = text;
        }
    } else if (!ParseFrame(text)) { // bare digits say no unit
        duration = ParseClipPosition(text);
    }
    // ParseClipPosition also accepts shares, so they are turned away here.
    if (!duration || duration->unit == ClipPosition::Unit::Percent)
        return std::nullopt;
    // Refuses zero in whichever field the unit uses: "0f", "0s" and "0:00" alike.
    if (duration->unit == ClipPosition::Unit::Frame ? duration->frame == 0
                                                    : !(duration->amount > 0.0))
        return std::nullopt;
    return duration;
}

std::optional<double> DurationInFrames(const ClipPosition& duration,
                                       const std::optional<float>& rate) {
    // Frames need no rate, so "12f" works even for a clip that gives none.
    if (duration.unit == ClipPosition::Unit::Frame)
        return static_cast<double>(duration.frame);
    if (!rate)
        return std::nullopt;
    return duration.amount * RateAsWritten(*rate);
}

uint64_t WholeFramesWithin(double frames) {
    // Frames count from 0, so rounding up counts those that begin before the end: 2.5 covers
    // frames 0, 1 and 2. Taking the tolerance off first keeps 50.0000001 at 50.
    const double whole = std::ceil(frames - kWholeNumberTolerance);
    if (!(whole < 18446744073709551616.0)) // 2^64
        return UINT64_MAX;
    return whole > 0 ? static_cast<uint64_t>(whole) : 0;
}

std::optional<uint64_t> ResolveClipPosition(const ClipPosition& position, const ClipFacts& facts) {
    switch (position.unit) {
    case ClipPosition::Unit::Frame:
        return position.frame;
    case ClipPosition::Unit::Seconds:
        if (!facts.frameRate)
            return std::nullopt;
        return FloorToFrame(position.amount * RateAsWritten(*facts.frameRate));
    case ClipPosition::Unit::Percent:
        if (!facts.frameCount)
            return std::nullopt;
        if (*facts.frameCount == 0)
            return 0; // no last frame to stop at: past the end, like every index here
        const uint64_t count = *facts.frameCount;
        const uint64_t frame = FloorToFrame(position.amount * static_cast<double>(count) / 100.0);
        // With 5 frames, 50% is 2.5 and gives frame 2; 100% gives 5, which is cut back to 4. The
        // return for a count of zero above keeps count - 1 from wrapping.
        return frame < count ? frame : count - 1; // 100% is the last frame
    }
    return std::nullopt;
}

bool NeedsClipFacts(const ClipPosition& position) {
    return position.unit != ClipPosition::Unit::Frame;
}

std::optional<uint64_t> PlaceInClip(const ClipPosition& position, IRawClip& clip) {
    // Empty facts are enough for a frame number, since ResolveClipPosition returns it without
    // reading them.
    return ResolveClipPosition(position,
                               NeedsClipFacts(position) ? QueryClipFacts(clip) : ClipFacts());
}

std::string PastTheEnd(const char* option, const ClipPosition& position, uint64_t frame,
                       uint64_t frameCount) {
    if (position.text.empty() || frame < frameCount)
        return {};
    std::string line = std::string(option) + " " + position.text;
    // A time or a share also shows the frame it came to, as in "--start 10s (frame 250)"; for a
    // frame number that would say the same thing twice.
    if (position.unit != ClipPosition::Unit::Frame)
        line += " (frame " + std::to_string(frame) + ")";
    return line + " is past the end of the clip (" + std::to_string(frameCount) + " frames)\n";
}

std::string CannotPlace(const char* option, const ClipPosition& position) {
    // A frame number always resolves, so only a share and a time need a reason here.
    const char* missing =
        position.unit == ClipPosition::Unit::Percent ? "no frame count" : "no usable frame rate";
    return std::string("cannot place ") + option + " " + position.text + ": the library gives " +
           missing + " for this clip\n";
}
