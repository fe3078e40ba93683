#include "driver/LastResort.h"

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
