#include "driver/Driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <objbase.h>
#include <windows.h>

#include "decoder/Loader.h"
#include "decoder/RawApi.h"
#include "driver/FramePath.h"
#include "driver/RunSettings.h"
#include "output/PpmWriter.h"

namespace {

// The run's callback object. It has no state: one instance serves every notification on every
// library thread. It is not reference-counted; the run owns it and outlives the codec.
class FrameCallback final : public IBlackmagicRawCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        if (object)
            *object = nullptr;
        return E_NOTIMPL;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Turns a read frame into a started decode-and-process job carrying the same output number.
    // The read job is released last, after the new job was started or given up.
    void STDMETHODCALLTYPE OnFrameRead(IRawJob* readJob, HRESULT result,
                                       IRawFrame* frame) override {
        if (result == S_OK && frame)
            StartDecodeJob(readJob, frame);
        readJob->Release();
    }

    // Writes the finished image as a PPM file. Runs on a library thread, where an escaping
    // exception would end the process: running out of memory for the path just skips the file.
    void STDMETHODCALLTYPE OnImageProcessed(IRawJob* job, HRESULT result,
                                            IRawProcessedImage* image) override {
        void* value = nullptr;
        job->FetchUserValue(&value);
        if (result == S_OK && image) {
            try {
                WriteImage(reinterpret_cast<uintptr_t>(value), image);
            } catch (const std::bad_alloc&) {
            }
        }
        job->Release();
    }

    void STDMETHODCALLTYPE Notification4() override {}
    void STDMETHODCALLTYPE Notification6() override {}
    void STDMETHODCALLTYPE Notification7() override {}
    void STDMETHODCALLTYPE Notification8() override {}
    void STDMETHODCALLTYPE Notification9() override {}
    void STDMETHODCALLTYPE Notification10() override {}

private:
    static void StartDecodeJob(IRawJob* readJob, IRawFrame* frame) {
        frame->ChooseScale(kScaleEighth);
        if (frame->ChoosePixelFormat(kFormatRgba) != S_OK)
            return;
        IRawJob* decodeJob = nullptr;
        if (frame->CreateDecodeProcessJob(nullptr, nullptr, &decodeJob) == S_OK && decodeJob) {
            void* value = nullptr;
            readJob->FetchUserValue(&value);
            decodeJob->AttachUserValue(value);
            if (decodeJob->StartJob() == S_OK)
                return; // the library owns it now
        }
        if (decodeJob)
            decodeJob->Release();
    }

    static void WriteImage(uint64_t outputNumber, IRawProcessedImage* image) {
        uint32_t width = 0;
        uint32_t height = 0;
        void* pixels = nullptr;
        if (image->QueryWidth(&width) != S_OK || image->QueryHeight(&height) != S_OK ||
            image->QueryPixels(&pixels) != S_OK)
            return;
        if (!pixels || width == 0 || height == 0)
            return;
        if (WritePpmFile(MakeFramePath(outputNumber), width, height,
                         static_cast<const uint8_t*>(pixels))
                .complete)
            writtenFrames.fetch_add(1);
    }
};

// The library objects of a run, released in the reverse order of creation.
struct RunObjects {
    IRawFactory* factory = nullptr;
    IRawCodec* codec = nullptr;
    IRawClip* clip = nullptr;

    RunObjects() = default;
    RunObjects(const RunObjects&) = delete;
    RunObjects& operator=(const RunObjects&) = delete;
    ~RunObjects() {
        if (clip)
            clip->Release();
        if (codec)
            codec->Release();
        if (factory)
            factory->Release();
    }
};

// rate / fps rounded to the nearest whole number, halves upward, never below 1.
int32_t FrameStep(float rate, int32_t fps) {
    if (!(rate > 0.0f) || fps <= 0)
        return 1;
    float q = rate / static_cast<float>(fps) + 0.5f;
    if (!(q >= 1.0f) || q >= 2147483648.0f)
        return 1;
    return static_cast<int32_t>(q);
}

// fps x seconds as a 32-bit signed product wrapping in two's complement, at least 1. Unsigned
// arithmetic wraps the same bits without undefined behaviour.
int32_t PassLimit(int32_t fps, int32_t seconds) {
    uint32_t product = static_cast<uint32_t>(fps) * static_cast<uint32_t>(seconds);
    if (product == 0 || product > INT32_MAX)
        return 1;
    return static_cast<int32_t>(product);
}

// Creates and starts a read job for frameIndex carrying outputNumber; true when it was started.
bool StartReadJob(IRawClip* clip, uint64_t frameIndex, uint64_t outputNumber) {
    IRawJob* job = nullptr;
    if (clip->CreateReadJob(frameIndex, &job) != S_OK || !job)
        return false;
    job->AttachUserValue(reinterpret_cast<void*>(static_cast<uintptr_t>(outputNumber)));
    if (job->StartJob() == S_OK)
        return true; // the library owns it now
    job->Release();
    return false;
}

// Samples the clip at about fps frames per second for at most fps x seconds read jobs, numbered
// consecutively from 1 over the jobs that started.
void SubmitClipJobs(IRawClip* clip, int32_t fps, int32_t seconds) {
    uint64_t frameCount = 0;
    clip->QueryFrameCount(&frameCount);
    float rate = 0.0f;
    clip->QueryFrameRate(&rate);
    const int32_t step = FrameStep(rate, fps);
    const int32_t passLimit = PassLimit(fps, seconds);
    uint64_t outputNumber = 1;
    int32_t passes = 0;
    for (uint64_t frameIndex = 0; frameIndex < frameCount; frameIndex += step) {
        if (StartReadJob(clip, frameIndex, outputNumber))
            ++outputNumber;
        if (++passes == passLimit)
            break;
    }
}

// The UTF-8 path as a BSTR; null when it cannot be allocated, which COM reads as empty.
BSTR ToBstr(const char* utf8) {
    int length = static_cast<int>(std::strlen(utf8));
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (text)
        MultiByteToWideChar(CP_UTF8, 0, utf8, length, text, units);
    return text;
}

int Fail(const char* message) {
    std::fprintf(stderr, "%s", message);
    return 1;
}

// Everything between COM initialisation and its end. The callback object is declared first so
// that it outlives the codec it is registered with.
int DecodeWithLibrary(const char* inputPath, int32_t fps, int32_t seconds) {
    FrameCallback callback;
    RunObjects run;
    run.factory = CreateFactoryNextToExe(nullptr);
    if (!run.factory)
        return Fail("no factory (DLLs not found next to exe?)\n");
    if (run.factory->CreateCodec(&run.codec) != S_OK || !run.codec)
        return Fail("CreateCodec failed\n");
    BSTR path = ToBstr(inputPath);
    HRESULT opened = run.codec->OpenClip(path, &run.clip);
    SysFreeString(path);
    if (opened != S_OK || !run.clip)
        return Fail("OpenClip failed\n");
    if (run.codec->SetCallback(&callback) != S_OK)
        return Fail("SetCallback failed\n");
    if (clipMode)
        SubmitClipJobs(run.clip, fps, seconds);
    else
        StartReadJob(run.clip, 0, 0);
    run.codec->WaitForJobs();
    return writtenFrames.load() < 1 ? 1 : 0;
}

int Decode(const char* inputPath, int32_t fps, int32_t seconds) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "CoInitializeEx failed\n");
        return 3;
    }
    int status = DecodeWithLibrary(inputPath, fps, seconds);
    CoUninitialize();
    return status;
}

int PrintUsage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s <input.braw> <output.ppm>\n"
                 "       %s --clip <input.braw> <framesDir> <fps> <seconds>\n",
                 program, program);
    return 2;
}

} // namespace

int RunDriver(int argc, char** argv) {
    if (argc == 3) {
        outputPath = argv[2];
        return Decode(argv[1], 0, 0);
    }
    if (argc == 6 && std::strcmp(argv[1], "--clip") == 0) {
        clipMode = true;
        framesDir = argv[3];
        int32_t fps = std::atoi(argv[4]);
        int32_t seconds = std::atoi(argv[5]);
        return Decode(argv[2], fps, seconds);
    }
    return PrintUsage(argc > 0 && argv[0] ? argv[0] : "raw2ppm");
}
