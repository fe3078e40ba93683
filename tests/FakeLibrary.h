// In-process stand-ins for the decoder library's objects. Every fake belongs to a Ledger, which
// records each call in order and can tell afterwards whether the code under test held its
// references right: every job released exactly once (unless the library still holds it), no
// AddRef, and frames, images and clips never released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/RawApi.h"

namespace fake {

class Ledger;

// Counts the reference calls every fake answers the same way.
struct RefCounts {
    std::atomic<int> addRefs{0};
    std::atomic<int> releases{0};
    std::atomic<int> faults{0}; // calls the tool must never make
};

class Job final : public IRawJob {
public:
    Job(Ledger& ledger, std::string name) : ledger_(ledger), name_(std::move(name)) {}

    // Behaviour, set by the test before use. A failing fetch writes nothing.
    HRESULT startResult = S_OK;
    HRESULT attachResult = S_OK;
    HRESULT fetchResult = S_OK;
    std::function<void()> onRelease; // runs inside Release, e.g. to look at a file then
    std::function<void()> onStart;   // runs inside a successful StartJob

    RefCounts refs;
    std::atomic<bool> started{false};   // StartJob returned 0: the library holds the reference
    std::atomic<bool> delivered{false}; // the library handed the job to a notification
    std::atomic<bool> attached{false};
    std::atomic<uintptr_t> value{0};

    const std::string& Name() const { return name_; }
    bool HeldByLibrary() const { return started && !delivered; }
    // The library passes the job, with the reference it held, to the notification.
    void Deliver() { delivered = true; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        Touch("QueryInterface");
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        Touch("AddRef");
        return ULONG(1 + ++refs.addRefs - refs.releases);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        Touch("Release");
        int left = 1 + refs.addRefs - ++refs.releases;
        if (onRelease)
            onRelease();
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE StartJob() override {
        Touch("StartJob");
        if (startResult == S_OK) {
            started = true;
            if (onStart)
                onStart();
        }
        return startResult;
    }
    HRESULT STDMETHODCALLTYPE Unused4() override { return Fault("Unused4"); }
    HRESULT STDMETHODCALLTYPE AttachUserValue(void* v) override {
        Touch("AttachUserValue(" + std::to_string(reinterpret_cast<uintptr_t>(v)) + ")");
        if (attachResult == S_OK) {
            value = reinterpret_cast<uintptr_t>(v);
            attached = true;
        }
        return attachResult;
    }
    HRESULT STDMETHODCALLTYPE FetchUserValue(void** v) override {
        Touch("FetchUserValue");
        if (fetchResult == S_OK)
            *v = reinterpret_cast<void*>(uintptr_t(value));
        return fetchResult;
    }

private:
    // A job the library holds belongs to its notification: the submitter must not touch it.
    void Touch(const std::string& call);
    HRESULT Fault(const std::string& call) {
        ++refs.faults;
        Touch(call);
        return E_FAIL;
    }

    Ledger& ledger_;
    std::string name_;
};

// Frames, images and the clip are borrowed by the code under test, which must never count their
// references: every IUnknown call on them is a fault.
template <class Interface> class Borrowed : public Interface {
public:
    RefCounts refs;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        if (object)
            *object = nullptr;
        return Fault("QueryInterface");
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        ++refs.addRefs;
        Fault("AddRef");
        return 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        ++refs.releases;
        Fault("Release");
        return 1;
    }

protected:
    Borrowed(Ledger& ledger, const char* name) : ledger_(ledger), name_(name) {}
    void Record(const std::string& call);
    HRESULT Fault(const std::string& call) {
        ++refs.faults;
        Record(call);
        return E_FAIL;
    }

    Ledger& ledger_;

private:
    const char* name_;
};

class Frame final : public Borrowed<IRawFrame> {
public:
    explicit Frame(Ledger& ledger) : Borrowed(ledger, "frame") {}

    HRESULT scaleResult = S_OK;
    HRESULT formatResult = S_OK;
    HRESULT createResult = S_OK;
    bool createGivesJob = true; // also when createResult is a failure
    HRESULT decodeStartResult = S_OK;
    HRESULT decodeAttachResult = S_OK;
    Job* decodeJob = nullptr; // the job CreateDecodeProcessJob handed out

    HRESULT STDMETHODCALLTYPE Unused3() override { return Fault("Unused3"); }
    HRESULT STDMETHODCALLTYPE Unused4() override { return Fault("Unused4"); }
    HRESULT STDMETHODCALLTYPE Unused5() override { return Fault("Unused5"); }
    HRESULT STDMETHODCALLTYPE Unused6() override { return Fault("Unused6"); }
    HRESULT STDMETHODCALLTYPE Unused7() override { return Fault("Unused7"); }
    HRESULT STDMETHODCALLTYPE Unused8() override { return Fault("Unused8"); }
    HRESULT STDMETHODCALLTYPE ChooseScale(uint32_t scale) override {
        Record("ChooseScale(" + Hex(scale) + ")");
        return scaleResult;
    }
    HRESULT STDMETHODCALLTYPE Unused10() override { return Fault("Unused10"); }
    HRESULT STDMETHODCALLTYPE ChoosePixelFormat(uint32_t format) override {
        Record("ChoosePixelFormat(" + Hex(format) + ")");
        return formatResult;
    }
    HRESULT STDMETHODCALLTYPE Unused12() override { return Fault("Unused12"); }
    HRESULT STDMETHODCALLTYPE Unused13() override { return Fault("Unused13"); }
    HRESULT STDMETHODCALLTYPE CreateDecodeProcessJob(void* reserved1, void* reserved2,
                                                     IRawJob** job) override;

private:
    static std::string Hex(uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08x", v);
        return text;
    }
};

// An image of width x height RGBA cells.
class Image final : public Borrowed<IRawProcessedImage> {
public:
    Image(Ledger& ledger, uint32_t w, uint32_t h, std::vector<uint8_t> pixels)
        : Borrowed(ledger, "image"), width(w), height(h), cells(std::move(pixels)) {}

    uint32_t width;
    uint32_t height;
    std::vector<uint8_t> cells;
    bool nullPixels = false;
    HRESULT widthResult = S_OK; // a failing query writes nothing
    HRESULT heightResult = S_OK;
    HRESULT pixelsResult = S_OK;
    std::function<void()> onQueryPixels; // runs as QueryPixels returns

    HRESULT STDMETHODCALLTYPE QueryWidth(uint32_t* w) override {
        Record("QueryWidth");
        if (widthResult == S_OK)
            *w = width;
        return widthResult;
    }
    HRESULT STDMETHODCALLTYPE QueryHeight(uint32_t* h) override {
        Record("QueryHeight");
        if (heightResult == S_OK)
            *h = height;
        return heightResult;
    }
    HRESULT STDMETHODCALLTYPE QueryPixels(void** pixels) override {
        Record("QueryPixels");
        if (pixelsResult == S_OK)
            *pixels = nullPixels ? nullptr : cells.data();
        if (onQueryPixels)
            onQueryPixels();
        return pixelsResult;
    }
};

// A clip of frameCount frames at rate frames per second whose read jobs start unless told not to.
class Clip final : public Borrowed<IRawClip> {
public:
    Clip(Ledger& ledger, uint64_t count, float r)
        : Borrowed(ledger, "clip"), frameCount(count), rate(r) {}

    uint64_t frameCount;
    float rate;
    HRESULT countResult = S_OK; // a failing query writes nothing
    HRESULT rateResult = S_OK;
    std::set<uint64_t> createFailsAt; // CreateReadJob fails for these frame indices
    std::set<uint64_t> startFailsAt;  // their jobs' StartJob fails
    // Runs inside every successful StartJob, as a library that notifies before StartJob returns.
    std::function<void(Job&)> onStart;
    struct Request {
        uint64_t frameIndex;
        Job* job; // null when creation failed
    };
    std::vector<Request> requests; // every CreateReadJob, in order

    HRESULT STDMETHODCALLTYPE Unused3() override { return Fault("Unused3"); }
    HRESULT STDMETHODCALLTYPE Unused4() override { return Fault("Unused4"); }
    HRESULT STDMETHODCALLTYPE QueryFrameRate(float* r) override {
        Record("QueryFrameRate");
        if (rateResult == S_OK)
            *r = rate;
        return rateResult;
    }
    HRESULT STDMETHODCALLTYPE QueryFrameCount(uint64_t* count) override {
        Record("QueryFrameCount");
        if (countResult == S_OK)
            *count = frameCount;
        return countResult;
    }
    HRESULT STDMETHODCALLTYPE Unused7() override { return Fault("Unused7"); }
    HRESULT STDMETHODCALLTYPE Unused8() override { return Fault("Unused8"); }
    HRESULT STDMETHODCALLTYPE Unused9() override { return Fault("Unused9"); }
    HRESULT STDMETHODCALLTYPE Unused10() override { return Fault("Unused10"); }
    HRESULT STDMETHODCALLTYPE Unused11() override { return Fault("Unused11"); }
    HRESULT STDMETHODCALLTYPE Unused12() override { return Fault("Unused12"); }
    HRESULT STDMETHODCALLTYPE Unused13() override { return Fault("Unused13"); }
    HRESULT STDMETHODCALLTYPE Unused14() override { return Fault("Unused14"); }
    HRESULT STDMETHODCALLTYPE Unused15() override { return Fault("Unused15"); }
    HRESULT STDMETHODCALLTYPE Unused16() override { return Fault("Unused16"); }
    HRESULT STDMETHODCALLTYPE Unused17() override { return Fault("Unused17"); }
    HRESULT STDMETHODCALLTYPE CreateReadJob(uint64_t frameIndex, IRawJob** job) override;

    // The jobs that were started, in the order they were requested.
    std::vector<Request> Started() const {
        std::vector<Request> started;
        for (const Request& r : requests)
            if (r.job && r.job->started)
                started.push_back(r);
        return started;
    }
};

// A codec as the submission sees it: only WaitForJobs is used, and onWait says what it finishes.
class Codec final : public Borrowed<IRawCodec> {
public:
    explicit Codec(Ledger& ledger) : Borrowed(ledger, "codec") {}

    std::function<void()> onWait;
    std::atomic<int> waits{0};

    HRESULT STDMETHODCALLTYPE OpenClip(BSTR, IRawClip**) override { return Fault("OpenClip"); }
    HRESULT STDMETHODCALLTYPE Unused4() override { return Fault("Unused4"); }
    HRESULT STDMETHODCALLTYPE SetCallback(IBlackmagicRawCallback*) override {
        return Fault("SetCallback");
    }
    HRESULT STDMETHODCALLTYPE Unused6() override { return Fault("Unused6"); }
    HRESULT STDMETHODCALLTYPE Unused7() override { return Fault("Unused7"); }
    HRESULT STDMETHODCALLTYPE WaitForJobs() override {
        Record("WaitForJobs");
        ++waits;
        if (onWait)
            onWait();
        return S_OK;
    }
};

// Owns the fakes of one test and the order of the calls they received.
class Ledger {
public:
    // Room for the events of a test up front, so that recording rarely allocates.
    Ledger() { events_.reserve(256); }
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    Job* NewJob(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::make_unique<Job>(*this, name));
        return jobs_.back().get();
    }
    // A job as a notification receives it: started by its submitter, carrying value.
    Job* DeliveredJob(const std::string& name, uintptr_t value) {
        Job* job = NewJob(name);
        job->value = value;
        job->attached = true;
        job->started = true;
        job->Deliver();
        return job;
    }
    Frame* NewFrame() { return Keep(frames_, std::make_unique<Frame>(*this)); }
    Image* NewImage(uint32_t w, uint32_t h, std::vector<uint8_t> cells) {
        return Keep(images_, std::make_unique<Image>(*this, w, h, std::move(cells)));
    }
    Clip* NewClip(uint64_t frameCount, float rate) {
        return Keep(clips_, std::make_unique<Clip>(*this, frameCount, rate));
    }

    void Record(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // Whether both events happened, the first one before the other; says which did not.
    testing::AssertionResult Before(const std::string& first, const std::string& second) const {
        const int a = IndexOf(first);
        const int b = IndexOf(second);
        if (a < 0 || b < 0)
            return testing::AssertionFailure() << (a < 0 ? first : second) << " never happened";
        if (a > b)
            return testing::AssertionFailure() << first << " came after " << second;
        return testing::AssertionSuccess();
    }
    // Position of the first event equal to event, or -1.
    int IndexOf(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < events_.size(); ++i)
            if (events_[i] == event)
                return int(i);
        return -1;
    }
    int Count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& e : events_)
            n += e == event;
        return n;
    }

    // Every way the code under test mishandled a fake; empty when all is well.
    std::vector<std::string> Problems() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> problems;
        for (const auto& job : jobs_) {
            int expected = job->HeldByLibrary() ? 0 : 1;
            if (job->refs.releases != expected || job->refs.addRefs != 0)
                problems.push_back(job->Name() + " released " + std::to_string(job->refs.releases) +
                                   " times, expected " + std::to_string(expected));
            if (job->refs.faults != 0)
                problems.push_back(job->Name() + " touched while the library held it");
        }
        Check(frames_, "frame", problems);
        Check(images_, "image", problems);
        Check(clips_, "clip", problems);
        return problems;
    }

private:
    template <typename T> T* Keep(std::vector<std::unique_ptr<T>>& all, std::unique_ptr<T> fake) {
        std::lock_guard<std::mutex> lock(mutex_);
        all.push_back(std::move(fake));
        return all.back().get();
    }
    template <typename T>
    static void Check(const std::vector<std::unique_ptr<T>>& all, const char* what,
                      std::vector<std::string>& problems) {
        for (const auto& fake : all)
            if (fake->refs.faults != 0)
                problems.push_back(std::string(what) + " got a call it must never get");
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::unique_ptr<Job>> jobs_;
    std::vector<std::unique_ptr<Frame>> frames_;
    std::vector<std::unique_ptr<Image>> images_;
    std::vector<std::unique_ptr<Clip>> clips_;
};

inline void Job::Touch(const std::string& call) {
    if (HeldByLibrary())
        ++refs.faults;
    ledger_.Record(name_ + "." + call);
}

template <class Interface> void Borrowed<Interface>::Record(const std::string& call) {
    ledger_.Record(name_ + ("." + call));
}

inline HRESULT STDMETHODCALLTYPE Frame::CreateDecodeProcessJob(void* reserved1, void* reserved2,
                                                               IRawJob** job) {
    Record("CreateDecodeProcessJob");
    if (reserved1 || reserved2)
        ++refs.faults;
    if (createGivesJob) {
        decodeJob = ledger_.NewJob("decode");
        decodeJob->startResult = decodeStartResult;
        decodeJob->attachResult = decodeAttachResult;
        *job = decodeJob;
    } else if (createResult == S_OK) {
        *job = nullptr;
    }
    return createResult;
}

inline HRESULT STDMETHODCALLTYPE Clip::CreateReadJob(uint64_t frameIndex, IRawJob** job) {
    Record("CreateReadJob(" + std::to_string(frameIndex) + ")");
    if (createFailsAt.count(frameIndex)) {
        requests.push_back({frameIndex, nullptr});
        return E_FAIL;
    }
    Job* made = ledger_.NewJob("read" + std::to_string(frameIndex));
    made->startResult = startFailsAt.count(frameIndex) ? E_FAIL : S_OK;
    if (onStart)
        made->onStart = [this, made] { onStart(*made); };
    requests.push_back({frameIndex, made});
    *job = made;
    return S_OK;
}

// The frame indices, or the user values of the jobs, of a clip's requests, in order.
inline std::vector<uint64_t> Indices(const std::vector<Clip::Request>& requests) {
    std::vector<uint64_t> indices;
    for (const auto& r : requests)
        indices.push_back(r.frameIndex);
    return indices;
}
inline std::vector<uint64_t> Values(const std::vector<Clip::Request>& requests) {
    std::vector<uint64_t> values;
    for (const auto& r : requests)
        values.push_back(r.job->value);
    return values;
}

// Holds a job inside its Release until Open(), as a library whose Release takes long: Entered()
// says whether the release has begun within 20 s.
class ReleaseGate {
public:
    explicit ReleaseGate(Job& job) {
        std::shared_future<void> open = open_.get_future().share();
        job.onRelease = [this, open] {
            entered_.set_value();
            (void)open.wait_for(std::chrono::seconds(20));
        };
    }
    [[nodiscard]] bool Entered() {
        return entered_.get_future().wait_for(std::chrono::seconds(20)) ==
               std::future_status::ready;
    }
    void Open() { open_.set_value(); }

private:
    std::promise<void> entered_;
    std::promise<void> open_;
};

} // namespace fake
