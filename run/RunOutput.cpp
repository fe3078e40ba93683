#include "run/RunOutput.h"

#include <algorithm>
#include <new>

void RunOutput::Planned(uint64_t readJobs) {
    {
        std::lock_guard<std::mutex> lock(books_);
        planned_ = readJobs;
    }
    report_.Planned(readJobs);
}

void RunOutput::Starting(uint64_t outputNumber) {
    std::lock_guard<std::mutex> lock(books_);
    onTheirWay_.insert(outputNumber);
    givenOut_ = std::max(givenOut_, outputNumber);
}

// The number goes to the next job: it is not given out until then.
void RunOutput::Withdrawn(uint64_t outputNumber) {
    std::lock_guard<std::mutex> lock(books_);
    onTheirWay_.erase(outputNumber);
    if (givenOut_ == outputNumber && outputNumber > 0)
        givenOut_ = outputNumber - 1;
}

void RunOutput::Skipped(uint64_t frameIndex, const ChainFailure& why) {
    if (report_.Verbose())
        report_.Failed("source frame " + std::to_string(frameIndex), Describe(why));
}

bool RunOutput::Arrived(uint64_t outputNumber) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    if (onTheirWay_.erase(outputNumber) == 1)
        return true;
    ++lostUnknown_;
    return false;
}

void RunOutput::Unsettled(uint64_t outputNumber) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    try {
        onTheirWay_.insert(outputNumber);
        ++lostUnknown_; // its chain has ended: it counts as one that lost its number
    } catch (const std::bad_alloc&) {
    }
}

void RunOutput::KeptNumber(uint64_t outputNumber) {
    std::lock_guard<std::mutex> lock(books_);
    givenOut_ = std::max(givenOut_, outputNumber);
}

uint64_t RunOutput::PlannedNumbers() const {
    std::lock_guard<std::mutex> lock(books_);
    return planned_;
}

void RunOutput::NoteMissing(uint64_t outputNumber) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    firstMissing_ = std::min(firstMissing_, outputNumber);
}

// Numbers past the highest one given out got no job: the first of them is missing too.
std::optional<uint64_t> RunOutput::FirstMissing() const {
    std::lock_guard<std::mutex> lock(books_);
    const uint64_t first =
        givenOut_ < planned_ ? std::min(firstMissing_, givenOut_ + 1) : firstMissing_;
    if (first == UINT64_MAX)
        return std::nullopt;
    return first;
}

uint64_t RunOutput::GivenOut() const {
    std::lock_guard<std::mutex> lock(books_);
    return givenOut_;
}

void RunOutput::EndChain(bool written) noexcept {
    report_.FrameDone(written);
    window_.Release();
}

std::string Describe(const ChainFailure& why) {
    return why.hasResult ? std::string(why.step) + " (" + HexResult(why.result) + ")" : why.step;
}
