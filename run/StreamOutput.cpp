/*
 * Takes the ends of chains from the library's threads in whatever order they come and turns them
 * into one ordered stream. Each end leaves a packed image in held_ or a number in passOver_, and
 * WriteDue walks next_ through both, giving back one slot per number. The mutex guards these and
 * the flags writing_ and broken_; packing, writes and messages run with it released. After a
 * failed write the walk goes on without writing, so that slots still come back.
 */
#include "run/StreamOutput.h"

#include <algorithm>
#include <new>
#include <utility>

#include "output/PpmWriter.h"
#include "output/StillWriter.h"
#include "win/SystemText.h"

namespace {

// A pipe whose write fails has lost its reader; anything else is the system's own reason.
std::string WriteProblem(HANDLE out, unsigned long error) {
    if (GetFileType(out) == FILE_TYPE_PIPE)
        return "standard output is closed";
    return "cannot write to standard output: " + SystemMessage(error);
}

} // namespace

StreamOutput::StreamOutput(HANDLE out, uint64_t firstNumber, FrameWindow& window, Report& report)
    : out_(out), window_(window), report_(report), next_(firstNumber) {
    // PassOver and WriteDue are noexcept and add to these lists, so a failed allocation there
    // would end the process. The room is taken here, where bad_alloc can still reach the caller.
    passOver_.reserve(window.Slots());
    spare_.reserve(window.Slots());
}

void StreamOutput::Planned(uint64_t readJobs) {
    if (!manifestPath_.empty())
        manifest_.Plan(readJobs, rate_);
    books_.Planned(readJobs);
    report_.Planned(readJobs);
}

// The stream writes in number order, so the list's order is the stream's. An image has no file:
// its file column is empty, its number its place in the stream.
void StreamOutput::Finish() {
    if (manifestPath_.empty())
        return;
    const std::string text = manifest_.Text([](uint64_t) { return std::string(); },
                                            [](uint64_t number) { return number; });
    const WriteResult result = WriteManifest(manifestPath_, text);
    if (!result.complete)
        report_.Problem(manifestPath_ +
                        ": cannot write the manifest: " + SystemMessage(result.error));
}

uint64_t StreamOutput::Written() const { return written_.load(); }

bool StreamOutput::Broken() const {
    Lock lock(mutex_);
    return broken_;
}

std::string StreamOutput::Label(uint64_t outputNumber) const {
    return "image " + std::to_string(outputNumber);
}

// Every image is packed on its own library thread, so that the one thread writing at a time only
// writes: the pipe, not the packing, is then what limits the stream.
void StreamOutput::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                         const uint8_t* cells) noexcept {
    // A repeated number returns without giving a slot back: its first arrival already accounts for
    // that slot.
    const OutputBooks::Arrival arrival = books_.Arrived(outputNumber);
    if (arrival == OutputBooks::Arrival::Again)
        return NotifiedAgain(report_, [&] { return Label(outputNumber); });
    if (arrival == OutputBooks::Arrival::Lost)
        return NoImage(outputNumber, false, nullptr);
    Lock lock(mutex_);
    if (broken_) {
        PassOver(outputNumber, false);
        return WriteDue(lock);
    }
    std::vector<uint8_t> file;
    if (!spare_.empty()) {
        file = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    bool packed = true;
    try {
        ReusedBuffers::Lease scaled(scaled_);
        ImageSize size;
        // The lease must last until EncodePpm is done, since cells may now point into its bytes.
        cells = ScaledCells(cells, width, height, width_, scaled.Bytes(), size);
        EncodePpm(size.width, size.height, cells, file);
    } catch (const std::bad_alloc&) {
        packed = false;
    }
    lock.lock();
    try {
        if (packed)
            held_.emplace(outputNumber, std::move(file));
    } catch (const std::bad_alloc&) {
        packed = false;
    }
    // A number in neither held_ nor passOver_ would stop next_ there for good, and every later
    // image would keep its slot. So one that ran out of memory is passed over.
    if (!packed)
        PassOver(outputNumber, false);
    WriteDue(lock);
    if (!packed && report_.Verbose()) {
        try {
            report_.VerboseProblem(Label(outputNumber), "out of memory");
        } catch (const std::bad_alloc&) {
        }
    }
}

void StreamOutput::Failed(uint64_t outputNumber, const ChainFailure& why) noexcept {
    const OutputBooks::Arrival arrival = books_.Arrived(outputNumber);
    if (arrival == OutputBooks::Arrival::Again)
        return NotifiedAgain(report_, [&] { return Label(outputNumber); });
    const bool ours = arrival == OutputBooks::Arrival::OnItsWay;
    std::string reason;
    try {
        if (ours && report_.Verbose())
            reason = Describe(why);
    } catch (const std::bad_alloc&) {
    }
    NoImage(outputNumber, ours, reason.empty() ? nullptr : reason.c_str());
}

void StreamOutput::NoImage(uint64_t number, bool ours, const char* why) noexcept {
    Lock lock(mutex_);
    // Read before WriteDue, which returns with the lock released and may itself end the stream.
    const bool say = why && !broken_; // a closed stream is said once, not for every frame
    if (ours)
        PassOver(number, false);
    // Needed even when nothing was added: this arrival may be what lets TakeLost name the lost
    // numbers.
    WriteDue(lock);
    if (say) {
        try {
            report_.VerboseProblem(Label(number), why);
        } catch (const std::bad_alloc&) {
        }
    }
}

// Each entry holds its number's slot, so the reserved room is never outgrown.
void StreamOutput::PassOver(uint64_t number, bool lost) noexcept {
    // Keeps the lowest number in front, the only one WriteDue looks at: 6 goes between 4 and 9.
    auto at = std::lower_bound(passOver_.begin(), passOver_.end(), number,
                               [](const Pass& pass, uint64_t n) { return pass.number < n; });
    passOver_.insert(at, Pass{number, lost});
}

void StreamOutput::WriteDue(Lock& lock) noexcept {
    // The writing thread looks again under the lock before it leaves, so what was just added is
    // not missed.
    if (writing_)
        return lock.unlock();
    writing_ = true;
    // With next_ at 4, 4 in passOver_ and 5 and 6 in held_, one call passes over 4, writes 5 and 6
    // and stops at 7. Lost numbers are asked for each round, as more chains may end during a
    // write.
    for (;;) {
        books_.TakeLost([this](uint64_t number) { PassOver(number, true); });
        const uint64_t number = next_;
        if (!passOver_.empty() && passOver_.front().number == number) {
            const bool lost = passOver_.front().lost && !broken_;
            passOver_.erase(passOver_.begin());
            ++next_;
            books_.NoteMissing(number);
            lock.unlock();
            if (lost && report_.Verbose()) {
                try {
                    report_.VerboseProblem(Label(number), kLostNumber);
                } catch (const std::bad_alloc&) {
                }
            }
            EndChain(window_, report_, false);
            lock.lock();
            continue;
        }
        auto due = held_.find(number);
        if (due == held_.end())
            break;
        // Out of the map before the lock goes, so other threads can add images while the write
        // blocks.
        std::vector<uint8_t> file = std::move(due->second);
        held_.erase(due);
        ++next_;
        const bool broken = broken_;
        lock.unlock();
        bool complete = false;
        if (!broken) {
            WriteResult result = WriteAll(out_, file.data(), file.size());
            complete = result.complete;
            if (complete) {
                written_.fetch_add(1);
                manifest_.Got(number);
                if (observer_)
                    observer_->Wrote(number);
            } else {
                Broke(result.error);
            }
        }
        if (!complete)
            books_.NoteMissing(number);
        EndChain(window_, report_, complete);
        lock.lock();
        // Within the reserved capacity push_back cannot allocate; a buffer beyond it is simply
        // freed.
        if (spare_.size() < spare_.capacity())
            spare_.push_back(std::move(file));
    }
    writing_ = false;
    lock.unlock();
}

void StreamOutput::Broke(unsigned long error) noexcept {
    {
        // WriteDue calls this with the lock released; SlimMutex is not recursive, so holding it
        // would deadlock here.
        Lock lock(mutex_);
        broken_ = true;
    }
    // The reader has gone (or the stream cannot take more): no more frames are started.
    window_.Stop();
    try {
        report_.Problem(WriteProblem(out_, error));
    } catch (const std::bad_alloc&) {
    }
}
