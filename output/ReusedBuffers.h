// Scratch bytes kept from one image to the next: a fresh block the size of an image costs a page
// fault for every 4 KiB of it. Any thread borrows a buffer for the length of a call (a Lease) and
// gives it back; a pool keeps as many as were ever out at once, and frees them when it goes.
//
// Not thread_local: a thread_local with a destructor makes MinGW's C++ runtime delete a thread key
// when the process exits, and that delete can wait for ever on a lock left behind by the
// library's threads as they ended: the run's work done, the process never ends.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

class ReusedBuffers {
public:
    // A buffer of the pool, empty or as the last lease left it, for as long as the lease lives.
    // The pool must outlive it.
    class Lease {
    public:
        explicit Lease(ReusedBuffers& pool) noexcept;
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        [[nodiscard]] std::vector<uint8_t>& Bytes() { return bytes_; }

    private:
        ReusedBuffers& pool_;
        std::vector<uint8_t> bytes_;
    };

    ReusedBuffers() = default;
    ReusedBuffers(const ReusedBuffers&) = delete;
    ReusedBuffers& operator=(const ReusedBuffers&) = delete;

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<std::vector<uint8_t>> spare_;
};
