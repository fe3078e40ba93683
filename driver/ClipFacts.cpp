#include "driver/ClipFacts.h"

#include <charconv>
#include <cmath>
#include <system_error>

ClipFacts QueryClipFacts(IRawClip& clip) {
    ClipFacts facts;
    uint64_t frameCount = 0;
    if (clip.QueryFrameCount(&frameCount) == S_OK)
        facts.frameCount = frameCount;
    float rate = 0.0f;
    if (clip.QueryFrameRate(&rate) == S_OK && std::isfinite(rate) && rate > 0.0f)
        facts.frameRate = rate;
    return facts;
}

std::string RateText(float rate) {
    char text[64]; // the longest float in its shortest form takes under 20
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, rate);
    if (written.ec != std::errc())
        return "unknown"; // no float needs more room
    return std::string(text, written.ptr);
}

double RateAsWritten(float rate) {
    const std::string text = RateText(rate);
    double value = 0;
    const std::from_chars_result read =
        std::from_chars(text.data(), text.data() + text.size(), value);
    // Whatever a float prints reads back; the float itself should that ever fail.
    return read.ec == std::errc() ? value : static_cast<double>(rate);
}
