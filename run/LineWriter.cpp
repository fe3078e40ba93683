#include "run/LineWriter.h"

#include <algorithm>
#include <new>
#include <utility>

#include "win/WriteText.h"

namespace {

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

struct LineWriter::Shared {
    Shared(HANDLE handle, bool isConsole, bool crlf, Width columns, std::chrono::milliseconds limit)
        : out(handle), console(isConsole), lineEnd(crlf ? "\r\n" : "\n"), width(std::move(columns)),
          stall(limit) {}

    // Whether standard error has taken nothing of the write in progress for the limit; under
    // mutex.
    bool Stalled() const { return writing && Clock::now() - since > stall; }
    // Writes one entry; on the writer's thread only, with no lock held.
    void Write(const Entry& entry);
    void EndProgressLine();
    // Writes text in pieces, noting the time each one was taken.
    void Put(const std::string& text);

    const HANDLE out;
    const bool console;
    const char* const lineEnd;
    const Width width;
    const std::chrono::milliseconds stall;
    SlimMutex mutex;
    SlimCondition changed;
    std::deque<Entry> queue;
    std::optional<std::string> progress; // another thread's, not written yet
    uint64_t queued = 0;                 // entries queued so far
    uint64_t written = 0;                // of them written
    bool writing = false;
    Clock::time_point since; // when standard error last took a piece of the write in progress
    bool stop = false;
    uint64_t leftOut = 0;
    size_t openLine = 0; // columns of a console progress line not yet ended (writer only)
};

LineWriter::LineWriter(HANDLE out, bool console, bool crlf, Width width,
                       std::chrono::milliseconds stall)
    : shared_(std::make_shared<Shared>(out, console, crlf, std::move(width), stall)),
      maker_(GetCurrentThreadId()) {
    thread_ = std::thread(Run, shared_);
}

// The end gets the stall limit afresh: a writer that moves empties the queue and says what was
// left out; one that takes nothing for that long stays behind in its write.
LineWriter::~LineWriter() {
    Shared& shared = *shared_;
    if (Drain(shared, Clock::now())) {
        std::unique_lock<SlimMutex> lock(shared.mutex);
        const uint64_t leftOut = shared.leftOut;
        if (leftOut > 0) {
            try {
                shared.queue.push_back(
                    {Kind::Line, std::to_string(leftOut) + (leftOut == 1 ? " line" : " lines") +
                                     " left out: standard error did not take them in time"});
            } catch (const std::bad_alloc&) {
            }
            shared.changed.NotifyAll();
            lock.unlock();
            (void)Drain(shared, Clock::now());
        }
    }
    bool busy = false;
    {
        std::lock_guard<SlimMutex> lock(shared.mutex);
        shared.stop = true;
        shared.progress.reset();
        busy = shared.writing || !shared.queue.empty();
        shared.changed.NotifyAll();
    }
    // A thread stalled in its write holds only its share of the state: it may go on alone.
    if (busy)
        thread_.detach();
    else
        thread_.join();
}

bool LineWriter::Drain(Shared& shared, Clock::time_point from) {
    std::unique_lock<SlimMutex> lock(shared.mutex);
    const auto idle = [&] { return shared.queue.empty() && !shared.writing; };
    const auto stuck = [&] {
        return shared.writing && Clock::now() - std::max(shared.since, from) > shared.stall;
    };
    while (!idle() && !stuck())
        (void)shared.changed.WaitFor(lock, std::chrono::milliseconds(50), idle);
    return idle();
}

void LineWriter::Line(std::string text) noexcept { Put(Kind::Line, std::move(text)); }

void LineWriter::Progress(std::string text, bool last) noexcept {
    Put(last ? Kind::LastProgress : Kind::Progress, std::move(text));
}

void LineWriter::Put(Kind kind, std::string text) noexcept {
    Shared& shared = *shared_;
    const bool waits = GetCurrentThreadId() == maker_;
    std::unique_lock<SlimMutex> lock(shared.mutex);
    if (!waits && kind == Kind::Progress) {
        shared.progress = std::move(text);
        shared.changed.NotifyAll();
        return;
    }
    const auto room = [&] { return shared.queue.size() < kQueued || shared.Stalled(); };
    while (waits && !room())
        (void)shared.changed.WaitFor(lock, std::chrono::milliseconds(50), room);
    if (shared.Stalled() || shared.queue.size() >= kQueued) {
        shared.leftOut += kind == Kind::Line;
        return;
    }
    try {
        shared.queue.push_back({kind, std::move(text)});
    } catch (const std::bad_alloc&) {
        shared.leftOut += kind == Kind::Line;
        return;
    }
    const uint64_t ticket = ++shared.queued;
    shared.changed.NotifyAll();
    const auto done = [&] { return shared.written >= ticket || shared.Stalled(); };
    while (waits && !done())
        (void)shared.changed.WaitFor(lock, std::chrono::milliseconds(50), done);
}

void LineWriter::Run(const std::shared_ptr<Shared>& owned) noexcept {
    Shared& shared = *owned;
    std::unique_lock<SlimMutex> lock(shared.mutex);
    for (;;) {
        const auto work = [&] {
            return shared.stop || !shared.queue.empty() || shared.progress.has_value();
        };
        while (!work())
            (void)shared.changed.WaitFor(lock, std::chrono::seconds(1), work);
        if (shared.queue.empty() && !shared.progress)
            break; // stopped, and nothing left
        const bool queued = !shared.queue.empty();
        Entry entry{Kind::Progress, std::string()};
        if (queued) {
            entry = std::move(shared.queue.front());
            shared.queue.pop_front();
            if (entry.kind == Kind::LastProgress)
                shared.progress.reset(); // older than the last line
        } else {
            entry.text = std::move(*shared.progress);
            shared.progress.reset();
        }
        shared.writing = true;
        shared.since = Clock::now();
        lock.unlock();
        try {
            shared.Write(entry);
        } catch (const std::bad_alloc&) {
        }
        lock.lock();
        shared.writing = false;
        shared.written += queued;
        shared.changed.NotifyAll();
    }
}

// Pieces of a pipe's usual buffer, cut between characters, so that a console gets whole ones.
// Standard error that cannot take a line has no one left to tell.
void LineWriter::Shared::Put(const std::string& text) {
    constexpr size_t kPiece = 4096;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = std::min(text.size(), at + kPiece);
        while (end < text.size() && end > at + 1 && Continues(text[end]))
            --end;
        if (!WriteText(out, text.substr(at, end - at)))
            return;
        at = end;
        std::lock_guard<SlimMutex> lock(mutex);
        since = Clock::now();
    }
}

void LineWriter::Shared::Write(const Entry& entry) {
    if (entry.kind == Kind::Line) {
        EndProgressLine();
        Put(entry.text + lineEnd);
        return;
    }
    if (!console) {
        Put(entry.text + lineEnd);
        return;
    }
    const size_t columns = width ? width() : 0;
    std::string line = columns > 1 ? FitToColumns(entry.text, columns - 1) : entry.text;
    const size_t length = Columns(line);
    // Blanks over the tail of a longer line before it, within the width.
    size_t cover = openLine;
    if (columns > 1 && cover > columns - 1)
        cover = columns - 1;
    if (length < cover)
        line.append(cover - length, ' ');
    Put("\r" + line);
    openLine = length;
    if (entry.kind == Kind::LastProgress)
        EndProgressLine();
}

void LineWriter::Shared::EndProgressLine() {
    if (openLine == 0)
        return;
    Put(lineEnd);
    openLine = 0;
}

std::string FitToColumns(std::string text, size_t columns) {
    size_t seen = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if (Continues(text[at]))
            continue;
        if (seen++ == columns) {
            text.resize(at);
            break;
        }
    }
    return text;
}

size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (char c : text)
        columns += !Continues(c);
    return columns;
}
