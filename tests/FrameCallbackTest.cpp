// The callback on its own (failures reach the sink with their reasons) and chained into the
// file output, as a run has it.
#include "run/FrameCallback.h"

#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run/FileOutput.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "tests/FakeLibrary.h"
#include "tests/TestSupport.h"

// Lets a test make large allocations on its thread fail, as if memory had run out.
namespace {
// Thread-local, so a test that sets the threshold starves only its own thread and leaves the
// others their memory. It is a size in bytes: a request of that size or more throws, a smaller one
// still succeeds. The test that sets it puts it back to 0 before its checks, which may allocate as
// well.
thread_local size_t failAllocationsFrom = 0; // 0: allocations succeed
// Lets a test prove that the failure it arranged was really met. Nothing here resets it but the
// test that reads it.
thread_local int failedAllocations = 0;
} // namespace

// Replaces the global operator for the whole test program, so strings and vectors inside the code
// under test come through here as well, not just allocations made in the tests.
void* operator new(size_t size) {
    // The test for 0 has to be there: with the threshold at 0, any size would satisfy the
    // comparison and no allocation would succeed.
    if (failAllocationsFrom != 0 && size >= failAllocationsFrom) {
        ++failedAllocations;
        throw std::bad_alloc();
    }
    // A request for zero bytes becomes one byte, since operator new must return a non-null pointer
    // even then.
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size ? size : 1))
        return block;
    throw std::bad_alloc();
}
// Has to be replaced together with operator new: the blocks come from the process heap, so they
// must go back through HeapFree and not through the runtime's own delete.
void operator delete(void* block) noexcept {
    // Deleting a null pointer is legal and must do nothing.
    if (block)
        HeapFree(GetProcessHeap(), 0, block);
}
// The compiler may call this sized form instead of the plain one. It forwards, so both free in the
// same way; the heap knows the size of its own blocks.
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

using testsupport::FileExists;
using testsupport::PatternCells;
using testsupport::PpmBytes;
using testsupport::ReadFile;
using testsupport::ScratchDir;

// These texts must equal, character for character, what the fakes record, argument included. A
// different constant passed by the callback therefore fails the tests that compare events.
const std::string kScale = "frame.ChooseScale(0x65697468)";
const std::string kFormat = "frame.ChoosePixelFormat(0x72676261)";
const std::string kCreate = "frame.CreateDecodeProcessJob";

// Clip mode writing into a scratch directory; every fake checked for reference faults at the end.
// The numbers the tests use are on their way, as the submission would have left them.
class FrameCallbackTest : public testing::Test {
protected:
    FrameCallbackTest() {
        // Announces 1 to 99 to the fixture's output. A test that needs another number, or makes an
        // output of its own, has to call Starting itself, as the single-frame test does for 0.
        for (uint64_t n = 1; n < 100; ++n)
            output.Starting(n);
    }
    // Comparing with an empty list, not just asking whether it is empty, makes a failure print the
    // faults. Tests that build a ledger for each case are outside this check and repeat it
    // themselves.
    void TearDown() override { EXPECT_EQ(ledger.Problems(), std::vector<std::string>{}); }

    // The numbered file for output number n in the scratch directory.
    std::string FrameFile(int n) const {
        // For 5 this gives f_00005.ppm. An int prints as at most 11 characters, so the name needs
        // no more than 18 bytes with its terminator and is never cut.
        char name[32];
        std::snprintf(name, sizeof name, "f_%05d.ppm", n);
        return dir.File(name);
    }
    bool DirectoryEmpty() const { return std::filesystem::is_empty(dir.Path()); }
    // Cast to a signed type so that tests can compare it with plain int values without mixing
    // signed and unsigned.
    int32_t Written() const { return int32_t(output.Written()); }

    // The output decides where its files go when it is made, as the run makes it once the
    // settings are complete: a test that changes them makes an output of its own.
    static FileNaming ClipInto(const std::string& dir) {
        // The name pattern stays at its default, and that is the form FrameFile spells out. The
        // two must change together.
        FileNaming settings;
        settings.clipMode = true;
        settings.framesDir = dir;
        return settings;
    }

    // Members are constructed in this order and each may use only those above it: the settings
    // need the directory's path, the output needs settings, window and report, and the callback
    // needs the output and the notifications. Destruction runs the other way, so the callback goes
    // first and the directory last.
    ScratchDir dir;
    fake::Ledger ledger;
    FileNaming settings = ClipInto(dir.Path());
    FrameWindow window{1000};
    Report report{false, false};
    FileOutput output{settings, window, report};
    Notifications notifications;
    FrameCallback callback{output, notifications};
};

// Notes where each chain ended, in the ledger's order of events.
class RecordingSink final : public FrameSink {
public:
    explicit RecordingSink(fake::Ledger& ledger) : ledger_(ledger) {}
    // Records number and size only, such as "sink.Image(7, 2x3)"; the pixels are left to the tests
    // that read files back. Sharing the fakes' ledger is what lets a test ask whether the sink was
    // called before a job was released.
    void Image(uint64_t n, uint32_t w, uint32_t h, const uint8_t*) noexcept override {
        ledger_.Record("sink.Image(" + std::to_string(n) + ", " + std::to_string(w) + "x" +
                       std::to_string(h) + ")");
    }
    // Describe turns the failure into its text, so the tests see the wording as well as the step,
    // for example "read failed (0x80004005)".
    void Failed(uint64_t n, const ChainFailure& why) noexcept override {
        ledger_.Record("sink.Failed(" + std::to_string(n) + ", " + Describe(why) + ")");
    }

private:
    // Borrowed, not owned: the ledger must outlive the sink, which the tests ensure by declaring
    // it first.
    fake::Ledger& ledger_;
};

// --- OnFrameRead ---

TEST_F(FrameCallbackTest, ReadStartsDecodeJobAndReleasesReadJobLast) {
    // The name becomes the prefix of the job's events and 3 is the user value it carries, which
    // here is the output number.
    fake::Job* read = ledger.DeliveredJob("read", 3);
    fake::Frame* frame = ledger.NewFrame();
    callback.OnFrameRead(read, S_OK, frame);

    ASSERT_NE(frame->decodeJob, nullptr);
    EXPECT_TRUE(frame->decodeJob->started);
    EXPECT_EQ(frame->decodeJob->value, 3u);
    // Comparing the whole list also fails on an extra call. The number is attached before
    // StartJob, so it is already on the job when the image comes back, and the read job is let go
    // only after the decode job has started.
    EXPECT_EQ(ledger.Events(), (std::vector<std::string>{"read.FetchUserValue", kScale, kFormat,
                                                         kCreate, "decode.AttachUserValue(3)",
                                                         "decode.StartJob", "read.Release"}));
}

TEST_F(FrameCallbackTest, FailedOrEmptyReadTouchesNoFrame) {
    // S_FALSE, 1 and 0x7fffffff are not negative, so a SUCCEEDED test would accept them. The
    // callback is held to exactly S_OK.
    const HRESULT results[] = {E_FAIL, S_FALSE, 1, 0x7fffffff, E_OUTOFMEMORY};
    for (HRESULT result : results) {
        SCOPED_TRACE(result);
        fake::Job* read = ledger.DeliveredJob("read", 1);
        fake::Frame* frame = ledger.NewFrame();
        callback.OnFrameRead(read, result, frame);
        // A frame was handed over along with the bad result, yet no decode job may be made from
        // it.
        EXPECT_EQ(frame->decodeJob, nullptr);
    }
    fake::Job* read = ledger.DeliveredJob("read", 1);
    callback.OnFrameRead(read, S_OK, nullptr);
    std::vector<std::string> perRead = {"read.FetchUserValue", "read.Release"};
    std::vector<std::string> expected;
    // Six reads were notified, five with a bad result and one without a frame, and each may leave
    // just its fetch and its release: twelve events in all.
    for (int i = 0; i < 6; ++i)
        expected.insert(expected.end(), perRead.begin(), perRead.end());
    EXPECT_EQ(ledger.Events(), expected);
}

TEST_F(FrameCallbackTest, FailedScaleChoiceIsIgnored) {
    fake::Job* read = ledger.DeliveredJob("read", 2);
    fake::Frame* frame = ledger.NewFrame();
    // The refused scale must not end the chain, unlike a refused pixel format, which does.
    frame->scaleResult = E_FAIL;
    callback.OnFrameRead(read, S_OK, frame);
    ASSERT_NE(frame->decodeJob, nullptr);
    EXPECT_TRUE(frame->decodeJob->started);
    EXPECT_TRUE(ledger.Before(kScale, kFormat));
}

// Each way the decode-and-process job cannot come to be started; the read job goes last.
TEST_F(FrameCallbackTest, DecodeJobThatCannotStartIsGivenUp) {
    // The format, create, givesJob and start fields set what the fakes answer; jobMade says
    // whether the fake frame ends up having handed out a job, which then must be released although
    // it never started.
    struct Case {
        const char* what;
        HRESULT format, create;
        bool givesJob;
        HRESULT start;
        bool jobMade;
    };
    // The codes and the job pointer are varied separately. A failed create may still hand out a
    // job, which would leak if only the code were looked at, and a successful one may hand out
    // none, which would be a null call if only the code were trusted.
    const Case cases[] = {
        {"pixel format refused", E_FAIL, S_OK, true, S_OK, false},
        {"pixel format positive result", S_FALSE, S_OK, true, S_OK, false},
        {"create fails without job", S_OK, E_FAIL, false, S_OK, false},
        {"create fails with job", S_OK, E_FAIL, true, S_OK, true},
        {"create positive result with job", S_OK, S_FALSE, true, S_OK, true},
        {"create succeeds without job", S_OK, S_OK, false, S_OK, false},
        {"start fails", S_OK, S_OK, true, E_FAIL, true},
        {"start positive result", S_OK, S_OK, true, S_FALSE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A ledger for each case keeps the events and faults of one case out of the next. The
        // fixture's own ledger stays empty here.
        fake::Ledger local;
        fake::Job* read = local.DeliveredJob("read", 9);
        fake::Frame* frame = local.NewFrame();
        frame->formatResult = c.format;
        frame->createResult = c.create;
        frame->createGivesJob = c.givesJob;
        frame->decodeStartResult = c.start;
        callback.OnFrameRead(read, S_OK, frame);

        std::vector<std::string> events = local.Events();
        ASSERT_FALSE(events.empty());
        // Whatever step failed, the read job's release must be the last thing that happens.
        EXPECT_EQ(events.back(), "read.Release");
        EXPECT_EQ(frame->decodeJob != nullptr, c.jobMade);
        if (frame->decodeJob) {
            EXPECT_FALSE(frame->decodeJob->started);
            // The unstarted decode job gets no notification that could release it later, so
            // OnFrameRead has to do so itself, ahead of the read job.
            EXPECT_TRUE(local.Before("decode.Release", "read.Release"));
        }
        if (c.format != S_OK) {
            // Once the format is refused, with S_FALSE as much as with E_FAIL, the callback must
            // not even ask for a job.
            EXPECT_EQ(local.IndexOf(kCreate), -1);
        }
        EXPECT_EQ(local.Problems(), std::vector<std::string>{});
    }
    EXPECT_EQ(Written(), 0);
}

// Every chain ends in exactly one call of the sink, with the step that ended it, before the job
// that carried it is released: that call gives the frame's slot back.
TEST(FrameCallbackChain, EachChainEndsOnceWithItsReason) {
    struct Case {
        const char* what;
        // Adjusts the fakes before the read is notified; the fields below are handed to the two
        // notifications themselves.
        std::function<void(fake::Frame&, fake::Image&)> arrange;
        HRESULT readResult, imageResult;
        bool noFrame, noImage;
        const char* end; // the sink's one event
    };
    const auto none = [](fake::Frame&, fake::Image&) {};
    // Reasons that come from a call carry its result as eight hex digits, so a positive 1 shows as
    // 0x00000001. A create that succeeds without a job therefore shows 0x00000000. Reasons about
    // something absent or empty carry no code.
    const Case cases[] = {
        {"image", none, S_OK, S_OK, false, false, "sink.Image(7, 2x3)"},
        {"read fails", none, E_FAIL, S_OK, false, false,
         "sink.Failed(7, read failed (0x80004005))"},
        {"read positive", none, 1, S_OK, false, false, "sink.Failed(7, read failed (0x00000001))"},
        {"no frame", none, S_OK, S_OK, true, false, "sink.Failed(7, read gave no frame)"},
        {"format refused", [](fake::Frame& f, fake::Image&) { f.formatResult = E_FAIL; }, S_OK,
         S_OK, false, false, "sink.Failed(7, pixel format refused (0x80004005))"},
        {"create fails", [](fake::Frame& f, fake::Image&) { f.createResult = E_FAIL; }, S_OK, S_OK,
         false, false, "sink.Failed(7, decode job not created (0x80004005))"},
        {"create gives no job", [](fake::Frame& f, fake::Image&) { f.createGivesJob = false; },
         S_OK, S_OK, false, false, "sink.Failed(7, decode job not created (0x00000000))"},
        {"start fails", [](fake::Frame& f, fake::Image&) { f.decodeStartResult = E_FAIL; }, S_OK,
         S_OK, false, false, "sink.Failed(7, decode job not started (0x80004005))"},
        {"decode fails", none, S_OK, E_FAIL, false, false,
         "sink.Failed(7, decode failed (0x80004005))"},
        {"no image", none, S_OK, S_OK, false, true, "sink.Failed(7, decode gave no image)"},
        {"width query fails", [](fake::Frame&, fake::Image& i) { i.widthResult = E_FAIL; }, S_OK,
         S_OK, false, false, "sink.Failed(7, image query failed (0x80004005))"},
        {"pixels query fails", [](fake::Frame&, fake::Image& i) { i.pixelsResult = E_FAIL; }, S_OK,
         S_OK, false, false, "sink.Failed(7, image query failed (0x80004005))"},
        {"null pixels", [](fake::Frame&, fake::Image& i) { i.nullPixels = true; }, S_OK, S_OK,
         false, false, "sink.Failed(7, image is empty)"},
        {"zero height", [](fake::Frame&, fake::Image& i) { i.height = 0; }, S_OK, S_OK, false,
         false, "sink.Failed(7, image is empty)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Ledger ledger;
        RecordingSink sink(ledger);
        Notifications notifications;
        // No job table is passed here, so the callback has to get each chain to its one end
        // without it.
        FrameCallback callback(sink, notifications);
        fake::Job* read = ledger.DeliveredJob("read", 7);
        fake::Frame* frame = ledger.NewFrame();
        fake::Image* image = ledger.NewImage(2, 3, PatternCells(2, 3));
        c.arrange(*frame, *image);
        callback.OnFrameRead(read, c.readResult, c.noFrame ? nullptr : frame);
        // The image notification is played only if the decode job was started. In the other cases
        // the chain must already have ended inside OnFrameRead.
        if (frame->decodeJob && frame->decodeJob->started) {
            frame->decodeJob->Deliver();
            callback.OnImageProcessed(frame->decodeJob, c.imageResult, c.noImage ? nullptr : image);
        }
        // rfind with position 0 can match only at the start of the text, so this counts the events
        // that begin with "sink.". Image and Failed both count, which catches a chain that reports
        // twice in different ways.
        int ends = 0;
        for (const std::string& event : ledger.Events())
            ends += event.rfind("sink.", 0) == 0;
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(ledger.Count(c.end), 1);
        // The chain is carried by the read job until a decode job has started, and by the decode
        // job from then on. So "create fails" must report before read.Release, and "no image"
        // before decode.Release.
        const char* carrier =
            frame->decodeJob && frame->decodeJob->started ? "decode.Release" : "read.Release";
        EXPECT_TRUE(ledger.Before(c.end, carrier));
        EXPECT_EQ(ledger.Problems(), std::vector<std::string>{});
    }
}

TEST_F(FrameCallbackTest, UserValueIsCopiedWhole) {
    // The long value shows a cut to 32 bits: on a 64-bit build it would come back as 0x9abcdef0.
    // Zero and the largest value must pass like the rest and not be taken for "no number".
    const uintptr_t values[] = {0, 1, 123456, uintptr_t(0x123456789abcdef0ull), UINTPTR_MAX};
    for (uintptr_t value : values) {
        fake::Job* read = ledger.DeliveredJob("read", value);
        fake::Frame* frame = ledger.NewFrame();
        callback.OnFrameRead(read, S_OK, frame);
        ASSERT_NE(frame->decodeJob, nullptr);
        // Checked apart from the value because 0 is one of the values: the number alone would not
        // show that it had been attached.
        EXPECT_TRUE(frame->decodeJob->attached);
        EXPECT_EQ(frame->decodeJob->value, value);
    }
}

TEST_F(FrameCallbackTest, FailedFetchOfReadValuePassesZeroOn) {
    fake::Job* read = ledger.DeliveredJob("read", 77);
    read->fetchResult = E_FAIL;
    fake::Frame* frame = ledger.NewFrame();
    callback.OnFrameRead(read, S_OK, frame);
    ASSERT_NE(frame->decodeJob, nullptr);
    // A failed fetch must hand on a definite 0, neither the job's 77 nor whatever an unset
    // variable held, and the chain goes on.
    EXPECT_EQ(ledger.Count("decode.AttachUserValue(0)"), 1);
    EXPECT_TRUE(frame->decodeJob->started);
}

TEST_F(FrameCallbackTest, FailedAttachStillStartsJob) {
    fake::Job* read = ledger.DeliveredJob("read", 4);
    fake::Frame* frame = ledger.NewFrame();
    frame->decodeAttachResult = E_FAIL;
    callback.OnFrameRead(read, S_OK, frame);
    ASSERT_NE(frame->decodeJob, nullptr);
    // The attach is tried once and its failure is ignored, so the frame is still decoded.
    EXPECT_EQ(ledger.Count("decode.AttachUserValue(4)"), 1);
    EXPECT_TRUE(frame->decodeJob->started);
}

// --- jobs notified again ---

// With the run's started jobs known by identity, a job notified again is told from its first
// notification even when its number is lost: the chain of a lost number ends once, and a number
// still on its way is never taken for it. A duplicate whose number came back goes on to the
// output, which names it; a read notified again starts no second decode job.
TEST(FrameCallbackJobs, AJobNotifiedAgainEndsItsChainOnce) {
    // The imageFetch field is the result the decode job gives when its number is fetched. E_FAIL
    // there makes the number lost, and only the job's identity can then tell a second notification
    // from the first.
    struct Case {
        const char* what;
        bool readTwice;
        bool imageTwice;
        HRESULT imageFetch;
        size_t sinkEnds; // calls the sink gets
        int decodeJobs;
    };
    // With the number lost, the second image notification must not reach the sink, so it gets one
    // call. With the number kept, both go through and it gets two.
    const Case cases[] = {
        {"once", false, false, S_OK, 1, 1},
        {"lost number, image notified twice", false, true, E_FAIL, 1, 1},
        {"number kept, image notified twice", false, true, S_OK, 2, 1},
        {"read notified twice", true, false, S_OK, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Ledger ledger;
        RecordingSink sink(ledger);
        Notifications notifications;
        // Two places are enough for this chain, which has one read job and one decode job.
        ChainJobs jobs(2);
        // Passing the table is what makes the callback check whether a job is being notified for
        // the first time.
        FrameCallback callback(sink, notifications, &jobs);
        fake::Job* read = ledger.DeliveredJob("read", 7);
        // Without this the callback would take even the first notification of the read for one
        // about an unknown job.
        ASSERT_TRUE(jobs.Add(read)); // as the submission adds it before StartJob
        fake::Frame* frame = ledger.NewFrame();
        callback.OnFrameRead(read, S_OK, frame);
        // The repeat comes after the decode job exists, so a callback that did not recognise it
        // would create a second one, which the count further down would show.
        if (c.readTwice)
            callback.OnFrameRead(read, S_OK, frame);
        fake::Job* decode = frame->decodeJob;
        ASSERT_NE(decode, nullptr);
        decode->Deliver();
        // Set on the decode job only, after the read has passed its number on, so the number is
        // lost at the second step and not at the first.
        decode->fetchResult = c.imageFetch;
        fake::Image* image = ledger.NewImage(2, 3, PatternCells(2, 3));
        callback.OnImageProcessed(decode, S_OK, image);
        if (c.imageTwice)
            callback.OnImageProcessed(decode, S_OK, image);
        size_t ends = 0;
        for (const std::string& event : ledger.Events())
            ends += event.rfind("sink.", 0) == 0;
        EXPECT_EQ(ends, c.sinkEnds);
        EXPECT_EQ(ledger.Count("frame.CreateDecodeProcessJob"), c.decodeJobs);
        // Both jobs must already be out of the table, or their places would stay taken for the
        // rest of a run.
        EXPECT_FALSE(jobs.Take(read));
        EXPECT_FALSE(jobs.Take(decode));
        // Each notification releases the reference it was handed: the fake, which knows one,
        // counts the second.
        std::vector<std::string> twice;
        if (c.readTwice)
            twice.push_back("read released 2 times, expected 1");
        if (c.imageTwice)
            twice.push_back("decode released 2 times, expected 1");
        // No case repeats both notifications, so the list holds at most one entry and the order of
        // the two checks above does not matter.
        EXPECT_EQ(ledger.Problems(), twice);
    }
}

// One room a slot: a job past them is refused, so it is never started; a job taken frees its
// room; a job never added, or null, is no first notification.
TEST(ChainJobs, HoldsOneJobASlotAndKnowsEachOnce) {
    // The table knows jobs by address alone, so the addresses of plain ints will do as jobs.
    int a = 0, b = 0, c = 0;
    ChainJobs jobs(2);
    EXPECT_FALSE(jobs.Take(&a));
    EXPECT_FALSE(jobs.Take(nullptr));
    EXPECT_TRUE(jobs.Add(&a));
    EXPECT_TRUE(jobs.Add(&b));
    // The first two jobs fill both places, so the third is refused; it fits further down, once the
    // first has been taken out.
    EXPECT_FALSE(jobs.Add(&c));
    EXPECT_TRUE(jobs.Take(&a));
    // The second Take of the same job answers false, and that is how a repeated notification is
    // recognised.
    EXPECT_FALSE(jobs.Take(&a));
    EXPECT_TRUE(jobs.Add(&c));
    EXPECT_TRUE(jobs.Take(&c));
    EXPECT_TRUE(jobs.Take(&b));
}

// --- OnImageProcessed ---

TEST_F(FrameCallbackTest, ImageIsWrittenAtItsNumberedPathThenJobReleased) {
    std::vector<uint8_t> cells = PatternCells(5, 3);
    const std::string expected = PpmBytes(5, 3, cells);
    fake::Job* job = ledger.DeliveredJob("decode", 5);
    fake::Image* image = ledger.NewImage(5, 3, cells);
    std::string atRelease;
    // Reads the file at the moment of release. Checking only after the call could not tell a file
    // finished before the release from one finished after it.
    job->onRelease = [&] { atRelease = ReadFile(FrameFile(5)); };

    callback.OnImageProcessed(job, S_OK, image);

    EXPECT_TRUE(ReadFile(FrameFile(5)) == expected);
    EXPECT_TRUE(atRelease == expected) << "job released before the file was complete";
    EXPECT_EQ(Written(), 1);
    // The number is fetched before the image is queried, and nothing may happen between the last
    // query and the release but the writing, which leaves no event.
    EXPECT_EQ(ledger.Events(), (std::vector<std::string>{"decode.FetchUserValue",
                                                         "image.QueryWidth", "image.QueryHeight",
                                                         "image.QueryPixels", "decode.Release"}));
}

TEST_F(FrameCallbackTest, FullChainFromReadToFile) {
    std::vector<uint8_t> cells = PatternCells(4, 4);
    fake::Job* read = ledger.DeliveredJob("read", 12);
    fake::Frame* frame = ledger.NewFrame();
    callback.OnFrameRead(read, S_OK, frame);
    ASSERT_NE(frame->decodeJob, nullptr);
    frame->decodeJob->Deliver();
    // Nothing here tells the callback the number again: the 12 reaches f_00012.ppm only as the
    // user value copied from the read job to the decode job.
    callback.OnImageProcessed(frame->decodeJob, S_OK, ledger.NewImage(4, 4, cells));
    EXPECT_TRUE(ReadFile(FrameFile(12)) == PpmBytes(4, 4, cells));
    EXPECT_EQ(Written(), 1);
}

TEST_F(FrameCallbackTest, FailedImageWritesNothing) {
    // The result and noImage fields shape the notification itself; width, height and pixels are
    // the results of the three queries.
    struct Case {
        const char* what;
        HRESULT result;
        bool noImage;
        HRESULT width, height, pixels;
        bool nullPixels;
        uint32_t w, h;
        const char* lastQuery; // the query the sequence stopped after, or null for none
    };
    // S_FALSE from a query counts as a failure, as it does for the notification. A zero size does
    // not stop the queries: all three run, and only then is the image found to be empty.
    const Case cases[] = {
        {"failed result", E_FAIL, false, S_OK, S_OK, S_OK, false, 2, 2, nullptr},
        {"positive result", S_FALSE, false, S_OK, S_OK, S_OK, false, 2, 2, nullptr},
        {"no image", S_OK, true, S_OK, S_OK, S_OK, false, 2, 2, nullptr},
        {"width fails", S_OK, false, E_FAIL, S_OK, S_OK, false, 2, 2, "image.QueryWidth"},
        {"height fails", S_OK, false, S_OK, E_FAIL, S_OK, false, 2, 2, "image.QueryHeight"},
        {"pixels fail", S_OK, false, S_OK, S_OK, E_FAIL, false, 2, 2, "image.QueryPixels"},
        {"width positive", S_OK, false, S_FALSE, S_OK, S_OK, false, 2, 2, "image.QueryWidth"},
        {"null pixels", S_OK, false, S_OK, S_OK, S_OK, true, 2, 2, "image.QueryPixels"},
        {"width 0", S_OK, false, S_OK, S_OK, S_OK, false, 0, 2, "image.QueryPixels"},
        {"height 0", S_OK, false, S_OK, S_OK, S_OK, false, 2, 0, "image.QueryPixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Ledger local;
        fake::Job* job = local.DeliveredJob("decode", 1);
        // The pixels are those of a 2x2 image whatever size is reported, so in the zero cases the
        // size alone is what makes the image empty.
        fake::Image* image = local.NewImage(c.w, c.h, PatternCells(2, 2));
        image->widthResult = c.width;
        image->heightResult = c.height;
        image->pixelsResult = c.pixels;
        image->nullPixels = c.nullPixels;
        callback.OnImageProcessed(job, c.result, c.noImage ? nullptr : image);

        std::vector<std::string> events = local.Events();
        // An assertion and not an expectation, because the last but one event is indexed below and
        // a shorter list would be read out of bounds.
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front(), "decode.FetchUserValue");
        EXPECT_EQ(events.back(), "decode.Release");
        // The queries end at the first failure: nothing between it and the release.
        EXPECT_EQ(events[events.size() - 2], c.lastQuery ? c.lastQuery : "decode.FetchUserValue");
        EXPECT_EQ(local.Problems(), std::vector<std::string>{});
    }
    // The ledgers are local to each case but the output is shared, so checking once after the loop
    // covers all the cases.
    EXPECT_TRUE(DirectoryEmpty());
    EXPECT_EQ(Written(), 0);
}

// A failed fetch loses the number: in clip mode that image has no name and is written nowhere.
TEST_F(FrameCallbackTest, FailedFetchLosesTheNumber) {
    settings.outputPath = dir.File("fallback.ppm");
    std::vector<uint8_t> cells = PatternCells(2, 1);
    fake::Job* job = ledger.DeliveredJob("decode", 8);
    job->fetchResult = E_FAIL;
    callback.OnImageProcessed(job, S_OK, ledger.NewImage(2, 1, cells));
    EXPECT_FALSE(FileExists(settings.outputPath));
    EXPECT_FALSE(FileExists(FrameFile(8)));
    EXPECT_EQ(Written(), 0);
    // The job is released even though its image went nowhere.
    EXPECT_EQ(ledger.Count("decode.Release"), 1);
}

TEST_F(FrameCallbackTest, SingleFrameModeWritesOutputPath) {
    settings.clipMode = false;
    settings.framesDir.clear();
    settings.outputPath = dir.File("single.ppm");
    FileOutput single(settings, window, report);
    // This output is a new one and knows nothing of the numbers the fixture announced, so its
    // single frame has to be announced here.
    single.Starting(0);
    std::vector<uint8_t> cells = PatternCells(3, 3);
    FrameCallback own(single, notifications);
    own.OnImageProcessed(ledger.DeliveredJob("decode", 0), S_OK, ledger.NewImage(3, 3, cells));
    EXPECT_TRUE(ReadFile(settings.outputPath) == PpmBytes(3, 3, cells));
    EXPECT_EQ(single.Written(), 1u);
}

TEST_F(FrameCallbackTest, UnopenablePathCountsNothing) {
    // A directory that is named but never created, so opening the numbered file in it fails.
    settings.framesDir = dir.File("missing");
    FileOutput missing(settings, window, report);
    missing.Starting(1);
    FrameCallback own(missing, notifications);
    own.OnImageProcessed(ledger.DeliveredJob("decode", 1), S_OK,
                         ledger.NewImage(2, 2, PatternCells(2, 2)));
    // Clip mode keeps outputPath empty, so number 0 cannot be opened either.
    own.OnImageProcessed(ledger.DeliveredJob("decode", 0), S_OK,
                         ledger.NewImage(2, 2, PatternCells(2, 2)));
    // Also shows that the output did not create the directory in order to write into it.
    EXPECT_TRUE(DirectoryEmpty());
    EXPECT_EQ(missing.Written(), 0u);
}

// An image whose pixels come back just as memory runs out: the path cannot be built.
TEST_F(FrameCallbackTest, OutOfMemoryForPathSkipsFileAndReleasesJob) {
    settings.framesDir = dir.File("frames");
    std::filesystem::create_directory(settings.framesDir);
    FileOutput frames(settings, window, report);
    frames.Starting(6);
    FrameCallback own(frames, notifications);
    fake::Job* job = ledger.DeliveredJob("decode", 6);
    fake::Image* image = ledger.NewImage(2, 2, PatternCells(2, 2));
    // Any block big enough for the path fails from here on; the fakes' own are smaller.
    image->onQueryPixels = [&] { failAllocationsFrom = settings.framesDir.size() + 1; };
    // Cleared just before the call, so the count checked below belongs to this image alone.
    failedAllocations = 0;

    EXPECT_NO_THROW(own.OnImageProcessed(job, S_OK, image));
    // Allocations must work again before the checks below, which build strings and paths of their
    // own.
    failAllocationsFrom = 0;

    // Without this the test could pass for the wrong reason, with no allocation refused at all.
    EXPECT_GT(failedAllocations, 0) << "the path was never built";
    EXPECT_EQ(ledger.Count("decode.Release"), 1);
    EXPECT_TRUE(std::filesystem::is_empty(settings.framesDir));
    EXPECT_EQ(frames.Written(), 0u);
}

TEST_F(FrameCallbackTest, ImagesOnManyThreadsLandInTheirOwnFiles) {
    // Has to stay below 100, since the fixture announces only the numbers up to 99.
    const int count = 24;
    std::vector<fake::Job*> jobs;
    std::vector<fake::Image*> images;
    for (int n = 1; n <= count; ++n) {
        jobs.push_back(ledger.DeliveredJob("decode" + std::to_string(n), uintptr_t(n)));
        // The number seeds the pattern, so an image written to another image's file would show up
        // as a difference in content.
        images.push_back(ledger.NewImage(7, 5, PatternCells(7, 5, unsigned(n))));
    }
    testsupport::RunOnFreshThread([&] {
        std::vector<std::thread> threads;
        // Started from the highest number down, so starting order is not number order. The index
        // is captured by value because the loop changes it while the threads run; the vectors are
        // captured by reference and only read.
        for (int i = count - 1; i >= 0; --i)
            threads.emplace_back([&, i] { callback.OnImageProcessed(jobs[i], S_OK, images[i]); });
        for (std::thread& t : threads)
            t.join();
    });
    for (int n = 1; n <= count; ++n)
        EXPECT_TRUE(ReadFile(FrameFile(n)) == PpmBytes(7, 5, PatternCells(7, 5, unsigned(n)))) << n;
    EXPECT_EQ(Written(), count);
}

// --- IUnknown and the other notifications ---

// IUnknown's identifier, written out so that no import library is needed.
const IID kIUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// An arbitrary identifier, standing for an interface the callback does not offer.
const IID kOther = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST_F(FrameCallbackTest, QueryInterfaceAnswersOnlyIUnknown) {
    int dummy = 0;
    // Starts out non-null so that the refusal further down can be seen to clear it, as COM
    // requires.
    void* out = &dummy;
    EXPECT_EQ(callback.QueryInterface(kIUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IUnknown*>(&callback));
    out = &dummy;
    EXPECT_EQ(callback.QueryInterface(kOther, &out), HRESULT(0x80004002)); // E_NOINTERFACE
    EXPECT_EQ(out, nullptr);
    // A null result pointer has to be noticed before the identifier is judged: even the unknown
    // interface gets E_POINTER here and not E_NOINTERFACE.
    for (const IID* iid : {&kIUnknown, &kOther})
        EXPECT_EQ(callback.QueryInterface(*iid, nullptr), E_POINTER);
}

TEST_F(FrameCallbackTest, AddRefAndReleaseAlwaysAnswerOne) {
    // Releases outnumber references two to one. A real count would soon reach zero and delete an
    // object that is a member of the fixture and was never allocated on its own.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(callback.AddRef(), 1u);
        EXPECT_EQ(callback.Release(), 1u);
        EXPECT_EQ(callback.Release(), 1u);
    }
    // Still usable afterwards.
    fake::Job* read = ledger.DeliveredJob("read", 1);
    fake::Frame* frame = ledger.NewFrame();
    callback.OnFrameRead(read, S_OK, frame);
    ASSERT_NE(frame->decodeJob, nullptr);
    EXPECT_TRUE(frame->decodeJob->started);
}

// The library calls through the table's positions with arguments of its own.
using Slot = void(STDMETHODCALLTYPE*)(void* self, void* a, HRESULT b, void* c);
// Relies on the COM layout: an object starts with a pointer to its table of functions. Positions
// count from 0 and IUnknown's three methods take 0 to 2, so the interface's own methods begin at
// 3.
Slot SlotOf(IBlackmagicRawCallback* object, int position) {
    void** table = *reinterpret_cast<void***>(object);
    return reinterpret_cast<Slot>(table[position]);
}

TEST_F(FrameCallbackTest, OtherNotificationsDoNothing) {
    IBlackmagicRawCallback* object = &callback;
    fake::Job* job = ledger.DeliveredJob("job", 1);
    fake::Frame* frame = ledger.NewFrame();
    fake::Image* image = ledger.NewImage(2, 2, PatternCells(2, 2));
    // Positions 3 and 5 are left out because they do the real work and have a test of their own
    // below.
    for (int position : {4, 6, 7, 8, 9, 10}) {
        SCOPED_TRACE(position);
        // A frame, an image and null are passed in turn, so a method that touched its arguments
        // would leave an event or crash.
        SlotOf(object, position)(object, job, S_OK, frame);
        SlotOf(object, position)(object, job, S_OK, image);
        SlotOf(object, position)(object, nullptr, E_FAIL, nullptr);
    }
    // Has to be checked before the job is released below, as that release is recorded as an event
    // too.
    EXPECT_EQ(ledger.Events(), std::vector<std::string>{});
    EXPECT_TRUE(DirectoryEmpty());
    EXPECT_EQ(Written(), 0);
    job->Release(); // the test's own reference; the notifications took none
}

TEST_F(FrameCallbackTest, NotificationsSitAtTheirPositions) {
    IBlackmagicRawCallback* object = &callback;
    fake::Job* read = ledger.DeliveredJob("read", 2);
    fake::Frame* frame = ledger.NewFrame();
    // Position 3 must be OnFrameRead and position 5, used below, OnImageProcessed. The library
    // calls by position, so swapping declarations would still compile and yet send it to the wrong
    // method.
    SlotOf(object, 3)(object, read, S_OK, frame);
    ASSERT_NE(frame->decodeJob, nullptr);
    frame->decodeJob->Deliver();
    std::vector<uint8_t> cells = PatternCells(2, 2);
    SlotOf(object, 5)(object, frame->decodeJob, S_OK, ledger.NewImage(2, 2, cells));
    EXPECT_TRUE(ReadFile(FrameFile(2)) == PpmBytes(2, 2, cells));
}

} // namespace
