// The run's callback object: turns each read frame into a decode-and-process job with the same
// output number, and hands each finished image (or the failure that ended its chain) to the
// run's sink.
#pragma once

#include "decoder/RawApi.h"
#include "run/FrameSink.h"
#include "run/Notifications.h"

// Not reference-counted: the run owns it, and it outlives the codec it is registered with. The
// sink and the count must outlive it too. Each notification is counted from its first step to its
// last, the release of its job.
class FrameCallback final : public IBlackmagicRawCallback {
public:
    FrameCallback(FrameSink& sink, NotificationCount& count) : sink_(sink), count_(count) {}

    // IUnknown hands out the callback itself (not counted), anything else E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    void STDMETHODCALLTYPE OnFrameRead(IRawJob* readJob, HRESULT result, IRawFrame* frame) override;
    void STDMETHODCALLTYPE OnImageProcessed(IRawJob* job, HRESULT result,
                                            IRawProcessedImage* image) override;

    void STDMETHODCALLTYPE Notification4() override {}
    void STDMETHODCALLTYPE Notification6() override {}
    void STDMETHODCALLTYPE Notification7() override {}
    void STDMETHODCALLTYPE Notification8() override {}
    void STDMETHODCALLTYPE Notification9() override {}
    void STDMETHODCALLTYPE Notification10() override {}

private:
    // Starts the decode job; on failure says why (step null when it was started).
    ChainFailure StartDecodeJob(uint64_t outputNumber, IRawFrame* frame);
    void DeliverImage(uint64_t outputNumber, IRawProcessedImage* image);

    FrameSink& sink_;
    NotificationCount& count_;
};
