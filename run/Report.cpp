#include "run/Report.h"

#include <cstdarg>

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
    : Report(verbose, progress, out, IsConsole(HandleOf(out))) {}

Report::Report(bool verbose, bool progress, std::FILE* out, bool console)
    : verbose_(verbose), progress_(progress), out_(out), console_(console) {}

void Report::Planned(uint64_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    planned_ = frames;
}

void Report::FrameDone(bool written) {
    if (!progress_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    written_ += written;
    ++done_;
    const Clock::time_point now = Clock::now();
    // A console line is rewritten in place up to 10 times a second; a file or pipe gets a line a
    // second at most.
    if (now - lastPrint_ >= (console_ ? std::chrono::milliseconds(100) : std::chrono::seconds(1)))
        PrintProgress(now, false);
}

void Report::Failed(const std::string& name, const std::string& why) {
    if (!verbose_)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    EndProgressLine();
    Write(name + ": " + why + "\n");
}

void Report::Finish(uint64_t written, uint64_t numbers, const std::string& where) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_) {
        written_ = written;
        PrintProgress(Clock::now(), true);
        EndProgressLine();
    }
    if (verbose_)
        Write(Format("wrote %llu of %llu frames to ", static_cast<unsigned long long>(written),
                     static_cast<unsigned long long>(numbers)) +
              where + "\n");
}

void Report::PrintProgress(Clock::time_point now, bool last) {
    lastPrint_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double fps = seconds > 0 ? double(written_) / seconds : 0.0;
    std::string line =
        Format("%llu of %llu frames, %.1f fps, ", static_cast<unsigned long long>(written_),
               static_cast<unsigned long long>(planned_), fps);
    if (last) {
        line += Format("done in %.1f s", seconds);
    } else {
        const double perFrame = done_ ? seconds / double(done_) : 0.0;
        const double left = planned_ > done_ ? double(planned_ - done_) * perFrame : 0.0;
        line += Format("%.0f s left", left);
    }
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

void Report::Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}
