// Images as one PPM stream on standard output, in the order of their output numbers. Images
// finish out of order on the library's threads: each is packed and kept (with its slot in the
// window) until its turn, so at most the window's worth are held; a number whose chain ends
// without an image keeps its slot too until it is passed over in its turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "output/FrameManifest.h"
#include "output/ReusedBuffers.h"
#include "run/FrameWindow.h"
#include "run/OutputBooks.h"
#include "run/Report.h"
#include "run/RunOutput.h"
#include "run/SlimLock.h"

// Told of every image the stream wrote completely: a many-clips run counts them per clip.
class WriteObserver {
public:
    virtual void Wrote(uint64_t outputNumber) noexcept = 0;

protected:
    ~WriteObserver() = default;
};

class StreamOutput final : public RunOutput {
public:
    // firstNumber: the output number of the first image (1 in clip mode, 0 for a single frame).
    // The books of numbers to pass over get one entry per slot here.
    StreamOutput(HANDLE out, uint64_t firstNumber, FrameWindow& window, Report& report);

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    [[nodiscard]] bool Plan(const PlanFacts& plan) override {
        rate_ = plan.clipRate;
        return true;
    }
    void Planned(uint64_t readJobs) override;
    void Starting(uint64_t outputNumber) override { books_.Starting(outputNumber); }
    void Taking(uint64_t outputNumber, uint64_t frameIndex) override {
        manifest_.Source(outputNumber, frameIndex);
    }
    void Withdrawn(uint64_t outputNumber) override { books_.Withdrawn(outputNumber); }
    void LeftOut(uint64_t outputNumber) override { books_.NoteMissing(outputNumber); }
    void Skipped(uint64_t frameIndex, const ChainFailure& why) override {
        SaySkipped(report_, frameIndex, why);
    }

    // Set before the first job starts.
    void Observe(WriteObserver* observer) { observer_ = observer; }
    // --manifest FILE: the list of the images written goes there at the end. Before the first job.
    void ListInto(std::string path) { manifestPath_ = std::move(path); }
    // Writes the list, when asked for, also after a stop.
    void Finish() override;
    uint64_t Written() const override;
    // Whether a write failed (the reader went away): the stream ended there.
    [[nodiscard]] bool Broken() const override;
    std::string Where() const override { return "standard output"; }
    // "image 4".
    std::string Label(uint64_t outputNumber) const override;
    const OutputBooks& Books() const override { return books_; }

    // --width: each image is scaled to this width before it is packed (0: as it is). Set on the
    // main thread before the first job, then only read.
    void ScaleTo(uint32_t width) { width_ = width; }

private:
    using Lock = std::unique_lock<SlimMutex>;

    struct Pass {
        uint64_t number;
        bool lost; // the library lost it: --verbose says so when it is passed over
    };

    // The chain of a number of this run ended without an image: it is passed over in its turn.
    // A chain without a number of this run keeps its slot until the lost numbers are known.
    void NoImage(uint64_t number, bool ours, const char* why) noexcept;
    // Adds number to the numbers to pass over; called with the lock held.
    void PassOver(uint64_t number, bool lost) noexcept;
    // Writes what is due, in order, until the next number is still on its way. Only one thread
    // writes at a time; the others leave their images behind for it. Called with the lock held,
    // returns with it released: nothing goes to standard error while it is held.
    void WriteDue(Lock& lock) noexcept;
    // A write that failed: the stream ends here, and the run stops submitting.
    void Broke(unsigned long error) noexcept;

    const HANDLE out_;
    FrameWindow& window_;
    Report& report_;
    WriteObserver* observer_ = nullptr;
    OutputBooks books_;
    mutable SlimMutex mutex_;
    uint64_t next_;
    std::map<uint64_t, std::vector<uint8_t>> held_; // packed images waiting for their turn
    std::vector<Pass> passOver_;                    // ascending; at most one per slot
    std::vector<std::vector<uint8_t>> spare_; // written images' memory, for the next early one
    bool writing_ = false;
    uint32_t width_ = 0;
    ReusedBuffers scaled_; // images scaled to --width, before they are packed
    bool broken_ = false;
    std::atomic<uint64_t> written_{0};
    std::optional<float> rate_; // the clip's, for the list's times
    std::string manifestPath_;  // empty: no list
    FrameManifest manifest_;
};
