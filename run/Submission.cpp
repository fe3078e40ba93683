#include "run/Submission.h"

#include <cstdint>

#include "decoder/ComRef.h"

namespace {

// A slot for the next read job. While the window stays full the library gets WaitForJobs to
// finish what it holds; once that has returned, every started job has been notified, so a slot
// must come back within the limit.
FrameWindow::Wait WaitForSlot(const Submission& submission) {
    FrameWindow::Wait wait = submission.window->Acquire(submission.patience);
    if (wait != FrameWindow::Wait::TimedOut)
        return wait;
    // Its result says nothing about the slot: the next wait does.
    (void)submission.codec->WaitForJobs();
    wait = submission.window->Acquire(submission.holdLimit);
    if (wait != FrameWindow::Wait::TimedOut)
        return wait;
    if (submission.report)
        EndWhileTheLibraryHoldsOn(*submission.report);
    return FrameWindow::Wait::Stopped;
}

} // namespace

int32_t FrameStep(float rate, int32_t fps) {
    if (!(rate > 0.0f) || fps <= 0)
        return 1;
    float q = rate / static_cast<float>(fps) + 0.5f;
    if (!(q >= 1.0f) || q >= 2147483648.0f)
        return 1;
    return static_cast<int32_t>(q);
}

// Unsigned arithmetic wraps the same bits as the signed product, without undefined behaviour.
int32_t PassLimit(int32_t fps, int32_t seconds) {
    uint32_t product = static_cast<uint32_t>(fps) * static_cast<uint32_t>(seconds);
    if (product == 0 || product > INT32_MAX)
        return 1;
    return static_cast<int32_t>(product);
}

uint64_t PlannedPasses(uint64_t frameCount, uint64_t startFrame, int32_t step, int32_t passLimit) {
    if (startFrame >= frameCount)
        return 0;
    const uint64_t reachable = (frameCount - startFrame - 1) / uint64_t(step) + 1;
    return reachable < uint64_t(passLimit) ? reachable : uint64_t(passLimit);
}

uint64_t SpreadSize(uint64_t frameCount, const SpreadPlan& plan) {
    if (plan.startFrame >= frameCount)
        return 0;
    const uint64_t span = frameCount - plan.startFrame;
    return span < plan.count ? span : plan.count;
}

// (2k + 1) x span can overflow 64 bits: with span = q x 2N + r it is (2k + 1) x q plus
// (2k + 1) x r / 2N, where (2k + 1) x r < (2N)^2 fits and (2k + 1) x q < span.
static_assert(2 * uint64_t(kMaxSpreadCount) * (2 * uint64_t(kMaxSpreadCount)) <= UINT64_MAX / 2,
              "(2k + 1) x r must fit in 64 bits");
uint64_t SpreadFrame(uint64_t frameCount, const SpreadPlan& plan, uint64_t k) {
    const uint64_t span = frameCount - plan.startFrame;
    if (span <= plan.count)
        return plan.startFrame + k;
    const uint64_t parts = 2 * uint64_t(plan.count);
    const uint64_t odd = 2 * k + 1;
    return plan.startFrame + odd * (span / parts) + odd * (span % parts) / parts;
}

StartResult StartReadJob(const Submission& submission, uint64_t frameIndex, uint64_t outputNumber) {
    if (WaitForSlot(submission) == FrameWindow::Wait::Stopped)
        return StartResult::Stopped;
    ComRef<IRawJob> job;
    HRESULT result = submission.clip->CreateReadJob(frameIndex, job.Put());
    if (result != S_OK || !job) {
        submission.window->Release();
        submission.listener->Skipped(frameIndex, {"read job not created", true, result});
        return StartResult::NotStarted;
    }
    // A value the job did not keep comes back as no number of this run: the output counts that
    // chain as one that lost its number.
    (void)job->AttachUserValue(reinterpret_cast<void*>(static_cast<uintptr_t>(outputNumber)));
    if (submission.jobs && !submission.jobs->Add(job.Get())) {
        submission.window->Release();
        submission.listener->Skipped(frameIndex,
                                     {"read job not started: more jobs than slots", false, S_OK});
        return StartResult::NotStarted;
    }
    submission.listener->Starting(outputNumber);
    result = job->StartJob();
    if (result == S_OK) {
        job.Detach(); // the library owns the job now; its notification releases it
        return StartResult::Started;
    }
    if (submission.jobs)
        (void)submission.jobs->Take(job.Get()); // it will not be notified
    job.Reset();
    submission.listener->Withdrawn(outputNumber);
    submission.window->Release();
    submission.listener->Skipped(frameIndex, {"read job not started", true, result});
    return StartResult::NotStarted;
}

// The one loop over a clip's passes: each keeps its number's earlier file or starts a read job
// for the pass's source frame, frameOf(k).
template <class FrameOf>
uint64_t SubmitPasses(const Submission& submission, const PlanFacts& plan, FrameOf frameOf) {
    if (!submission.listener->Plan(plan))
        return 0;
    submission.listener->Planned(plan.passes);
    uint64_t outputNumber = submission.firstNumber;
    // A stop ends the passes, kept numbers too: what lies past it is left for a later run.
    for (uint64_t k = 0; k < plan.passes && !submission.window->Stopped(); ++k) {
        const StartResult started = submission.listener->KeepEarlier(outputNumber)
                                        ? StartResult::Started
                                        : StartReadJob(submission, frameOf(k), outputNumber);
        if (started == StartResult::Stopped)
            break;
        if (started == StartResult::NotStarted && submission.numbersFollowPasses)
            submission.listener->LeftOut(outputNumber);
        if (started == StartResult::Started || submission.numbersFollowPasses)
            ++outputNumber;
    }
    return outputNumber - submission.firstNumber;
}

uint64_t SubmitClipJobs(const Submission& submission, const SamplingPlan& sampling) {
    // A failed query leaves the value set before it: no frames, or a step of 1.
    PlanFacts plan;
    (void)submission.clip->QueryFrameCount(&plan.frameCount);
    float rate = 0.0f;
    (void)submission.clip->QueryFrameRate(&rate);
    plan.rate = rate;
    plan.startFrame = sampling.startFrame;
    plan.step = FrameStep(rate, sampling.fps);
    plan.passLimit = PassLimit(sampling.fps, sampling.seconds);
    plan.passes = PlannedPasses(plan.frameCount, plan.startFrame, plan.step, plan.passLimit);
    // Every pass lies below the frame count, so the index never wraps.
    return SubmitPasses(submission, plan,
                        [&plan](uint64_t k) { return plan.startFrame + k * uint64_t(plan.step); });
}

uint64_t SubmitSpreadJobs(const Submission& submission, const SpreadPlan& spread) {
    // As in the sampling: a failed query leaves no frames.
    PlanFacts plan;
    (void)submission.clip->QueryFrameCount(&plan.frameCount);
    plan.startFrame = spread.startFrame;
    plan.count = spread.count;
    plan.passes = SpreadSize(plan.frameCount, spread);
    return SubmitPasses(submission, plan, [&plan, &spread](uint64_t k) {
        return SpreadFrame(plan.frameCount, spread, k);
    });
}
