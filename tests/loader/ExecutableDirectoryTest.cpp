// ModuleDirectory with a reader that behaves as GetModuleFileNameW does on a path of any length:
// a buffer too small gets the path cut to fit with its terminator, and the result is the size.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/ExecutableDirectory.h"

namespace {

std::wstring pretendPath;
std::vector<DWORD> offeredSizes;

DWORD WINAPI ReadPretendPath(HMODULE, LPWSTR buffer, DWORD size) {
    offeredSizes.push_back(size);
    if (size == 0)
        return 0;
    const DWORD copied = static_cast<DWORD>(std::min<size_t>(pretendPath.size(), size - 1));
    std::copy_n(pretendPath.data(), copied, buffer);
    buffer[copied] = L'\0';
    return pretendPath.size() < size ? copied : size;
}

DWORD WINAPI ReadNothing(HMODULE, LPWSTR, DWORD) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
}

constexpr DWORD kLargestBuffer = 32768; // the longest path, 32 767 units, and its terminator

struct PathCase {
    const char* name;
    std::wstring directory; // with its separator
    std::wstring file;
    bool found;
};

// A directory of `length` characters in all: drive, separators and padding.
std::wstring DirectoryOfLength(size_t length) {
    return L"C:\\" + std::wstring(length - 4, L'd') + L"\\";
}

class ModuleDirectoryOf : public testing::TestWithParam<PathCase> {};

TEST_P(ModuleDirectoryOf, GivesTheWholeDirectoryOrNothing) {
    const PathCase& c = GetParam();
    pretendPath = c.directory + c.file;
    offeredSizes.clear();
    const std::optional<std::wstring> directory = ModuleDirectory(nullptr, ReadPretendPath);
    if (c.found) {
        ASSERT_TRUE(directory.has_value()) << "path of " << pretendPath.size();
        EXPECT_EQ(*directory, c.directory);
    } else {
        EXPECT_EQ(directory, std::nullopt);
    }
    ASSERT_FALSE(offeredSizes.empty());
    EXPECT_LE(*std::max_element(offeredSizes.begin(), offeredSizes.end()), kLargestBuffer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleDirectoryOf,
    testing::Values(PathCase{"Short", L"C:\\tools\\", L"raw2ppm.exe", true},
                    PathCase{"FillsAllButTheTerminator", DirectoryOfLength(248), L"raw2ppm.exe",
                             true},
                    PathCase{"FillsMaxPath", DirectoryOfLength(249), L"raw2ppm.exe", true},
                    PathCase{"Path276", DirectoryOfLength(265), L"raw2ppm.exe", true},
                    PathCase{"DirectoryPast256", DirectoryOfLength(300), L"t", true},
                    PathCase{"Path5000", DirectoryOfLength(4989), L"raw2ppm.exe", true},
                    PathCase{"LongestPath", DirectoryOfLength(32756), L"raw2ppm.exe", true},
                    PathCase{"OnePastTheLongest", DirectoryOfLength(32757), L"raw2ppm.exe", false},
                    PathCase{"Share", L"\\\\server\\share\\bin\\", L"raw2ppm.exe", true},
                    PathCase{"ForwardSlash", L"Z:/work/bin/", L"raw2ppm.exe", true},
                    PathCase{"NoSeparator", L"", L"raw2ppm.exe", false}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A path longer than any buffer: every read is cut short inside the long name, where the
// directory part would name an ancestor.
TEST(ModuleDirectory, PathCutShortAtTheLargestBufferIsRefused) {
    pretendPath = L"C:\\anc\\" + std::wstring(40000, L'd') + L"\\raw2ppm.exe";
    offeredSizes.clear();
    EXPECT_EQ(ModuleDirectory(nullptr, ReadPretendPath), std::nullopt);
    ASSERT_FALSE(offeredSizes.empty());
    EXPECT_EQ(offeredSizes.back(), kLargestBuffer) << "gave up before the longest path";
}

TEST(ModuleDirectory, FailedReadGivesNothing) {
    EXPECT_EQ(ModuleDirectory(nullptr, ReadNothing), std::nullopt);
}

TEST(ModuleDirectory, RealExecutableIsFound) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH)) << "the build folder is too deep for this test";
    const std::wstring expected(path, std::wstring(path).find_last_of(L'\\') + 1);
    EXPECT_EQ(ModuleDirectory(GetModuleHandleW(nullptr)), expected);
}

} // namespace
