/*
 * Acts out a codec library behind tables of function pointers: a factory makes a codec, the codec
 * opens clips, a clip makes read jobs, and the frame of a read job makes decode jobs. StartJob
 * passes a job to the codec's pool, where Run ends in the caller's callback, at position 3 with a
 * frame or 5 with an image. Faults named in the clip's settings change results on the way, and the
 * ledger checks calls as they enter. A job starts only once a clip has made the pool and a
 * callback is set; a decode job must start inside its read notification to get the frame's data.
 */
#include "standin/Objects.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <windows.h>

#include "standin/Ledger.h"
#include "standin/Pixels.h"
#include "standin/Tables.h"
#include "standin/WorkerPool.h"

namespace standin {
namespace {

const uint32_t kScaleEighth = 0x65697468; // 'eith'
const uint32_t kFormatRgba = 0x72676261;  // 'rgba'
// The id of IUnknown, the one interface QueryInterface grants.
const GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Every object starts with its ComObject head, so a ComObject* is also a pointer to the object.
struct Factory {
    ComObject com;
    bool hasEnvFault = false;
    // Means something only when hasEnvFault is true. CreateCodec copies both fields into the
    // codec, whose OpenClip looks at them again.
    Fault envFault;
};

struct Codec {
    ComObject com;
    bool hasEnvFault = false;
    Fault envFault;
    // Borrowed: no reference is taken on it, so the caller must keep it alive until its last
    // notification has returned.
    void* callback = nullptr;
    std::shared_ptr<const ClipSettings> clip; // the last clip opened; it chooses the pool's size
    std::unique_ptr<WorkerPool> pool;
    // Raised in StartJob and lowered at the end of Run; WaitForJobs waits on it.
    JobCount jobs;
};

struct Clip {
    ComObject com;
    size_t index = 0; // where the ledger lists this clip's requests
    // A plain pointer with no reference behind it. It stays readable after the codec is released,
    // because objects are never freed.
    Codec* codec = nullptr;
    std::shared_ptr<const ClipSettings> settings;
};

// Read and decode jobs share this struct, and com.kind tells which of the fields below are in use.
struct Job {
    ComObject com;
    Codec* codec = nullptr;
    std::shared_ptr<const ClipSettings> settings;
    uint64_t frame = 0; // the source frame, for read and decode jobs alike
    size_t request = 0; // read jobs: where the ledger keeps the attached value
    void* value = nullptr;
    // Set by the first StartJob that gets past its checks and never cleared, so a job runs at most
    // once. LastReleased reads it too.
    std::atomic<bool> started{false};
    // Read just before a notification, to tell the ledger whether the callback ran ahead of the
    // return from StartJob.
    std::atomic<bool> startReturned{false};
    // The read frame's data: a read job holds it while its notification runs, a decode job from
    // its start until its decode is done. Read jobs guard it with heldMutex.
    std::shared_ptr<FrameData> held;
    // A decode job's own hold needs no lock: StartJob fills it before the job is submitted, and
    // afterwards only RunDecode touches it.
    std::mutex heldMutex;
    Job* readJob = nullptr;   // decode jobs: the read job whose frame made it
    // A second decode job from the same frame replaces the first here, so LastReleased looks at
    // the newest one only.
    Job* decodeJob = nullptr; // read jobs: the decode job made from their frame
    uint32_t width = 0;       // decode jobs: the size of the image
    uint32_t height = 0;
};

// Choices made on the frame are collected here and take effect when CreateDecodeProcessJob reads
// them; the defaults are full size and no pixel format.
struct Frame {
    ComObject com;
    Job* readJob = nullptr;
    bool readFailed = false;
    bool eighth = false;
    bool rgba = false;
};

struct Image {
    ComObject com;
    Job* job = nullptr;
    bool failed = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // Borrowed from RunDecode's own buffer, which is freed when RunDecode returns, or from
    // SharedPixels for fast clips.
    const uint8_t* pixels = nullptr;
};

// Nothing checks the kind here, so the caller must already know which struct the head belongs to.
template <typename T> T* As(ComObject* object) { return reinterpret_cast<T*>(object); }

// T must begin with its ComObject. The object is never deleted, and its head keeps pointing into
// the table, so the table has to be a static one.
template <typename T> T* Make(Kind kind, const Table& table) {
    T* object = new T();
    TheLedger().Register(&object->com, table.data(), kind);
    return object;
}

// Faults with result 0 would claim a success that did not happen; they fail with E_FAIL instead.
HRESULT FailWith(const Fault* fault) { return fault->result != 0 ? fault->result : E_FAIL; }

// Decode jobs carry the source frame of their read job, so a fault set for frame 12 is found by
// both jobs of frame 12. Null means no fault applies.
const Fault* JobFault(const Job* job, const char* name) {
    return job->settings->FindFault(name, job->frame);
}

// ---- IUnknown, shared by every object

HRESULT STDMETHODCALLTYPE QueryInterface(ComObject* self, const GUID* id, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // *out is already null here, so a call refused for a dead object or an unknown id leaves no
    // stale pointer behind.
    if (!TheLedger().Enter(self, 0))
        return E_UNEXPECTED;
    if (!id || std::memcmp(id, &kUnknownId, sizeof kUnknownId) != 0)
        return E_NOINTERFACE;
    // The pointer handed out carries its own reference, which the caller must release.
    TheLedger().AddRef(self);
    *out = self;
    return S_OK;
}

ULONG STDMETHODCALLTYPE AddRef(ComObject* self) { return TheLedger().AddRef(self); }

// Runs once the count has reached zero. The object's fields can still be read, since its memory
// stays.
void LastReleased(ComObject* self) {
    // The report is written only once, so what happens after the factory's last release does not
    // show up in it.
    if (self->kind == Kind::Factory)
        TheLedger().WriteReport("factory-release");
    if (self->kind == Kind::Clip)
        TheLedger().ClipReleased(self);
    // A pool thread cannot join itself, so when the last release comes from inside a notification
    // the pool is left running.
    if (self->kind == Kind::Codec && !WorkerPool::OnWorkerThread())
        As<Codec>(self)->pool.reset(); // runs what is queued, then joins
    if (self->kind == Kind::ReadJob) {
        Job* decodeJob = As<Job>(self)->decodeJob;
        // A decode job that is alive but not started has not yet taken its hold on the frame's
        // data, so losing the read job now is noted. One that has started is no concern.
        if (decodeJob && !decodeJob->started && decodeJob->com.refs.load() > 0)
            TheLedger().ReadFrameTooEarly();
    }
}

ULONG STDMETHODCALLTYPE Release(ComObject* self) {
    if (self->kind == Kind::ReadJob || self->kind == Kind::DecodeJob) {
        // The pause comes before the count drops, which widens the time in which other threads can
        // meet a job that is about to go.
        const uint32_t ms = As<Job>(self)->settings->releaseMs;
        if (ms)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // still alive meanwhile
    }
    bool last = false;
    ULONG refs = TheLedger().Release(self, &last);
    if (last)
        LastReleased(self);
    return refs;
}

// Positions 0 to 2 belong to IUnknown in COM's order and are filled last, so the slots passed in
// should start at 3.
template <Kind K> Table MakeObjectTable(std::initializer_list<Slot> slots) {
    Table table = MakeTable<K>(slots);
    table[0] = reinterpret_cast<void*>(&QueryInterface);
    table[1] = reinterpret_cast<void*>(&AddRef);
    table[2] = reinterpret_cast<void*>(&Release);
    return table;
}

// ---- the caller's callback object, called by position

using Notification = void(STDMETHODCALLTYPE*)(void* self, ComObject* job, HRESULT result,
                                              ComObject* subject);

// The callback is laid out like a COM object: its first pointer leads to its table, and it is
// passed as its own first argument. The subject may be null.
void Notify(void* callback, int position, ComObject* job, HRESULT result, ComObject* subject) {
    void* const* table = *static_cast<void* const* const*>(callback);
    reinterpret_cast<Notification>(table[position])(callback, job, result, subject);
}

// The notifications at 4 and 6 to 10 mean nothing to the caller; each is called once with
// arguments of no meaning and must simply return.
void CallUnusedNotifications(void* callback) {
    // Six positions, matching the 6 reported below; change both together.
    for (int position : {4, 6, 7, 8, 9, 10})
        Notify(callback, position, nullptr, S_OK, nullptr);
    TheLedger().UnusedNotificationsCalled(6);
}

// ---- the jobs' work, on the pool's threads

const Table& FrameTable();
const Table& ImageTable();
const Table& DecodeJobTable();

// Small random pauses shuffle the order in which notifications begin and end.
void Jitter() {
    // Seeded from the thread's id, so that the workers do not all follow the same sequence.
    thread_local std::minstd_rand random(
        static_cast<unsigned>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    unsigned roll = random();
    // A quarter of the rolls sleep, a quarter yield and the rest go straight on. A roll of 1204
    // divides by 4 and sleeps 1204 % 400 = 4 microseconds; the longest sleep asked for is 396.
    if (roll % 4 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(roll % 400));
    else if (roll % 4 == 1)
        std::this_thread::yield();
}

// A read job's hold on its frame's data is set and read under its lock; an old hold is let go
// outside it.
void SetHeld(Job* readJob, std::shared_ptr<FrameData> held) {
    std::lock_guard<std::mutex> lock(readJob->heldMutex);
    // The old hold ends up in the parameter, which outlives the lock guard, so freeing a large
    // block never happens under the lock.
    readJob->held.swap(held);
}

// Hands back a copy, so the data lives on in the caller's hands even if RunRead clears the job's
// hold right after.
std::shared_ptr<FrameData> Held(Job* readJob) {
    std::lock_guard<std::mutex> lock(readJob->heldMutex);
    return readJob->held;
}

// A refused allocation is noted but the object is still returned; its constructor and destructor
// keep the held count balanced either way.
std::shared_ptr<FrameData> HoldFrameData(const ClipSettings& settings) {
    auto data = std::make_shared<FrameData>(settings.frameBytes);
    if (!data->Resident())
        TheLedger().Misuse("frame-bytes-refused");
    return data;
}

// The result and the frame are chosen separately: a failed read still passes a frame unless
// null-frame applies, and null-frame alone gives success without a frame.
void RunRead(Job* job) {
    const Fault* failed = JobFault(job, "read-result");
    HRESULT result = failed ? failed->result : S_OK;
    Frame* frame = nullptr;
    if (!JobFault(job, "null-frame")) {
        frame = Make<Frame>(Kind::Frame, FrameTable());
        frame->readJob = job;
        frame->readFailed = result != S_OK;
        // Must come before the notification, because a decode job started inside it copies this
        // hold.
        SetHeld(job, HoldFrameData(*job->settings));
    }
    void* callback = job->codec->callback;
    TheLedger().NotificationBegins(!job->startReturned.load());
    Notify(callback, 3, &job->com, result, frame ? &frame->com : nullptr);
    TheLedger().NotificationEnds();
    if (frame)
        frame->com.refs = 0; // borrowed for the notification only
    SetHeld(job, nullptr);   // freed here unless a started decode job still holds it
}

// RAW2PPM_STANDIN_GATE, "decode PATH" or "wait PATH": while the file PATH exists (at most 60 s),
// every decode job waits before its decoding, or WaitForJobs before it returns once every job was
// notified. A test holds one run there while others write into its folder.
struct Gate {
    std::string where;
    std::string path;
};

// Read from the environment once, at first use; later changes to the variable have no effect on
// this process.
const Gate& TheGate() {
    static const Gate gate = [] {
        char buffer[512];
        const DWORD length = GetEnvironmentVariableA("RAW2PPM_STANDIN_GATE", buffer, sizeof buffer);
        // The call returns 0 when the variable is not set and the needed size when the buffer is
        // too small; both count as no gate.
        const std::string text =
            length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
        const size_t space = text.find(' ');
        if (space == std::string::npos)
            return Gate{};
        // Only the first space splits, so the path itself may contain spaces.
        return Gate{text.substr(0, space), text.substr(space + 1)};
    }();
    return gate;
}

void WaitAtGate(const char* where) {
    const Gate& gate = TheGate();
    if (gate.where != where)
        return;
    // 6000 tries of 10 ms make the 60 s limit. A file that is absent from the start costs no wait
    // at all.
    for (int tries = 0;
         tries < 6000 && GetFileAttributesA(gate.path.c_str()) != INVALID_FILE_ATTRIBUTES; ++tries)
        Sleep(10);
}

void RunDecode(Job* job) {
    WaitAtGate("decode");
    if (job->settings->decodeMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(job->settings->decodeMs));
    const Fault* failed = JobFault(job, "image-result");
    HRESULT result = failed ? failed->result : S_OK;
    std::unique_ptr<uint8_t[]> pixels;
    Image* image = nullptr;
    if (!JobFault(job, "null-image")) {
        image = Make<Image>(Kind::Image, ImageTable());
        image->job = job;
        image->failed = result != S_OK;
        // The fault changes only the size the image reports; the pixels below are still made at
        // the job's real size.
        image->width = JobFault(job, "zero-width") ? 0 : job->width;
        image->height = JobFault(job, "zero-height") ? 0 : job->height;
        if (job->settings->fast) {
            // Fast clips share one picture for each size and mark, so its bytes do not tell frames
            // apart.
            image->pixels = SharedPixels(job->width, job->height, job->settings->mark);
        } else {
            // The buffer belongs to this function and outlives the notifications below, the second
            // one included.
            pixels = MakePixels(job->frame, job->width, job->height, job->settings->mark);
            if (job->settings->largeNumbers)
                DrawNumber(job->frame, job->width, job->height, pixels.get());
            image->pixels = pixels.get();
        }
        if (JobFault(job, "null-pixels"))
            image->pixels = nullptr;
    }
    // The decode is done: the read frame's data goes before the image is handed over, as a
    // library that needs it only to decode would let it go.
    job->held.reset();
    // Notified twice: each notification is handed a reference of its own, and the image again.
    const bool twice = JobFault(job, "notify-twice") != nullptr;
    if (twice)
        TheLedger().AddRef(&job->com);
    for (int notification = 0; notification < (twice ? 2 : 1); ++notification) {
        // The image counts as alive only from here until the callback returns, so using it between
        // or after notifications is caught by the ledger.
        if (image)
            image->com.refs = 1;
        void* callback = job->codec->callback;
        TheLedger().NotificationBegins(!job->startReturned.load());
        Notify(callback, 5, &job->com, result, image ? &image->com : nullptr);
        TheLedger().NotificationEnds();
        if (image)
            image->com.refs = 0;
    }
}

void Run(Job* job) {
    Codec* codec = job->codec;
    if (!job->settings->fast)
        Jitter();
    if (job->com.kind == Kind::ReadJob)
        RunRead(job);
    else
        RunDecode(job);
    // Comes after the notification has returned. A decode job started inside a read notification
    // is added first, so the count goes 1, 2, 1 and WaitForJobs cannot see zero between the two.
    codec->jobs.Done();
}

// ---- IRawJob: 3 StartJob, 5 AttachUserValue, 6 FetchUserValue

HRESULT STDMETHODCALLTYPE StartJob(ComObject* self) {
    Job* job = As<Job>(self);
    if (!TheLedger().Enter(self, 3))
        return E_UNEXPECTED;
    bool read = self->kind == Kind::ReadJob;
    // Checked before the job is marked as started, so a start that fails by a fault leaves the job
    // unstarted.
    if (const Fault* fault = JobFault(job, read ? "start-read-job" : "start-decode-job"))
        return FailWith(fault);
    Codec* codec = job->codec;
    // The exchange stands last on purpose: a start refused for want of a callback or a pool does
    // not mark the job as started. A second start finds true and is refused.
    if (!codec->callback || !codec->pool || job->started.exchange(true)) {
        TheLedger().Misuse(std::string(KindName(self->kind)) + ":start-refused");
        return E_UNEXPECTED;
    }
    TheLedger().JobStarted(self->kind);
    // Taken before the job is submitted, since RunDecode lets go of it on another thread.
    if (!read)
        job->held = Held(job->readJob); // nothing once the read's notification has returned
    // Counted before the job can run, so that Done never comes ahead of its Add.
    codec->jobs.Add();
    // With beforeStart the whole job, its notification included, is over before StartJob returns;
    // otherwise the two may come in either order.
    if (!job->settings->beforeStart) {
        codec->pool->Submit([job] { Run(job); });
    } else if (WorkerPool::OnWorkerThread()) {
        Run(job); // a job started inside a notification runs inline, so no worker waits on another
    } else {
        // Lives on this stack and is captured by reference, which works because this thread waits
        // until the worker has set it.
        Signal done;
        codec->pool->Submit([job, &done] {
            Run(job);
            done.Set();
        });
        done.Wait();
    }
    job->startReturned = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AttachUserValue(ComObject* self, void* value) {
    Job* job = As<Job>(self);
    if (!TheLedger().Enter(self, 5))
        return E_UNEXPECTED;
    if (self->kind == Kind::ReadJob) {
        // Noted before the fault is looked up, so a value that is then refused is recorded as
        // well. Values on decode jobs are not recorded.
        TheLedger().Attached(job->request, reinterpret_cast<uintptr_t>(value));
        if (const Fault* fault = JobFault(job, "attach-value"))
            return FailWith(fault);
    }
    // Kept as an opaque pointer that is never followed or freed here.
    job->value = value;
    return S_OK;
}

// Gives back what AttachUserValue stored, or null if nothing was attached.
HRESULT STDMETHODCALLTYPE FetchUserValue(ComObject* self, void** value) {
    Job* job = As<Job>(self);
    if (!TheLedger().Enter(self, 6))
        return E_UNEXPECTED;
    if (!value) {
        TheLedger().Misuse("fetch-null-out");
        return E_POINTER;
    }
    bool read = self->kind == Kind::ReadJob;
    if (const Fault* fault = JobFault(job, read ? "fetch-read-value" : "fetch-image-value"))
        return FailWith(fault); // leaves *value as the caller set it
    *value = job->value;
    return S_OK;
}

// Built at first use and then shared by every read job. Decode jobs use the same three functions
// but need a table of their own, since MakeTable is made per kind.
const Table& ReadJobTable() {
    static const Table table = MakeObjectTable<Kind::ReadJob>(
        {At(3, &StartJob), At(5, &AttachUserValue), At(6, &FetchUserValue)});
    return table;
}

const Table& DecodeJobTable() {
    static const Table table = MakeObjectTable<Kind::DecodeJob>(
        {At(3, &StartJob), At(5, &AttachUserValue), At(6, &FetchUserValue)});
    return table;
}

Job* MakeJob(Kind kind, Codec* codec, std::shared_ptr<const ClipSettings> settings,
             uint64_t frame) {
    Job* job = Make<Job>(kind, kind == Kind::ReadJob ? ReadJobTable() : DecodeJobTable());
    job->codec = codec;
    // Shared ownership keeps the settings alive for the job even after the codec opens another
    // clip.
    job->settings = std::move(settings);
    job->frame = frame;
    return job;
}

// ---- IRawFrame: 9 ChooseScale, 11 ChoosePixelFormat, 14 CreateDecodeProcessJob

bool EnterFrame(Frame* frame, int position) {
    // Only a dead frame stops the call. The two checks below just leave a note, and the operation
    // then goes on as normal.
    if (!TheLedger().Enter(&frame->com, position))
        return false;
    if (frame->readFailed)
        TheLedger().Misuse("frame-of-failed-read:" + std::to_string(position));
    // The notification is still running, but the caller has already given up the read job the
    // frame belongs to.
    if (frame->readJob->com.refs.load() == 0)
        TheLedger().ReadFrameTooEarly();
    return true;
}

HRESULT STDMETHODCALLTYPE ChooseScale(ComObject* self, uint32_t scale) {
    Frame* frame = As<Frame>(self);
    if (!EnterFrame(frame, 9))
        return E_UNEXPECTED;
    if (const Fault* fault = JobFault(frame->readJob, "choose-scale"))
        return FailWith(fault); // the scale stays as it was: full size
    // Any other code is accepted too and means full size, so a later call can undo the choice.
    frame->eighth = scale == kScaleEighth;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ChoosePixelFormat(ComObject* self, uint32_t format) {
    Frame* frame = As<Frame>(self);
    if (!EnterFrame(frame, 11))
        return E_UNEXPECTED;
    if (const Fault* fault = JobFault(frame->readJob, "choose-format"))
        return FailWith(fault);
    // A refused format leaves an earlier choice of RGBA in force.
    if (format != kFormatRgba)
        return E_INVALIDARG;
    frame->rgba = true;
    return S_OK;
}

// Needs ChoosePixelFormat first. The new job takes codec, settings, source frame and clip from the
// read job, not from the frame, whose use ends with the notification.
HRESULT STDMETHODCALLTYPE CreateDecodeProcessJob(ComObject* self, void* reserved1, void* reserved2,
                                                 ComObject** out) {
    Frame* frame = As<Frame>(self);
    if (!EnterFrame(frame, 14))
        return E_UNEXPECTED;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (reserved1 || reserved2)
        TheLedger().Misuse("decode-job-arguments");
    Job* read = frame->readJob;
    if (const Fault* fault = JobFault(read, "create-decode-job"))
        return fault->result; // 0 here means "success without a job"
    if (!frame->rgba)
        return E_UNEXPECTED; // no pixel format chosen
    Job* job = MakeJob(Kind::DecodeJob, read->codec, read->settings, read->frame);
    const ClipSettings& settings = *read->settings;
    // Rounded up, so a partial block still gets a pixel: 1001 gives 1008 / 8 = 126, while 1000
    // gives 125.
    job->width = frame->eighth ? (settings.width + 7) / 8 : settings.width;
    job->height = frame->eighth ? (settings.height + 7) / 8 : settings.height;
    job->com.clip = read->com.clip;
    job->readJob = read;
    // The link back lets LastReleased notice a read job that goes before this one has started.
    read->decodeJob = job;
    *out = &job->com;
    // Here the caller gets a real job together with the fault's result, and has a reference to
    // release even though the call reports failure.
    const Fault* handedBack = JobFault(read, "create-decode-job-object");
    return handedBack ? handedBack->result : S_OK;
}

const Table& FrameTable() {
    static const Table table = MakeObjectTable<Kind::Frame>(
        {At(9, &ChooseScale), At(11, &ChoosePixelFormat), At(14, &CreateDecodeProcessJob)});
    return table;
}

// ---- IRawProcessedImage: 3 QueryWidth, 4 QueryHeight, 5 QueryPixels

bool EnterImage(Image* image, int position, const void* out) {
    // A dead image and a null out pointer both come back as false, so the queries answer E_POINTER
    // for either.
    if (!TheLedger().Enter(&image->com, position))
        return false;
    if (image->failed)
        TheLedger().Misuse("image-of-failed-decode:" + std::to_string(position));
    return out != nullptr;
}

HRESULT STDMETHODCALLTYPE QueryWidth(ComObject* self, uint32_t* width) {
    Image* image = As<Image>(self);
    if (!EnterImage(image, 3, width))
        return E_POINTER;
    if (const Fault* fault = JobFault(image->job, "query-width"))
        return FailWith(fault);
    *width = image->width;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QueryHeight(ComObject* self, uint32_t* height) {
    Image* image = As<Image>(self);
    if (!EnterImage(image, 4, height))
        return E_POINTER;
    if (const Fault* fault = JobFault(image->job, "query-height"))
        return FailWith(fault);
    *height = image->height;
    return S_OK;
}

// The pointer is lent, not given: for clips that are not fast it ends with the decode job's last
// notification, so the caller must copy the pixels before returning.
HRESULT STDMETHODCALLTYPE QueryPixels(ComObject* self, void** pixels) {
    Image* image = As<Image>(self);
    if (!EnterImage(image, 5, pixels))
        return E_POINTER;
    if (const Fault* fault = JobFault(image->job, "query-pixels"))
        return FailWith(fault);
    *pixels = const_cast<uint8_t*>(image->pixels);
    return S_OK;
}

const Table& ImageTable() {
    static const Table table = MakeObjectTable<Kind::Image>(
        {At(3, &QueryWidth), At(4, &QueryHeight), At(5, &QueryPixels)});
    return table;
}

// ---- IRawClip: 5 QueryFrameRate, 6 QueryFrameCount, 18 CreateReadJob

HRESULT STDMETHODCALLTYPE QueryFrameRate(ComObject* self, float* rate) {
    Clip* clip = As<Clip>(self);
    if (!TheLedger().Enter(self, 5))
        return E_UNEXPECTED;
    if (!rate)
        return E_POINTER;
    // Clip faults are looked up without a frame number. On failure *rate is left untouched.
    if (const Fault* fault = clip->settings->FindClipFault("frame-rate"))
        return FailWith(fault);
    *rate = clip->settings->rate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE QueryFrameCount(ComObject* self, uint64_t* count) {
    Clip* clip = As<Clip>(self);
    if (!TheLedger().Enter(self, 6))
        return E_UNEXPECTED;
    if (!count)
        return E_POINTER;
    if (const Fault* fault = clip->settings->FindClipFault("frame-count"))
        return FailWith(fault);
    *count = clip->settings->frames;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateReadJob(ComObject* self, uint64_t frame, ComObject** out) {
    Clip* clip = As<Clip>(self);
    if (!TheLedger().Enter(self, 18))
        return E_UNEXPECTED;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Every request that reaches this point is listed, including those refused below by a fault or
    // the range check.
    size_t request = TheLedger().Requested(clip->index, frame);
    if (const Fault* fault = clip->settings->FindFault("create-read-job", frame))
        return fault->result; // 0 here means "success without a job"
    // Frames count from 0, so a clip of 10 frames accepts 0 to 9.
    if (frame >= clip->settings->frames) {
        TheLedger().Misuse("frame-out-of-range:" + std::to_string(frame));
        return E_INVALIDARG;
    }
    Job* job = MakeJob(Kind::ReadJob, clip->codec, clip->settings, frame);
    // No reference is taken on the clip. It can be released before its jobs, and the ledger uses
    // this pointer to find the jobs still alive then.
    job->com.clip = self;
    job->request = request;
    *out = &job->com;
    return S_OK;
}

const Table& ClipTable() {
    static const Table table = MakeObjectTable<Kind::Clip>(
        {At(5, &QueryFrameRate), At(6, &QueryFrameCount), At(18, &CreateReadJob)});
    return table;
}

// ---- IRawCodec: 3 OpenClip, 5 SetCallback, 8 WaitForJobs

bool ReadClipFile(const std::wstring& path, std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[4096];
    DWORD got = 0;
    bool ok = true;
    // Ends at a failed read, at the end of the file (success with 0 bytes), or once the text has
    // reached 1 MiB; the block read after that point is dropped and the result is still true.
    while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0 &&
           text.size() < (1u << 20))
        text.append(buffer, got);
    CloseHandle(file);
    return ok;
}

std::shared_ptr<const ClipSettings> LoadClip(const std::wstring& path) {
    std::string text;
    size_t slash = path.find_last_of(L"\\/");
    // The folder keeps its trailing separator, and a bare file name gives an empty folder.
    std::wstring dir = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
    auto settings = std::make_shared<ClipSettings>();
    // Null covers an empty path, an unreadable file and text that does not parse; OpenClip turns
    // it into E_FAIL.
    if (path.empty() || !ReadClipFile(path, text) || !ParseClip(text, dir, *settings))
        return nullptr;
    return settings;
}

HRESULT STDMETHODCALLTYPE OpenClip(ComObject* self, const wchar_t* path, ComObject** out) {
    Codec* codec = As<Codec>(self);
    if (!TheLedger().Enter(self, 3))
        return E_UNEXPECTED;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::wstring widePath = path ? path : L"";
    // Recorded before any fault or file access, so failed attempts are listed too; a null path is
    // recorded as an empty one.
    TheLedger().OpenedPath(WideToUtf8(widePath));
    const Fault* fault = codec->hasEnvFault ? &codec->envFault : nullptr;
    // A fault result of 0 gives success with *out still null.
    if (fault && fault->name == "open-clip")
        return fault->result;
    std::shared_ptr<const ClipSettings> settings = LoadClip(widePath);
    bool handBack = fault && fault->name == "open-clip-object";
    if (!settings && !handBack)
        return E_FAIL;
    // The open-clip-object fault needs an object to hand back even when the file could not be
    // loaded, so default settings stand in.
    if (!settings)
        settings = std::make_shared<ClipSettings>();
    Clip* clip = Make<Clip>(Kind::Clip, ClipTable());
    clip->index = TheLedger().ClipMade();
    clip->codec = codec;
    clip->settings = settings;
    *out = &clip->com;
    // Leaves before the codec gets its clip and pool, so StartJob refuses jobs made from a clip
    // handed back this way.
    if (handBack)
        return fault->result;
    if (!settings->ledgerPath.empty())
        TheLedger().SetReportPath(settings->ledgerPath);
    codec->clip = settings;
    // Made once, by the first clip that opens successfully. Later clips replace codec->clip, but
    // the pool keeps its first settings.
    if (!codec->pool)
        codec->pool.reset(new WorkerPool({settings->workers, settings->fifo, settings->runInWait}));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SetCallback(ComObject* self, void* callback) {
    Codec* codec = As<Codec>(self);
    if (!TheLedger().Enter(self, 5))
        return E_UNEXPECTED;
    // The fault comes from the last opened clip, so a callback set before any clip is open cannot
    // meet it.
    if (codec->clip)
        if (const Fault* fault = codec->clip->FindClipFault("set-callback"))
            return FailWith(fault);
    if (!callback)
        return E_POINTER;
    codec->callback = callback;
    // These calls run on the caller's thread before SetCallback returns, so the callback must be
    // ready for use by then.
    CallUnusedNotifications(callback);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE WaitForJobs(ComObject* self) {
    Codec* codec = As<Codec>(self);
    if (!TheLedger().Enter(self, 8))
        return E_UNEXPECTED;
    TheLedger().WaitCalled();
    // Returns while jobs may still be running, so notifications can arrive after the wait.
    if (codec->clip && codec->clip->waitReturnsEarly)
        return S_OK;
    // Opened has to come before WaitIdle and Closed after it, so that the pool knows the span in
    // which a caller is waiting.
    if (codec->pool)
        codec->pool->Opened();
    codec->jobs.WaitIdle();
    if (codec->pool)
        codec->pool->Closed();
    WaitAtGate("wait");
    return S_OK;
}

const Table& CodecTable() {
    static const Table table =
        MakeObjectTable<Kind::Codec>({At(3, &OpenClip), At(5, &SetCallback), At(8, &WaitForJobs)});
    return table;
}

// ---- IRawFactory: 3 CreateCodec

HRESULT STDMETHODCALLTYPE CreateCodec(ComObject* self, ComObject** out) {
    Factory* factory = As<Factory>(self);
    if (!TheLedger().Enter(self, 3))
        return E_UNEXPECTED;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const Fault* fault = factory->hasEnvFault ? &factory->envFault : nullptr;
    if (fault && fault->name == "create-codec")
        return fault->result;
    Codec* codec = Make<Codec>(Kind::Codec, CodecTable());
    // Passed on because the open faults are looked up on the codec.
    codec->hasEnvFault = factory->hasEnvFault;
    codec->envFault = factory->envFault;
    *out = &codec->com;
    // The codec is already in *out, so with this fault the caller receives an object along with
    // the fault's result.
    return fault && fault->name == "create-codec-object" ? fault->result : S_OK;
}

const Table& FactoryTable() {
    static const Table table = MakeObjectTable<Kind::Factory>({At(3, &CreateCodec)});
    return table;
}

} // namespace

void* CreateFactory(const Fault* envFault) {
    Factory* factory = Make<Factory>(Kind::Factory, FactoryTable());
    if (envFault) {
        factory->hasEnvFault = true;
        // Copied, so the caller's fault need not outlive this call.
        factory->envFault = *envFault;
    }
    return &factory->com;
}

} // namespace standin
