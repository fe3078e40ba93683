#include "driver/ClipInfo.h"

#include <cstdio>

#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/Driver.h"
#include "driver/Fail.h"
#include "driver/LibraryRun.h"

namespace {

constexpr char kUnknown[] = "unknown";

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
    const std::string rate = facts.frameRate ? RateText(*facts.frameRate) : kUnknown;
    const std::string duration = facts.frameCount && facts.frameRate
                                     ? Duration(*facts.frameCount, *facts.frameRate)
                                     : kUnknown;
    return "frame_count=" + count + "\nframe_rate=" + rate + "\nduration=" + duration + "\n";
}

ExitStatus ShowClipInfo(const RunSettings& settings) {
    LibraryRun run(settings);
    if (!run.InApartment())
        return NoApartment();
    if (const char* failed = run.Start())
        return Fail(failed);
    const ComRef<IRawClip> clip = run.Open(settings.inputPath);
    if (!clip)
        return Fail("OpenClip failed\n", ExitStatus::NotClips);
    const std::string facts = FormatClipInfo(QueryClipFacts(*clip.Get()));
    return ShowOnStdout(facts);
}
