// The bounded window of frames in flight: an output number holds a slot from before its read job
// is started until its image is written or given up, so that the frames a library holds at once,
// and the memory they take, do not grow with the length of the clip.
#pragma once

#include <chrono>
#include <cstddef>

#include "run/SlimLock.h"

class FrameWindow {
public:
    explicit FrameWindow(size_t slots) : slots_(slots), free_(slots) {}
    FrameWindow(const FrameWindow&) = delete;
    FrameWindow& operator=(const FrameWindow&) = delete;

    enum class Wait { Slot, TimedOut, Stopped };

    // Takes a free slot, waiting at most patience for one; Stopped once Stop() was called.
    [[nodiscard]] Wait Acquire(std::chrono::milliseconds patience);
    // Gives a slot back; any thread, also inside StartJob on the main thread.
    void Release();
    // No more slots are handed out (Ctrl+C, or the stream's reader went away).
    void Stop();
    [[nodiscard]] bool Stopped() const;
    // Waits at most patience until every slot is back, stopped or not: then no output number is
    // in flight any more. False when some are still held.
    [[nodiscard]] bool AllBack(std::chrono::milliseconds patience);
    [[nodiscard]] size_t Slots() const { return slots_; }

private:
    const size_t slots_;
    mutable SlimMutex mutex_;
    SlimCondition changed_;
    size_t free_;
    bool stopped_ = false;
};

// The window for this machine: four times the logical processors, at least 8. Measured against
// starting every frame at once, 2x lost up to a tenth of the frames/s on a busy machine; 4x lost
// none, and the memory it holds still does not grow with the clip.
[[nodiscard]] size_t DefaultWindowSlots();
