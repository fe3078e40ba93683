#include "driver/LastResort.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "run/FrameCallback.h"
#include "run/Notifications.h"
#include "tests/FakeLibrary.h"
#include "tests/TestSupport.h"

namespace {

void ThrowOutOfMemory() { throw std::bad_alloc(); }
void ThrowError() { throw std::runtime_error("the books are full"); }
void Unwinds() noexcept { ThrowError(); }

// An exception that leaves a library's thread, or a noexcept function on the main thread, ends
// the process with its one line and status 1, never with abort's 3.
TEST(LastResortDeathTest, AnEscapedExceptionEndsWithOneLineAndStatus1) {
    EXPECT_EXIT(
        {
            InstallLastResort();
            std::thread(ThrowOutOfMemory).join();
        },
        testing::ExitedWithCode(1), "^out of memory\n$");
    EXPECT_EXIT(
        {
            InstallLastResort();
            std::thread(ThrowError).join();
        },
        testing::ExitedWithCode(1), "^unexpected error: the books are full\n$");
    EXPECT_EXIT(
        {
            InstallLastResort();
            Unwinds();
        },
        testing::ExitedWithCode(1), "^unexpected error: the books are full\n$");
}

// A sink that fails as no sink may: an exception out of a noexcept call.
class ThrowingSink final : public FrameSink {
public:
    void Image(uint64_t, uint32_t, uint32_t, const uint8_t*) noexcept override { ThrowError(); }
    void Failed(uint64_t, const ChainFailure&) noexcept override { ThrowError(); }
};

// A thread the library made has the terminate handler its runtime gives every thread (with
// Microsoft's runtime each thread has its own, abort's by default): the notification arms the
// last resort there before anything can throw, so the process ends with the line and status 1,
// not abort's 3.
TEST(LastResortDeathTest, ANotificationOnALibraryThreadEndsWithOneLineAndStatus1) {
    const auto onLibraryThread = [](bool read) {
        std::thread([read] {
            (void)std::set_terminate(std::abort); // the thread's own handler, as it comes
            fake::Ledger ledger;
            ThrowingSink sink;
            Notifications notifications;
            FrameCallback callback(sink, notifications);
            if (read)
                callback.OnFrameRead(ledger.DeliveredJob("read", 1), E_FAIL, nullptr);
            else
                callback.OnImageProcessed(ledger.DeliveredJob("decode", 1), S_OK,
                                          ledger.NewImage(2, 1, testsupport::PatternCells(2, 1)));
        }).join();
    };
    EXPECT_EXIT(onLibraryThread(true), testing::ExitedWithCode(1),
                "^unexpected error: the books are full\n$");
    EXPECT_EXIT(onLibraryThread(false), testing::ExitedWithCode(1),
                "^unexpected error: the books are full\n$");
}

// What main prints for an exception that reached it.
TEST(LastResort, TheLineNamesTheException) {
    EXPECT_STREQ(detail::EscapedLine(), "unexpected error\n");
    try {
        ThrowOutOfMemory();
    } catch (...) {
        EXPECT_STREQ(detail::EscapedLine(), "out of memory\n");
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReportEscaped(), ExitStatus::Failed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "out of memory\n");
    }
    try {
        throw 42;
    } catch (...) {
        EXPECT_STREQ(detail::EscapedLine(), "unexpected error\n");
    }
    try {
        throw std::runtime_error(std::string(1000, 'x'));
    } catch (...) {
        const std::string line = detail::EscapedLine();
        EXPECT_EQ(line.rfind("unexpected error: xxx", 0), 0u);
        EXPECT_LT(line.size(), 512u);
    }
}

} // namespace
