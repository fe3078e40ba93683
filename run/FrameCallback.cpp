#include "run/FrameCallback.h"

#include <cstdint>

#include "decoder/ComRef.h"
#include "run/LastResort.h"

namespace {

// A fetch that fails leaves 0, which the output takes for a number the library lost (in single
// frame mode 0 is the number anyway).
uint64_t FetchOutputNumber(IRawJob* job) {
    void* value = nullptr;
    if (job->FetchUserValue(&value) != S_OK)
        return 0;
    return reinterpret_cast<uintptr_t>(value);
}

ChainFailure Because(const char* step, HRESULT result) { return {step, true, result}; }
ChainFailure Because(const char* step) { return {step, false, S_OK}; }

// IUnknown's identifier, {00000000-0000-0000-C000-000000000046}.
constexpr IID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

} // namespace

// The callback is no object of the library's interfaces that a caller could ask for by name:
// only IUnknown, which every COM object answers, hands it out.
HRESULT STDMETHODCALLTYPE FrameCallback::QueryInterface(REFIID id, void** object) {
    if (!object)
        return E_POINTER;
    if (!IsEqualIID(id, kUnknownId)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    return S_OK;
}

// The read job is released last, after the decode job was started or given up; nothing of the run
// is touched once the count has been told.
void STDMETHODCALLTYPE FrameCallback::OnFrameRead(IRawJob* readJob, HRESULT result,
                                                  IRawFrame* frame) noexcept {
    ArmLastResortOnThisThread();
    const uint64_t outputNumber = FetchOutputNumber(readJob);
    const size_t begun = count_.Begins(outputNumber);
    // A read notified again has its chain going on from the first: nothing to start or end.
    if (First(readJob)) {
        ChainFailure failure = result != S_OK ? Because("read failed", result)
                               : !frame       ? Because("read gave no frame")
                                              : StartDecodeJob(outputNumber, frame);
        if (failure.step)
            sink_.Failed(outputNumber, failure);
    }
    readJob->Release();
    count_.Ends(begun);
}

ChainFailure FrameCallback::StartDecodeJob(uint64_t outputNumber, IRawFrame* frame) {
    // A frame that keeps its own scale is still decoded, only larger.
    (void)frame->ChooseScale(kScaleEighth);
    HRESULT result = frame->ChoosePixelFormat(kFormatRgba);
    if (result != S_OK)
        return Because("pixel format refused", result);
    // A job handed back by a failing create is released all the same.
    ComRef<IRawJob> decodeJob;
    result = frame->CreateDecodeProcessJob(nullptr, nullptr, decodeJob.Put());
    if (result != S_OK || !decodeJob)
        return Because("decode job not created", result);
    // A value the job did not keep comes back as no number of this run: the output counts that
    // chain as one that lost its number.
    (void)decodeJob->AttachUserValue(reinterpret_cast<void*>(uintptr_t(outputNumber)));
    if (jobs_ && !jobs_->Add(decodeJob.Get()))
        return Because("decode job not started: more jobs than slots");
    result = decodeJob->StartJob();
    if (result != S_OK) {
        if (jobs_)
            (void)jobs_->Take(decodeJob.Get()); // it will not be notified
        return Because("decode job not started", result);
    }
    decodeJob.Detach(); // the library owns it now; OnImageProcessed releases it
    return Because(nullptr);
}

void STDMETHODCALLTYPE FrameCallback::OnImageProcessed(IRawJob* job, HRESULT result,
                                                       IRawProcessedImage* image) noexcept {
    ArmLastResortOnThisThread();
    const uint64_t outputNumber = FetchOutputNumber(job);
    const size_t begun = count_.Begins(outputNumber);
    // A job notified again whose number is lost: its chain's end was counted at its first
    // notification, and counting it again would take a number still on its way for a lost one.
    // One whose number came back goes on, for the output to name it.
    if (First(job) || outputNumber != 0)
        HandOn(outputNumber, result, image);
    job->Release();
    count_.Ends(begun);
}

void FrameCallback::HandOn(uint64_t outputNumber, HRESULT result, IRawProcessedImage* image) {
    if (result != S_OK)
        sink_.Failed(outputNumber, Because("decode failed", result));
    else if (!image)
        sink_.Failed(outputNumber, Because("decode gave no image"));
    else
        DeliverImage(outputNumber, image);
}

void FrameCallback::DeliverImage(uint64_t outputNumber, IRawProcessedImage* image) {
    uint32_t width = 0;
    uint32_t height = 0;
    void* pixels = nullptr;
    HRESULT result = image->QueryWidth(&width);
    if (result == S_OK)
        result = image->QueryHeight(&height);
    if (result == S_OK)
        result = image->QueryPixels(&pixels);
    if (result != S_OK)
        sink_.Failed(outputNumber, Because("image query failed", result));
    else if (!pixels || width == 0 || height == 0)
        sink_.Failed(outputNumber, Because("image is empty"));
    else
        sink_.Image(outputNumber, width, height, static_cast<const uint8_t*>(pixels));
}
