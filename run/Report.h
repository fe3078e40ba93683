// What the run says on standard error while frames are being written: with --progress a line of
// frames written, frames per second and time left; with --verbose one line for each output number
// that got no image, and a last line of what was written where. Lines from several library
// threads never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include <windows.h>

class Report {
public:
    Report(bool verbose, bool progress, std::FILE* out = stderr);
    // As if out were (or were not) a console, whatever it is: for the tests.
    Report(bool verbose, bool progress, std::FILE* out, bool console);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    bool Verbose() const { return verbose_; }
    void Planned(uint64_t frames);
    void FrameDone(bool written);
    // "<name>: <why>", with --verbose.
    void Failed(const std::string& name, const std::string& why);
    // The last lines: the final count with --progress, "wrote N of M frames to <where>" with
    // --verbose.
    void Finish(uint64_t written, uint64_t numbers, const std::string& where);

private:
    using Clock = std::chrono::steady_clock;
    void PrintProgress(Clock::time_point now, bool last);
    void EndProgressLine();
    void Write(const std::string& text);

    const bool verbose_;
    const bool progress_;
    std::FILE* const out_;
    const bool console_;
    const Clock::time_point start_ = Clock::now();
    std::mutex mutex_;
    uint64_t planned_ = 0;
    uint64_t written_ = 0;
    uint64_t done_ = 0;
    Clock::time_point lastPrint_{};
    size_t openLine_ = 0; // length of a console progress line not yet ended
};

// The system's text for an error code, without the trailing line break.
[[nodiscard]] std::string SystemMessage(unsigned long error);
// "0x80004005".
[[nodiscard]] std::string HexResult(long result);
// Whether handle is a console: the progress line is rewritten in place there, and the stream
// is refused there.
[[nodiscard]] bool IsConsole(HANDLE handle);
