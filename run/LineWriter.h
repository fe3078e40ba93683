// The one writer of a run's lines on standard error: a thread of its own, fed through a bounded
// queue. A console with a selection held in it, or a pipe whose reader stalls, blocks every write
// until it moves on; the library's threads never wait for that, and the run's own thread only for
// a while.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

#include "run/SlimLock.h"

// Made on the run's thread (the main thread), which is the one whose lines wait: each of its
// calls returns once its line is written, or once standard error has taken nothing for the stall
// limit (the writer writes in pieces, so a long line that moves is no stall).
// Any other thread's line is queued and the call returns at once; when the queue is full a
// progress line is dropped and any other line counted, and the count is said at the end. A
// progress line from another thread replaces one not written yet. Nothing throws.
class LineWriter {
public:
    // The console's width in columns, or 0 where it has none.
    using Width = std::function<size_t()>;
    // Lines, not bytes: a burst of a frame's lines each from many threads fits, while a writer
    // that stalls holds no more than a few hundred kilobytes.
    static constexpr size_t kQueued = 4096;

    // console: progress lines are rewritten in place, fitted to width() - 1 columns so that they
    // never wrap (a wrapped line scrolls a new copy at each update). crlf: lines end with a
    // carriage return and a line feed, as the C runtime's text mode writes them.
    LineWriter(HANDLE out, bool console, bool crlf, Width width,
               std::chrono::milliseconds stall = std::chrono::seconds(2));
    // Says how many lines were left out, waits for what is queued (up to the stall limit), and
    // leaves a writer stalled in its write behind: the process may end around it.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // A line of its own (text without the line feed); it ends a console's progress line first.
    void Line(std::string text) noexcept;
    // A progress line; last: the run's final one, which ends the line on a console.
    void Progress(std::string text, bool last) noexcept;

private:
    enum class Kind { Line, Progress, LastProgress };
    struct Entry {
        Kind kind;
        std::string text;
    };
    struct Shared;

    using Clock = std::chrono::steady_clock;

    void Put(Kind kind, std::string text) noexcept;
    // Waits until everything queued is written, or until standard error has taken nothing for
    // the stall limit since from at the earliest; whether it was written.
    static bool Drain(Shared& shared, Clock::time_point from);
    static void Run(const std::shared_ptr<Shared>& shared) noexcept;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    const DWORD maker_;
};

// Fits UTF-8 text to at most columns characters (one a code point), cutting at the end.
[[nodiscard]] std::string FitToColumns(std::string text, size_t columns);
// The number of characters (code points) of UTF-8 text.
[[nodiscard]] size_t Columns(const std::string& text);
