// One listing of a folder answers for each name in it as the file system would: sizes and
// attributes as the files have them, letter case ignored, nothing claimed for a name not there.
#include "win/ListedFolder.h"

#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"
#include "win/LongPath.h"

namespace {

using testsupport::ScratchDir;

void MakeFile(const std::wstring& path, size_t bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make the file: " << GetLastError();
    const std::string text(bytes, 'x');
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr));
    ASSERT_TRUE(CloseHandle(file));
}

TEST(ListedFolder, AnswersForEachNameLetterCaseIgnored) {
    const ScratchDir dir;
    const std::wstring folder = LongPath(dir.Path());
    MakeFile(folder + L"\\f_00001.ppm", 10);
    MakeFile(folder + L"\\\u00dcbung.ppm", 3);
    MakeFile(folder + L"\\empty.ppm", 0);
    ASSERT_TRUE(CreateDirectoryW((folder + L"\\Sub").c_str(), nullptr));
    const ListedFolder listing = ListedFolder::Of(folder);
    ASSERT_TRUE(listing.Complete());
    EXPECT_EQ(listing.Error(), 0u);
    // Every entry once, the folder among them, "." and ".." not: sorted with case ignored.
    std::vector<std::wstring> names;
    for (const ListedFile& file : listing.Files())
        names.push_back(file.name);
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"empty.ppm", L"f_00001.ppm", L"Sub", L"\u00dcbung.ppm"}));
    struct Row {
        const wchar_t* name;
        ListedFolder::Found found;
        uint64_t bytes;
        bool folder;
    };
    const Row rows[] = {
        {L"f_00001.ppm", ListedFolder::Found::One, 10, false},
        {L"F_00001.PPM", ListedFolder::Found::One, 10, false},
        {L"\u00fcBUNG.ppm", ListedFolder::Found::One, 3, false},
        {L"empty.ppm", ListedFolder::Found::One, 0, false},
        {L"sub", ListedFolder::Found::One, 0, true},
        {L"f_00002.ppm", ListedFolder::Found::Absent, 0, false},
        {L"f_00001.pp", ListedFolder::Found::Absent, 0, false},
        {L".", ListedFolder::Found::Absent, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::wstring(row.name).size() << " units");
        const ListedFolder::Lookup found = listing.Find(row.name);
        ASSERT_EQ(found.found, row.found);
        if (row.found != ListedFolder::Found::One)
            continue;
        EXPECT_EQ(found.file->bytes, row.bytes);
        EXPECT_EQ((found.file->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, row.folder);
    }
}

// More entries than one answer of the system holds: every one of them is found.
TEST(ListedFolder, ListsAFolderOfManyFilesToItsEnd) {
    const ScratchDir dir;
    const std::wstring folder = LongPath(dir.Path());
    for (int n = 1; n <= 600; ++n)
        MakeFile(folder + L"\\frame_" + std::to_wstring(n) + L".ppm", size_t(n % 7));
    const ListedFolder listing = ListedFolder::Of(folder);
    ASSERT_TRUE(listing.Complete());
    for (int n = 1; n <= 600; ++n) {
        const ListedFolder::Lookup found = listing.Find(L"frame_" + std::to_wstring(n) + L".ppm");
        ASSERT_EQ(found.found, ListedFolder::Found::One) << n;
        EXPECT_EQ(found.file->bytes, uint64_t(n % 7)) << n;
    }
    EXPECT_EQ(listing.Find(L"frame_601.ppm").found, ListedFolder::Found::Absent);
}

// A folder that is not there holds nothing, and says so for certain; why is kept for a caller
// to whom a missing folder is a listing that failed.
TEST(ListedFolder, NoFolderHoldsNothing) {
    const ScratchDir dir;
    const ListedFolder missing = ListedFolder::Of(LongPath(dir.File("missing")));
    EXPECT_TRUE(missing.Complete());
    EXPECT_EQ(missing.Find(L"f_00001.ppm").found, ListedFolder::Found::Absent);
    EXPECT_TRUE(missing.Files().empty());
    EXPECT_TRUE(missing.Error() == ERROR_FILE_NOT_FOUND || missing.Error() == ERROR_PATH_NOT_FOUND)
        << missing.Error();
}

} // namespace
