// --count: N frames spread evenly over the clip from its start, and their submission.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/FrameWindow.h"
#include "run/Submission.h"
#include "tests/FakeLibrary.h"

namespace {

using fake::Indices;
using fake::Values;

// Walks k from 0 to SpreadSize - 1, so a wrong size shows up as missing or extra frames in the
// comparison. UINT64_MAX as the third field leaves the span to run to the clip's end.
std::vector<uint64_t> Spread(uint64_t frameCount, uint64_t start, uint32_t count) {
    const SpreadPlan plan{start, count, UINT64_MAX, ""};
    std::vector<uint64_t> frames;
    for (uint64_t k = 0; k < SpreadSize(frameCount, plan); ++k)
        frames.push_back(SpreadFrame(frameCount, plan, k));
    return frames;
}

// Half-open: end itself is left out, and first >= end gives an empty list.
std::vector<uint64_t> Range(uint64_t first, uint64_t end) {
    std::vector<uint64_t> frames;
    for (uint64_t f = first; f < end; ++f)
        frames.push_back(f);
    return frames;
}

// EveryOffset counts from the plan's start, so startFrame is added to get a clip index. With start
// 10, interval 3.0 and limit 7, the offsets 0, 3 and 6 give 10, 13 and 16; 9 would pass the limit.
std::vector<uint64_t> Every(uint64_t frameCount, const EveryPlan& plan) {
    std::vector<uint64_t> frames;
    for (uint64_t k = 0; k < EveryPasses(frameCount, plan); ++k)
        frames.push_back(plan.startFrame + EveryOffset(plan, k));
    return frames;
}

// --every: the frame nearest each multiple of the interval, halves upward, each frame once.
TEST(Every, NearestFramesEachOnce) {
    struct Row {
        const char* what;
        uint64_t frameCount;
        EveryPlan plan;
        std::vector<uint64_t> frames;
    };
    // At 12.5 the multiples 0, 12.5, 25 and 37.5 round to 0, 13, 25 and 38, and 50 lies past the
    // 40 frames. An interval under one frame would round several multiples to the same frame, so
    // those rows expect each frame once instead of repeats.
    const Row rows[] = {
        {"12.5 frames: halves go up", 40, {0, 12.5, UINT64_MAX, "", ""}, {0, 13, 25, 38}},
        {"47.952 frames (2 s at 23.976)",
         200,
         {0, 47.952, UINT64_MAX, "", ""},
         {0, 48, 96, 144, 192}},
        {"one frame from a start", 8, {5, 1.0, UINT64_MAX, "", ""}, {5, 6, 7}},
        {"shorter than a frame", 4, {0, 0.25, UINT64_MAX, "", ""}, {0, 1, 2, 3}},
        {"just under a frame", 5, {1, 0.999, UINT64_MAX, "", ""}, {1, 2, 3, 4}},
        {"a limit in frames", 100, {10, 3.0, 7, "", ""}, {10, 13, 16}},
        {"the last frame exactly", 10, {0, 4.5, UINT64_MAX, "", ""}, {0, 5, 9}},
        {"longer than the clip", 10, {2, 100.0, UINT64_MAX, "", ""}, {2}},
        {"start past the end", 10, {10, 1.0, UINT64_MAX, "", ""}, {}},
        {"a limit of nothing", 10, {0, 1.0, 0, "", ""}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Every(row.frameCount, row.plan), row.frames);
    }
}

TEST(Every, CountsPassesOfTheLongestClips) {
    const EveryPlan plan{0, 3.0, UINT64_MAX, "", ""};
    // 10^12 / 3 rounded up. The last pass, k = 333333333333, has offset 999999999999, which is the
    // clip's last frame.
    EXPECT_EQ(EveryPasses(1000000000000, plan), 333333333334u);
    EXPECT_EQ(EveryOffset(plan, 333333333333), 999999999999u);
    // Five frames remain from this start. Half-frame steps would make about ten multiples, but the
    // count stays at one pass for each frame.
    const EveryPlan shorter{UINT64_MAX - 5, 0.5, UINT64_MAX, "", ""};
    EXPECT_EQ(EveryPasses(UINT64_MAX, shorter), 5u);
}

// Frame k is start + floor((2k + 1) x span / 2N): the middles of N equal parts.
TEST(Spread, MiddlesOfEqualParts) {
    struct Row {
        uint64_t frameCount, start;
        uint32_t count;
        std::vector<uint64_t> frames;
    };
    // For 4 of 100, (2k + 1) x 100 / 8 is 12.5, 37.5, 62.5 and 87.5, rounded down. For 2 of 240
    // from 120 the span is 120, so the offsets are 30 and 90. A count above the span is cut to the
    // span, which keeps frames from repeating.
    const Row rows[] = {
        {240, 0, 1, {120}},
        {241, 0, 1, {120}},
        {1, 0, 1, {0}},
        {2, 0, 1, {1}},
        {100, 0, 4, {12, 37, 62, 87}},
        {240, 0, 12, {10, 30, 50, 70, 90, 110, 130, 150, 170, 190, 210, 230}},
        {10, 0, 3, {1, 5, 8}},
        {7, 0, 2, {1, 5}},
        {240, 120, 2, {150, 210}},    // from the start to the end
        {240, 239, 5, {239}},         // one frame left
        {6, 0, 6, Range(0, 6)},       // N = span: every frame, once
        {6, 0, 12, Range(0, 6)},      // N > span: still every frame once
        {6, 2, 1000000, Range(2, 6)}, // N > span from a start
        {6, 0, 5, {0, 1, 3, 4, 5}},
        {240, 240, 12, {}},  // a start at the end
        {240, 1000, 12, {}}, // or past it
        {0, 0, 12, {}},      // an empty clip
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.count) + " of " + std::to_string(row.frameCount) +
                     " frames from " + std::to_string(row.start));
        EXPECT_EQ(Spread(row.frameCount, row.start, row.count), row.frames);
    }
}

// Spans so long that (2k + 1) x span does not fit in 64 bits: still exact.
TEST(Spread, ExactOnTheLongestClips) {
    const uint64_t max = UINT64_MAX; // 2^64 - 1 frames, span 2^64 - 1
    EXPECT_EQ(Spread(max, 0, 1), std::vector<uint64_t>{max / 2});
    // floor(3 x (2^64 - 1) / 4) = 3 x 2^62 - 1, floor((2^64 - 1) / 4) = 2^62 - 1.
    EXPECT_EQ(Spread(max, 0, 2), (std::vector<uint64_t>{(1ull << 62) - 1, 3 * (1ull << 62) - 1}));
    const SpreadPlan most{0, kMaxSpreadCount, UINT64_MAX, ""};
    // An assertion that ends the test, because the checks below use k up to kMaxSpreadCount - 1
    // and mean nothing if the plan is smaller.
    ASSERT_EQ(SpreadSize(max, most), kMaxSpreadCount);
    // The last: floor((2N - 1) x (2^64 - 1) / 2N) = 2^64 - 1 - ceil((2^64 - 1) / 2N).
    const uint64_t parts = 2 * uint64_t(kMaxSpreadCount);
    // The comparison adds one to the subtracted quotient when the division leaves a remainder,
    // which makes it a ceiling without a sum that could overflow.
    EXPECT_EQ(SpreadFrame(max, most, kMaxSpreadCount - 1), max - max / parts - (max % parts != 0));
    EXPECT_EQ(SpreadFrame(max, most, 0), max / parts);
    // From a start near the end.
    EXPECT_EQ(Spread(max, max - 10, 2), (std::vector<uint64_t>{max - 10 + 2, max - 10 + 7}));
    // Always rising and inside the clip.
    uint64_t previous = 0;
    // Steps through a sample of k, as visiting each one would add little; the last k is checked
    // above.
    for (uint64_t k = 0; k < kMaxSpreadCount; k += 99991) {
        const uint64_t frame = SpreadFrame(max, most, k);
        EXPECT_LT(frame, max);
        // The first sample has no predecessor, so only later ones are compared.
        EXPECT_TRUE(k == 0 || frame > previous) << k;
        previous = frame;
    }
}

// --- submission against a fake clip ---

class Planning final : public SubmitListener {
public:
    void Planned(uint64_t readJobs) override { planned = readJobs; }
    void Starting(uint64_t) override {}
    void Withdrawn(uint64_t n) override { withdrawn.push_back(n); }
    void Skipped(uint64_t frameIndex, const ChainFailure&) override {
        skipped.push_back(frameIndex);
    }

    // Starts at a value no test expects, so that a planned count of 0 can be told from Planned
    // never being called.
    uint64_t planned = ~0ull;
    // The two lists hold different things: withdrawn has job numbers, counted from 1, and skipped
    // has frame indices in the clip.
    std::vector<uint64_t> withdrawn, skipped;
};

class SpreadSubmission : public testing::Test {
protected:
    // Runs after each test body while the members still exist, so each submission test also fails
    // on problems the ledger recorded.
    void TearDown() override { EXPECT_EQ(ledger.Problems(), std::vector<std::string>{}); }

    uint64_t Submit(fake::Clip* clip, uint64_t start, uint32_t count) {
        return SubmitSpreadJobs({&codec, clip, &window, &listener, std::chrono::milliseconds(20)},
                                {start, count, UINT64_MAX, ""});
    }

    // Declared before codec, which is built with a reference to it; members are constructed in
    // this order.
    fake::Ledger ledger;
    fake::Codec codec{ledger};
    FrameWindow window{1u << 20};
    Planning listener;
};

TEST_F(SpreadSubmission, RequestsTheSpreadNumberedFromOne) {
    fake::Clip* clip = ledger.NewClip(100, 23.976f);
    EXPECT_EQ(Submit(clip, 0, 4), 4u);
    EXPECT_EQ(Indices(clip->requests), (std::vector<uint64_t>{12, 37, 62, 87}));
    // Job numbers start at 1 although k starts at 0, so frame 12 is job 1.
    EXPECT_EQ(Values(clip->Started()), (std::vector<uint64_t>{1, 2, 3, 4}));
    EXPECT_EQ(listener.planned, 4u);
    // The rate plays no part in the spread; it is asked once, for the frames' times in names
    // and the manifest.
    EXPECT_EQ(ledger.Count("clip.QueryFrameCount"), 1);
    EXPECT_EQ(ledger.Count("clip.QueryFrameRate"), 1);
}

TEST_F(SpreadSubmission, FailuresInTheMiddleCloseTheNumbersUp) {
    fake::Clip* clip = ledger.NewClip(100, 24.0f);
    // Frame 12 takes number 1. Frame 37 fails at creation and uses no number. Frame 62 fails at
    // its start after taking number 2, which is withdrawn, and frame 87 then takes 2 again. Both
    // failures are reported as skipped, but only the second as withdrawn.
    clip->createFailsAt = {37};
    clip->startFailsAt = {62};
    EXPECT_EQ(Submit(clip, 0, 4), 2u);
    EXPECT_EQ(Indices(clip->requests), (std::vector<uint64_t>{12, 37, 62, 87}));
    EXPECT_EQ(Indices(clip->Started()), (std::vector<uint64_t>{12, 87}));
    EXPECT_EQ(Values(clip->Started()), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(listener.skipped, (std::vector<uint64_t>{37, 62}));
    EXPECT_EQ(listener.withdrawn, std::vector<uint64_t>{2});
}

TEST_F(SpreadSubmission, NothingToTakeNoJobs) {
    // The start equals the frame count, so the span is empty; the listener is still told of a plan
    // of 0 jobs.
    fake::Clip* shortClip = ledger.NewClip(10, 24.0f);
    EXPECT_EQ(Submit(shortClip, 10, 4), 0u);
    EXPECT_TRUE(shortClip->requests.empty());
    EXPECT_EQ(listener.planned, 0u);

    fake::Clip* unknown = ledger.NewClip(100, 24.0f);
    // Without a frame count there is no span to divide, so no frame is requested.
    unknown->countResult = E_FAIL;
    EXPECT_EQ(Submit(unknown, 0, 4), 0u);
    EXPECT_TRUE(unknown->requests.empty());
}

TEST_F(SpreadSubmission, StopEndsSubmission) {
    fake::Clip* clip = ledger.NewClip(1000, 24.0f);
    // Stops the window from inside the start of job 2. That job still counts in the result, and
    // the third frame, 250, is not requested.
    clip->onStart = [&](fake::Job& job) {
        if (job.value == 2)
            window.Stop();
    };
    EXPECT_EQ(Submit(clip, 0, 10), 2u);
    EXPECT_EQ(Indices(clip->requests), (std::vector<uint64_t>{50, 150}));
}

} // namespace
