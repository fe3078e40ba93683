#include "run/StreamOutput.h"

#include <new>
#include <utility>

#include "output/PpmWriter.h"

namespace {

std::string Label(uint64_t number) { return "image " + std::to_string(number); }

} // namespace

void StreamOutput::Starting(uint64_t outputNumber) {
    Lock lock(mutex_);
    onTheirWay_.insert(outputNumber);
}

void StreamOutput::Withdrawn(uint64_t outputNumber) {
    Lock lock(mutex_);
    onTheirWay_.erase(outputNumber);
}

uint64_t StreamOutput::Written() const { return written_.load(); }

// Every image is packed on its own library thread, so that the one thread writing at a time only
// writes: the pipe, not the packing, is then what limits the stream.
void StreamOutput::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                         const uint8_t* cells) noexcept {
    Lock lock(mutex_);
    if (broken_ || !onTheirWay_.count(outputNumber)) {
        GiveUp(outputNumber,
               broken_ ? "standard output is closed" : "not an output number of this run");
        WriteDue(lock);
        return;
    }
    Held image;
    if (!spare_.empty()) {
        image.file = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    try {
        EncodePpm(width, height, cells, image.file);
    } catch (const std::bad_alloc&) {
        image.lost = true;
    }
    lock.lock();
    if (image.lost) {
        GiveUp(outputNumber, "out of memory");
    } else {
        held_[outputNumber] = std::move(image);
        onTheirWay_.erase(outputNumber);
    }
    WriteDue(lock);
}

void StreamOutput::Failed(uint64_t outputNumber, const ChainFailure& why) noexcept {
    Lock lock(mutex_);
    GiveUp(outputNumber, Describe(why));
    WriteDue(lock);
}

// Called with the lock held.
void StreamOutput::GiveUp(uint64_t number, const std::string& why) {
    if (onTheirWay_.erase(number)) {
        held_[number].lost = true;
        report_.Failed(Label(number), why);
    } else {
        ++lostUnknown_;
        report_.Failed(kNoNumber, why);
    }
    report_.FrameDone(false);
    window_.Release();
}

void StreamOutput::PassOverUnknown() {
    if (lostUnknown_ == 0 || onTheirWay_.size() != lostUnknown_)
        return;
    for (uint64_t number : onTheirWay_)
        held_[number].lost = true;
    onTheirWay_.clear();
    lostUnknown_ = 0;
}

void StreamOutput::WriteDue(Lock& lock) {
    if (writing_)
        return;
    writing_ = true;
    for (;;) {
        PassOverUnknown();
        auto due = held_.find(next_);
        if (due == held_.end())
            break;
        const uint64_t number = next_++;
        Held item = std::move(due->second);
        held_.erase(due);
        if (item.lost)
            continue; // its slot went back when it was given up
        if (broken_) {
            report_.Failed(Label(number), "standard output is closed");
            report_.FrameDone(false);
            window_.Release();
            continue;
        }
        lock.unlock();
        WriteResult result = WriteAll(out_, item.file.data(), item.file.size());
        Wrote(number, result.complete, result.error);
        lock.lock();
        spare_.push_back(std::move(item.file));
    }
    writing_ = false;
}

void StreamOutput::Wrote(uint64_t number, bool complete, unsigned long error) {
    if (complete) {
        written_.fetch_add(1);
    } else {
        {
            Lock lock(mutex_);
            broken_ = true;
        }
        // The reader has gone (or the stream cannot take more): no more frames are started.
        window_.Stop();
        report_.Failed(Label(number), "cannot write: " + SystemMessage(error));
    }
    report_.FrameDone(complete);
    window_.Release();
}
