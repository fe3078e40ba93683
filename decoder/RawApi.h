// The decoder library's COM interfaces, as far as raw2ppm uses them.
// The library fixes each operation's position in its table; slots the tool never calls are
// declared as placeholders so that the operations it does call land where the library has them.
//
// Ownership: every object a creating operation hands out (factory, codec, clip, job) carries one
// reference for the caller, who releases it once. What a notification is handed is set out beside
// the callback below.
#pragma once

#include <cstdint>

#include <windows.h>

#include <oleauto.h>
#include <unknwn.h>

#if defined(_WIN64) && (defined(_M_X64) || defined(__x86_64__))
constexpr bool kRawApiTargetIsWindowsX64 = true;
#else
constexpr bool kRawApiTargetIsWindowsX64 = false;
#endif
static_assert(kRawApiTargetIsWindowsX64,
              "RawApi.h is for 64-bit Windows on x64 only: the callback's notification slots rely "
              "on its calling convention");

struct IRawCodec;
struct IRawClip;
struct IRawJob;
struct IRawFrame;
struct IRawProcessedImage;
struct IBlackmagicRawCallback;

struct IRawFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCodec(IRawCodec** codec) = 0; // 3
};

struct IRawCodec : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OpenClip(BSTR path, IRawClip** clip) = 0;          // 3
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;                                     // 4
    virtual HRESULT STDMETHODCALLTYPE SetCallback(IBlackmagicRawCallback* callback) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;                                     // 6
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;                                     // 7
    virtual HRESULT STDMETHODCALLTYPE WaitForJobs() = 0;                                 // 8
};

struct IRawClip : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;                                         // 3
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;                                         // 4
    virtual HRESULT STDMETHODCALLTYPE QueryFrameRate(float* rate) = 0;                       // 5
    virtual HRESULT STDMETHODCALLTYPE QueryFrameCount(uint64_t* count) = 0;                  // 6
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;                                         // 7
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;                                         // 8
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;                                         // 9
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;                                        // 10
    virtual HRESULT STDMETHODCALLTYPE Unused11() = 0;                                        // 11
    virtual HRESULT STDMETHODCALLTYPE Unused12() = 0;                                        // 12
    virtual HRESULT STDMETHODCALLTYPE Unused13() = 0;                                        // 13
    virtual HRESULT STDMETHODCALLTYPE Unused14() = 0;                                        // 14
    virtual HRESULT STDMETHODCALLTYPE Unused15() = 0;                                        // 15
    virtual HRESULT STDMETHODCALLTYPE Unused16() = 0;                                        // 16
    virtual HRESULT STDMETHODCALLTYPE Unused17() = 0;                                        // 17
    virtual HRESULT STDMETHODCALLTYPE CreateReadJob(uint64_t frameIndex, IRawJob** job) = 0; // 18
};

// A job that StartJob starts (result 0) belongs to the library from then on: the caller never
// touches or releases it again, and exactly one notification is handed it. A job that fails to
// start stays the caller's to release.
struct IRawJob : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE StartJob() = 0;                   // 3
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;                    // 4
    virtual HRESULT STDMETHODCALLTYPE AttachUserValue(void* value) = 0; // 5
    virtual HRESULT STDMETHODCALLTYPE FetchUserValue(void** value) = 0; // 6
};

struct IRawFrame : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;                          // 3
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;                          // 4
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;                          // 5
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;                          // 6
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;                          // 7
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;                          // 8
    virtual HRESULT STDMETHODCALLTYPE ChooseScale(uint32_t scale) = 0;        // 9
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;                         // 10
    virtual HRESULT STDMETHODCALLTYPE ChoosePixelFormat(uint32_t format) = 0; // 11
    virtual HRESULT STDMETHODCALLTYPE Unused12() = 0;                         // 12
    virtual HRESULT STDMETHODCALLTYPE Unused13() = 0;                         // 13
    virtual HRESULT STDMETHODCALLTYPE CreateDecodeProcessJob(void* reserved1, void* reserved2,
                                                             IRawJob** job) = 0; // 14
};

struct IRawProcessedImage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryWidth(uint32_t* width) = 0;   // 3
    virtual HRESULT STDMETHODCALLTYPE QueryHeight(uint32_t* height) = 0; // 4
    virtual HRESULT STDMETHODCALLTYPE QueryPixels(void** pixels) = 0;    // 5
};

// Implemented by the tool. The library calls slots 4 and 6 to 10 with arguments of its own; the
// tool ignores them, and on x64 a callee that declares no parameters may be called with any.
// The job handed to a notification is the callback's: it releases it, once. Frames, images and
// the clip handed to a notification are borrowed: used only until the notification returns and
// never released (no AddRef, no Release).
struct IBlackmagicRawCallback : IUnknown {
    virtual void STDMETHODCALLTYPE OnFrameRead(IRawJob* readJob, HRESULT result,
                                               IRawFrame* frame) = 0; // 3
    virtual void STDMETHODCALLTYPE Notification4() = 0;               // 4
    virtual void STDMETHODCALLTYPE OnImageProcessed(IRawJob* job, HRESULT result,
                                                    IRawProcessedImage* image) = 0; // 5
    virtual void STDMETHODCALLTYPE Notification6() = 0;                             // 6
    virtual void STDMETHODCALLTYPE Notification7() = 0;                             // 7
    virtual void STDMETHODCALLTYPE Notification8() = 0;                             // 8
    virtual void STDMETHODCALLTYPE Notification9() = 0;                             // 9
    virtual void STDMETHODCALLTYPE Notification10() = 0;                            // 10
};

// The library's exported entry point, "CreateBlackmagicRawFactoryInstance".
using CreateFactoryFunction = IRawFactory* (*)();

constexpr uint32_t kScaleEighth = 0x65697468; // 'eith'
// Pixels in this format: width x height cells of 4 bytes, R, G, B, A, rows from the top down,
// with no padding between rows.
constexpr uint32_t kFormatRgba = 0x72676261; // 'rgba'
