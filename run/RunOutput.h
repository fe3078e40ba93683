// Where a run's images go: numbered files, one file, or the ordered stream on standard output.
// Each kind sees the submission (SubmitListener) and the end of every chain (FrameSink), counts
// what it wrote completely and gives every window slot back. The common part keeps the books of
// the output numbers: which were planned, which are on their way, and which the library lost.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "run/FrameSink.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/Submission.h"

// Told of every image an output wrote completely: a many-clips run counts them per clip.
class WriteObserver {
public:
    virtual void Wrote(uint64_t outputNumber) noexcept = 0;

protected:
    ~WriteObserver() = default;
};

class RunOutput : public FrameSink, public SubmitListener {
public:
    virtual ~RunOutput() = default;
    // Images written completely so far; final once WaitForJobs has returned.
    [[nodiscard]] virtual uint64_t Written() const = 0;
    // Images kept from an earlier run (--resume), which count like written ones.
    [[nodiscard]] virtual uint64_t KeptCount() const { return 0; }
    // Where the images went, for the last line of --verbose.
    [[nodiscard]] virtual std::string Where() const = 0;
    // The end of the run: called once WaitForJobs has returned and every slot is back, when no
    // chain runs any more.
    virtual void Finish() {}
    // Set before the first job starts.
    void Observe(WriteObserver* observer) { observer_ = observer; }
    // How many numbers were planned (1 to that); final once the submission is over.
    [[nodiscard]] uint64_t PlannedNumbers() const;
    // The lowest planned number that got no image, once the run has ended (after Finish); none
    // when every planned number got one.
    [[nodiscard]] std::optional<uint64_t> FirstMissing() const;
    // How messages name the image of a number: its file, or its place in the stream.
    [[nodiscard]] virtual std::string Label(uint64_t outputNumber) const = 0;

    void Planned(uint64_t readJobs) override;
    void Starting(uint64_t outputNumber) override;
    void Withdrawn(uint64_t outputNumber) override;
    // A source frame without a read job gets no output number: --verbose names it by its index.
    void Skipped(uint64_t frameIndex, const ChainFailure& why) override;

protected:
    RunOutput(FrameWindow& window, Report& report) : window_(window), report_(report) {}

    // Takes outputNumber off the numbers on their way and says whether it was one. When it was
    // not, the chain ended without a number of this run (the library lost it), which is counted.
    // Never allocates.
    [[nodiscard]] bool Arrived(uint64_t outputNumber) noexcept;
    // Puts a number back on its way: its chain ended, but the output could not settle it (out of
    // memory), so the end of the run treats it as lost (if even that memory can be had).
    void Unsettled(uint64_t outputNumber) noexcept;
    // The numbers known to be lost, each once: when as many numbers are still on their way as
    // chains ended without theirs, those numbers are the lost ones. each(number) runs under the
    // books' lock and must take no other lock.
    template <class Each> void TakeLost(Each each) noexcept;
    // Every number still on its way: at the end of the run, the lost ones.
    template <class Each> void TakeRemaining(Each each) noexcept;
    // The highest number a started job holds: the numbers past it got no job.
    [[nodiscard]] uint64_t GivenOut() const;
    // A number of this run that gets no image. Never allocates.
    void NoteMissing(uint64_t outputNumber) noexcept;

    // The one place where a chain ends: counts it for --progress and gives its slot back.
    void EndChain(bool written) noexcept;
    // A number taken by a file kept from an earlier run: given out, though no job holds it.
    void KeptNumber(uint64_t outputNumber);
    void NoteWritten(uint64_t outputNumber) noexcept {
        if (observer_)
            observer_->Wrote(outputNumber);
    }

    // What --verbose says of a number the library lost.
    static constexpr char kLostNumber[] = "the library lost this frame's output number";

    FrameWindow& window_;
    Report& report_;

private:
    WriteObserver* observer_ = nullptr;
    mutable std::mutex books_;
    std::set<uint64_t> onTheirWay_; // started, no outcome yet; for files also the lost ones
    uint64_t lostUnknown_ = 0;      // chains that ended without a number of this run
    uint64_t planned_ = 0;
    uint64_t givenOut_ = 0;              // the highest number a started job holds
    uint64_t firstMissing_ = UINT64_MAX; // the lowest number noted as missing
};

template <class Each> void RunOutput::TakeLost(Each each) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    if (lostUnknown_ == 0 || onTheirWay_.size() != lostUnknown_)
        return;
    for (uint64_t number : onTheirWay_)
        each(number);
    onTheirWay_.clear();
    lostUnknown_ = 0;
}

template <class Each> void RunOutput::TakeRemaining(Each each) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    for (uint64_t number : onTheirWay_)
        each(number);
    onTheirWay_.clear();
    lostUnknown_ = 0;
}

// "read failed (0x80004005)".
[[nodiscard]] std::string Describe(const ChainFailure& why);
