#include "driver/LookAhead.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "win/FileCallThreads.h"

FolderLook LookAhead::WithFiles(const std::string& folder) { return LookAtFolder(folder, true); }

LookAhead::LookAhead(std::vector<std::string> folders, Look look, std::chrono::milliseconds fresh)
    : folders_(std::move(folders)), look_(std::move(look)), fresh_(fresh), looks_(folders_.size()),
      busy_(folders_.size(), false), end_(std::min(kAhead, folders_.size())),
      lastTake_(std::chrono::steady_clock::now()) {
    try {
        for (size_t t = 0; t < kFileCallThreads && t < folders_.size(); ++t)
            threads_.emplace_back([this] { LookOnThread(); });
    } catch (const std::system_error&) {
        // No thread to be had: the ones made look ahead, or Take looks at each folder itself.
    }
}

LookAhead::~LookAhead() {
    {
        const std::lock_guard<SlimMutex> lock(mutex_);
        ending_ = true;
    }
    changed_.NotifyAll();
    for (std::thread& thread : threads_)
        thread.join();
}

void LookAhead::LookOnThread() {
    std::unique_lock<SlimMutex> lock(mutex_);
    for (;;) {
        changed_.Wait(lock, [&] { return ending_ || next_ < end_; });
        if (ending_)
            return;
        const size_t input = next_++;
        if (folders_[input].empty())
            continue;
        busy_[input] = true;
        lock.unlock();
        std::optional<FolderLook> look;
        try {
            look = look_(folders_[input]);
        } catch (...) {
            // No memory for it, say: the plan looks itself.
        }
        lock.lock();
        if (input >= taken_) // else the run has gone past it
            looks_[input] = std::move(look);
        busy_[input] = false;
        changed_.NotifyAll();
    }
}

FolderLook LookAhead::Take(size_t input) {
    const auto now = std::chrono::steady_clock::now();
    const bool quick = now - lastTake_ <= fresh_;
    lastTake_ = now;
    std::optional<FolderLook> look;
    {
        std::unique_lock<SlimMutex> lock(mutex_);
        if (next_ <= input)
            next_ = input + 1; // no thread has begun it: this one looks, the threads go on past
        else
            changed_.Wait(lock, [&] { return !busy_[input]; });
        look = std::move(looks_[input]);
        // The inputs left out before it will not be taken.
        for (size_t before = taken_; before <= input; ++before)
            looks_[before].reset();
        taken_ = input + 1;
        end_ = std::max(next_, quick ? std::min(input + 1 + kAhead, folders_.size()) : size_t(0));
    }
    changed_.NotifyAll();
    if (look && std::chrono::steady_clock::now() - look->takenAt <= fresh_)
        return std::move(*look);
    return look_(folders_[input]);
}
