// The owners of file and search handles close what they hold, once.
#include "win/UniqueHandle.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"
#include "win/LongPath.h"

namespace {

using testsupport::ScratchDir;

// Opened with no sharing: a second open succeeds only once the first handle is closed.
HANDLE OpenAlone(const std::string& path) {
    return CreateFileW(LongPath(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(UniqueFile, ClosesWhenItGoesOutOfScope) {
    ScratchDir dir;
    const std::string path = dir.File("alone.bin");
    {
        const UniqueFile file(OpenAlone(path));
        ASSERT_TRUE(file);
        const UniqueFile second(OpenAlone(path));
        EXPECT_FALSE(second); // still held by the first
    }
    const UniqueFile again(OpenAlone(path));
    EXPECT_TRUE(again);
}

TEST(UniqueFile, MovedHandleIsClosedOnceByItsNewOwner) {
    ScratchDir dir;
    const std::string path = dir.File("moved.bin");
    UniqueFile first(OpenAlone(path));
    ASSERT_TRUE(first);
    UniqueFile second(std::move(first));
    EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move): the moved-from owner holds nothing
    EXPECT_TRUE(second.Close());
    EXPECT_FALSE(second);
    EXPECT_TRUE(second.Close()); // nothing left to close
    EXPECT_TRUE(UniqueFile(OpenAlone(path)));
}

TEST(UniqueFile, ReleasedHandleStaysOpen) {
    ScratchDir dir;
    const std::string path = dir.File("released.bin");
    HANDLE raw = INVALID_HANDLE_VALUE;
    {
        UniqueFile file(OpenAlone(path));
        raw = file.Release();
    }
    EXPECT_FALSE(UniqueFile(OpenAlone(path)));
    EXPECT_TRUE(CloseHandle(raw));
}

TEST(UniqueFind, ClosesTheSearch) {
    ScratchDir dir;
    WIN32_FIND_DATAW found;
    HANDLE raw = INVALID_HANDLE_VALUE;
    {
        const UniqueFind search(FindFirstFileW(LongPath(dir.File("*")).c_str(), &found));
        ASSERT_TRUE(search);
        raw = search.Get();
    }
    // A search handle that was closed takes no further call.
    SetLastError(0);
    EXPECT_FALSE(FindNextFileW(raw, &found));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

} // namespace
