/*
 * Keeps a count of free slots and a stop flag under one mutex; a release or a stop wakes the
 * waiters on one condition, and each rechecks its own predicate.
 */
#include "run/FrameWindow.h"

#include <algorithm>
#include <thread>

FrameWindow::Wait FrameWindow::Acquire(std::chrono::milliseconds patience) {
    std::unique_lock<SlimMutex> lock(mutex_);
    if (!changed_.WaitFor(lock, patience, [this] { return stopped_ || free_ > 0; }))
        return Wait::TimedOut;
    // Tested before the count is touched: a stop wins even when slots are free, and none is taken.
    if (stopped_)
        return Wait::Stopped;
    --free_;
    return Wait::Slot;
}

void FrameWindow::Release() {
    {
        std::lock_guard<SlimMutex> lock(mutex_);
        ++free_;
    }
    // All: the submission waits for one slot, the end of the run for every slot.
    changed_.NotifyAll();
}

void FrameWindow::Stop() {
    {
        std::lock_guard<SlimMutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.NotifyAll();
}

bool FrameWindow::Stopped() const {
    std::lock_guard<SlimMutex> lock(mutex_);
    return stopped_;
}

bool FrameWindow::AllBack(std::chrono::milliseconds patience) {
    std::unique_lock<SlimMutex> lock(mutex_);
    // stopped_ plays no part here: slots held at a stop must still come back.
    return changed_.WaitFor(lock, patience, [this] { return free_ >= slots_; });
}

size_t DefaultWindowSlots() {
#ifdef RAW2PPM_WINDOW_SLOTS // benchmarks build a copy with another window
    return RAW2PPM_WINDOW_SLOTS;
#else
    // hardware_concurrency may return 0, which the minimum turns into 8; 16 processors give 64.
    return std::max<size_t>(8, 4 * size_t(std::thread::hardware_concurrency()));
#endif
}
