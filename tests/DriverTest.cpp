// The run: sampling arithmetic, submission through the window, the path as a BSTR, and the
// command line's statuses and messages through RunDriver.
#include "driver/Driver.h"
#include "driver/Library.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/Submission.h"
#include "tests/FakeLibrary.h"
#include "tests/TestSupport.h"

namespace {

using fake::Indices;
using fake::Values;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// --- the test ledger's order helper, which many tests below lean on ---

TEST(FakeLedger, BeforeHoldsOnlyForTwoEventsInThatOrder) {
    fake::Ledger ledger;
    ledger.Record("first");
    ledger.Record("second");
    EXPECT_TRUE(ledger.Before("first", "second"));
    EXPECT_FALSE(ledger.Before("second", "first"));
    EXPECT_FALSE(ledger.Before("first", "never"));
    EXPECT_FALSE(ledger.Before("never", "second"));
}

// --- frame step and pass limit ---

TEST(FrameStep, RoundsRateOverFpsHalvesUpNeverBelowOne) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float rate;
        int32_t fps;
        int32_t step;
    };
    const Case cases[] = {
        {23.976f, 5, 5}, // 4.7952 + 0.5 = 5.2952
        {25.0f, 10, 3},  // 2.5 + 0.5 = 3.0
        {60.0f, 24, 3},  // 2.5 + 0.5 = 3.0
        {24.0f, 100, 1}, // 0.24 + 0.5 = 0.74, below 1
        {2.5f, 1, 3},    // 2.5 + 0.5 = 3.0
        {7.0f, 2, 4},    // 3.5 + 0.5 = 4.0
        {100.0f, 8, 13}, // 12.5 + 0.5 = 13.0
        {29.97f, 1, 30}, // 30.47
        {120.0f, 7, 17}, // 17.14 + 0.5 = 17.64
        {1.0f, 3, 1},    // 0.33 + 0.5 = 0.83
        {0.4f, 1, 1},    // 0.9
        {1.5f, 1, 2},    // 2.0
        {24.0f, 24, 1},  // 1.5
        {24.0f, 0, 1},   // no fps (atoi of text that is no number)
        {24.0f, std::atoi("abc"), 1},
        {24.0f, -5, 1},
        {0.0f, 5, 1}, // failed rate query leaves 0
        {-24.0f, 5, 1},
        {std::nanf(""), 5, 1},
        {-std::nanf(""), 5, 1},
        {inf, 5, 1},
        {-inf, 5, 1},
        {3.0e38f, 1, 1},                // far beyond 2^31
        {2147483648.0f, 1, 1},          // 2^31 + 0.5 rounds to 2^31: too big
        {2147483520.0f, 1, 2147483520}, // the largest float below 2^31; + 0.5 rounds back
        {std::numeric_limits<float>::denorm_min(), 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameStep(c.rate, c.fps), c.step) << "rate " << c.rate << ", fps " << c.fps;
}

TEST(PassLimit, WrapsLikeA32BitProductAndIsAtLeastOne) {
    const int32_t max = INT32_MAX, min = INT32_MIN;
    struct Case {
        int32_t fps, seconds, limit;
    };
    const Case cases[] = {
        {5, 2, 10},
        {100, 2, 200},
        {0, 2, 1},
        {5, 0, 1},
        {5, -1, 1},
        {-5, -2, 10},
        {65536, 65536, 1},      // 2^32 wraps to 0
        {65536, 32768, 1},      // 2^31 wraps to the most negative value
        {46341, 46341, 1},      // 2147488281 wraps to -2147479015
        {65537, 65537, 131073}, // 2^32 + 131073 wraps to 131073
        {-65537, -65537, 131073},
        {-65537, 65537, 1},
        {3, 1431655766, 2}, // 2^32 + 2
        {max, 1, max},
        {max, -1, 1},
        {min, -1, 1}, // 2^31 wraps to the most negative value
        {min, 2, 1},  // -2^32 wraps to 0
        {min, min, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PassLimit(c.fps, c.seconds), c.limit) << c.fps << " x " << c.seconds;
}

// --- submission against a fake clip ---

// Notes what the submission told it; slots are the test's business.
class RecordingListener final : public SubmitListener {
public:
    bool Plan(const PlanFacts& facts) override {
        plan = facts;
        planBeforePlanned = planned == ~0ull;
        return !refuse;
    }
    void Planned(uint64_t readJobs) override { planned = readJobs; }
    bool KeepEarlier(uint64_t n) override {
        asked.push_back(n);
        return keep.count(n) == 1;
    }
    void Starting(uint64_t n) override {
        starting.push_back(n);
        mostInFlight = std::max(mostInFlight, ++inFlight);
    }
    void Withdrawn(uint64_t n) override {
        withdrawn.push_back(n);
        --inFlight;
    }
    void Skipped(uint64_t frameIndex, const ChainFailure& why) override {
        skipped.push_back(std::to_string(frameIndex) + ": " + why.step);
    }

    uint64_t planned = ~0ull;
    PlanFacts plan;
    bool planBeforePlanned = false;
    bool refuse = false; // Plan refuses the clip
    std::set<uint64_t> keep;
    std::vector<uint64_t> asked; // KeepEarlier's numbers, in order
    std::vector<uint64_t> starting, withdrawn;
    std::vector<std::string> skipped;
    std::atomic<int> inFlight{0};
    int mostInFlight = 0;
};

class Submission : public testing::Test {
protected:
    // A window that never frees would wait forever: unless a test expects draining, the first
    // drain fails the test and stops the submission.
    Submission() {
        codec.onWait = [this] {
            ADD_FAILURE() << "the window filled up and was drained";
            window->Stop();
        };
    }
    void TearDown() override { EXPECT_EQ(ledger.Problems(), std::vector<std::string>{}); }

    // Submits against clip with a window so wide that it never fills, unless a test narrows it.
    uint64_t Submit(fake::Clip* clip, int32_t fps, int32_t seconds, uint64_t start = 0) {
        return SubmitClipJobs(Run(clip), {start, fps, seconds});
    }
    ::Submission Run(fake::Clip* clip) {
        return {&codec, clip, window.get(), &listener, std::chrono::milliseconds(20)};
    }

    // first, first + step, ... for count values.
    static std::vector<uint64_t> Series(uint64_t first, uint64_t step, size_t count) {
        std::vector<uint64_t> series;
        for (size_t i = 0; i < count; ++i)
            series.push_back(first + i * step);
        return series;
    }

    fake::Ledger ledger;
    fake::Codec codec{ledger};
    std::unique_ptr<FrameWindow> window = std::make_unique<FrameWindow>(1u << 20);
    RecordingListener listener;
};

TEST_F(Submission, SamplesUntilPassLimit) {
    // Far longer than the limit, so that only the pass limit can end the loop.
    fake::Clip* clip = ledger.NewClip(1000, 23.976f);
    EXPECT_EQ(Submit(clip, 5, 2), 10u);
    EXPECT_EQ(Indices(clip->requests), Series(0, 5, 10));
    EXPECT_EQ(Values(clip->Started()), Series(1, 1, 10));
    EXPECT_EQ(listener.planned, 10u);
    std::vector<std::string> events = ledger.Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "clip.QueryFrameCount");
    EXPECT_EQ(events[1], "clip.QueryFrameRate");
    for (const auto& r : clip->requests) {
        const std::string& name = r.job->Name();
        EXPECT_TRUE(ledger.Before(name + ".AttachUserValue(" + std::to_string(r.job->value) + ")",
                                  name + ".StartJob"));
    }
    EXPECT_EQ(codec.waits, 0) << "the window never filled, so nothing needed draining";
}

TEST_F(Submission, StopsAtEndOfShortClip) {
    fake::Clip* clip = ledger.NewClip(30, 23.976f);
    EXPECT_EQ(Submit(clip, 5, 2), 6u);
    EXPECT_EQ(Indices(clip->requests), Series(0, 5, 6));
    EXPECT_EQ(Values(clip->Started()), Series(1, 1, 6));
    EXPECT_EQ(listener.planned, 6u);
}

TEST_F(Submission, StartFrameShiftsTheSamplesOnly) {
    struct Case {
        uint64_t frames, start;
        std::vector<uint64_t> indices;
    };
    const Case cases[] = {
        {1000, 7, Series(7, 5, 10)},                 // same step and pass limit
        {30, 12, Series(12, 5, 4)},                  // 12, 17, 22, 27: the clip ends first
        {30, 29, {29}},                              // the last frame
        {30, 30, {}},                                // past the end: nothing
        {~0ull, ~0ull - 7, Series(~0ull - 7, 5, 2)}, // the index never wraps past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        fake::Clip* clip = ledger.NewClip(c.frames, 23.976f);
        EXPECT_EQ(Submit(clip, 5, 2, c.start), c.indices.size());
        EXPECT_EQ(Indices(clip->requests), c.indices);
        EXPECT_EQ(Values(clip->Started()), Series(1, 1, c.indices.size()));
        EXPECT_EQ(listener.planned, c.indices.size());
    }
}

TEST_F(Submission, SlowRateReadsEveryFrameUpToLimit) {
    fake::Clip* clip = ledger.NewClip(500, 24.0f);
    Submit(clip, 100, 2);
    EXPECT_EQ(Indices(clip->requests), Series(0, 1, 200));
    EXPECT_EQ(Values(clip->Started()), Series(1, 1, 200));
}

TEST_F(Submission, LimitOfOneGivesFrameZeroOnly) {
    struct Case {
        const char* what;
        int32_t fps, seconds;
    };
    const Case cases[] = {
        {"fps not a number", std::atoi("five"), 2},
        {"seconds 0", 5, 0},
        {"seconds -1", 5, -1},
        {"product wraps to 0", 65536, 65536},
        {"product wraps negative", 46341, 46341},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Clip* clip = ledger.NewClip(1000, 23.976f);
        Submit(clip, c.fps, c.seconds);
        EXPECT_EQ(Indices(clip->requests), std::vector<uint64_t>{0});
        EXPECT_EQ(Values(clip->Started()), std::vector<uint64_t>{1});
    }
}

TEST_F(Submission, NoFramesNoJobs) {
    fake::Clip* empty = ledger.NewClip(0, 24.0f);
    EXPECT_EQ(Submit(empty, 5, 2), 0u);
    EXPECT_TRUE(empty->requests.empty());
    EXPECT_EQ(listener.planned, 0u);

    fake::Clip* unknown = ledger.NewClip(100, 24.0f);
    unknown->countResult = E_FAIL;
    Submit(unknown, 5, 2);
    EXPECT_TRUE(unknown->requests.empty());
}

TEST_F(Submission, FailedRateQueryMeansStepOne) {
    fake::Clip* clip = ledger.NewClip(100, 240.0f);
    clip->rateResult = E_FAIL;
    Submit(clip, 5, 1);
    EXPECT_EQ(Indices(clip->requests), Series(0, 1, 5));
}

// A clip much longer than the limit: a pass that made no job still counts toward it.
TEST_F(Submission, UncreatedJobCountsAsPassWithoutGap) {
    fake::Clip* clip = ledger.NewClip(1000, 23.976f);
    clip->createFailsAt = {10};
    EXPECT_EQ(Submit(clip, 5, 2), 9u);
    EXPECT_EQ(Indices(clip->requests), Series(0, 5, 10));
    std::vector<fake::Clip::Request> started = clip->Started();
    EXPECT_EQ(Indices(started), (std::vector<uint64_t>{0, 5, 15, 20, 25, 30, 35, 40, 45}));
    EXPECT_EQ(Values(started), Series(1, 1, 9));
    EXPECT_EQ(listener.skipped, std::vector<std::string>{"10: read job not created"});
}

TEST_F(Submission, UnstartedJobIsReleasedAndItsNumberReused) {
    fake::Clip* clip = ledger.NewClip(1000, 23.976f);
    clip->startFailsAt = {10, 11};
    Submit(clip, 5, 2);
    EXPECT_EQ(Indices(clip->requests), Series(0, 5, 10));
    std::vector<fake::Clip::Request> started = clip->Started();
    EXPECT_EQ(Indices(started), (std::vector<uint64_t>{0, 5, 15, 20, 25, 30, 35, 40, 45}));
    EXPECT_EQ(Values(started), Series(1, 1, 9));
    EXPECT_EQ(ledger.Count("read10.AttachUserValue(3)"), 1);
    EXPECT_EQ(ledger.Count("read10.Release"), 1);
    EXPECT_TRUE(ledger.Before("read10.StartJob", "read10.Release"));
    EXPECT_EQ(listener.withdrawn, std::vector<uint64_t>{3});
    EXPECT_EQ(listener.skipped, std::vector<std::string>{"10: read job not started"});
}

// --resume: a number per pass, so that a pass without a job leaves its number to a later run,
// and a kept number gets no job.
TEST_F(Submission, NumbersFollowThePassesWithResume) {
    fake::Clip* clip = ledger.NewClip(1000, 23.976f);
    clip->createFailsAt = {10};
    clip->startFailsAt = {20};
    listener.keep = {18}; // pass 7, frame 35
    ::Submission run = Run(clip);
    run.numbersFollowPasses = true;
    run.firstNumber = 11; // where an earlier clip of the run left off
    EXPECT_EQ(SubmitClipJobs(run, {0, 5, 2}), 10u);
    EXPECT_EQ(listener.asked, Series(11, 1, 10));
    std::vector<fake::Clip::Request> started = clip->Started();
    EXPECT_EQ(Indices(started), (std::vector<uint64_t>{0, 5, 15, 25, 30, 40, 45}));
    EXPECT_EQ(Values(started), (std::vector<uint64_t>{11, 12, 14, 16, 17, 19, 20}));
}

TEST_F(Submission, ThePlanIsToldBeforeTheFirstJob) {
    fake::Clip* clip = ledger.NewClip(30, 23.976f);
    Submit(clip, 5, 2, 3);
    EXPECT_TRUE(listener.planBeforePlanned);
    EXPECT_EQ(listener.plan.frameCount, 30u);
    EXPECT_EQ(listener.plan.rate, 23.976f);
    EXPECT_EQ(listener.plan.startFrame, 3u);
    EXPECT_EQ(listener.plan.step, 5);
    EXPECT_EQ(listener.plan.passLimit, 10);
    EXPECT_EQ(listener.plan.count, 0u);
    EXPECT_EQ(listener.plan.passes, 6u);
}

// A plan the output refuses (a record in its way stays) gets no job and no number.
TEST_F(Submission, ARefusedPlanStartsNothing) {
    fake::Clip* clip = ledger.NewClip(30, 23.976f);
    listener.refuse = true;
    clip->onStart = [&](fake::Job&) { ADD_FAILURE() << "a job started"; };
    EXPECT_EQ(Submit(clip, 5, 2, 0), 0u);
    EXPECT_EQ(listener.plan.passes, 6u);
    EXPECT_EQ(listener.planned, ~0ull) << "planned after the refusal";
    EXPECT_TRUE(listener.asked.empty());
    EXPECT_TRUE(clip->Started().empty());
}

// A stop ends the passes, kept numbers too: nothing past it is counted as done.
TEST_F(Submission, AStopEndsTheKeptNumbersToo) {
    fake::Clip* clip = ledger.NewClip(1000, 24.0f);
    listener.keep = {1, 2, 3, 4, 5, 6};
    clip->onStart = [&](fake::Job&) { ADD_FAILURE() << "a job started"; };
    window->Stop();
    EXPECT_EQ(Submit(clip, 6, 1), 0u);
    EXPECT_TRUE(listener.asked.empty());
}

TEST_F(Submission, SingleFrameIsItsStartFrameWithValueZero) {
    for (uint64_t start : {0ull, 41ull}) {
        fake::Ledger local;
        fake::Clip* clip = local.NewClip(100, 24.0f);
        EXPECT_EQ(StartReadJob(Run(clip), start, 0), StartResult::Started);
        ASSERT_EQ(clip->requests.size(), 1u);
        EXPECT_TRUE(clip->requests[0].job->started);
        EXPECT_TRUE(clip->requests[0].job->attached);
        EXPECT_EQ(clip->requests[0].job->value, 0u);
        const std::string job = "read" + std::to_string(start);
        EXPECT_EQ(local.Events(),
                  (std::vector<std::string>{"clip.CreateReadJob(" + std::to_string(start) + ")",
                                            job + ".AttachUserValue(0)", job + ".StartJob"}));
    }
}

TEST_F(Submission, SingleFrameThatCannotStartIsReleased) {
    fake::Clip* uncreated = ledger.NewClip(100, 24.0f);
    uncreated->createFailsAt = {0};
    EXPECT_EQ(StartReadJob(Run(uncreated), 0, 0), StartResult::NotStarted);

    fake::Clip* unstarted = ledger.NewClip(100, 24.0f);
    unstarted->startFailsAt = {0};
    EXPECT_EQ(StartReadJob(Run(unstarted), 0, 0), StartResult::NotStarted);
    EXPECT_EQ(ledger.Count("read0.Release"), 1);
}

// --- the window of frames in flight ---

// The library finishes jobs only inside WaitForJobs: the full window is drained with it, and every
// frame still gets its job, at most three in flight at once.
TEST_F(Submission, FullWindowIsDrainedWithWaitForJobs) {
    window = std::make_unique<FrameWindow>(3);
    codec.onWait = [&] {
        while (listener.inFlight > 0) {
            --listener.inFlight;
            window->Release();
        }
    };
    fake::Clip* clip = ledger.NewClip(1000, 24.0f);
    EXPECT_EQ(Submit(clip, 10, 1), 10u);
    EXPECT_EQ(Values(clip->Started()), Series(1, 1, 10));
    EXPECT_EQ(listener.mostInFlight, 3);
    EXPECT_EQ(codec.waits, 3); // after 3, 6 and 9 jobs
}

// A library whose wait returns while it holds every slot: the window stays full with nothing left
// to notify, so the run ends after the limit with the same line and status as after its last wait,
// instead of waiting for ever.
TEST_F(Submission, FullWindowAfterTheWaitEndsTheRunWithItsLine) {
    window = std::make_unique<FrameWindow>(2);
    codec.onWait = [] {};
    fake::Clip* clip = ledger.NewClip(1000, 24.0f);
    Report report(false, false);
    ::Submission submission = Run(clip);
    submission.holdLimit = std::chrono::milliseconds(200);
    submission.report = &report;
    EXPECT_EXIT((void)SubmitClipJobs(submission, {0, 10, 1}), testing::ExitedWithCode(1),
                "^the decoder library still holds frames 60 s after its wait returned: ending "
                "without clean-up\n$");
}

// Slots freed on the submitting thread itself, inside StartJob, are there for the next job.
TEST_F(Submission, SlotFreedInsideStartJobIsReused) {
    window = std::make_unique<FrameWindow>(1);
    fake::Clip* clip = ledger.NewClip(1000, 24.0f);
    clip->onStart = [&](fake::Job& job) {
        job.Deliver(); // the notification runs now and ends the chain
        job.Release();
        --listener.inFlight;
        window->Release();
    };
    EXPECT_EQ(Submit(clip, 10, 5), 50u);
    EXPECT_EQ(codec.waits, 0);
    EXPECT_EQ(listener.mostInFlight, 1);
}

// A job that was not created or not started gives its slot back at once.
TEST_F(Submission, FailedStartsGiveTheirSlotBack) {
    window = std::make_unique<FrameWindow>(1);
    fake::Clip* clip = ledger.NewClip(1000, 6.0f); // step 1
    clip->createFailsAt = {0, 1, 2};
    clip->startFailsAt = {3, 4};
    EXPECT_EQ(Submit(clip, 6, 1), 1u);
    EXPECT_EQ(Indices(clip->Started()), std::vector<uint64_t>{5});
    EXPECT_EQ(codec.waits, 0);
}

// Once stopped (Ctrl+C, or the stream's reader gone) no further job is created.
TEST_F(Submission, StopEndsSubmission) {
    fake::Clip* clip = ledger.NewClip(1000, 24.0f);
    clip->onStart = [&](fake::Job& job) {
        if (job.value == 4)
            window->Stop();
    };
    EXPECT_EQ(Submit(clip, 100, 1), 4u);
    EXPECT_EQ(Indices(clip->requests), Series(0, 1, 4));
    EXPECT_EQ(codec.waits, 0);
}

TEST(PlannedPasses, CountsTheReadJobsTheLoopWillTry) {
    struct Case {
        uint64_t frames, start;
        int32_t step, limit;
        uint64_t passes;
    };
    const Case cases[] = {
        {46, 0, 5, 10, 10}, {45, 0, 5, 10, 9},       {30, 0, 5, 10, 6},
        {30, 29, 5, 10, 1}, {30, 30, 5, 10, 0},      {0, 0, 1, 1, 0},
        {1, 0, 1, 1, 1},    {1000, 7, 3, 2000, 331}, {~0ull, 0, 1, INT32_MAX, uint64_t(INT32_MAX)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlannedPasses(c.frames, c.start, c.step, c.limit), c.passes)
            << c.frames << " frames from " << c.start << ", step " << c.step;
}

// --- the input path as a BSTR ---

TEST(ToBstr, ConvertsUtf8ToUtf16) {
    struct Case {
        const char* utf8;
        std::vector<wchar_t> utf16;
    };
    const Case cases[] = {
        {"C:\\clips\\a.braw",
         {'C', ':', '\\', 'c', 'l', 'i', 'p', 's', '\\', 'a', '.', 'b', 'r', 'a', 'w'}},
        // "Zürich/日本.braw"
        {"Z\xC3\xBCrich/\xE6\x97\xA5\xE6\x9C\xAC.braw",
         {'Z', 0x00FC, 'r', 'i', 'c', 'h', '/', 0x65E5, 0x672C, '.', 'b', 'r', 'a', 'w'}},
        // U+1F600 needs a surrogate pair
        {"\xF0\x9F\x98\x80.braw", {0xD83D, 0xDE00, '.', 'b', 'r', 'a', 'w'}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const Bstr owned = ToBstr(c.utf8);
        const BSTR text = owned.Get();
        ASSERT_EQ(SysStringLen(text), c.utf16.size());
        if (!c.utf16.empty()) {
            EXPECT_EQ(std::vector<wchar_t>(text, text + c.utf16.size()), c.utf16);
            EXPECT_EQ(text[c.utf16.size()], L'\0');
        }
    }
}

// --- the command line through RunDriver ---

struct RunResult {
    int status = -1;
    std::string errors;
    HRESULT comAfterwards = E_UNEXPECTED; // CoInitializeEx(apartment) on the run's thread after it
};

// Runs the driver on a thread of its own, as a fresh process's main thread would be, with
// standard error captured. before runs first on that thread.
RunResult RunTool(std::vector<std::string> args, HRESULT (*before)() = nullptr) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    RunResult result;
    CaptureStderr();
    testsupport::RunOnFreshThread([&] {
        bool entered = before && SUCCEEDED(before());
        result.status = ExitCode(RunDriver(int(args.size()), argv.data()));
        std::fflush(stderr);
        result.comAfterwards = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(result.comAfterwards))
            CoUninitialize();
        if (entered)
            CoUninitialize();
    });
    result.errors = GetCapturedStderr();
    return result;
}

std::string Usage(const std::string& program) {
    return "usage: " + program + " <input.braw> <output.ppm>\n       " + program +
           " --clip <input.braw> <framesDir> <fps> <seconds>\n"
           "raw2ppm --help lists every form and option\n";
}

// What the next step sees when no library lies beside this program.
void AssertNoLibraryBesideExe() {
    wchar_t exe[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::filesystem::path library =
        std::filesystem::path(exe).parent_path() / L"BlackmagicRawAPI.dll";
    ASSERT_FALSE(std::filesystem::exists(library))
        << "these tests need a build folder without the decoder library";
}

TEST(CommandLineStatus, WrongShapeGivesUsageAndStatus2WithoutCom) {
    const std::string program = "C:\\tools\\raw 2 ppm.exe";
    const std::vector<std::vector<std::string>> tails = {
        {},
        {"in.braw"},
        {"in.braw", "out.ppm", "extra"},
        {"--clip", "in.braw", "frames", "5"},
        {"--clip", "in.braw", "frames", "5", "2", "extra"},
        {"--CLIP", "in.braw", "frames", "5", "2"},
        {"-clip", "in.braw", "frames", "5", "2"},
        {"in.braw", "--clip", "frames", "5", "2"},
        {"--verbos", "in.braw", "out.ppm"},
    };
    for (const auto& tail : tails) {
        std::vector<std::string> args = {program};
        args.insert(args.end(), tail.begin(), tail.end());
        SCOPED_TRACE(std::to_string(tail.size()) + " arguments" +
                     (tail.empty() ? "" : ", first \"" + tail[0] + "\""));
        RunResult run = RunTool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, Usage(program));
        EXPECT_EQ(run.comAfterwards, S_OK);
    }
}

TEST(CommandLineStatus, BadOptionValueNamesTheOptionThenUsage) {
    RunResult run = RunTool({"raw2ppm", "--start", "x", "in.braw", "out.ppm"});
    EXPECT_EQ(run.status, 2);
    ASSERT_GT(run.errors.size(), Usage("raw2ppm").size());
    EXPECT_EQ(run.errors.rfind("--start", 0), 0u) << run.errors;
    EXPECT_EQ(run.errors.substr(run.errors.size() - Usage("raw2ppm").size()), Usage("raw2ppm"));
}

TEST(CommandLineStatus, NoLibraryBesideExeGivesStatus1AfterEndingCom) {
    AssertNoLibraryBesideExe();
    testsupport::ScratchDir frames; // a frames folder that exists: it is checked first
    const std::vector<std::vector<std::string>> commands = {
        {"raw2ppm", "in.braw", "D:\\out\\x.ppm"},
        {"raw2ppm", "--clip", "x.ppm"}, // two arguments: "--clip" is just the input path
        {"raw2ppm", "--clip", "in.braw", frames.Path(), "5", "2"},
        {"raw2ppm", "--verbose", "--start", "3", "in.braw", "out.ppm"},
        {"raw2ppm", "--start", "2.5s", "in.braw", "out.ppm"},
        {"raw2ppm", "--count", "12", "--clip", "in.braw", frames.Path()},
        {"raw2ppm", "--info", "in.braw"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[1]);
        RunResult run = RunTool(command);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "no factory (DLLs not found next to exe?)\n");
        // COM was ended again: the thread may now enter a single-threaded apartment.
        EXPECT_EQ(run.comAfterwards, S_OK);
    }
}

// A thread already in a single-threaded apartment cannot join the multithreaded one.
HRESULT EnterApartment() { return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

TEST(CommandLineStatus, ComThatCannotStartGivesStatus3WithoutEndingCom) {
    for (const char* first : {"in.braw", "--info"}) {
        SCOPED_TRACE(first);
        RunResult run = RunTool({"raw2ppm", first, "out.ppm"}, EnterApartment);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.errors, "CoInitializeEx failed\n");
        // Still in the apartment entered before the run: COM was not ended on the way out.
        EXPECT_EQ(run.comAfterwards, S_FALSE);
    }
}

// The output is compared with the input by file identity before anything is loaded.
TEST(CommandLineStatus, OutputNamingTheInputClipIsRefused) {
    testsupport::ScratchDir dir;
    const std::string clip = dir.File("A001.braw");
    { std::ofstream(clip) << "camera original"; }
    const std::string other = dir.File("Other.ppm");
    for (const std::string& output :
         {clip, dir.File("a001.BRAW"), dir.Path() + "\\..\\" + dir.Path() + "\\A001.braw"}) {
        SCOPED_TRACE(output);
        RunResult run = RunTool({"raw2ppm", clip, output});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "output would replace the input clip\n");
        EXPECT_EQ(testsupport::ReadFile(clip), "camera original");
    }
    RunResult different = RunTool({"raw2ppm", clip, other});
    EXPECT_EQ(different.errors, "no factory (DLLs not found next to exe?)\n");
}

} // namespace
