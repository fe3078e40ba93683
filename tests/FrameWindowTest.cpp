// The window of frames in flight, and the Ctrl+C handler that stops it.
#include "run/FrameWindow.h"

#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

#include "driver/CtrlC.h"
#include "tests/TestSupport.h"

namespace {

using std::chrono::milliseconds;

TEST(FrameWindow, HandsOutAtMostItsSlots) {
    FrameWindow window(2);
    EXPECT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Slot);
    EXPECT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Slot);
    EXPECT_EQ(window.Acquire(milliseconds(30)), FrameWindow::Wait::TimedOut);
    window.Release();
    EXPECT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Slot);
}

// A full window's wait ends as soon as another thread gives a slot back, or stops the window;
// once stopped, it hands out no slot again.
TEST(FrameWindow, WaitEndsWhenAnotherThreadReleasesOrStops) {
    struct Case {
        const char* what;
        void (FrameWindow::*act)();
        FrameWindow::Wait ends;
    };
    const Case cases[] = {{"release", &FrameWindow::Release, FrameWindow::Wait::Slot},
                          {"stop", &FrameWindow::Stop, FrameWindow::Wait::Stopped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameWindow window(1);
        ASSERT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Slot);
        FrameWindow::Wait wait = FrameWindow::Wait::TimedOut;
        testsupport::RunOnFreshThread([&] {
            std::thread other([&] {
                std::this_thread::sleep_for(milliseconds(50));
                (window.*c.act)();
            });
            wait = window.Acquire(milliseconds(20000));
            other.join();
        });
        EXPECT_EQ(wait, c.ends);
    }
}

TEST(FrameWindow, StoppedHandsOutNoSlotAgain) {
    FrameWindow window(2);
    window.Stop();
    window.Release();
    EXPECT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Stopped);
    EXPECT_TRUE(window.Stopped());
}

TEST(FrameWindow, DefaultIsFourTimesTheProcessorsAndAtLeastEight) {
    const size_t processors = std::thread::hardware_concurrency();
    EXPECT_EQ(DefaultWindowSlots(), std::max<size_t>(8, 4 * processors));
}

// The handler as Windows calls it: the first Ctrl+C or Ctrl+Break stops the window and is taken;
// a second one is left to the default handler, which ends the process; other events too.
TEST(CtrlCStop, FirstPressStopsSecondIsLeftToWindows) {
    for (DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
        SCOPED_TRACE(event);
        FrameWindow window(4);
        CtrlCStop stop(window);
        EXPECT_FALSE(stop.Requested());
        EXPECT_FALSE(detail::OnConsoleEvent(CTRL_CLOSE_EVENT));
        EXPECT_FALSE(window.Stopped());
        EXPECT_TRUE(detail::OnConsoleEvent(event));
        EXPECT_TRUE(window.Stopped());
        EXPECT_TRUE(stop.Requested());
        EXPECT_FALSE(detail::OnConsoleEvent(event));
    }
}

} // namespace
