// The many-clips run's router: run-wide numbers to each clip's own numbers, which clips are done,
// and what each wrote.
#include "run/ClipRouter.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run/FrameCallback.h"
#include "tests/FakeLibrary.h"

namespace {

// A clip's output that records what reached it, keeps the books and gives every slot back, as
// outputs do.
class RecordingOutput final : public RunOutput {
public:
    RecordingOutput(FrameWindow& window, Report& report) : window_(window), report_(report) {}
    void Image(uint64_t number, uint32_t, uint32_t, const uint8_t*) noexcept override {
        if (!Ended("image", number))
            return;
        ++written;
        EndChain(window_, report_, true);
    }
    void Failed(uint64_t number, const ChainFailure&) noexcept override {
        if (Ended("failed", number))
            EndChain(window_, report_, false);
    }
    void Planned(uint64_t readJobs) override { books.Planned(readJobs); }
    void Starting(uint64_t number) override {
        events.push_back("starting " + std::to_string(number));
        books.Starting(number);
    }
    void Withdrawn(uint64_t number) override {
        events.push_back("withdrawn " + std::to_string(number));
        books.Withdrawn(number);
    }
    // Whether the chain ended here: a number notified again has had its end.
    bool Ended(const char* what, uint64_t number) {
        const bool again = books.Arrived(number) == OutputBooks::Arrival::Again;
        events.push_back((again ? "again " : std::string(what) + " ") + std::to_string(number));
        return !again;
    }
    void Skipped(uint64_t frameIndex, const ChainFailure&) override {
        events.push_back("skipped source frame " + std::to_string(frameIndex));
    }
    bool KeepEarlier(uint64_t number) override { return number == keep; }
    uint64_t Written() const override { return written; }
    std::string Where() const override { return "folder"; }
    std::string Label(uint64_t number) const override { return "n" + std::to_string(number); }
    const OutputBooks& Books() const override { return books; }

    std::vector<std::string> events;
    uint64_t written = 0;
    uint64_t keep = 0;
    OutputBooks books;

private:
    FrameWindow& window_;
    Report& report_;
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
    // How many slots are free, counted by taking them; they are given back.
    size_t FreeSlots() {
        size_t free = 0;
        while (window.Acquire(std::chrono::milliseconds(0)) == FrameWindow::Wait::Slot)
            ++free;
        for (size_t n = 0; n < free; ++n)
            window.Release();
        return free;
    }
    bool SlotsAllFree() {
        for (int n = 0; n < 8; ++n)
            if (window.Acquire(std::chrono::milliseconds(0)) != FrameWindow::Wait::Slot)
                return false;
        return true;
    }

    Report report{false, false};
    FrameWindow window{8};
    Notifications notifications;
    ClipRouter router{report, window, nullptr, 3, notifications};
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
    EXPECT_EQ(router.TakeRest(), std::vector<size_t>{0});
    EXPECT_EQ(first->events, (std::vector<std::string>{"starting 1", "starting 2", "image 1"}));
    EXPECT_TRUE(SlotsAllFree());
}

TEST_F(ClipRouterTest, ASkippedSourceFrameIsTheClipBeingSubmitted) {
    auto first = Output();
    auto second = Output();
    (void)router.BeginClip("A.braw", first);
    router.EndClip(0);
    (void)router.BeginClip("B.braw", second);
    router.Skipped(7, {"read job not created", true, E_FAIL});
    EXPECT_TRUE(first->events.empty());
    EXPECT_EQ(second->events, std::vector<std::string>{"skipped source frame 7"});
}

TEST_F(ClipRouterTest, KeptNumbersAskTheClipByItsOwnNumber) {
    (void)router.BeginClip("A.braw", Output());
    router.EndClip(3);
    auto second = Output();
    second->keep = 2;
    (void)router.BeginClip("B.braw", second);
    EXPECT_FALSE(router.KeepEarlier(4));
    EXPECT_TRUE(router.KeepEarlier(5));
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

// A job whose Release takes its time: the chain has ended and its slot is back, yet the clip the
// job was made from must stay until the notification has returned.
TEST_F(ClipRouterTest, AClipStaysWhileANotificationOfItsReleasesItsJob) {
    FrameCallback callback(router, router);
    fake::Ledger ledger;
    auto first = Output();
    (void)router.BeginClip("A.braw", first);
    Start(1, 1);
    router.EndClip(1);
    (void)router.BeginClip("B.braw", Output());
    router.EndClip(0);
    fake::Job* job = ledger.DeliveredJob("decode", 1);
    fake::ReleaseGate gate(*job);
    std::vector<uint8_t> cells(4, 7);
    fake::Image* image = ledger.NewImage(1, 1, cells);
    std::thread notification([&] { callback.OnImageProcessed(job, S_OK, image); });
    ASSERT_TRUE(gate.Entered());
    EXPECT_TRUE(SlotsAllFree()); // the chain has ended
    EXPECT_EQ(first->events, (std::vector<std::string>{"starting 1", "image 1"}));
    EXPECT_EQ(router.TakeFinished(), std::vector<size_t>{1}); // only the clip without jobs
    gate.Open();
    notification.join();
    EXPECT_EQ(router.TakeFinished(), std::vector<size_t>{0});
    EXPECT_TRUE(notifications.NoneBy(std::chrono::steady_clock::now()));
}

// A notification whose number is of no clip (the library lost it) may belong to any: no clip
// goes while it runs.
TEST_F(ClipRouterTest, NoClipGoesWhileANotificationOfNoKnownClipRuns) {
    auto first = Output();
    (void)router.BeginClip("A.braw", first);
    Start(1, 1);
    router.EndClip(1);
    router.Image(1, 1, 1, cell);
    const size_t lost = router.Begins(0);
    EXPECT_TRUE(router.TakeFinished().empty());
    router.Ends(lost);
    EXPECT_EQ(router.TakeFinished(), std::vector<size_t>{0});
}

// The library notifies a number twice: the second end reaches the clip's output (or, once the
// clip is gone, no clip), gives no slot back and keeps no clip.
TEST_F(ClipRouterTest, ANumberNotifiedAgainGivesNoSlotBack) {
    auto first = Output();
    (void)router.BeginClip("A.braw", first);
    Start(1, 2);
    router.EndClip(2);
    router.Image(1, 1, 1, cell);
    router.Image(1, 1, 1, cell);
    EXPECT_EQ(FreeSlots(), 7u);                 // number 2 holds its slot
    EXPECT_TRUE(router.TakeFinished().empty()); // number 2 is still on its way
    router.Failed(2, {"decode failed", false, S_OK});
    EXPECT_EQ(router.TakeFinished(), std::vector<size_t>{0});
    router.Image(2, 1, 1, cell); // its clip is gone
    EXPECT_EQ(first->events, (std::vector<std::string>{"starting 1", "starting 2", "image 1",
                                                       "again 1", "failed 2"}));
    EXPECT_EQ(FreeSlots(), 8u);
}

} // namespace
