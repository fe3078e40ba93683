// The notifications in progress: counted from a notification's first step to the release of its
// job, and waited for at the end of the run even once every slot is back.
#include "run/Notifications.h"
#include "run/WaitForEveryChain.h"

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run/FileOutput.h"
#include "run/FrameCallback.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "tests/FakeLibrary.h"
#include "tests/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(Notifications, NoneOnlyOnceEveryBeginHasEnded) {
    Notifications notifications;
    EXPECT_TRUE(notifications.NoneBy(Clock::now()));
    const size_t one = notifications.Begins(1);
    const size_t two = notifications.Begins(0);
    notifications.Ends(one);
    EXPECT_FALSE(notifications.NoneBy(Clock::now() + std::chrono::milliseconds(50)));
    notifications.Ends(two);
    EXPECT_TRUE(notifications.NoneBy(Clock::now()));
}

// A library whose WaitForJobs returned early: the image is written and its slot is back while the
// notification is still inside the job's Release. The end of the run waits for it.
TEST(WaitForEveryChain, WaitsForANotificationThatRunsOnAfterItsSlotIsBack) {
    testsupport::ScratchDir dir;
    FileNaming naming;
    naming.clipMode = true;
    naming.framesDir = dir.Path();
    FrameWindow window(4);
    Report report(false, false);
    FileOutput output(naming, window, report);
    Notifications notifications;
    FrameCallback callback(output, notifications);
    fake::Ledger ledger;

    ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
    output.Starting(1);
    fake::Job* job = ledger.DeliveredJob("decode", 1);
    fake::ReleaseGate gate(*job);
    std::vector<uint8_t> cells = testsupport::PatternCells(2, 2);
    fake::Image* image = ledger.NewImage(2, 2, cells);
    std::thread notification([&] { callback.OnImageProcessed(job, S_OK, image); });
    ASSERT_TRUE(gate.Entered());
    EXPECT_TRUE(window.AllBack(std::chrono::milliseconds(0)));
    EXPECT_EQ(output.Written(), 1u);

    std::future<void> end =
        std::async(std::launch::async, [&] { WaitForEveryChain(window, notifications, report); });
    EXPECT_EQ(end.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the run ended while a notification was still releasing its job";
    gate.Open();
    EXPECT_EQ(end.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    notification.join();
    EXPECT_EQ(ledger.Problems(), std::vector<std::string>{});
}

} // namespace
