/*
 * Queries the clip's facts, then sends frame 0 through the run with a probe as its target, and
 * prints both results together. The probe is handed to the run before the clip is opened, stores
 * the size when the image arrives, and is read only after the drain. A failed decode costs only
 * the width and height; without an apartment or a clip, the run ends before any facts are printed.
 */
#include "driver/ClipInfo.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/Driver.h"
#include "driver/Fail.h"
#include "driver/LibraryRun.h"
#include "run/RunOutput.h"
#include "run/Submission.h"

namespace {

constexpr char kUnknown[] = "unknown";

// Divides in double: 100 frames at 25 give "4.000". QueryClipFacts lets through only positive
// rates, so the divisor is not zero.
std::string Duration(uint64_t frameCount, float rate) {
    char text[512]; // the largest double in fixed form takes under 320
    const int length = std::snprintf(text, sizeof text, "%.3f",
                                     static_cast<double>(frameCount) / static_cast<double>(rate));
    // snprintf returns the length it needed, so 512 or more means the text was cut, and building
    // the string from it would read past the buffer.
    if (length < 0 || size_t(length) >= sizeof text)
        return kUnknown;
    return std::string(text, size_t(length));
}

// Learns the size of the one image --info decodes, and writes nothing. Its chain ends as every
// chain does, giving its slot back.
class SizeProbe final : public RunTarget, public FrameSink, public SubmitListener {
public:
    explicit SizeProbe(RunParts& parts) : parts_(parts) {}
    FrameSink& Sink() override { return *this; }
    NotificationCount& Count() override { return parts_.notifications; }

    void Image(uint64_t, uint32_t width, uint32_t height, const uint8_t*) noexcept override {
        width_.store(width);
        height_.store(height);
        // Comes after both stores: once the slot is back, the drain may finish and Size be read.
        EndChain(parts_.window, parts_.report, false);
    }
    void Failed(uint64_t, const ChainFailure&) noexcept override {
        EndChain(parts_.window, parts_.report, false);
    }
    void Planned(uint64_t) override {}
    void Starting(uint64_t) override {}
    void Withdrawn(uint64_t) override {}
    void Skipped(uint64_t, const ChainFailure&) override {}

    // Once the run is drained.
    [[nodiscard]] std::optional<ImageSize> Size() const {
        // Zero is the starting value, so a chain that failed or never started gives no size.
        if (width_.load() == 0 || height_.load() == 0)
            return std::nullopt;
        return ImageSize{width_.load(), height_.load()};
    }

private:
    RunParts& parts_;
    std::atomic<uint32_t> width_{0};
    std::atomic<uint32_t> height_{0};
};

// Decodes the first frame of the clip for its size; nothing when it cannot.
std::optional<ImageSize> FirstImageSize(LibraryRun& run, SizeProbe& probe, IRawClip& clip,
                                        const ClipFacts& facts) {
    // An unknown count still tries frame 0; only a count known to be zero rules it out.
    if ((facts.frameCount && *facts.frameCount == 0) || !run.Listen())
        return std::nullopt;
    const Submission submission = run.Submitting(clip, probe);
    (void)run.Submit([&] { return StartReadJob(submission, 0, 0); }); // its end tells
    run.Drain();
    return probe.Size();
}

} // namespace

// The duration needs both facts: a count of 240 without a rate prints the count, but an unknown
// rate and duration.
std::string FormatClipInfo(const ClipFacts& facts, const std::optional<ImageSize>& size) {
    const std::string count = facts.frameCount ? std::to_string(*facts.frameCount) : kUnknown;
    const std::string rate = facts.frameRate ? RateText(*facts.frameRate) : kUnknown;
    const std::string duration = facts.frameCount && facts.frameRate
                                     ? Duration(*facts.frameCount, *facts.frameRate)
                                     : kUnknown;
    const std::string width = size ? std::to_string(size->width) : kUnknown;
    const std::string height = size ? std::to_string(size->height) : kUnknown;
    return "frame_count=" + count + "\nframe_rate=" + rate + "\nduration=" + duration +
           "\nwidth=" + width + "\nheight=" + height + "\n";
}

ExitStatus ShowClipInfo(const RunSettings& settings) {
    LibraryRun run(settings);
    if (!run.InApartment())
        return NoApartment();
    // The run takes the probe over, so this reference is good only while run lives.
    SizeProbe& probe = run.Serve(std::make_unique<SizeProbe>(run.Parts()));
    const LibraryRun::OneClip one = run.StartWithClip(settings.inputPath);
    if (!one.clip)
        return one.failed;
    IRawClip& clip = *one.clip;
    const ClipFacts facts = QueryClipFacts(clip);
    const std::optional<ImageSize> size = FirstImageSize(run, probe, clip, facts);
    return ShowOnStdout(FormatClipInfo(facts, size));
}
