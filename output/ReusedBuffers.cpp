#include "output/ReusedBuffers.h"

#include <new>
#include <utility>

ReusedBuffers::Lease::Lease(ReusedBuffers& pool) noexcept : pool_(pool) {
    AcquireSRWLockExclusive(&pool_.lock_);
    if (!pool_.spare_.empty()) {
        bytes_ = std::move(pool_.spare_.back());
        pool_.spare_.pop_back();
    }
    ReleaseSRWLockExclusive(&pool_.lock_);
}

// A buffer the pool has no room for is freed: the next lease makes a new one.
ReusedBuffers::Lease::~Lease() {
    AcquireSRWLockExclusive(&pool_.lock_);
    try {
        pool_.spare_.push_back(std::move(bytes_));
    } catch (const std::bad_alloc&) {
    }
    ReleaseSRWLockExclusive(&pool_.lock_);
}
