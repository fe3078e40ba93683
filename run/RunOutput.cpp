#include "run/RunOutput.h"

#include <algorithm>

RunOutput::RunOutput(FrameWindow& window, Report& report) : window_(window), report_(report) {
    onTheirWay_.reserve(window.Slots());
}

void RunOutput::Planned(uint64_t readJobs) {
    {
        std::lock_guard<std::mutex> lock(books_);
        planned_ = readJobs;
    }
    report_.Planned(readJobs);
}

// Each number on its way holds a slot, so the reserved room is never outgrown.
void RunOutput::Starting(uint64_t outputNumber) {
    std::lock_guard<std::mutex> lock(books_);
    onTheirWay_.push_back(outputNumber);
    givenOut_ = std::max(givenOut_, outputNumber);
}

// The number goes to the next job: it is not given out until then.
void RunOutput::Withdrawn(uint64_t outputNumber) {
    std::lock_guard<std::mutex> lock(books_);
    auto it = std::find(onTheirWay_.begin(), onTheirWay_.end(), outputNumber);
    if (it != onTheirWay_.end())
        onTheirWay_.erase(it);
    if (givenOut_ == outputNumber && outputNumber > 0)
        givenOut_ = outputNumber - 1;
}

void RunOutput::Skipped(uint64_t frameIndex, const ChainFailure& why) {
    if (report_.Verbose())
        report_.Failed("source frame " + std::to_string(frameIndex), Describe(why));
}

bool RunOutput::Arrived(uint64_t outputNumber) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    auto it = std::find(onTheirWay_.begin(), onTheirWay_.end(), outputNumber);
    if (it == onTheirWay_.end()) {
        ++lostUnknown_;
        return false;
    }
    onTheirWay_.erase(it);
    return true;
}

// The number's slot is still counted as held by its chain, so the room is there.
void RunOutput::Unsettled(uint64_t outputNumber) noexcept {
    std::lock_guard<std::mutex> lock(books_);
    if (onTheirWay_.size() < onTheirWay_.capacity()) {
        onTheirWay_.push_back(outputNumber);
        ++lostUnknown_; // its chain has ended: it counts as one that lost its number
    }
}

uint64_t RunOutput::PlannedNumbers() const {
    std::lock_guard<std::mutex> lock(books_);
    return planned_;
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
