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

#include "run/LineWriter.h"
#include "run/SlimLock.h"

// None of its calls lets an exception out: a line that cannot be built for lack of memory is left
// out. Every line goes to one writer (LineWriter) of its own: a library thread's call never waits
// for standard error, however stalled it is; the thread that made the report waits for its own
// lines, but only while standard error takes them.
class Report {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Width = LineWriter::Width;

    Report(bool verbose, bool progress, std::FILE* out = stderr);
    // As if out were (or were not) a console, whatever it is, with a clock of the test's and a
    // console as wide as width() says (by default the console's own width).
    Report(bool verbose, bool progress, std::FILE* out, bool console, Now now = Clock::now,
           Width width = nullptr);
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
    // Frames done at a moment, for the recent rate.
    struct Sample {
        Clock::time_point at;
        uint64_t done;
    };
    static constexpr size_t kSamples = 64; // a console's lines over more than the rate's span

    // The progress line of now (the last one: "done in", and " (stopped)" after it for a stopped
    // run); called under mutex_.
    std::string ProgressLine(Clock::time_point now, bool last, bool stopped = false);
    // Frames done per second over the last few seconds, from the samples taken at each line;
    // called under mutex_.
    double RecentRate(Clock::time_point now);

    const bool verbose_;
    const bool progress_;
    const bool console_;
    const Now now_;
    const Clock::time_point start_;
    SlimMutex mutex_; // the counts, the samples and the clip's name
    uint64_t planned_ = 0;
    uint64_t written_ = 0;
    uint64_t done_ = 0;
    bool printed_ = false;
    Clock::time_point lastPrint_{};
    Sample samples_[kSamples] = {}; // a ring: the oldest at first_
    size_t first_ = 0;
    size_t sampled_ = 0;
    std::string clip_;
    LineWriter lines_; // last: it goes first, writing what is left while the rest is still there
};
