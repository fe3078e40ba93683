// The many-clips run's router: run-wide numbers to each clip's own numbers, which clips are done,
// and what each wrote.
#include "run/ClipRouter.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A clip's output that records what reached it and gives every slot back, as outputs do.
class RecordingOutput final : public RunOutput {
public:
    RecordingOutput(FrameWindow& window, Report& report) : RunOutput(window, report) {}
    void Image(uint64_t number, uint32_t, uint32_t, const uint8_t*) noexcept override {
        events.push_back("image " + std::to_string(number));
        ++written;
        EndChain(true);
    }
    void Failed(uint64_t number, const ChainFailure&) noexcept override {
        events.push_back("failed " + std::to_string(number));
        EndChain(false);
    }
    void Starting(uint64_t number) override {
        events.push_back("starting " + std::to_string(number));
    }
    void Withdrawn(uint64_t number) override {
        events.push_back("withdrawn " + std::to_string(number));
    }
    bool Kept(uint64_t number) override { return number == keep; }
    uint64_t Written() const override { return written; }
    std::string Where() const override { return "folder"; }
    std::string Label(uint64_t number) const override { return "n" + std::to_string(number); }

    std::vector<std::string> events;
    uint64_t written = 0;
    uint64_t keep = 0;
};

class ClipRouterTest : public testing::Test {
protected:
    std::shared_ptr<RecordingOutput> Output() {
        return std::make_shared<RecordingOutput>(window, report);
    }
    // Starts n chains of the clip being submitted, from first on, each holding a slot.
    void Start(uint64_t first, uint64_t n) {
        for (uint64_t number = first; number < first + n; ++number) {
            ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
            router.Starting(number);
        }
    }
    bool SlotsAllFree() {
        for (int n = 0; n < 8; ++n)
            if (window.Acquire(std::chrono::milliseconds(0)) != FrameWindow::Wait::Slot)
                return false;
        return true;
    }

    Report report{false, false};
    FrameWindow window{8};
    ClipRouter router{report, window, nullptr, 3};
    const uint8_t cell[4] = {1, 2, 3, 4};
};

TEST_F(ClipRouterTest, EachClipSeesItsOwnNumbersFromOne) {
    auto first = Output();
    auto second = Output();
    const ClipRouter::Begun one = router.BeginClip("A.braw", first);
    EXPECT_EQ(one.firstNumber, 1u);
    Start(1, 3);
    router.EndClip(3);
    const ClipRouter::Begun two = router.BeginClip("B.braw", second);
    EXPECT_EQ(two.firstNumber, 4u);
    Start(4, 2);
    router.EndClip(2);
    router.Image(5, 1, 1, cell);
    router.Failed(2, {"decode failed", false, S_OK});
    router.Image(1, 1, 1, cell);
    router.Image(4, 1, 1, cell);
    router.Image(3, 1, 1, cell);
    EXPECT_EQ(first->events, (std::vector<std::string>{"starting 1", "starting 2", "starting 3",
                                                       "failed 2", "image 1", "image 3"}));
    EXPECT_EQ(second->events,
              (std::vector<std::string>{"starting 1", "starting 2", "image 2", "image 1"}));
    EXPECT_TRUE(SlotsAllFree());
}

TEST_F(ClipRouterTest, AClipIsFinishedOnceItsSubmissionAndEveryChainHaveEnded) {
    auto first = Output();
    (void)router.BeginClip("A.braw", first);
    Start(1, 2);
    router.Image(1, 1, 1, cell);
    router.Image(2, 1, 1, cell);
    EXPECT_TRUE(router.TakeFinished().empty()); // still submitting
    router.EndClip(2);
    (void)router.BeginClip("B.braw", Output());
    Start(3, 1);
    router.EndClip(1);
    EXPECT_EQ(router.TakeFinished(), std::vector<size_t>{0});
    EXPECT_TRUE(router.TakeFinished().empty()); // once only
    router.Failed(3, {"read failed", false, S_OK});
    EXPECT_EQ(router.TakeFinished(), std::vector<size_t>{1});
    const std::vector<ClipRouter::Tally> tallies = router.Tallies();
    ASSERT_EQ(tallies.size(), 2u);
    EXPECT_EQ(tallies[0].name, "A.braw");
    EXPECT_EQ(tallies[0].where, "folder");
    EXPECT_EQ(tallies[0].written, 2u);
    EXPECT_EQ(tallies[0].numbers, 2u);
    EXPECT_EQ(tallies[1].written, 0u);
}

// A lost number belongs to no clip: its slot still comes back, and its clip waits for the end.
TEST_F(ClipRouterTest, ALostNumberGivesItsSlotBackAndKeepsItsClipUntilTheEnd) {
    auto first = Output();
    (void)router.BeginClip("A.braw", first);
    Start(1, 2);
    router.EndClip(2);
    router.Image(1, 1, 1, cell);
    router.Failed(0, {"decode failed", false, S_OK});
    EXPECT_TRUE(router.TakeFinished().empty());
    EXPECT_EQ(router.TakeFinished(true), std::vector<size_t>{0});
    EXPECT_EQ(first->events, (std::vector<std::string>{"starting 1", "starting 2", "image 1"}));
    EXPECT_TRUE(SlotsAllFree());
}

TEST_F(ClipRouterTest, KeptNumbersAskTheClipByItsOwnNumber) {
    (void)router.BeginClip("A.braw", Output());
    router.EndClip(3);
    auto second = Output();
    second->keep = 2;
    (void)router.BeginClip("B.braw", second);
    EXPECT_FALSE(router.Kept(4));
    EXPECT_TRUE(router.Kept(5));
}

// A clip that gave out no numbers shares its base with the next, which gets them.
TEST_F(ClipRouterTest, AClipWithoutNumbersTakesNoneOfTheNext) {
    auto empty = Output();
    auto next = Output();
    (void)router.BeginClip("A.braw", empty);
    router.EndClip(0);
    EXPECT_EQ(router.BeginClip("B.braw", next).firstNumber, 1u);
    Start(1, 1);
    router.EndClip(1);
    router.Image(1, 1, 1, cell);
    EXPECT_EQ(next->events, (std::vector<std::string>{"starting 1", "image 1"}));
    EXPECT_TRUE(empty->events.empty());
}

} // namespace
