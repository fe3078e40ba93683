// The run's callback object: turns each read frame into a decode-and-process job with the same
// output number, and hands each finished image (or the failure that ended its chain) to the
// run's sink.
#pragma once

#include "decoder/RawApi.h"
#include "run/ChainJobs.h"
#include "run/FrameSink.h"
#include "run/Notifications.h"

// Not reference-counted: the run owns it, and it outlives the codec it is registered with. The
// sink, the count and the jobs must outlive it too. Each notification is counted from its first
// step to its last, the release of its job. jobs: the started jobs, the read jobs added by the
// submission; null takes every notification for a job's first.
class FrameCallback final : public IBlackmagicRawCallback {
public:
    FrameCallback(FrameSink& sink, NotificationCount& count, ChainJobs* jobs = nullptr)
        : sink_(sink), count_(count), jobs_(jobs) {}

    // IUnknown hands out the callback itself (not counted), anything else E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Nothing may unwind into the library: an exception ends the process through the last
    // resort, which each notification arms first on its thread (run/LastResort.h).
    void STDMETHODCALLTYPE OnFrameRead(IRawJob* readJob, HRESULT result,
                                       IRawFrame* frame) noexcept override;
    void STDMETHODCALLTYPE OnImageProcessed(IRawJob* job, HRESULT result,
                                            IRawProcessedImage* image) noexcept override;

    void STDMETHODCALLTYPE Notification4() override {}
    void STDMETHODCALLTYPE Notification6() override {}
    void STDMETHODCALLTYPE Notification7() override {}
    void STDMETHODCALLTYPE Notification8() override {}
    void STDMETHODCALLTYPE Notification9() override {}
    void STDMETHODCALLTYPE Notification10() override {}

private:
    // Starts the decode job; on failure says why (step null when it was started).
    ChainFailure StartDecodeJob(uint64_t outputNumber, IRawFrame* frame);
    // The decode's outcome to the sink: the image, or why there is none.
    void HandOn(uint64_t outputNumber, HRESULT result, IRawProcessedImage* image);
    void DeliverImage(uint64_t outputNumber, IRawProcessedImage* image);
    // Whether this is the job's first notification.
    [[nodiscard]] bool First(IRawJob* job) noexcept { return !jobs_ || jobs_->Take(job); }

    FrameSink& sink_;
    NotificationCount& count_;
    ChainJobs* const jobs_;
};
