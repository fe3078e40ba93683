// The jobs the tool started and whose notification has not come yet, by identity. A library that
// notifies a job twice hands the same job again; its number may be lost (a failed fetch), so only
// the job itself tells a first notification from a later one.
#pragma once

#include <cstddef>
#include <vector>

#include "run/SlimLock.h"

// A job is added before StartJob (its notification may come before StartJob returns) and taken
// at the start of its first notification. Each started job holds a window slot until then, so
// the room for one job a slot, made before the run, is never outgrown and no call allocates.
class ChainJobs {
public:
    explicit ChainJobs(size_t slots) : jobs_(slots, nullptr) {}
    ChainJobs(const ChainJobs&) = delete;
    ChainJobs& operator=(const ChainJobs&) = delete;

    // False when every slot's room is taken: the job must not be started.
    [[nodiscard]] bool Add(const void* job) noexcept;
    // Whether job was added and not taken since: its first notification. Takes it off.
    [[nodiscard]] bool Take(const void* job) noexcept;

private:
    SlimMutex mutex_;
    std::vector<const void*> jobs_; // null: free room
};
