#include "driver/ClipInfo.h"

#include <charconv>
#include <cstdio>
#include <system_error>

#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/Driver.h"
#include "driver/Fail.h"
#include "driver/Library.h"

namespace {

constexpr char kUnknown[] = "unknown";

// The shortest digits that read back as the same float, never in exponent form.
std::string ShortestDecimal(float value) {
    char text[128]; // the smallest float in fixed form takes under 60
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (written.ec != std::errc())
        return kUnknown; // no finite float needs more room
    return std::string(text, written.ptr);
}

std::string Duration(uint64_t frameCount, float rate) {
    char text[512]; // the largest double in fixed form takes under 320
    const int length = std::snprintf(text, sizeof text, "%.3f",
                                     static_cast<double>(frameCount) / static_cast<double>(rate));
    if (length < 0 || size_t(length) >= sizeof text)
        return kUnknown;
    return std::string(text, size_t(length));
}

} // namespace

std::string FormatClipInfo(const ClipFacts& facts) {
    const std::string count = facts.frameCount ? std::to_string(*facts.frameCount) : kUnknown;
    const std::string rate = facts.frameRate ? ShortestDecimal(*facts.frameRate) : kUnknown;
    const std::string duration = facts.frameCount && facts.frameRate
                                     ? Duration(*facts.frameCount, *facts.frameRate)
                                     : kUnknown;
    return "frame_count=" + count + "\nframe_rate=" + rate + "\nduration=" + duration + "\n";
}

ExitStatus ShowClipInfo(const std::string& inputPath) {
    Library library;
    if (const char* failed = StartLibrary(library))
        return Fail(failed);
    const ComRef<IRawClip> clip = OpenClipAt(*library.codec.Get(), inputPath);
    if (!clip)
        return Fail("OpenClip failed\n");
    const std::string facts = FormatClipInfo(QueryClipFacts(*clip.Get()));
    // Facts that never reached the reader are not a success.
    if (std::fputs(facts.c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        return Fail("cannot write to standard output\n");
    return ExitStatus::Done;
}
