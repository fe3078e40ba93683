// The run's lock and condition: the system's slim reader/writer lock and condition variable,
// which wait inside the process. MinGW's std::mutex and std::condition_variable are built on
// kernel semaphores and events: each wake and each contended wait is a system call (under Wine a
// request to its server, on the library thread that gives a slot back). MSVC's are these same
// slim objects.
#pragma once

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>

// Meets the standard's Lockable: std::lock_guard and std::unique_lock take it. Not recursive.
class SlimMutex {
public:
    SlimMutex() = default;
    SlimMutex(const SlimMutex&) = delete;
    SlimMutex& operator=(const SlimMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&lock_); }
    [[nodiscard]] bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    friend class SlimCondition;
    SRWLOCK lock_ = SRWLOCK_INIT;
};

class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;

    // Waits under lock until ready() holds or deadline has passed; what ready() says last.
    template <class Ready>
    [[nodiscard]] bool WaitUntil(std::unique_lock<SlimMutex>& lock,
                                 std::chrono::steady_clock::time_point deadline, Ready ready) {
        while (!ready()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ready();
            // INFINITE is the largest DWORD: one below it still times out.
            const DWORD wait = DWORD(std::min<long long>(left.count(), INFINITE - 1));
            (void)SleepConditionVariableSRW(&condition_, &lock.mutex()->lock_, wait, 0);
        }
        return true;
    }

    template <class Ready>
    [[nodiscard]] bool WaitFor(std::unique_lock<SlimMutex>& lock,
                               std::chrono::milliseconds patience, Ready ready) {
        return WaitUntil(lock, std::chrono::steady_clock::now() + patience, ready);
    }

    // Waits under lock until ready() holds: for what a thread of the run's own is sure to do.
    template <class Ready> void Wait(std::unique_lock<SlimMutex>& lock, Ready ready) {
        while (!ready())
            (void)SleepConditionVariableSRW(&condition_, &lock.mutex()->lock_, INFINITE, 0);
    }

    void NotifyAll() { WakeAllConditionVariable(&condition_); }

private:
    CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
