/*
 * Keeps started jobs in fixed slots under one mutex, so two racing notifications cannot both take
 * a job added once.
 */
#include "run/ChainJobs.h"

#include <algorithm>

bool ChainJobs::Add(const void* job) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    auto room = std::find(jobs_.begin(), jobs_.end(), nullptr);
    if (room == jobs_.end())
        return false;
    *room = job;
    return true;
}

bool ChainJobs::Take(const void* job) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    auto at = std::find(jobs_.begin(), jobs_.end(), job);
    // Null marks free room, so a null job would match an empty slot.
    if (job == nullptr || at == jobs_.end())
        return false;
    *at = nullptr;
    return true;
}
