// The notifications in progress. A notification runs on after its chain has ended and its slot is
// back: it releases its job last. Whatever it touches, and in a many-clips run the clip its job
// was made from, may go only once it has returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "run/SlimLock.h"

// Told by the callback as each notification begins and as it ends.
class NotificationCount {
public:
    // The first thing a notification does, with the output number its job carries (0 when the
    // library lost it). What it returns is handed back to Ends.
    virtual size_t Begins(uint64_t outputNumber) noexcept = 0;
    // The very last thing a notification does, after it released its job: the run may tear down
    // as soon as this has counted it.
    virtual void Ends(size_t begun) noexcept = 0;

protected:
    ~NotificationCount() = default;
};

// Every notification of the run in progress.
class Notifications final : public NotificationCount {
public:
    Notifications() = default;
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    size_t Begins(uint64_t outputNumber) noexcept override;
    void Ends(size_t begun) noexcept override;
    // Waits until no notification is in progress, at most until deadline; false when some still
    // are.
    [[nodiscard]] bool NoneBy(std::chrono::steady_clock::time_point deadline);

private:
    SlimMutex mutex_;
    SlimCondition none_;
    uint64_t inProgress_ = 0;
};
