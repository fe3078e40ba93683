// The main thread's part of a run: read jobs, each carrying its output number, started through
// the window of frames in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "decoder/RawApi.h"
#include "run/ChainJobs.h"
#include "run/FrameSink.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/WaitForEveryChain.h"

// What a clip's passes are made of, told before its first job: the source frame of each pass
// follows from it, so --resume can prove that an earlier run's file holds this run's frame.
struct PlanFacts {
    uint64_t frameCount = 0;
    std::optional<float> rate; // as the library gave it, when the plan depends on it
    uint64_t startFrame = 0;
    int32_t step = 0; // sampling: frame step and pass limit; 0 for a spread
    int32_t passLimit = 0;
    uint32_t count = 0; // spread: N; 0 for sampling
    uint64_t passes = 0;
};

// Told what the submission does, before the library can answer for it.
class SubmitListener {
public:
    // Before Planned and the clip's first job (in single-frame mode, before its one job, with
    // one pass). False refuses the clip: it gets no job, and nothing is written for it.
    [[nodiscard]] virtual bool Plan(const PlanFacts& plan) {
        (void)plan;
        return true;
    }
    virtual void Planned(uint64_t readJobs) = 0;
    // The read job of outputNumber is about to start: its notifications may come before
    // StartJob returns.
    virtual void Starting(uint64_t outputNumber) = 0;
    // ...it did not start; the number goes to the next job, unless numbers follow the passes.
    virtual void Withdrawn(uint64_t outputNumber) = 0;
    // Numbers follow the passes (--resume) and this pass got no job: its number stays without a
    // file of this run, for a later run to fill.
    virtual void LeftOut(uint64_t outputNumber) { (void)outputNumber; }
    // No read job runs for this source frame, and it gets no output number.
    virtual void Skipped(uint64_t frameIndex, const ChainFailure& why) = 0;
    // Keeps outputNumber's earlier file when the run may (--resume): the number counts as done
    // and gets no read job. Returns whether it did.
    [[nodiscard]] virtual bool KeepEarlier(uint64_t outputNumber) {
        (void)outputNumber;
        return false;
    }

protected:
    ~SubmitListener() = default;
};

struct Submission {
    IRawCodec* codec;
    IRawClip* clip;
    FrameWindow* window;
    SubmitListener* listener;
    // How long the window may stay full before the library is drained with WaitForJobs: some
    // libraries make progress only inside it.
    std::chrono::milliseconds patience{2000};
    // The output number of the first pass: 1, or where an earlier clip of the run left off.
    uint64_t firstNumber = 1;
    // Numbers follow the passes (--resume): a pass whose job is not created or not started leaves
    // its number for a later run instead of giving it to the next job.
    bool numbersFollowPasses = false;
    // Where each read job goes before it starts, for the callback to know its first notification
    // (the callback's own); null when the callback has none.
    ChainJobs* jobs = nullptr;
    // When the window stays full for that long after WaitForJobs returned, the library holds
    // frames it has notified, or will never notify: the run ends with report's line, as after the
    // last wait (EndWhileTheLibraryHoldsOn). Without a report it ends the submission.
    std::chrono::milliseconds holdLimit{kChainsEndWithin};
    Report* report = nullptr;
};

// What the sampling loop needs from the command line.
struct SamplingPlan {
    uint64_t startFrame = 0;
    int32_t fps = 0;
    int32_t seconds = 0;
};

// rate / fps rounded to the nearest whole number, halves upward, never below 1.
[[nodiscard]] int32_t FrameStep(float rate, int32_t fps);
// fps x seconds as a 32-bit signed product wrapping in two's complement, at least 1.
[[nodiscard]] int32_t PassLimit(int32_t fps, int32_t seconds);
// How many passes of the sampling loop will try a read job.
[[nodiscard]] uint64_t PlannedPasses(uint64_t frameCount, uint64_t startFrame, int32_t step,
                                     int32_t passLimit);

// N frames spread evenly over the span frames that begin at the start frame: frame k (0 to N-1)
// is start + floor((2k + 1) x span / 2N), the middle of the k-th of N equal parts, so that
// neither the first frame (often a slate or black) nor the last is taken. With N >= span it is
// every frame from the start, once.
struct SpreadPlan {
    uint64_t startFrame = 0;
    uint32_t count = 0; // 1 to kMaxSpreadCount
};
constexpr uint32_t kMaxSpreadCount = 1000000;

// How many frames the spread takes from a clip of frameCount frames: 0 when the start lies at or
// past the end.
[[nodiscard]] uint64_t SpreadSize(uint64_t frameCount, const SpreadPlan& plan);
// The k-th of them (k below SpreadSize), in exact integer arithmetic.
[[nodiscard]] uint64_t SpreadFrame(uint64_t frameCount, const SpreadPlan& plan, uint64_t k);

enum class StartResult { Started, NotStarted, Stopped };

// Waits for a slot, then creates and starts a read job for frameIndex carrying outputNumber.
[[nodiscard]] StartResult StartReadJob(const Submission& submission, uint64_t frameIndex,
                                       uint64_t outputNumber);

// Samples the clip at about fps frames per second from startFrame for at most fps x seconds
// passes, numbering the started jobs (and kept numbers) from submission.firstNumber, or every pass
// with submission.numbersFollowPasses. Returns how many output numbers were given out.
uint64_t SubmitClipJobs(const Submission& submission, const SamplingPlan& plan);

// Starts a read job for each frame of the spread, numbering as the sampling does. Returns how many
// output numbers were given out.
uint64_t SubmitSpreadJobs(const Submission& submission, const SpreadPlan& plan);
