#include "run/Notifications.h"

size_t Notifications::Begins(uint64_t) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    ++inProgress_;
    return 0;
}

// The count goes down under the lock, so that the waiter, which needs the lock to see it, finds
// this thread done with the object.
void Notifications::Ends(size_t) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    if (--inProgress_ == 0)
        none_.NotifyAll();
}

bool Notifications::NoneBy(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<SlimMutex> lock(mutex_);
    return none_.WaitUntil(lock, deadline, [this] { return inProgress_ == 0; });
}
