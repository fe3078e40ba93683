// Where the writer's temporary files live, how they are renamed into place, and how the ones of
// ended runs are removed.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "output/EndedTemporaries.h"
#include "output/PpmTarget.h"
#include "output/WorkFolder.h"
#include "tests/TestSupport.h"
#include "win/FileRenameEx.h"
#include "win/RenameOpenFile.h"
#include "win/Utf16.h"

namespace {

using testsupport::FileExists;
using testsupport::PatternCells;
using testsupport::PpmBytes;
using testsupport::ReadFile;
using testsupport::ScratchDir;

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
        names.insert(entry.path().filename().u8string());
    return names;
}

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The verbatim form the writer uses for a folder of the scratch area.
std::wstring VerbatimOf(const std::string& folder) {
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(ToUtf16(folder).c_str(), MAX_PATH, full, nullptr);
    return length ? L"\\\\?\\" + std::wstring(full, length) : std::wstring();
}

const uint8_t kCell[] = {1, 2, 3, 4};
const std::string kOnePixel("P6\n1 1\n255\n\x01\x02\x03", 14);

// A file's last-write time, 100 ns units since 1601, as its file system stamped it.
uint64_t LastWrite(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    EXPECT_TRUE(GetFileAttributesExW(ToUtf16(path).c_str(), GetFileExInfoStandard, &data)) << path;
    return (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) |
           data.ftLastWriteTime.dwLowDateTime;
}

void SetLastWrite(const std::string& path, uint64_t time) {
    HANDLE file = CreateFileW(ToUtf16(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " " << GetLastError();
    const FILETIME when = {DWORD(time), DWORD(time >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when)) << GetLastError();
    EXPECT_TRUE(CloseHandle(file));
}

constexpr uint64_t kMinute = 60ull * 10000000;

// Makes a file look last written that many minutes before it was, by its file system's stamps.
void WrittenAgo(const std::string& path, uint64_t minutes) {
    SetLastWrite(path, LastWrite(path) - minutes * kMinute);
}

TEST(WorkFolder, MadeHiddenByTheFirstFileAndRemovedAtTheEndWhenEmpty) {
    ScratchDir dir;
    const PpmTarget frames = PpmTarget::Folder(dir.Path());
    EXPECT_FALSE(FileExists(dir.File(".raw2ppm"))) << "made before any file needs it";
    ASSERT_TRUE(frames.Write("f_00001.ppm", 1, 1, kCell).complete);
    const DWORD attributes = GetFileAttributesW(ToUtf16(dir.File(".raw2ppm")).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(std::filesystem::is_empty(dir.File(".raw2ppm")));

    frames.RemoveWorkFolder();
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"f_00001.ppm"});
    // Gone, it is made again by the next file that needs it.
    ASSERT_TRUE(frames.Write("f_00002.ppm", 1, 1, kCell).complete);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File(".raw2ppm")));
    frames.RemoveWorkFolder();
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"f_00001.ppm", "f_00002.ppm"}));
    EXPECT_EQ(ReadFile(dir.File("f_00002.ppm")), kOnePixel);
}

// The single output file's temporary lives in the work folder of the folder that holds it.
TEST(WorkFolder, OfTheOutputFilesFolder) {
    ScratchDir dir;
    const PpmTarget single = PpmTarget::File(dir.File("out.ppm"));
    ASSERT_TRUE(single.Write("", 1, 1, kCell).complete);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File(".raw2ppm")));
    single.RemoveWorkFolder();
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out.ppm"});
}

// Another run's temporary files or --resume's records keep the folder; so does a folder that
// another run made and still needs.
TEST(WorkFolder, LeftWhenAnythingIsInIt) {
    for (const char* name : {"f_00007.ppm.4242-1.part", "plan.record"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        const PpmTarget frames = PpmTarget::Folder(dir.Path());
        ASSERT_TRUE(frames.Write("f_00001.ppm", 1, 1, kCell).complete);
        Put(dir.File(".raw2ppm\\") + name, "another run's");
        frames.RemoveWorkFolder();
        EXPECT_EQ(Names(dir.File(".raw2ppm")), std::set<std::string>{name});
        EXPECT_EQ(ReadFile(dir.File(".raw2ppm\\") + name), "another run's");
    }
}

TEST(WorkFolder, MakeWorkFolderGivesItsPathOrTheReason) {
    ScratchDir dir;
    const std::wstring folder = VerbatimOf(dir.Path());
    const WorkFolder made = MakeWorkFolder(folder);
    EXPECT_EQ(made.path, folder + L"\\.raw2ppm");
    EXPECT_EQ(made.error, 0u);
    EXPECT_EQ(MakeWorkFolder(folder).path, made.path) << "one that exists is fine";
    EXPECT_EQ(MakeWorkFolder(folder + L"\\missing").error, uint32_t(ERROR_PATH_NOT_FOUND));

    // A file in its place: every write fails with the reason, and nothing is left.
    ScratchDir other;
    Put(other.File(".raw2ppm"), "not a folder");
    EXPECT_EQ(MakeWorkFolder(VerbatimOf(other.Path())).error, uint32_t(ERROR_FILE_EXISTS));
    const WriteResult result = PpmTarget::Folder(other.Path()).Write("f_00001.ppm", 1, 1, kCell);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.error, uint32_t(ERROR_FILE_EXISTS));
    EXPECT_EQ(Names(other.Path()), std::set<std::string>{".raw2ppm"});
    EXPECT_EQ(ReadFile(other.File(".raw2ppm")), "not a folder");
}

// Another run that ends removes the work folder whenever it is empty, also between this run
// making it and creating a file in it: every write still completes.
TEST(WorkFolder, RemovedByAnotherRunWhileWritingLosesNothing) {
    ScratchDir dir;
    const PpmTarget frames = PpmTarget::Folder(dir.Path());
    const int threads = 4, files = 60;
    std::atomic<bool> done{false};
    std::atomic<int> removals{0};
    std::thread otherRun([&] {
        const std::wstring work = ToUtf16(dir.File(".raw2ppm"));
        while (!done.load()) {
            if (RemoveDirectoryW(work.c_str()))
                removals.fetch_add(1);
        }
    });
    std::vector<uint8_t> cells = PatternCells(8, 8);
    std::atomic<int> complete{0};
    std::atomic<uint32_t> lastError{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; n < files; ++n) {
                const std::string name = "f_" + std::to_string(t * files + n) + ".ppm";
                const WriteResult result = frames.Write(name, 8, 8, cells.data());
                if (result.complete)
                    complete.fetch_add(1);
                else
                    lastError = result.error;
            }
        });
    testsupport::RunOnFreshThread([&] {
        for (std::thread& writer : writers)
            writer.join();
        done = true;
        otherRun.join();
    });
    EXPECT_EQ(complete.load(), threads * files) << "last error " << lastError.load();
    EXPECT_GT(removals.load(), 0) << "the other run never removed the folder";
    frames.RemoveWorkFolder();
    EXPECT_EQ(Names(dir.Path()).size(), size_t(threads * files));
    EXPECT_TRUE(ReadFile(dir.File("f_0.ppm")) == PpmBytes(8, 8, cells));
}

// ---- the rename, against systems that have POSIX semantics and systems that refuse them

struct RenameCall {
    FILE_INFO_BY_HANDLE_CLASS kind;
    DWORD flags; // the first field: FileRenameInfoEx's flags, FileRenameInfo's ReplaceIfExists
};

std::vector<RenameCall> renameCalls;
DWORD posixAnswer = 0; // 0: done; else the error the POSIX rename fails with

BOOL WINAPI RenameAs(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    DWORD flags = 0;
    std::memcpy(&flags, info, sizeof flags);
    renameCalls.push_back({kind, flags});
    if (kind == rename_ex::kFileRenameInfoEx && posixAnswer != 0) {
        SetLastError(posixAnswer);
        return FALSE;
    }
    // Done by the rename this system has, as a POSIX rename would do it here.
    std::vector<uint8_t> plain(static_cast<uint8_t*>(info), static_cast<uint8_t*>(info) + size);
    const DWORD replace = TRUE;
    std::memcpy(plain.data(), &replace, sizeof replace);
    return SetFileInformationByHandle(file, FileRenameInfo, plain.data(), size);
}

HANDLE NewPart(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD wrote = 0;
    if (file != INVALID_HANDLE_VALUE)
        (void)WriteFile(file, "new", 3, &wrote, nullptr);
    return file;
}

TEST(Rename, PosixFirstAndTheOlderWayWhereTheSystemRefusesIt) {
    const DWORD kPosix = rename_ex::kReplaceIfExists | rename_ex::kPosixSemantics;
    struct Case {
        const char* what;
        DWORD posixAnswer;
        std::vector<FILE_INFO_BY_HANDLE_CLASS> kinds; // the calls made, in order
    };
    const Case cases[] = {
        {"POSIX semantics offered", 0, {rename_ex::kFileRenameInfoEx}},
        {"unknown to the system (invalid parameter)",
         ERROR_INVALID_PARAMETER,
         {rename_ex::kFileRenameInfoEx, FileRenameInfo}},
        {"not supported by the file system",
         ERROR_NOT_SUPPORTED,
         {rename_ex::kFileRenameInfoEx, FileRenameInfo}},
        {"beyond the file system (file system limitation)",
         rename_ex::kFileSystemLimitation,
         {rename_ex::kFileRenameInfoEx, FileRenameInfo}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Put(dir.File("f_00001.ppm"), "old");
        const std::wstring finalPath = VerbatimOf(dir.File("f_00001.ppm"));
        HANDLE file = NewPart(VerbatimOf(dir.File("f_00001.ppm.1-1.part")));
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        std::vector<uint8_t> info = RenameInfo(finalPath);
        renameCalls.clear();
        posixAnswer = c.posixAnswer;
        EXPECT_EQ(detail::RenameOpenFile(file, info, finalPath, RenameAs), 0u);
        EXPECT_TRUE(CloseHandle(file));
        ASSERT_EQ(renameCalls.size(), c.kinds.size());
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EXPECT_EQ(renameCalls[i].kind, c.kinds[i]) << i;
            EXPECT_EQ(renameCalls[i].flags, c.kinds[i] == FileRenameInfo ? DWORD(TRUE) : kPosix);
        }
        EXPECT_EQ(ReadFile(dir.File("f_00001.ppm")), "new");
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"f_00001.ppm"});
    }
}

// A POSIX rename that fails for this name (a folder there) is not tried the older way.
TEST(Rename, PosixRefusalForTheNameIsTheAnswer) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("f_00001.ppm"));
    const std::wstring finalPath = VerbatimOf(dir.File("f_00001.ppm"));
    HANDLE file = NewPart(VerbatimOf(dir.File("f_00001.ppm.1-1.part")));
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<uint8_t> info = RenameInfo(finalPath);
    renameCalls.clear();
    posixAnswer = ERROR_ACCESS_DENIED;
    EXPECT_EQ(detail::RenameOpenFile(file, info, finalPath, RenameAs), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(file));
    ASSERT_EQ(renameCalls.size(), 1u);
    EXPECT_EQ(renameCalls[0].kind, rename_ex::kFileRenameInfoEx);
}

// Whether this system renames with POSIX semantics (Windows 10 1709 and later on NTFS; Wine 8
// refuses them with an invalid parameter).
bool SystemHasPosixRename(const ScratchDir& dir) {
    HANDLE file = NewPart(VerbatimOf(dir.File("probe.1-1.part")));
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::vector<uint8_t> info = RenameInfo(VerbatimOf(dir.File("probe")));
    const DWORD flags = rename_ex::kReplaceIfExists | rename_ex::kPosixSemantics;
    std::memcpy(info.data(), &flags, sizeof flags);
    const bool renamed = SetFileInformationByHandle(file, rename_ex::kFileRenameInfoEx, info.data(),
                                                    DWORD(info.size())) != 0;
    const DWORD error = GetLastError();
    FILE_DISPOSITION_INFO remove = {TRUE};
    (void)SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
    (void)CloseHandle(file);
    EXPECT_TRUE(renamed || error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED)
        << error;
    return renamed;
}

// A final file that a viewer holds open with delete sharing: replaced where the system renames
// with POSIX semantics; elsewhere the older rename is refused, the viewer's file stays as it
// was and nothing is left.
TEST(Rename, FinalFileHeldWithDeleteSharing) {
    ScratchDir dir;
    const bool posix = SystemHasPosixRename(dir);
    Put(dir.File("f_00001.ppm"), "old");
    HANDLE viewer = CreateFileW(ToUtf16(dir.File("f_00001.ppm")).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE) << GetLastError();
    const PpmTarget frames = PpmTarget::Folder(dir.Path());
    const WriteResult result = frames.Write("f_00001.ppm", 1, 1, kCell);
    EXPECT_TRUE(CloseHandle(viewer));
    frames.RemoveWorkFolder();
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"f_00001.ppm"});
    if (posix) {
        EXPECT_TRUE(result.complete) << result.error;
        EXPECT_EQ(ReadFile(dir.File("f_00001.ppm")), kOnePixel);
    } else {
        EXPECT_FALSE(result.complete);
        EXPECT_EQ(result.error, uint32_t(ERROR_ACCESS_DENIED));
        EXPECT_EQ(ReadFile(dir.File("f_00001.ppm")), "old");
    }
}

// ---- temporary files of ended runs

TEST(EndedTemporaries, OnlyTheToolsOwnNaming) {
    struct Case {
        const char* name;
        const char* finalName; // "" when not a temporary's name
    };
    const Case cases[] = {
        {"f_00001.ppm.4242-7.part", "f_00001.ppm"},
        {"a.b.c.1-2.part", "a.b.c"},
        {"notes.part", ""},
        {"f_00001.ppm.part", ""},
        {"f_00001.ppm.4242-.part", ""},
        {"f_00001.ppm.-7.part", ""},
        {"f_00001.ppm.42x2-7.part", ""},
        {"f_00001.ppm.4242_7.part", ""},
        {"f_00001.ppm4242-7.part", ""},
        {".4242-7.part", ""},
        {"f_00001.ppm.4242-7.part.bak", ""},
        {"f_00001.ppm.4242-7.PART", ""},
        {"4242-7.part", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FinalNameOfTemporary(c.name), c.finalName) << c.name;
}

// A run removes what ended runs left, in the work folder and beside the frames as release 1.2
// did, and nothing else: a temporary held open (by a run still writing, or a reader without
// delete sharing), one written less than ten minutes ago (another machine's run may be writing
// it, unseen), another program's .part, a name that is not the run's, a folder, the input.
TEST(EndedTemporaries, RemovedWhenOldUnlessHeldOrNotTheRuns) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File(".raw2ppm"));
    const std::string removed[] = {".raw2ppm\\f_00001.ppm.4242-1.part",
                                   ".raw2ppm\\other_7.ppm.4242-2.part", "f_00002.ppm.4242-3.part",
                                   "F_00003.PPM.17-1.part"};
    const std::string kept[] = {
        ".raw2ppm\\notes.part",     ".raw2ppm\\plan.record",          "notes.part",
        "f_00004.ppm.part",         "other_7.ppm.4242-2.part",        "f_00005.ppm.4242-5.part",
        "f_00006.ppm.4242-6.part",  ".raw2ppm\\f_00007.ppm.9-9.part", "f_00008.ppm.1-1.part.txt",
        "clip_f_00009.ppm.1-1.part"};
    // Young: nobody here holds them, but they were written nine minutes ago or just now.
    const std::string young[] = {".raw2ppm\\f_00012.ppm.77-1.part", "f_00013.ppm.77-2.part",
                                 ".raw2ppm\\f_00014.ppm.77-3.part"};
    for (const std::string& name : removed)
        Put(dir.File(name), "an ended run's");
    for (const std::string& name : kept)
        Put(dir.File(name), "kept");
    for (const std::string& name : young)
        Put(dir.File(name), "young");
    for (const std::string& name : removed)
        WrittenAgo(dir.File(name), 11);
    for (const std::string& name : kept)
        WrittenAgo(dir.File(name), 60);
    WrittenAgo(dir.File(young[0]), 9);
    WrittenAgo(dir.File(young[1]), 9);
    std::filesystem::create_directory(dir.File("f_00010.ppm.1-1.part"));
    // A run still writing: its temporary open for writing, as the writer holds it, and stalled
    // for an hour.
    HANDLE writing = NewPart(ToUtf16(dir.File(".raw2ppm\\f_00011.ppm.9-9.part")));
    ASSERT_NE(writing, INVALID_HANDLE_VALUE) << GetLastError();
    WrittenAgo(dir.File(".raw2ppm\\f_00011.ppm.9-9.part"), 60);
    // Readers without delete sharing, as the end-to-end holder and viewers open files.
    HANDLE reader = CreateFileW(ToUtf16(dir.File("f_00005.ppm.4242-5.part")).c_str(), GENERIC_READ,
                                FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE inWork = CreateFileW(ToUtf16(dir.File(".raw2ppm\\f_00007.ppm.9-9.part")).c_str(),
                                GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(inWork, INVALID_HANDLE_VALUE) << GetLastError();

    const FrameNamePattern pattern = *FrameNamePattern::Parse("f_%05d.ppm").pattern;
    // The input clip, named like a temporary of this run: never removed.
    PpmTarget::Folder(dir.Path())
        .RemoveEndedTemporaries(pattern, dir.File("f_00006.ppm.4242-6.part"));
    EXPECT_TRUE(CloseHandle(reader));
    EXPECT_TRUE(CloseHandle(inWork));

    for (const std::string& name : removed)
        EXPECT_FALSE(FileExists(dir.File(name))) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(ReadFile(dir.File(name)), "kept") << name;
    for (const std::string& name : young)
        EXPECT_EQ(ReadFile(dir.File(name)), "young") << name;
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("f_00010.ppm.1-1.part")));
    EXPECT_TRUE(FileExists(dir.File(".raw2ppm\\f_00011.ppm.9-9.part")));
    DWORD wrote = 0;
    EXPECT_TRUE(WriteFile(writing, "x", 1, &wrote, nullptr)) << "the writer's handle still works";
    EXPECT_TRUE(CloseHandle(writing));
    // Nothing was marked for removal behind the holders' backs either.
    EXPECT_TRUE(FileExists(dir.File(".raw2ppm\\f_00011.ppm.9-9.part")));
    EXPECT_EQ(ReadFile(dir.File("f_00005.ppm.4242-5.part")), "kept");
    // Nor does the clock the run asked the file system for stay behind.
    std::set<std::string> work = Names(dir.File(".raw2ppm"));
    EXPECT_EQ(work, (std::set<std::string>{"notes.part", "plan.record", "f_00007.ppm.9-9.part",
                                           "f_00011.ppm.9-9.part", "f_00012.ppm.77-1.part",
                                           "f_00014.ppm.77-3.part"}));
}

// The single output file: beside it only its own name's temporaries go.
TEST(EndedTemporaries, BesideTheOutputFileOnlyItsOwn) {
    ScratchDir dir;
    Put(dir.File("Out.ppm.12-3.part"), "an ended run's");
    Put(dir.File("f_00001.ppm.12-4.part"), "kept");
    WrittenAgo(dir.File("Out.ppm.12-3.part"), 11);
    WrittenAgo(dir.File("f_00001.ppm.12-4.part"), 11);
    const FrameNamePattern pattern = *FrameNamePattern::Parse("f_%05d.ppm").pattern;
    PpmTarget::File(dir.File("out.ppm")).RemoveEndedTemporaries(pattern, std::string());
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"f_00001.ppm.12-4.part"});
    // A device writes no temporary and removes none; nor does a folder that is not there.
    PpmTarget::File("NUL").RemoveEndedTemporaries(pattern, std::string());
    PpmTarget::Folder(dir.File("missing")).RemoveEndedTemporaries(pattern, std::string());
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"f_00001.ppm.12-4.part"});
}

// Age is the file system's now less the temporary's last write: this computer's clock (here
// years before the file system's) plays no part, and without a clock nothing goes.
TEST(EndedTemporaries, AgeByTheFileSystemsClock) {
    const uint64_t fileSystemNow = 0x01d9000000000000ull; // some time in 2031
    struct Case {
        const char* name;
        int64_t minutesBefore; // last write, this many minutes before the file system's now
        bool removed;
    };
    const Case cases[] = {
        {"f_00001.ppm.1-1.part", 11, true},
        {"f_00002.ppm.1-2.part", 10, true},
        {"f_00003.ppm.1-3.part", 9, false},
        {"f_00004.ppm.1-4.part", 0, false},
        {"f_00005.ppm.1-5.part", -60, false}, // stamped by a clock ahead of the file system's
        {"f_00006.ppm.1-6.part", 60 * 24 * 365 * 5, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        Put(dir.File(c.name), "temporary");
        SetLastWrite(dir.File(c.name),
                     fileSystemNow - uint64_t(c.minutesBefore * int64_t(kMinute)));
    }
    const std::wstring folder = VerbatimOf(dir.Path());
    const auto all = [](const std::string&) { return true; };
    EXPECT_EQ(detail::RemoveEndedTemporaries(folder, all, std::string(),
                                             [] { return std::optional<uint64_t>(); }),
              0u)
        << "no clock: nothing can be told ended";
    EXPECT_EQ(Names(dir.Path()).size(), std::size(cases));
    int asked = 0;
    (void)detail::RemoveEndedTemporaries(folder, all, std::string(), [&] {
        ++asked;
        return std::optional<uint64_t>(fileSystemNow);
    });
    EXPECT_EQ(asked, 1) << "once for the whole listing";
    for (const Case& c : cases)
        EXPECT_EQ(FileExists(dir.File(c.name)), !c.removed) << c.name;
}

// The clock is a file made in the folder and gone at once: its time lies between the stamps of
// files written before and after it.
TEST(EndedTemporaries, FileSystemNowIsAFileMadeThere) {
    ScratchDir dir;
    Put(dir.File("before"), "b");
    const std::optional<uint64_t> now = FileSystemNow(VerbatimOf(dir.Path()));
    Put(dir.File("after"), "a");
    ASSERT_TRUE(now);
    EXPECT_LE(LastWrite(dir.File("before")), *now);
    EXPECT_GE(LastWrite(dir.File("after")), *now);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"after", "before"}));
    EXPECT_FALSE(FileSystemNow(VerbatimOf(dir.File("missing"))));
}

} // namespace
