#include "run/Report.h"

#include <cmath>
#include <cstdarg>
#include <new>
#include <utility>

#include <io.h>
#include <windows.h>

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

std::string SystemMessage(unsigned long error) {
    char* text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message =
        length && text ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::string HexResult(long result) { return Format("0x%08lX", static_cast<unsigned long>(result)); }

Report::Report(bool verbose, bool progress, std::FILE* out)
    : Report(verbose, progress, out, IsConsole(HandleOf(out)), Clock::now) {}

Report::Report(bool verbose, bool progress, std::FILE* out, bool console, Now now)
    : verbose_(verbose), progress_(progress), out_(out), console_(console), now_(std::move(now)),
      start_(now_()), lastSample_(start_) {}

void Report::Planned(uint64_t frames) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    planned_ = frames;
}

void Report::FrameDone(bool written) noexcept {
    if (!progress_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += written;
    ++done_;
    const Clock::time_point now = now_();
    // A console line is rewritten in place up to 10 times a second; a file or pipe gets a line a
    // second at most.
    const Clock::duration interval = console_ ? Clock::duration(std::chrono::milliseconds(100))
                                              : Clock::duration(std::chrono::seconds(1));
    if (printed_ && now - lastPrint_ < interval)
        return;
    try {
        PrintProgress(now, false);
    } catch (const std::bad_alloc&) {
    }
}

void Report::Failed(const std::string& name, const std::string& why) noexcept {
    if (verbose_)
        Problem(name + ": " + why);
}

void Report::Problem(const std::string& line) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        EndProgressLine();
        Write(line + "\n");
    } catch (const std::bad_alloc&) {
    }
}

void Report::Missing(const std::string& clip, uint64_t missing, uint64_t planned,
                     const std::string& first) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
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
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        clip_ = name;
    } catch (const std::bad_alloc&) {
        clip_.clear();
    }
}

void Report::Finish(uint64_t written, uint64_t numbers, const std::string& where,
                    std::optional<uint64_t> kept) noexcept {
    FinishProgress(kept ? written + *kept : written);
    Wrote(written, numbers, where, kept);
}

void Report::Wrote(uint64_t written, uint64_t numbers, const std::string& where,
                   std::optional<uint64_t> kept) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!verbose_)
        return;
    try {
        std::string line =
            Format("wrote %llu of %llu frames to ", static_cast<unsigned long long>(written),
                   static_cast<unsigned long long>(numbers)) +
            where;
        if (kept)
            line += Format(", kept %llu", static_cast<unsigned long long>(*kept));
        EndProgressLine(); // a clip's line comes before the run's last progress line
        Write(line + "\n");
    } catch (const std::bad_alloc&) {
    }
}

void Report::FinishProgress(uint64_t written) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!progress_)
        return;
    try {
        written_ = written;
        clip_.clear();
        PrintProgress(now_(), true);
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

void Report::PrintProgress(Clock::time_point now, bool last) {
    printed_ = true;
    lastPrint_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 ? double(written_) / seconds : 0.0;
    std::string line =
        Format("%llu of %llu frames, %.1f fps, ", static_cast<unsigned long long>(written_),
               static_cast<unsigned long long>(planned_), fps);
    if (last) {
        line += Format("done in %.1f s", seconds);
    } else {
        UpdateRate(now);
        const double left = planned_ > done_ && rate_ > 0 ? double(planned_ - done_) / rate_ : 0.0;
        line += Format("%.0f s left", left);
    }
    if (!clip_.empty())
        line += ", " + clip_;
    if (!console_) {
        Write(line + "\n");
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
void Report::Write(const std::string& text) {
    (void)std::fwrite(text.data(), 1, text.size(), out_);
    (void)std::fflush(out_);
}
