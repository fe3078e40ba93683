#include "run/Report.h"

#include <cmath>
#include <cstdarg>
#include <new>
#include <utility>

#include <io.h>
#include <windows.h>

#include "win/SystemText.h"
#include "win/WriteText.h"

namespace {

HANDLE HandleOf(std::FILE* out) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out))); }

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

} // namespace

Report::Report(bool verbose, bool progress, std::FILE* out)
    : Report(verbose, progress, out, IsConsole(HandleOf(out)), Clock::now) {}

Report::Report(bool verbose, bool progress, std::FILE* out, bool console, Now now)
    : verbose_(verbose), progress_(progress), out_(out), console_(console), now_(std::move(now)),
      start_(now_()), lastSample_(start_) {}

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
    // A library thread never waits for standard error: while another line is being written (a
    // stalled pipe may hold it for ever) this one is left out, as the next one replaces it.
    std::unique_lock<SlimMutex> writing(writing_, std::try_to_lock);
    if (!writing.owns_lock())
        return;
    try {
        WriteProgress(line);
    } catch (const std::bad_alloc&) {
    }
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
    std::lock_guard<SlimMutex> writing(writing_);
    try {
        EndProgressLine();
        Write(line + "\n");
    } catch (const std::bad_alloc&) {
    }
}

void Report::Missing(const std::string& clip, uint64_t missing, uint64_t planned,
                     const std::string& first) noexcept {
    std::lock_guard<SlimMutex> writing(writing_);
    try {
        std::string line = clip.empty() ? std::string() : clip + ": ";
        line += Format("missing %llu of %llu frames", static_cast<unsigned long long>(missing),
                       static_cast<unsigned long long>(planned));
        if (!first.empty())
            line += " (first " + first + ")";
        EndProgressLine();
        Write(line + "\n");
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

void Report::Wrote(uint64_t written, uint64_t numbers, const std::string& where,
                   std::optional<uint64_t> kept, bool stopped) noexcept {
    if (!verbose_)
        return;
    std::lock_guard<SlimMutex> writing(writing_);
    try {
        std::string line =
            Format("wrote %llu of %llu frames to ", static_cast<unsigned long long>(written),
                   static_cast<unsigned long long>(numbers)) +
            where;
        if (kept)
            line += Format(", kept %llu", static_cast<unsigned long long>(*kept));
        if (stopped)
            line += " (stopped)";
        EndProgressLine(); // a clip's line comes before the run's last progress line
        Write(line + "\n");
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
    std::lock_guard<SlimMutex> writing(writing_);
    try {
        WriteProgress(line);
        EndProgressLine();
    } catch (const std::bad_alloc&) {
    }
}

// An exponentially weighted rate with a time constant of a few seconds: the time left follows a
// rate that falls as the folder fills, which the average since the start would hide.
void Report::UpdateRate(Clock::time_point now) {
    constexpr double kSeconds = 5.0;
    const double elapsed = std::chrono::duration<double>(now - lastSample_).count();
    if (elapsed <= 0)
        return;
    const double recent = double(done_ - sampledDone_) / elapsed;
    rate_ = sampledDone_ == 0 && lastSample_ == start_
                ? recent
                : rate_ + (1.0 - std::exp(-elapsed / kSeconds)) * (recent - rate_);
    lastSample_ = now;
    sampledDone_ = done_;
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
        UpdateRate(now);
        const double left = planned_ > done_ && rate_ > 0 ? double(planned_ - done_) / rate_ : 0.0;
        line += Format("%.0f s left", left);
    }
    if (!clip_.empty())
        line += ", " + clip_;
    return line;
}

void Report::WriteProgress(std::string& line) {
    if (!console_) {
        line += '\n';
        Write(line);
        return;
    }
    const size_t length = line.size();
    if (length < openLine_)
        line.append(openLine_ - length, ' ');
    Write("\r" + line);
    openLine_ = length;
}

void Report::EndProgressLine() {
    if (openLine_ == 0)
        return;
    Write("\n");
    openLine_ = 0;
}

// Standard error that cannot take a line has no one left to tell.
void Report::Write(const std::string& text) { (void)WriteText(out_, text); }
