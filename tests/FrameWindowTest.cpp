// The window of frames in flight, and the Ctrl+C handler that stops it.
#include "run/FrameWindow.h"

#include <memory>
#include <thread>
#include <utility>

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
// once stopped, it hands out no slot again. The wait may last 20 s, but must end well before: a
// release that wakes nobody would leave it to run out its time.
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
        std::chrono::steady_clock::duration took{};
        testsupport::RunOnFreshThread([&] {
            std::thread other([&] {
                std::this_thread::sleep_for(milliseconds(50));
                (window.*c.act)();
            });
            const auto start = std::chrono::steady_clock::now();
            wait = window.Acquire(milliseconds(20000));
            took = std::chrono::steady_clock::now() - start;
            other.join();
        });
        EXPECT_EQ(wait, c.ends);
        EXPECT_LT(took, std::chrono::seconds(5));
    }
}

TEST(FrameWindow, StoppedHandsOutNoSlotAgain) {
    FrameWindow window(2);
    window.Stop();
    window.Release();
    EXPECT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Stopped);
    EXPECT_TRUE(window.Stopped());
}

// The end of the run waits for every slot, stopped or not, and no longer than it is told.
TEST(FrameWindow, AllBackWaitsForEverySlotWithinItsBound) {
    FrameWindow window(2);
    EXPECT_TRUE(window.AllBack(milliseconds(0)));
    ASSERT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Slot);
    ASSERT_EQ(window.Acquire(milliseconds(0)), FrameWindow::Wait::Slot);
    window.Stop();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(window.AllBack(milliseconds(100)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
    window.Release();
    EXPECT_FALSE(window.AllBack(milliseconds(0)));
    bool back = false;
    std::chrono::steady_clock::duration took{};
    testsupport::RunOnFreshThread([&] {
        std::thread other([&] {
            std::this_thread::sleep_for(milliseconds(50));
            window.Release();
        });
        const auto begin = std::chrono::steady_clock::now();
        back = window.AllBack(milliseconds(20000));
        took = std::chrono::steady_clock::now() - begin;
        other.join();
    });
    EXPECT_TRUE(back);
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(FrameWindow, DefaultIsFourTimesTheProcessorsAndAtLeastEight) {
    const size_t processors = std::thread::hardware_concurrency();
    EXPECT_EQ(DefaultWindowSlots(), std::max<size_t>(8, 4 * processors));
}

// The handler as Windows calls it: the first Ctrl+C or Ctrl+Break stops the window and is taken;
// a second one (of either kind) ends the process; other events are left to Windows.
TEST(CtrlCStop, FirstPressStopsSecondEndsTheProcess) {
    using detail::Press;
    for (DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
        SCOPED_TRACE(event);
        FrameWindow window(4);
        CtrlCStop stop(window);
        EXPECT_FALSE(stop.Requested());
        EXPECT_EQ(detail::OnConsoleEvent(7), Press::NotOurs); // no event Windows sends today
        EXPECT_FALSE(window.Stopped());
        EXPECT_EQ(detail::OnConsoleEvent(event), Press::Stopped);
        EXPECT_TRUE(window.Stopped());
        EXPECT_TRUE(stop.Requested());
        const DWORD other = event == CTRL_C_EVENT ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
        EXPECT_EQ(detail::OnConsoleEvent(other), Press::EndProcess);
    }
    EXPECT_EQ(kControlCExit, 0xC000013AUL);
}

// Closing the console and shutting down end the process at once, before any press and without
// stopping the window: Windows gives the process only a few seconds. A logoff reaches only a
// service, whatever user logs off: it is taken and ignored, and the run goes on as before it.
TEST(CtrlCStop, CloseAndShutdownEndTheProcessAtOnceALogoffChangesNothing) {
    using detail::Press;
    const std::pair<DWORD, Press> cases[] = {{CTRL_CLOSE_EVENT, Press::EndProcess},
                                             {CTRL_SHUTDOWN_EVENT, Press::EndProcess},
                                             {CTRL_LOGOFF_EVENT, Press::Ignored}};
    for (const auto& [event, press] : cases) {
        SCOPED_TRACE(event);
        FrameWindow window(4);
        CtrlCStop stop(window);
        EXPECT_EQ(detail::OnConsoleEvent(event), press);
        EXPECT_FALSE(window.Stopped());
        EXPECT_FALSE(stop.Requested());
    }
    FrameWindow window(4);
    CtrlCStop stop(window);
    EXPECT_EQ(detail::OnConsoleEvent(CTRL_LOGOFF_EVENT), Press::Ignored);
    EXPECT_EQ(detail::OnConsoleEvent(CTRL_C_EVENT), Press::Stopped); // still the first press
    EXPECT_TRUE(window.Stopped());
}

// Once the handler is gone, a press touches no window: the run may destroy it.
TEST(CtrlCStop, PressAfterTheRunTouchesNoWindow) {
    auto window = std::make_unique<FrameWindow>(4);
    { CtrlCStop stop(*window); }
    window.reset();
    EXPECT_EQ(detail::OnConsoleEvent(CTRL_C_EVENT), detail::Press::Stopped);
}

} // namespace
