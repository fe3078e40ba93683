#include "output/SourceTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace {

std::string TwoDigits(uint64_t value) {
    char text[24];
    (void)std::snprintf(text, sizeof text, "%02llu", static_cast<unsigned long long>(value));
    return text;
}

// Whole frames a second: 24 for 23.976, 30 for 29.97; at least 1.
uint64_t NominalRate(double rate) {
    const double nominal = std::floor(rate + 0.5);
    return nominal < 1.0 ? 1 : nominal < 1e12 ? static_cast<uint64_t>(nominal) : 1000000000000;
}

// 29.97 and 59.94 (30 and 60 x 1000/1001) count their frames with drop-frame timecode.
bool DropsFrames(double rate, uint64_t nominal) {
    return (nominal == 30 || nominal == 60) &&
           std::fabs(rate - static_cast<double>(nominal) * 1000.0 / 1001.0) < 0.01;
}

// The frame's number in a drop-frame count: the first two numbers of every minute (four at 60)
// are skipped, except in every tenth minute.
uint64_t DropFrameNumber(uint64_t frame, uint64_t nominal) {
    const uint64_t dropped = nominal / 15;
    const uint64_t perTenMinutes = nominal * 600 - dropped * 9;
    const uint64_t perMinute = nominal * 60 - dropped;
    const uint64_t tens = frame / perTenMinutes;
    const uint64_t rest = frame % perTenMinutes;
    uint64_t number = frame + dropped * 9 * tens;
    if (rest > dropped)
        number += dropped * ((rest - dropped) / perMinute);
    return number;
}

} // namespace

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

uint64_t MillisecondsOf(uint64_t frame, float rate) {
    const double ms = std::floor(static_cast<double>(frame) * 1000.0 / RateAsWritten(rate) + 0.5);
    return ms < 18446744073709551616.0 ? static_cast<uint64_t>(ms) : UINT64_MAX; // 2^64
}

std::string SecondsText(uint64_t milliseconds) {
    const std::string fraction = std::to_string(milliseconds % 1000);
    return std::to_string(milliseconds / 1000) + "." + std::string(3 - fraction.size(), '0') +
           fraction;
}

std::string Timecode(uint64_t frame, float rate) {
    const double written = RateAsWritten(rate);
    const uint64_t nominal = NominalRate(written);
    const bool drop = DropsFrames(written, nominal);
    const uint64_t number = drop ? DropFrameNumber(frame, nominal) : frame;
    const uint64_t seconds = number / nominal;
    return TwoDigits(seconds / 3600) + ":" + TwoDigits(seconds / 60 % 60) + ":" +
           TwoDigits(seconds % 60) + (drop ? ";" : ":") + TwoDigits(number % nominal);
}
