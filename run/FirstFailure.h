// Why the first frame of a run got no image: the line --strict prints when nothing was written
// or kept, so that a quiet run that fails says why (a read-only folder, a missing one) without
// --verbose. Frames are ranked by output number, so the line does not depend on which library
// thread came first.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "run/SlimLock.h"

class FirstFailure {
public:
    // Keeps line when no lower rank has one. A line that cannot be kept for lack of memory is
    // left out.
    void Note(uint64_t rank, const std::string& line) noexcept {
        std::lock_guard<SlimMutex> lock(mutex_);
        if (rank >= rank_)
            return;
        try {
            line_ = line;
            rank_ = rank;
        } catch (const std::bad_alloc&) {
        }
    }
    // The line of the lowest rank, or empty; final once every chain has ended.
    [[nodiscard]] std::string Line() const {
        std::lock_guard<SlimMutex> lock(mutex_);
        return line_;
    }

private:
    mutable SlimMutex mutex_;
    uint64_t rank_ = UINT64_MAX;
    std::string line_;
};
