// What the run says on standard error while frames are being written: with --progress a line of
// frames written, frames per second and time left; with --verbose one line for each output number
// that got no image, and a last line of what was written where. Lines from several library
// threads never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <windows.h>

#include "run/SlimLock.h"

// None of its calls lets an exception out: a line that cannot be built for lack of memory is left
// out. Lines are written outside the lock of the counts; a progress line from a library thread
// that finds another line being written is left out rather than waited for, so that a stalled
// standard error never holds up the library's threads under --progress.
class Report {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    Report(bool verbose, bool progress, std::FILE* out = stderr);
    // As if out were (or were not) a console, whatever it is, and with a clock of the test's.
    Report(bool verbose, bool progress, std::FILE* out, bool console, Now now = Clock::now);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    bool Verbose() const { return verbose_; }
    void Planned(uint64_t frames) noexcept;
    void FrameDone(bool written) noexcept;
    // "<name>: <why>", with --verbose.
    void VerboseProblem(const std::string& name, const std::string& why) noexcept;
    // One line whether --verbose was given or not: what the user must know even from a quiet run.
    void Problem(const std::string& line) noexcept;
    // --strict's line, with or without --verbose: "missing 2 of 24 frames (first f_00004.ppm)",
    // after "<clip>: " when a clip is named; without the parenthesis when first is empty.
    void Missing(const std::string& clip, uint64_t missing, uint64_t planned,
                 const std::string& first) noexcept;
    // The clip being written, named at the end of the progress line (many clips).
    void SetClip(const std::string& name) noexcept;
    // The last lines: the final count with --progress, "wrote N of M frames to <where>" with
    // --verbose, and ", kept K" after it with --resume (kept frames count as written). A stopped
    // run counts the frames it planned and says " (stopped)" at the end of both.
    void Finish(uint64_t written, uint64_t numbers, const std::string& where,
                std::optional<uint64_t> kept = std::nullopt, bool stopped = false) noexcept;
    // Only the final count of --progress: a many-clips run says the rest clip by clip...
    void FinishProgress(uint64_t written, bool stopped = false) noexcept;
    // ...with this line for each clip: "wrote N of M frames to <where>[, kept K][ (stopped)]",
    // with --verbose.
    void Wrote(uint64_t written, uint64_t numbers, const std::string& where,
               std::optional<uint64_t> kept, bool stopped = false) noexcept;

private:
    // The progress line of now (the last one: "done in", and " (stopped)" after it for a stopped
    // run); called under mutex_.
    std::string ProgressLine(Clock::time_point now, bool last, bool stopped = false);
    // Writes it, rewriting a console line in place; called under writing_.
    void WriteProgress(std::string& line);
    // The rate of frames done over the last few seconds, updated at each line.
    void UpdateRate(Clock::time_point now);
    // Both called under writing_.
    void EndProgressLine();
    void Write(const std::string& text);

    const bool verbose_;
    const bool progress_;
    std::FILE* const out_;
    const bool console_;
    const Now now_;
    const Clock::time_point start_;
    SlimMutex mutex_;   // the counts, the rate and the clip's name
    SlimMutex writing_; // standard error, and the console line written last; never under mutex_
    uint64_t planned_ = 0;
    uint64_t written_ = 0;
    uint64_t done_ = 0;
    bool printed_ = false;
    Clock::time_point lastPrint_{};
    Clock::time_point lastSample_{};
    uint64_t sampledDone_ = 0;
    double rate_ = 0.0;   // frames done per second, weighted toward the last few seconds
    size_t openLine_ = 0; // length of a console progress line not yet ended (under writing_)
    std::string clip_;
};
