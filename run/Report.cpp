#include "run/Report.h"

#include <cstdarg>
#include <new>
#include <utility>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "win/SystemText.h"

namespace {

HANDLE HandleOf(std::FILE* out) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))); }

// What the C runtime holds of out goes first: the report writes to the handle itself.
HANDLE Flushed(std::FILE* out) {
    (void)std::fflush(out);
    return HandleOf(out);
}

// Whether out is in text mode, whose line feeds the C runtime writes as CR LF: the lines written
// to its handle end the same way. Asked by setting the mode it had back.
bool TextMode(std::FILE* out) {
    const int mode = _setmode(_fileno(out), _O_BINARY);
    if (mode == -1)
        return false;
    (void)_setmode(_fileno(out), mode);
    return mode != _O_BINARY;
}

std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return length > 0
               ? std::string(text, size_t(length) < sizeof text ? size_t(length) : sizeof text - 1)
               : std::string();
}

// The console's width: that of its buffer, where lines wrap.
size_t ConsoleColumns(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(console, &info) || info.dwSize.X <= 0)
        return 0;
    return size_t(info.dwSize.X);
}

} // namespace

Report::Report(bool verbose, bool progress, std::FILE* out)
    : Report(verbose, progress, out, IsConsole(HandleOf(out)), Clock::now) {}

Report::Report(bool verbose, bool progress, std::FILE* out, bool console, Now now, Width width)
    : verbose_(verbose), progress_(progress), console_(console), now_(std::move(now)),
      start_(now_()),
      lines_(
          Flushed(out), console, TextMode(out),
          width ? std::move(width) : [handle = HandleOf(out)] { return ConsoleColumns(handle); }) {}

void Report::Planned(uint64_t frames) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    planned_ = frames;
}

void Report::FrameDone(bool written) noexcept {
    if (!progress_)
        return;
    std::unique_lock<SlimMutex> lock(mutex_);
    written_ += written;
    ++done_;
    const Clock::time_point now = now_();
    // A console line is rewritten in place up to 10 times a second; a file or pipe gets a line a
    // second at most.
    const Clock::duration interval = console_ ? Clock::duration(std::chrono::milliseconds(100))
                                              : Clock::duration(std::chrono::seconds(1));
    if (printed_ && now - lastPrint_ < interval)
        return;
    std::string line;
    try {
        line = ProgressLine(now, false);
    } catch (const std::bad_alloc&) {
        return;
    }
    lock.unlock();
    lines_.Progress(std::move(line), false);
}

void Report::VerboseProblem(const std::string& name, const std::string& why) noexcept {
    if (!verbose_)
        return;
    try {
        Problem(name + ": " + why);
    } catch (const std::bad_alloc&) {
    }
}

void Report::Problem(const std::string& line) noexcept {
    try {
        lines_.Line(line);
    } catch (const std::bad_alloc&) {
    }
}

void Report::Missing(const std::string& clip, uint64_t missing, uint64_t planned,
                     const std::string& first) noexcept {
    try {
        std::string line = clip.empty() ? std::string() : clip + ": ";
        line += Format("missing %llu of %llu frames", static_cast<unsigned long long>(missing),
                       static_cast<unsigned long long>(planned));
        if (!first.empty())
            line += " (first " + first + ")";
        lines_.Line(std::move(line));
    } catch (const std::bad_alloc&) {
    }
}

void Report::SetClip(const std::string& name) noexcept {
    std::lock_guard<SlimMutex> lock(mutex_);
    try {
        clip_ = name;
    } catch (const std::bad_alloc&) {
        clip_.clear();
    }
}

void Report::Finish(uint64_t written, uint64_t numbers, const std::string& where,
                    std::optional<uint64_t> kept, bool stopped) noexcept {
    FinishProgress(kept ? written + *kept : written, stopped);
    Wrote(written, numbers, where, kept, stopped);
}

// A clip's line comes before the run's last progress line, and ends a progress line before it.
void Report::Wrote(uint64_t written, uint64_t numbers, const std::string& where,
                   std::optional<uint64_t> kept, bool stopped) noexcept {
    if (!verbose_)
        return;
    try {
        std::string line =
            Format("wrote %llu of %llu frames to ", static_cast<unsigned long long>(written),
                   static_cast<unsigned long long>(numbers)) +
            where;
        if (kept)
            line += Format(", kept %llu", static_cast<unsigned long long>(*kept));
        if (stopped)
            line += " (stopped)";
        lines_.Line(std::move(line));
    } catch (const std::bad_alloc&) {
    }
}

void Report::FinishProgress(uint64_t written, bool stopped) noexcept {
    if (!progress_)
        return;
    std::string line;
    try {
        std::lock_guard<SlimMutex> lock(mutex_);
        written_ = written;
        clip_.clear();
        line = ProgressLine(now_(), true, stopped);
    } catch (const std::bad_alloc&) {
        return;
    }
    lines_.Progress(std::move(line), true);
}

// Frames done over the last five seconds or so: the time left follows the rate of now, which the
// average since the start (slow first frames, a rate that falls as a folder fills) would hide,
// and which a weighted average reaches only seconds after a change.
double Report::RecentRate(Clock::time_point now) {
    constexpr Clock::duration kSpan = std::chrono::seconds(5);
    Sample& next = samples_[(first_ + sampled_) % kSamples];
    next = {now, done_};
    if (sampled_ < kSamples)
        ++sampled_;
    else
        first_ = (first_ + 1) % kSamples;
    // The oldest sample kept is the last one at least the span old.
    while (sampled_ > 2 && now - samples_[(first_ + 1) % kSamples].at >= kSpan) {
        first_ = (first_ + 1) % kSamples;
        --sampled_;
    }
    const Sample& oldest = samples_[first_];
    if (sampled_ < 2 || now <= oldest.at) {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        return seconds > 0 ? double(done_) / seconds : 0.0;
    }
    return double(done_ - oldest.done) / std::chrono::duration<double>(now - oldest.at).count();
}

std::string Report::ProgressLine(Clock::time_point now, bool last, bool stopped) {
    printed_ = true;
    lastPrint_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 ? double(written_) / seconds : 0.0;
    std::string line =
        Format("%llu of %llu frames, %.1f fps, ", static_cast<unsigned long long>(written_),
               static_cast<unsigned long long>(planned_), fps);
    if (last) {
        line += Format("done in %.1f s", seconds);
        if (stopped)
            line += " (stopped)";
    } else {
        const double rate = RecentRate(now);
        const double left = planned_ > done_ && rate > 0 ? double(planned_ - done_) / rate : 0.0;
        line += Format("%.0f s left", left);
    }
    if (!clip_.empty())
        line += ", " + clip_;
    return line;
}
