#include "run/Submission.h"

#include <cstdint>

#include "decoder/ComRef.h"

namespace {

// A slot for the next read job. While the window stays full the library gets WaitForJobs to
// finish what it holds, then the wait goes on.
FrameWindow::Wait WaitForSlot(const Submission& run) {
    for (;;) {
        FrameWindow::Wait wait = run.window->Acquire(run.patience);
        if (wait != FrameWindow::Wait::TimedOut)
            return wait;
        // Its result says nothing about the slot: the next wait does.
        (void)run.codec->WaitForJobs();
    }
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

StartResult StartReadJob(const Submission& run, uint64_t frameIndex, uint64_t outputNumber) {
    if (WaitForSlot(run) == FrameWindow::Wait::Stopped)
        return StartResult::Stopped;
    ComRef<IRawJob> job;
    HRESULT result = run.clip->CreateReadJob(frameIndex, job.Put());
    if (result != S_OK || !job) {
        run.window->Release();
        run.listener->Skipped(frameIndex, {"read job not created", true, result});
        return StartResult::NotStarted;
    }
    // A value the job did not keep comes back as no number of this run: the output counts that
    // chain as one that lost its number.
    (void)job->AttachUserValue(reinterpret_cast<void*>(static_cast<uintptr_t>(outputNumber)));
    run.listener->Starting(outputNumber);
    result = job->StartJob();
    if (result == S_OK) {
        job.Detach(); // the library owns the job now; its notification releases it
        return StartResult::Started;
    }
    job.Reset();
    run.listener->Withdrawn(outputNumber);
    run.window->Release();
    run.listener->Skipped(frameIndex, {"read job not started", true, result});
    return StartResult::NotStarted;
}

uint64_t SubmitClipJobs(const Submission& run, const SamplingPlan& plan) {
    // A failed query leaves the value set before it: no frames, or a step of 1.
    uint64_t frameCount = 0;
    (void)run.clip->QueryFrameCount(&frameCount);
    float rate = 0.0f;
    (void)run.clip->QueryFrameRate(&rate);
    const int32_t step = FrameStep(rate, plan.fps);
    const int32_t passLimit = PassLimit(plan.fps, plan.seconds);
    run.listener->Planned(PlannedPasses(frameCount, plan.startFrame, step, passLimit));
    uint64_t outputNumber = run.firstNumber;
    int32_t passes = 0;
    // The index never wraps: the loop ends before a step would pass the last frame.
    for (uint64_t frameIndex = plan.startFrame; frameIndex < frameCount;) {
        StartResult started = run.listener->Kept(outputNumber)
                                  ? StartResult::Started
                                  : StartReadJob(run, frameIndex, outputNumber);
        if (started == StartResult::Stopped)
            break;
        if (started == StartResult::Started)
            ++outputNumber;
        if (++passes == passLimit || frameCount - frameIndex <= uint64_t(step))
            break;
        frameIndex += uint64_t(step);
    }
    return outputNumber - run.firstNumber;
}

uint64_t SubmitSpreadJobs(const Submission& run, const SpreadPlan& plan) {
    // As in the sampling: a failed query leaves no frames.
    uint64_t frameCount = 0;
    (void)run.clip->QueryFrameCount(&frameCount);
    const uint64_t size = SpreadSize(frameCount, plan);
    run.listener->Planned(size);
    uint64_t outputNumber = run.firstNumber;
    for (uint64_t k = 0; k < size; ++k) {
        StartResult started =
            run.listener->Kept(outputNumber)
                ? StartResult::Started
                : StartReadJob(run, SpreadFrame(frameCount, plan, k), outputNumber);
        if (started == StartResult::Stopped)
            break;
        if (started == StartResult::Started)
            ++outputNumber;
    }
    return outputNumber - run.firstNumber;
}
