// The books of one output's numbers: how many were planned, which are on their way (from
// Starting until their chain ends), how many chains ended without a number of this run (the
// library lost it), the highest number given out and the lowest that got no image. The file and
// stream outputs each hold one by value. Every call takes the books' lock, the innermost lock of
// the run, held only inside these calls.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "run/SlimLock.h"

class OutputBooks {
public:
    // Main thread: the submission's calls.
    void Planned(uint64_t readJobs);
    // Takes the memory the number needs on the books, so that its chain's end needs none.
    void Starting(uint64_t outputNumber);
    // The number goes to the next job: it is not given out until then.
    void Withdrawn(uint64_t outputNumber);
    // A number taken by a file kept from an earlier run: given out, though no job holds it.
    void KeptNumber(uint64_t outputNumber);

    // Takes outputNumber off the numbers on their way. A number that was not on its way is either
    // none (0: the library lost it; its chain has ended, which is counted) or one whose chain has
    // ended already (the library notified it again: nothing ends, no slot comes back). Never
    // allocates.
    enum class Arrival { OnItsWay, Lost, Again };
    [[nodiscard]] Arrival Arrived(uint64_t outputNumber) noexcept;
    // Puts a number back on its way: its chain ended, but the output could not settle it (out of
    // memory), so the end of the run treats it as lost (if even that memory can be had).
    void Unsettled(uint64_t outputNumber) noexcept;
    // The numbers known to be lost, each once: when as many numbers are still on their way as
    // chains ended without theirs, those numbers are the lost ones. each(number) runs under the
    // books' lock and must take no other lock.
    template <class Each> void TakeLost(Each each) noexcept;
    // Every number still on its way: at the end of the run, the lost ones.
    template <class Each> void TakeRemaining(Each each) noexcept;
    // A number of this run that gets no image. Never allocates.
    void NoteMissing(uint64_t outputNumber) noexcept;

    // How many numbers were planned (1 to that); final once the submission is over.
    [[nodiscard]] uint64_t PlannedNumbers() const;
    // The highest number a started job or a kept file holds: the numbers past it got no job.
    [[nodiscard]] uint64_t GivenOut() const;
    // The lowest planned number that got no image, once the run has ended (after the output's
    // Finish); none when every planned number got one.
    [[nodiscard]] std::optional<uint64_t> FirstMissing() const;
    // Whether a number from first to last is still on its way: its chain has not ended.
    [[nodiscard]] bool AnyOnItsWay(uint64_t first, uint64_t last) const;

private:
    mutable SlimMutex mutex_;
    std::set<uint64_t> onTheirWay_; // started, no outcome yet; for files also the lost ones
    uint64_t lostUnknown_ = 0;      // chains that ended without a number of this run
    uint64_t planned_ = 0;
    uint64_t givenOut_ = 0;              // the highest number a started job or a kept file holds
    uint64_t firstMissing_ = UINT64_MAX; // the lowest number noted as missing
};

template <class Each> void OutputBooks::TakeLost(Each each) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    if (lostUnknown_ == 0 || onTheirWay_.size() != lostUnknown_)
        return;
    for (uint64_t number : onTheirWay_)
        each(number);
    onTheirWay_.clear();
    lostUnknown_ = 0;
}

template <class Each> void OutputBooks::TakeRemaining(Each each) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    for (uint64_t number : onTheirWay_)
        each(number);
    onTheirWay_.clear();
    lostUnknown_ = 0;
}
