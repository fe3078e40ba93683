// Smoke tests of the stand-in library on its own, through raw table positions only, so that they
// share no declaration with the tool. CTest runs each test in a process of its own: the library's
// ledger belongs to the process.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <oleauto.h>
#include <psapi.h>

namespace {

// The code E_NOTIMPL, which the library's trap positions return.
const HRESULT kNotImpl = static_cast<HRESULT>(0x80004001);
const uint32_t kScaleEighth = 0x65697468;
const uint32_t kFormatRgba = 0x72676261;

// Calls the operation at `slot` of a COM object's table.
template <typename R = HRESULT, typename... Args> R Call(void* object, int slot, Args... args) {
    using Function = R(STDMETHODCALLTYPE*)(void*, Args...);
    // A COM object starts with a pointer to its table. The function type is built from the
    // arguments as they are passed and nothing checks it against the operation, so a number must
    // already have the right width; that is why tests write uint64_t(4) for a frame.
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<Function>(table[slot])(object, args...);
}

// Position 2 of a COM table is Release, after QueryInterface and AddRef.
ULONG Release(void* object) { return Call<ULONG>(object, 2); }

// The result keeps its trailing backslash, so a relative path can be appended directly.
std::wstring ExeDir() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

using EntryPoint = void*(__cdecl*)();

// Null when the library or its entry point is not found; LibraryRun then leaves opened at E_FAIL.
// The module is not freed, so it stays loaded until the process ends.
EntryPoint LoadStandin() {
    HMODULE module = LoadLibraryW((ExeDir() + L"..\\standin\\BlackmagicRawAPI.dll").c_str());
    if (!module)
        return nullptr;
    return reinterpret_cast<EntryPoint>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateBlackmagicRawFactoryInstance")));
}

// A clip file in the test's own temporary folder; the folder also receives the ledger.
class ClipFolder {
public:
    // The test's name and the process ID keep the folders of parallel tests apart. GetTempPathW
    // ends its result with a backslash, so the name can follow directly.
    ClipFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::wstring name(test->name(), test->name() + std::strlen(test->name()));
        for (wchar_t& c : name)
            if (c == L'/') // parameterised tests are named "Test/Row"
                c = L'-';
        dir_ = std::wstring(temp) + L"raw2ppm-standin-" + name + L"-" +
               std::to_wstring(GetCurrentProcessId()) + L"\\";
        CreateDirectoryW(dir_.c_str(), nullptr);
    }
    // A further call replaces the same clip.braw, so a clip has to be opened before the next text
    // is written. The temporary stream closes at the end of its statement, and the file is
    // complete when the path is returned.
    std::wstring Write(const std::string& text) {
        std::wstring path = dir_ + L"clip.braw";
        std::ofstream(path.c_str(), std::ios::binary) << text;
        return path;
    }
    // Gives an empty string when there is no ledger. Tests read it after the block holding their
    // LibraryRun has ended, so that the final releases are included.
    std::string Ledger() const {
        std::ifstream file((dir_ + L"ledger.txt").c_str(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::wstring dir_;
};

// Puts the header and the ledger's name in front. The lines passed in bring their own line ends.
std::string Clip(const std::string& lines) {
    return "RAW2PPM STANDIN CLIP 1\nledger ledger.txt\n" + lines;
}

// A callback object laid out by position: 3 OnFrameRead, 5 OnImageProcessed, the rest no-ops.
struct Callback {
    // Must stay the first member, because the library finds the table through the object's first
    // pointer.
    void* const* table;
    // The counters are atomic because notifications arrive on the library's worker threads; the
    // vectors further down are guarded by mutex instead.
    std::atomic<int> framesRead{0};
    std::atomic<int> imagesDone{0};
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::atomic<int> unusedCalls{0};
    int imageDelayMs = 0;
    uint64_t lastDecoded = UINT64_MAX; // reads with a higher user value start no decode job
    std::mutex mutex;
    std::vector<uint64_t> readOrder;  // user values in the order OnFrameRead saw them
    std::vector<uint64_t> imageOrder; // ... and OnImageProcessed
    std::vector<std::string> events;  // "r<value>" and "d<value>" in the order they began
    std::vector<uint8_t> lastPixels;
    uint32_t lastWidth = 0, lastHeight = 0;

    // Keeps the highest number of notifications inside the callback at once. A failed exchange
    // reloads most, so the loop ends once the stored value is at least now: if another thread has
    // stored 3, a thread with 2 leaves it alone. Both notifications lower running again before
    // they return.
    void Enter() {
        int now = ++running;
        int most = mostRunning.load();
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
    }

    // Records the read, then starts a decode job carrying the same user value, so that readOrder
    // and imageOrder can be compared. A decode job that starts is released in OnImageProcessed;
    // one that does not start is released here.
    static void STDMETHODCALLTYPE OnFrameRead(Callback* self, void* job, HRESULT result,
                                              void* frame) {
        self->Enter();
        // Position 5 of a job stores the user value and position 6 reads it back. A job without
        // one leaves this null, which is recorded as 0.
        void* value = nullptr;
        Call(job, 6, &value);
        const uint64_t number = reinterpret_cast<uintptr_t>(value);
        {
            // The lock must end with this block: in before-start mode, OnImageProcessed runs on
            // this same thread inside the decode job's start and takes the mutex again, which
            // would deadlock.
            std::lock_guard<std::mutex> lock(self->mutex);
            self->readOrder.push_back(number);
            self->events.push_back("r" + std::to_string(number));
        }
        // A failed read or a value above lastDecoded starts no decode job, but it is still counted
        // and its job is still released.
        if (result == S_OK && frame && number <= self->lastDecoded) {
            Call(frame, 9, kScaleEighth);
            Call(frame, 11, kFormatRgba);
            void* decodeJob = nullptr;
            // Position 14 creates the decode job from the scale and format just set, and position
            // 3 starts it.
            if (Call(frame, 14, static_cast<void*>(nullptr), static_cast<void*>(nullptr),
                     &decodeJob) == S_OK) {
                Call(decodeJob, 5, value);
                if (Call(decodeJob, 3) != S_OK)
                    Release(decodeJob);
            }
        }
        // Raised only after the decode job has been started, so a test that waits for this count
        // knows the job is already in the queue.
        ++self->framesRead;
        --self->running;
        // The notification comes with a reference to the job that the callback must give up, or
        // the ledger reports a leak.
        Release(job);
    }

    static void STDMETHODCALLTYPE OnImageProcessed(Callback* self, void* job, HRESULT result,
                                                   void* image) {
        self->Enter();
        void* value = nullptr;
        Call(job, 6, &value);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->imageOrder.push_back(reinterpret_cast<uintptr_t>(value));
            self->events.push_back("d" + std::to_string(reinterpret_cast<uintptr_t>(value)));
        }
        // The sleep comes after the lock is dropped, so other workers can enter meanwhile and
        // mostRunning can rise above 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(self->imageDelayMs));
        uint32_t width = 0, height = 0;
        void* pixels = nullptr;
        // Positions 3, 4 and 5 give width, height and the pixel pointer. lastPixels keeps its
        // former content unless all three succeed.
        if (result == S_OK && image && Call(image, 3, &width) == S_OK &&
            Call(image, 4, &height) == S_OK && Call(image, 5, &pixels) == S_OK && pixels) {
            std::lock_guard<std::mutex> lock(self->mutex);
            const uint8_t* bytes = static_cast<const uint8_t*>(pixels);
            // Four bytes a pixel, multiplied as size_t. The pixels are copied because the job is
            // released at the end of this function.
            self->lastPixels.assign(bytes, bytes + size_t{4} * width * height);
            self->lastWidth = width;
            self->lastHeight = height;
        }
        ++self->imagesDone;
        --self->running;
        Release(job);
    }

    // Declares fewer arguments than the caller passes; in the x64 calling convention the caller
    // clears them up.
    static void STDMETHODCALLTYPE Unused(Callback* self) { ++self->unusedCalls; }
    static HRESULT STDMETHODCALLTYPE QueryInterface(Callback*, const GUID*, void**) {
        return E_NOINTERFACE;
    }
    // Stands in for AddRef and Release, because the callback is a local object that nobody counts.
    // It has to outlive the run, so tests declare it before their LibraryRun.
    static ULONG STDMETHODCALLTYPE One(Callback*) { return 1; }

    static void* const* Table() {
        // Positions 0 to 2 are the COM basics. The order of the rest is what the library calls by,
        // so moving an entry changes which notification it receives.
        static void* const table[11] = {reinterpret_cast<void*>(&QueryInterface),
                                        reinterpret_cast<void*>(&One),
                                        reinterpret_cast<void*>(&One),
                                        reinterpret_cast<void*>(&OnFrameRead),
                                        reinterpret_cast<void*>(&Unused),
                                        reinterpret_cast<void*>(&OnImageProcessed),
                                        reinterpret_cast<void*>(&Unused),
                                        reinterpret_cast<void*>(&Unused),
                                        reinterpret_cast<void*>(&Unused),
                                        reinterpret_cast<void*>(&Unused),
                                        reinterpret_cast<void*>(&Unused)};
        return table;
    }
    Callback() : table(Table()) {}
};

// Factory, codec and clip of one run; released clip, codec, factory.
struct LibraryRun {
    void* factory = nullptr;
    void* codec = nullptr;
    void* clip = nullptr;
    // Stays E_FAIL when the library, the factory or the codec cannot be had, so tests need to
    // check only this value.
    HRESULT opened = E_FAIL;

    explicit LibraryRun(const std::wstring& clipPath) {
        EntryPoint entry = LoadStandin();
        // The steps run from left to right and stop at the first failure. What was obtained until
        // then stays in its member for the destructor to release.
        if (!entry || !(factory = entry()) || Call(factory, 3, &codec) != S_OK)
            return;
        // The BSTR belongs to this side and is freed once the clip has been opened or refused.
        BSTR path = SysAllocString(clipPath.c_str());
        opened = Call(codec, 3, path, &clip);
        SysFreeString(path);
    }
    // This order is what the ledger's release-order line is compared with. Null members are
    // skipped, so a test that releases the clip itself must set it to null.
    ~LibraryRun() {
        if (clip)
            Release(clip);
        if (codec)
            Release(codec);
        if (factory)
            Release(factory);
    }
    // Starts read jobs for the frames 0, 1, ..., count-1 with the user values 1, 2, ...
    void StartReads(uint64_t count) {
        // Position 18 creates a read job. User values start at 1 and so differ from the 0 recorded
        // for a job without one. A failed ASSERT leaves only this function, not the test that
        // called it.
        for (uint64_t frame = 0; frame < count; ++frame) {
            void* job = nullptr;
            ASSERT_EQ(Call(clip, 18, frame, &job), S_OK);
            Call(job, 5, reinterpret_cast<void*>(static_cast<uintptr_t>(frame + 1)));
            ASSERT_EQ(Call(job, 3), S_OK);
        }
    }
};

TEST(Standin, UnlistedPositionsAreTrapsThatTheLedgerNames) {
    ClipFolder folder;
    {
        LibraryRun run(folder.Write(Clip("frames 5\n")));
        ASSERT_EQ(run.opened, S_OK);
        // These four positions carry no operation that the tests use elsewhere; the calls must
        // fail with a code and not crash.
        EXPECT_EQ(Call(run.factory, 4), kNotImpl);
        EXPECT_EQ(Call(run.codec, 4), kNotImpl);
        EXPECT_EQ(Call(run.clip, 7), kNotImpl);
        EXPECT_EQ(Call(run.clip, 17), kNotImpl);
        uint64_t count = 0;
        float rate = 0;
        EXPECT_EQ(Call(run.clip, 6, &count), S_OK);
        EXPECT_EQ(Call(run.clip, 5, &rate), S_OK);
        EXPECT_EQ(count, 5u);
        // The clip sets no rate, so this is the library's default. 24 has an exact float form, and
        // plain equality will do.
        EXPECT_EQ(rate, 24.0f);
    }
    // Each trap appears as object and position, such as clip:17 for the last call above.
    std::string ledger = folder.Ledger();
    EXPECT_NE(ledger.find("\ntraps 4 factory:4 codec:4 clip:7 clip:17\n"), std::string::npos)
        << ledger;
    // The newlines at both ends make the search match a whole line, so "leaks 0" cannot be found
    // inside a longer one.
    EXPECT_NE(ledger.find("\nleaks 0\n"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("\nrelease-order 3 clip codec factory\n"), std::string::npos) << ledger;
}

TEST(Standin, OpenClipFailsForAFileThatIsNotAClip) {
    ClipFolder folder;
    // Written without Clip, which would put a valid header in front: a wrong version in the
    // header, a count that is no number, an unknown keyword and an empty file.
    for (const char* text : {"RAW2PPM STANDIN CLIP 2\n", "RAW2PPM STANDIN CLIP 1\nframes x\n",
                             "RAW2PPM STANDIN CLIP 1\nbogus 1\n", ""}) {
        LibraryRun run(folder.Write(text));
        EXPECT_NE(run.opened, S_OK) << text;
        EXPECT_EQ(run.clip, nullptr) << text;
    }
}

TEST(Standin, QueueFrameBytesDecodeMsAndRunInWaitLinesAreCheckedWhenTheClipOpens) {
    struct Row {
        const char* lines;
        bool opens;
    };
    // Pairs around a limit fix it exactly: 1073741824 frame bytes, 2 to the power of 30, open and
    // one more does not; decode-ms ends at 60000 in the same way. The rest test missing, extra and
    // unknown words and combinations of lines.
    const Row rows[] = {
        {"queue fifo\n", true},
        {"queue random\n", true},
        {"queue lifo\n", false},
        {"queue\n", false},
        {"queue fifo fifo\n", false},
        {"frame-bytes 0\n", true},
        {"frame-bytes 1073741824\n", true},
        {"frame-bytes 1073741825\n", false},
        {"frame-bytes -1\n", false},
        {"frame-bytes\n", false},
        {"decode-ms 60000\n", true},
        {"decode-ms 60001\n", false},
        {"decode-ms 1.5\n", false},
        {"run-in-wait\n", true},
        {"run-in-wait 1\n", false},
        {"fast\nqueue fifo\nframe-bytes 4096\ndecode-ms 1\nrun-in-wait\n", true},
        {"before-start\nqueue fifo\nframe-bytes 4096\ndecode-ms 1\n", true},
        // Notifications before StartJob returns cannot wait for a later WaitForJobs.
        {"before-start\nrun-in-wait\n", false},
    };
    ClipFolder folder;
    for (const Row& row : rows) {
        // Each row overwrites the clip and opens it through a new run, which ends before the next
        // row. EXPECT lets the remaining rows run after a failure.
        LibraryRun run(folder.Write(Clip(row.lines)));
        EXPECT_EQ(run.opened == S_OK, row.opens) << row.lines;
    }
}

TEST(Standin, WaitForJobsWaitsForDecodeJobsStartedInsideNotifications) {
    ClipFolder folder;
    Callback callback;
    // Holds each image notification open for 5 ms, so that the four workers overlap and
    // mostRunning exceeds 1.
    callback.imageDelayMs = 5;
    LibraryRun run(folder.Write(Clip("frames 64\nworkers 4\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    // Unused fills positions 4 and 6 to 10, which makes six. The count is reached while the
    // callback is being set, before any job exists.
    EXPECT_EQ(callback.unusedCalls.load(), 6);
    run.StartReads(64);
    // Position 8 waits for the jobs. The 64 decode jobs are created only while reads are being
    // notified, so a wait that covered just the reads could return with imagesDone below 64.
    ASSERT_EQ(Call(run.codec, 8), S_OK);
    EXPECT_EQ(callback.framesRead.load(), 64);
    EXPECT_EQ(callback.imagesDone.load(), 64);
    EXPECT_EQ(callback.running.load(), 0);
    EXPECT_GT(callback.mostRunning.load(), 1);
    std::vector<uint64_t> inOrder(64);
    for (uint64_t i = 0; i < 64; ++i)
        inOrder[i] = i + 1;
    // This clip names no queue, so the default order applies. For 64 reads it must differ from 1,
    // 2, ..., 64.
    EXPECT_NE(callback.readOrder, inOrder) << "notifications came in submission order";
}

TEST(Standin, BeforeStartModeNotifiesBeforeStartJobReturns) {
    ClipFolder folder;
    Callback callback;
    LibraryRun run(folder.Write(Clip("frames 8\nbefore-start\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    for (int frame = 0; frame < 8; ++frame) {
        void* job = nullptr;
        ASSERT_EQ(Call(run.clip, 18, uint64_t(frame), &job), S_OK);
        ASSERT_EQ(Call(job, 3), S_OK);
        // Checked without a wait in between: both counts must have risen by the time the start
        // returns. No user values are set here, so the recorded numbers are 0.
        EXPECT_EQ(callback.framesRead.load(), frame + 1);
        EXPECT_EQ(callback.imagesDone.load(), frame + 1); // started inside, ran inline
    }
    Call(run.codec, 8);
}

// Reads and decodes one frame of a clip of the given lines, through the tool's positions.
void DecodeOneFrame(const std::string& clipLines, uint64_t frame, Callback& callback) {
    // An ASSERT in here returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The run is released on return, while the callback and its copied
    // pixels belong to the caller.
    ClipFolder folder;
    LibraryRun run(folder.Write(Clip(clipLines)));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    void* job = nullptr;
    ASSERT_EQ(Call(run.clip, 18, frame, &job), S_OK);
    ASSERT_EQ(Call(job, 3), S_OK);
    Call(run.codec, 8);
}

TEST(Standin, ImageIsAnEighthRoundedUpAndPaintedWithItsFrameIndex) {
    Callback callback;
    // Frame 259 does not fit in one byte, so the green value shows the frame number's high byte as
    // well.
    ASSERT_NO_FATAL_FAILURE(DecodeOneFrame("frames 300\nsize 17 9\n", 259, callback));
    ASSERT_EQ(callback.lastWidth, 3u);  // ceil(17 / 8)
    ASSERT_EQ(callback.lastHeight, 2u); // ceil(9 / 8)
    const std::vector<uint8_t>& p = callback.lastPixels;
    ASSERT_EQ(p.size(), 24u);
    // Cell (x, y) at 4 * (3y + x): R, G = 259 = 0x0103, B = 7x + 13y + 259, A = 0x55.
    const uint8_t expected[24] = {3, 1, 3,  0x55, 3, 1, 10, 0x55, 3, 1, 17, 0x55,
                                  3, 1, 16, 0x55, 3, 1, 23, 0x55, 3, 1, 30, 0x55};
    // The blue value wraps at 256: the last cell (2, 1) starts at byte 20 and has 14 + 13 + 259 =
    // 286, stored as 30.
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + 24), p);
}

// Benchmarks use fast mode: every frame shows the image of frame 0, made once per size.
TEST(Standin, FastModeSharesTheImageOfFrameZero) {
    Callback callback;
    ASSERT_NO_FATAL_FAILURE(DecodeOneFrame("frames 300\nsize 17 9\nfast\n", 259, callback));
    ASSERT_EQ(callback.lastPixels.size(), 24u);
    // The formula of the test before with frame 0, although frame 259 was asked for: the last cell
    // has 14 + 13 + 0 = 27.
    const uint8_t expected[24] = {0, 0, 0,  0x55, 0, 0, 7,  0x55, 0, 0, 14, 0x55,
                                  0, 0, 13, 0x55, 0, 0, 20, 0x55, 0, 0, 27, 0x55};
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + 24), callback.lastPixels);
}

// A run over a card: several clips open on one codec, each with its own frames and marks.
TEST(Standin, ClipsOnOneCodecServeTheirOwnFramesAndTheLedgerListsEach) {
    ClipFolder folder;
    const std::wstring first = folder.Write(Clip("frames 5\nsize 8 8\n"));
    // Cuts off the nine characters of "clip.braw". Write would replace the first clip, so the
    // second is written here by hand into the same folder and names the same ledger.
    const std::wstring second = first.substr(0, first.size() - 9) + L"second.braw";
    std::ofstream(second.c_str(), std::ios::binary) << Clip("frames 3\nsize 8 8\nmark 7\n");
    Callback callback;
    {
        LibraryRun run(first);
        ASSERT_EQ(run.opened, S_OK);
        // LibraryRun does not know this clip, so the test releases it itself, before the run's
        // destructor. That gives the release order clip, clip, codec, factory.
        void* other = nullptr;
        BSTR path = SysAllocString(second.c_str());
        ASSERT_EQ(Call(run.codec, 3, path, &other), S_OK);
        SysFreeString(path);
        ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
        uint64_t count = 0;
        ASSERT_EQ(Call(other, 6, &count), S_OK);
        EXPECT_EQ(count, 3u);
        // Frame 4 is the first clip's, not the second's.
        void* job = nullptr;
        EXPECT_EQ(Call(other, 18, uint64_t(4), &job), E_INVALIDARG);
        ASSERT_EQ(Call(run.clip, 18, uint64_t(4), &job), S_OK);
        ASSERT_EQ(Call(job, 3), S_OK);
        Call(run.codec, 8);
        // A size of 8 by 8 at an eighth is a single pixel, hence four bytes.
        ASSERT_EQ(callback.lastPixels.size(), 4u);
        EXPECT_EQ(callback.lastPixels[0], 4);
        EXPECT_EQ(callback.lastPixels[1], 0);
        ASSERT_EQ(Call(other, 18, uint64_t(2), &job), S_OK);
        ASSERT_EQ(Call(job, 3), S_OK);
        Call(run.codec, 8);
        ASSERT_EQ(callback.lastPixels.size(), 4u);
        EXPECT_EQ(callback.lastPixels[0], 2);
        EXPECT_EQ(callback.lastPixels[1], 7); // (2 >> 8) + mark
        Release(other);
    }
    const std::string ledger = folder.Ledger();
    EXPECT_NE(ledger.find("\ncreated codec 1\n"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("\ncreated clip 2\n"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("\nrelease-order 4 clip clip codec factory\n"), std::string::npos)
        << ledger;
    // The second clip's line lists frame 4 before frame 2: a request that the clip refused is
    // recorded as well.
    EXPECT_NE(ledger.find("\nmost-clips-open 2\nclip-requests 1 4\nclip-requests 2 4 2\n"),
              std::string::npos)
        << ledger;
}

// Clips released as the run goes keep the count of clips open at once low.
TEST(Standin, MostClipsOpenCountsClipsAliveAtOnce) {
    ClipFolder folder;
    const std::wstring path = folder.Write(Clip("frames 2\n"));
    {
        LibraryRun run(path);
        ASSERT_EQ(run.opened, S_OK);
        // Four clips are made in total, but besides the run's own only one more is open at a time,
        // so the highest count is 2.
        for (int n = 0; n < 3; ++n) {
            void* clip = nullptr;
            BSTR text = SysAllocString(path.c_str());
            ASSERT_EQ(Call(run.codec, 3, text, &clip), S_OK);
            SysFreeString(text);
            Release(clip);
        }
    }
    const std::string ledger = folder.Ledger();
    EXPECT_NE(ledger.find("\nmost-clips-open 2\n"), std::string::npos) << ledger;
}

// A callback that only tries another pixel format, then releases the read job.
struct FormatProbe {
    // First member for the same reason as in Callback.
    void* const* table;
    HRESULT formatResult = S_OK;
    HRESULT createResult = S_OK;
    static void STDMETHODCALLTYPE OnFrameRead(FormatProbe* self, void* job, HRESULT, void* frame) {
        self->formatResult = Call(frame, 11, uint32_t{0x72676220}); // 'rgb '
        // Created although the format was refused, to show that the frame does not fall back to
        // another format. A job that came back after all is released, so that it does not add a
        // leak.
        void* decodeJob = nullptr;
        self->createResult =
            Call(frame, 14, static_cast<void*>(nullptr), static_cast<void*>(nullptr), &decodeJob);
        if (decodeJob)
            Release(decodeJob);
        Release(job);
    }
    static void STDMETHODCALLTYPE Nothing() {}
    FormatProbe() {
        // Static, because the object keeps only a pointer to this array after the constructor
        // ends.
        static void* const slots[11] = {
            reinterpret_cast<void*>(&Nothing), reinterpret_cast<void*>(&Nothing),
            reinterpret_cast<void*>(&Nothing), reinterpret_cast<void*>(&OnFrameRead),
            reinterpret_cast<void*>(&Nothing), reinterpret_cast<void*>(&Nothing),
            reinterpret_cast<void*>(&Nothing), reinterpret_cast<void*>(&Nothing),
            reinterpret_cast<void*>(&Nothing), reinterpret_cast<void*>(&Nothing),
            reinterpret_cast<void*>(&Nothing)};
        table = slots;
    }
};

TEST(Standin, OtherPixelFormatsFailAndLeaveNoDecodeJob) {
    ClipFolder folder;
    FormatProbe probe;
    LibraryRun run(folder.Write(Clip("frames 1\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &probe), S_OK);
    void* job = nullptr;
    ASSERT_EQ(Call(run.clip, 18, uint64_t(0), &job), S_OK);
    ASSERT_EQ(Call(job, 3), S_OK);
    Call(run.codec, 8);
    // Both results start as S_OK, so these checks also fail when OnFrameRead was not called. They
    // are read only after the wait, because a worker may have written them.
    EXPECT_NE(probe.formatResult, S_OK);
    EXPECT_NE(probe.createResult, S_OK);
}

TEST(Standin, LedgerReportsLeaksDoubleReleasesAndCallsOnReleasedObjects) {
    ClipFolder folder;
    {
        LibraryRun run(folder.Write(Clip("frames 3\n")));
        ASSERT_EQ(run.opened, S_OK);
        void* released = nullptr;
        void* leaked = nullptr;
        ASSERT_EQ(Call(run.clip, 18, uint64_t(1), &released), S_OK);
        ASSERT_EQ(Call(run.clip, 18, uint64_t(2), &leaked), S_OK);
        // The other job gets no user value, so the ledger has one job with a value and one
        // without.
        Call(leaked, 5, reinterpret_cast<void*>(uintptr_t{42}));
        // Misuse on purpose: a second release, then a start of the released job. The test relies
        // on the library still answering for an object whose last reference is gone.
        Release(released);
        Release(released);
        EXPECT_NE(Call(released, 3), S_OK);
    }
    std::string ledger = folder.Ledger();
    EXPECT_NE(ledger.find("\nleaks 1 read-job#"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("\ndouble-releases 1 read-job#"), std::string::npos) << ledger;
    EXPECT_NE(ledger.find("\ncalls-after-release 1 read-job#"), std::string::npos) << ledger;
    // Two requests, for frames 1 and 2, then their two user values, where a dash marks the job
    // that has none.
    EXPECT_NE(ledger.find("\nrequested 2 1 2\nvalues 2 - 42\n"), std::string::npos) << ledger;
}

// The number after "\n<key> " in a ledger, or -1.
long long LedgerNumber(const std::string& ledger, const std::string& key) {
    size_t at = ledger.find("\n" + key + " ");
    // Skips the newline, the key and the blank: for "leaks" the number starts at at + 7. atoll
    // stops at the first character that is no digit.
    return at == std::string::npos ? -1 : std::atoll(ledger.c_str() + at + key.size() + 2);
}

std::vector<uint64_t> OneTo(uint64_t count) {
    std::vector<uint64_t> numbers;
    for (uint64_t n = 1; n <= count; ++n)
        numbers.push_back(n);
    return numbers;
}

// Waits, at most about timeoutMs, until done() holds.
template <typename Done> bool WaitUntil(Done done, int timeoutMs) {
    // Counts the sleep asked for and not the time passed, so the real wait can be longer. done()
    // is asked once more at the end, and a change during the last sleep still counts.
    for (int waited = 0; !done() && waited < timeoutMs; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// With one worker a fifo queue leaves nothing to chance: both kinds of notification come in
// submission order, which the random queue practically never gives for 64 frames.
TEST(Standin, FifoQueueNotifiesInSubmissionOrder) {
    ClipFolder folder;
    Callback callback;
    LibraryRun run(folder.Write(Clip("frames 64\nworkers 1\nqueue fifo\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    // The worker may begin before the last read is submitted. Reads and images can then mix, but
    // the order within each kind stays the same, so the two lists are compared separately.
    run.StartReads(64);
    ASSERT_EQ(Call(run.codec, 8), S_OK);
    EXPECT_EQ(callback.readOrder, OneTo(64));
    EXPECT_EQ(callback.imageOrder, OneTo(64));
}

// Every decode job queues behind the reads submitted before it: with all reads queued before any
// job runs, every read comes first.
TEST(Standin, FifoQueueRunsEveryEarlierReadBeforeADecode) {
    ClipFolder folder;
    Callback callback;
    // run-in-wait holds the four reads in the queue until the wait. Without it the worker could
    // finish r1 and queue its decode before r4 was submitted.
    LibraryRun run(folder.Write(Clip("frames 4\nworkers 1\nqueue fifo\nrun-in-wait\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    run.StartReads(4);
    ASSERT_EQ(Call(run.codec, 8), S_OK);
    const std::vector<std::string> expected = {"r1", "r2", "r3", "r4", "d1", "d2", "d3", "d4"};
    EXPECT_EQ(callback.events, expected);
}

// A frame's data is held from its read until its decode job is done (just before that job's
// notification), or until OnFrameRead returns when it started no decode job. One process per
// row: the ledger belongs to the process.
struct HeldRow {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique among the rows.
    const char* name;
    const char* lines;
    long long mostHeld;
};

// gtest finds this by argument lookup and shows the name in its messages; otherwise it would print
// the bytes of the struct.
void PrintTo(const HeldRow& row, std::ostream* out) { *out << row.name; }

class MostFramesHeld : public testing::TestWithParam<HeldRow> {};

TEST_P(MostFramesHeld, CountsFramesWaitingForTheirDecode) {
    const HeldRow& row = GetParam();
    ClipFolder folder;
    {
        Callback callback;
        LibraryRun run(folder.Write(Clip(std::string("frames 8\nworkers 1\n") + row.lines)));
        ASSERT_EQ(run.opened, S_OK);
        ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
        run.StartReads(8);
        ASSERT_EQ(Call(run.codec, 8), S_OK);
        // Failed reads are notified too, so the count is 8 in all rows, with or without decode
        // jobs.
        EXPECT_EQ(callback.framesRead.load(), 8);
    }
    std::string ledger = folder.Ledger();
    // A ledger without this line gives -1, which matches no row.
    EXPECT_EQ(LedgerNumber(ledger, "most-frames-held"), row.mostHeld) << ledger;
    EXPECT_NE(ledger.find("\nmisuses 0\n"), std::string::npos) << ledger;
}

// With one worker and the jobs held back until the wait, all 8 reads run before the first decode,
// so 8 frames are held. Where no decode job starts, a frame is dropped when OnFrameRead returns,
// before the next read, which gives 1. Inline decodes also end before the next read begins.
const HeldRow kHeldRows[] = {
    {"EveryReadBeforeTheFirstDecode", "queue fifo\nrun-in-wait\n", 8},
    {"WithFrameBytesInFastMode", "queue fifo\nrun-in-wait\nfast\nframe-bytes 4096\n", 8},
    {"DecodeJobsThatFailToStart", "queue fifo\nrun-in-wait\nfault start-decode-job *\n", 1},
    {"ReadsThatFail", "queue fifo\nrun-in-wait\nfault read-result *\n", 1},
    {"DecodesInlineBeforeStartReturns", "queue fifo\nbefore-start\nframe-bytes 4096\n", 1},
};

INSTANTIATE_TEST_SUITE_P(Standin, MostFramesHeld, testing::ValuesIn(kHeldRows),
                         [](const testing::TestParamInfo<HeldRow>& info) {
                             return std::string(info.param.name);
                         });

// The peak does not fall while the process lives, unlike the value of WorkingSet. Both give 0 when
// the system call fails.
size_t PeakWorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.PeakWorkingSetSize
               : 0;
}

size_t WorkingSet() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
               ? counters.WorkingSetSize
               : 0;
}

// 16 frames of 8 MiB are held at once: the peak grows by about 128 MiB, and the bytes are given
// back once their decodes are done.
TEST(Standin, FrameBytesAreResidentWhileHeld) {
    const size_t mib = size_t{1} << 20;
    ClipFolder folder;
    Callback callback;
    LibraryRun run(
        folder.Write(Clip("frames 16\nworkers 1\nqueue fifo\nrun-in-wait\nframe-bytes 8388608\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    // Taken after the clip is open, so that the growth measured below comes from the frames and
    // not from loading the library.
    const size_t before = PeakWorkingSet();
    ASSERT_GT(before, 0u) << "the system reports no working set";
    run.StartReads(16);
    ASSERT_EQ(Call(run.codec, 8), S_OK);
    // 16 times 8388608 bytes are 128 MiB. The bound of 120 leaves room for memory that was already
    // free below the earlier peak, and the next one lets up to 28 MiB stay in use after the
    // decodes.
    EXPECT_GE(PeakWorkingSet() - before, 120 * mib);
    EXPECT_LT(WorkingSet(), PeakWorkingSet() - 100 * mib);
}

// The read is still the first notification; the second read, started after it, overtakes the
// first read's decode job, which sleeps long beyond any scheduling delay.
TEST(Standin, DecodeMsDelaysTheImageBehindALaterRead) {
    ClipFolder folder;
    Callback callback;
    // Keeps the second read from starting a decode job, so exactly three events are expected.
    callback.lastDecoded = 1;
    // Two workers are needed: one sleeps in the first decode while the other takes the second
    // read.
    LibraryRun run(folder.Write(Clip("frames 2\nworkers 2\nqueue fifo\ndecode-ms 3000\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    run.StartReads(1);
    // framesRead rises after the decode job has been started, so the second read is queued behind
    // that job for certain. The 20 seconds pass only when the test fails.
    ASSERT_TRUE(WaitUntil([&] { return callback.framesRead.load() == 1; }, 20000));
    void* job = nullptr;
    ASSERT_EQ(Call(run.clip, 18, uint64_t(1), &job), S_OK);
    Call(job, 5, reinterpret_cast<void*>(uintptr_t{2}));
    ASSERT_EQ(Call(job, 3), S_OK);
    ASSERT_EQ(Call(run.codec, 8), S_OK);
    const std::vector<std::string> expected = {"r1", "r2", "d1"};
    EXPECT_EQ(callback.events, expected);
}

// Started jobs wait for WaitForJobs: nothing arrives before it, everything inside it, and jobs
// started after it returned wait for the next one.
TEST(Standin, RunInWaitJobsProgressOnlyInsideWaitForJobs) {
    ClipFolder folder;
    Callback callback;
    LibraryRun run(folder.Write(Clip("frames 12\nworkers 4\nrun-in-wait\n")));
    ASSERT_EQ(run.opened, S_OK);
    ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
    run.StartReads(8);
    // A check that nothing happens: in the good case it takes the full 300 ms, and a single
    // notification ends it early as a failure.
    EXPECT_FALSE(WaitUntil([&] { return callback.framesRead.load() > 0; }, 300));
    ASSERT_EQ(Call(run.codec, 8), S_OK);
    EXPECT_EQ(callback.framesRead.load(), 8);
    EXPECT_EQ(callback.imagesDone.load(), 8);
    run.StartReads(4);
    EXPECT_FALSE(WaitUntil([&] { return callback.framesRead.load() > 8; }, 300));
    // Any thread's WaitForJobs lets them run, also while another thread waits for them.
    std::thread waiter([&] { Call(run.codec, 8); });
    // This thread only watches and does not call WaitForJobs, so the progress must come from the
    // other thread's call.
    EXPECT_TRUE(WaitUntil([&] { return callback.imagesDone.load() == 12; }, 20000));
    // The thread uses the run's codec, so it must end before the run is destroyed.
    waiter.join();
    EXPECT_EQ(callback.framesRead.load(), 12);
}

// The ledger names a clip released while a job made from it still lives; a job's Release takes
// release-ms, and the job lives until it returns.
TEST(Standin, LedgerNamesAClipReleasedBeforeItsJobs) {
    ClipFolder folder;
    {
        LibraryRun run(folder.Write(Clip("frames 3\nrelease-ms 200\n")));
        ASSERT_EQ(run.opened, S_OK);
        void* job = nullptr;
        ASSERT_EQ(Call(run.clip, 18, uint64_t(1), &job), S_OK);
        const auto before = std::chrono::steady_clock::now();
        std::thread releasing([job] { Release(job); });
        // Gives the other thread time to enter the job's Release, which takes 200 ms. The clip is
        // then released after about 50 ms, while the job still lives.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Release(run.clip);
        // Keeps the run's destructor from releasing the clip a second time.
        run.clip = nullptr;
        releasing.join();
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    }
    std::string ledger = folder.Ledger();
    // The numbers follow the order of creation: factory 1, codec 2, clip 3, read job 4.
    EXPECT_NE(ledger.find("\nclip-released-before-jobs 1 clip#3:read-job#4\n"), std::string::npos)
        << ledger;
    EXPECT_NE(ledger.find("\nleaks 0\n"), std::string::npos) << ledger;
}

// notify-twice: a decode job's notification comes twice, each with a reference of its own.
TEST(Standin, NotifyTwiceNotifiesTheDecodeJobTwice) {
    ClipFolder folder;
    Callback callback;
    {
        // The fault names frame 2, which StartReads gives the user value 3. Four frames therefore
        // make five image notifications, with 3 twice.
        LibraryRun run(folder.Write(Clip("frames 4\nfault notify-twice 2\n")));
        ASSERT_EQ(run.opened, S_OK);
        ASSERT_EQ(Call(run.codec, 5, &callback), S_OK);
        run.StartReads(4);
        ASSERT_EQ(Call(run.codec, 8), S_OK);
        EXPECT_EQ(callback.framesRead.load(), 4);
        EXPECT_EQ(callback.imagesDone.load(), 5);
        std::vector<uint64_t> images = callback.imageOrder;
        // Sorted because this clip does not ask for the fifo queue, so the images may come in any
        // order.
        std::sort(images.begin(), images.end());
        EXPECT_EQ(images, (std::vector<uint64_t>{1, 2, 3, 3, 4}));
    }
    std::string ledger = folder.Ledger();
    // The callback releases the job after both notifications. Had the second come without its own
    // reference, the ledger would show a double release here.
    EXPECT_NE(ledger.find("\nleaks 0\ndouble-releases 0\ncalls-after-release 0\n"),
              std::string::npos)
        << ledger;
    EXPECT_NE(ledger.find("\nclip-released-before-jobs 0\n"), std::string::npos) << ledger;
}

} // namespace
