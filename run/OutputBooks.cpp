/*
 * Keeps an ordered set of started numbers beside a count of chains that ended without one, and the
 * two meet when the lost numbers are worked out. Starting adds to the set, and Arrived or
 * Withdrawn takes off it. Planned, givenOut_ and firstMissing_ together yield the first number
 * without an image.
 */
#include "run/OutputBooks.h"

#include <algorithm>
#include <new>

void OutputBooks::Planned(uint64_t readJobs) {
    std::lock_guard<SlimMutex> lock(mutex_);
    planned_ = readJobs;
}

void OutputBooks::Starting(uint64_t outputNumber) {
    std::lock_guard<SlimMutex> lock(mutex_);
    // Inserted first: if this throws for lack of memory, givenOut_ has not moved.
    onTheirWay_.insert(outputNumber);
    givenOut_ = std::max(givenOut_, outputNumber);
}

void OutputBooks::Withdrawn(uint64_t outputNumber) {
    std::lock_guard<SlimMutex> lock(mutex_);
    onTheirWay_.erase(outputNumber);
    // Only the highest number steps back: with 7 given out, withdrawing 7 leaves 6, withdrawing 5
    // leaves 7.
    if (givenOut_ == outputNumber && outputNumber > 0)
        givenOut_ = outputNumber - 1;
}

void OutputBooks::KeptNumber(uint64_t outputNumber) {
    std::lock_guard<SlimMutex> lock(mutex_);
    givenOut_ = std::max(givenOut_, outputNumber);
}

OutputBooks::Arrival OutputBooks::Arrived(uint64_t outputNumber) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    if (onTheirWay_.erase(outputNumber) == 1)
        return Arrival::OnItsWay;
    if (outputNumber != 0)
        return Arrival::Again;
    ++lostUnknown_;
    return Arrival::Lost;
}

void OutputBooks::Unsettled(uint64_t outputNumber) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    try {
        // The insert comes before the count, so a failed one leaves both unchanged and TakeLost's
        // comparison of them still holds.
        onTheirWay_.insert(outputNumber);
        ++lostUnknown_; // its chain has ended: it counts as one that lost its number
    } catch (const std::bad_alloc&) {
    }
}

void OutputBooks::NoteMissing(uint64_t outputNumber) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    firstMissing_ = std::min(firstMissing_, outputNumber);
}

uint64_t OutputBooks::PlannedNumbers() const {
    std::lock_guard<SlimMutex> lock(mutex_);
    return planned_;
}

uint64_t OutputBooks::GivenOut() const {
    std::lock_guard<SlimMutex> lock(mutex_);
    return givenOut_;
}

// Numbers past the highest one given out got no job: the first of them is missing too.
std::optional<uint64_t> OutputBooks::FirstMissing() const {
    std::lock_guard<SlimMutex> lock(mutex_);
    // With 10 planned, 6 given out and 9 noted missing, this is 7.
    const uint64_t first =
        givenOut_ < planned_ ? std::min(firstMissing_, givenOut_ + 1) : firstMissing_;
    if (first == UINT64_MAX)
        return std::nullopt;
    return first;
}

bool OutputBooks::AnyOnItsWay(uint64_t first, uint64_t last) const {
    std::lock_guard<SlimMutex> lock(mutex_);
    // With 3 and 9 on their way, asking for 4 to 8 finds 9, past last: false.
    auto at = onTheirWay_.lower_bound(first);
    return at != onTheirWay_.end() && *at <= last;
}
