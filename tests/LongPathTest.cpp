// The one long-path form of every file-system call, the one join of a folder and a name, and a
// folder made through that form.
#include "win/LongPath.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/TestSupport.h"
#include "win/JoinPath.h"
#include "win/MakeFolder.h"
#include "win/Utf16.h"

namespace {

using testsupport::ScratchDir;

// The current folder as the system gives it, without a separator at its end.
std::wstring CurrentFolder() {
    wchar_t buffer[32768];
    const DWORD length = GetCurrentDirectoryW(32768, buffer);
    std::wstring folder(buffer, length);
    if (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

TEST(LongPath, MakesTheVerbatimFormOfEveryKindOfPath) {
    const std::wstring here = CurrentFolder();
    const std::wstring drive = here.substr(0, 2); // "C:"
    const std::wstring deep(300, L'd');
    struct Row {
        std::wstring path;
        std::wstring expected;
    };
    const std::vector<Row> rows = {
        {L"C:\\a\\b.ppm", L"\\\\?\\C:\\a\\b.ppm"},
        {L"C:/a/b.ppm", L"\\\\?\\C:\\a\\b.ppm"},
        {L"C:\\a\\.\\x\\..\\b.ppm", L"\\\\?\\C:\\a\\b.ppm"},
        {L"C:\\frames\\", L"\\\\?\\C:\\frames\\"},
        {L"C:\\", L"\\\\?\\C:\\"},
        // A share gets the UNC form.
        {L"\\\\server\\share\\cards\\A001.braw", L"\\\\?\\UNC\\server\\share\\cards\\A001.braw"},
        {L"//server/share/cards", L"\\\\?\\UNC\\server\\share\\cards"},
        // Already verbatim: left as it stands, slashes, dots and all.
        {L"\\\\?\\C:\\a/..\\b", L"\\\\?\\C:\\a/..\\b"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\.\\C:\\a\\b", L"\\\\?\\C:\\a\\b"},
        // A device is named as the system resolves it, never as a file.
        {L"\\\\.\\pipe\\frames", L"\\\\.\\pipe\\frames"},
        // Relative to the current folder and drive.
        {L"frames\\f_00001.ppm", L"\\\\?\\" + here + L"\\frames\\f_00001.ppm"},
        {L"a/b", L"\\\\?\\" + here + L"\\a\\b"},
        {L"\\top\\x", L"\\\\?\\" + drive + L"\\top\\x"},
        // Past MAX_PATH, whole; the last component loses trailing dots and spaces as in a plain
        // path.
        {L"C:\\" + deep + L"\\" + deep + L"\\f.ppm",
         L"\\\\?\\C:\\" + deep + L"\\" + deep + L"\\f.ppm"},
        {L"C:\\x\\name. .", L"\\\\?\\C:\\x\\name"},
        {L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "path of " << row.path.size() << " units");
        EXPECT_EQ(LongPath(row.path), row.expected);
    }
}

TEST(LongPath, TakesUtf8AsTheCommandLineGivesIt) {
    EXPECT_EQ(LongPath(std::string("C:\\Z\xC3\xBCrich/\xD0\xBA.braw")),
              L"\\\\?\\C:\\Z\u00FCrich\\\u043A.braw");
}

TEST(IsDevicePath, TellsDevicesFromDiskPaths) {
    EXPECT_TRUE(IsDevicePath(L"\\\\.\\NUL"));
    EXPECT_TRUE(IsDevicePath(L"\\\\.\\pipe\\x"));
    EXPECT_FALSE(IsDevicePath(L"\\\\.\\C:\\x"));
    EXPECT_FALSE(IsDevicePath(L"\\\\?\\C:\\x"));
    EXPECT_FALSE(IsDevicePath(L"C:\\x"));
}

std::wstring WithoutSeparator(std::wstring path) {
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    return path;
}

// The folder a name is joined to must be the one the system reads where nothing follows it:
// each result resolves to what the path as given resolves to, and keeps its own form after a
// separator, where the system no longer trims.
TEST(FolderAsSystemReadsIt, DropsWhatTheSystemDropsFromTheLastComponent) {
    struct Row {
        const char* given;
        const char* read;
    };
    const Row rows[] = {
        {"frames", "frames"},
        {"frames ", "frames"},
        {"frames.", "frames"},
        {"frames. .", "frames"},
        {"E:\\out\\frames  ", "E:\\out\\frames"},
        {"a .b\\frames.", "a .b\\frames"},
        {"sub/frames ", "sub/frames"},
        {"frames\\...", "frames\\"},
        {"...", "."},
        {"C:frames ", "C:frames"},
        {"frames \\", "frames \\"}, // a separator after the blank keeps it
        {".", "."},
        {"..", ".."},
        {"a\\..", "a\\.."},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        const std::string read = FolderAsSystemReadsIt(row.given);
        EXPECT_EQ(read, row.read);
        EXPECT_EQ(FolderAsSystemReadsIt(read), read);
        if (*row.given != '\0')
            EXPECT_EQ(WithoutSeparator(FullPath(ToUtf16(read))),
                      WithoutSeparator(FullPath(ToUtf16(row.given))));
    }
}

TEST(JoinPath, OneSeparatorBetweenFolderAndName) {
    struct Row {
        const char* folder;
        const char* name;
        const char* joined;
    };
    const Row rows[] = {
        {"f2", "f_00001.ppm", "f2\\f_00001.ppm"},
        {"f2\\", "f_00001.ppm", "f2\\f_00001.ppm"},
        {"D:/out/", "x.ppm", "D:/out/x.ppm"},
        {"C:\\", "x", "C:\\x"},
        {"f2", "", "f2\\"},
        {"f2\\", "", "f2\\"},
        {"", "x.ppm", "x.ppm"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.joined);
        EXPECT_EQ(JoinPath(row.folder, row.name), row.joined);
    }
    EXPECT_EQ(JoinPath(L"\\\\?\\C:\\", L"CON"), L"\\\\?\\C:\\CON");
    EXPECT_EQ(JoinPath(L"\\\\?\\C:\\thumbs", L"CON"), L"\\\\?\\C:\\thumbs\\CON");
}

// Whether the folder holds a folder of exactly that name, as a listing shows it.
bool HoldsFolder(const std::string& folder, const std::wstring& name) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = LongPath(folder + "\\*");
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    bool seen = false;
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do
        seen = seen || (name == found.cFileName &&
                        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    while (FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

// A clip named CON.braw gets a folder CON under the root, not the console device.
TEST(MakeFolderIn, DeviceNamesAreFoldersOfThatName) {
    ScratchDir dir;
    for (const std::string name : {"CON", "nul", "COM1", "LPT9", "AUX"}) {
        SCOPED_TRACE(name);
        const std::wstring wide(name.begin(), name.end());
        const MadeFolder first = MakeFolderIn(dir.Path(), name);
        EXPECT_EQ(first.error, 0u);
        EXPECT_TRUE(first.madeNow);
        EXPECT_TRUE(HoldsFolder(dir.Path(), wide));
        // Made again: it is there already, which is fine, and this call did not make it.
        const MadeFolder again = MakeFolderIn(dir.Path(), name);
        EXPECT_EQ(again.error, 0u);
        EXPECT_FALSE(again.madeNow);
        EXPECT_TRUE(RemoveDirectoryW(JoinPath(LongPath(dir.Path()), wide).c_str()));
    }
}

// Removes what the test made past MAX_PATH, deepest first, through the long form, which the
// scratch folder's own clean-up cannot reach.
struct RemovedAtEnd {
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    ~RemovedAtEnd() {
        for (const std::wstring& file : files)
            (void)DeleteFileW(file.c_str());
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            (void)RemoveDirectoryW(folder->c_str());
    }
};

TEST(MakeFolderIn, PastMaxPathAndNotOverAFile) {
    ScratchDir dir;
    RemovedAtEnd made;
    std::string parent = dir.Path();
    for (int level = 0; level < 3; ++level) {
        const std::string name(100, char('a' + level));
        ASSERT_EQ(MakeFolderIn(parent, name).error, 0u);
        parent = JoinPath(parent, name);
        made.folders.push_back(LongPath(parent));
    }
    ASSERT_GT(LongPath(parent).size(), size_t(MAX_PATH));
    EXPECT_TRUE(HoldsFolder(JoinPath(parent, ".."), std::wstring(100, L'c')));
    made.files.push_back(JoinPath(LongPath(parent), L"taken"));
    const HANDLE file = CreateFileW(made.files.back().c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    const MadeFolder overFile = MakeFolderIn(parent, "taken");
    EXPECT_EQ(overFile.error, uint32_t(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(overFile.madeNow);
    const MadeFolder deepest = MakeFolderIn(JoinPath(parent, ".."), std::string(100, 'c'));
    EXPECT_EQ(deepest.error, 0u);
    EXPECT_FALSE(deepest.madeNow);
}

} // namespace
