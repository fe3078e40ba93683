// The run's callback object: turns each read frame into a decode-and-process job with the same
// output number, and hands each finished image (or the failure that ended its chain) to the
// run's sink.
#pragma once

#include "decoder/RawApi.h"
#include "run/FrameSink.h"

// Not reference-counted: the run owns it, and it outlives the codec it is registered with. The
// sink must outlive it too.
class FrameCallback final : public IBlackmagicRawCallback {
public:
    explicit FrameCallback(FrameSink& sink) : sink_(sink) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override;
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
    ChainFailure StartDecodeJob(IRawJob* readJob, IRawFrame* frame);
    void DeliverImage(uint64_t outputNumber, IRawProcessedImage* image);

    FrameSink& sink_;
};
