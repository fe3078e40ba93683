// Refusals that pass within a moment, as Windows gives them where Wine does not: a work folder
// pending deletion, a rename or a removal refused while another process holds the file. The
// system's file calls are answered through the tool's table of them (win/FileCalls.h).
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "output/PpmTarget.h"
#include "output/ResumeRecord.h"
#include "tests/TestSupport.h"
#include "win/FileCalls.h"
#include "win/FileRenameEx.h"
#include "win/SystemText.h"
#include "win/Utf16.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::ScratchDir;

// ---- the fake: refuses one kind of call on one path a number of times, then passes them on

enum class Refuse {
    PendingFolder,  // everything at or in the folder: access denied or delete pending
    CreateInFolder, // making a file in the folder, which itself can be looked at
    MakeFolder,     // making the folder
    Rename,         // any rename through a handle
    Removal,        // removing the file
};

struct Refusal {
    Refuse what = Refuse::Rename;
    std::wstring path; // the folder or file refused
    DWORD error = 0;
    int left = 0;  // refusals still to come
    int made = 0;  // refusals made
    int tries = 0; // calls of that kind on that path, refused or passed on
};

Refusal refusal;
FileCalls system;

bool Within(const wchar_t* path, bool inside) {
    const std::wstring name(path);
    const std::wstring& folder = refusal.path;
    if (name.size() < folder.size() ||
        CompareStringOrdinal(name.c_str(), int(folder.size()), folder.c_str(), int(folder.size()),
                             TRUE) != CSTR_EQUAL)
        return false;
    return name.size() == folder.size() ? !inside || refusal.what == Refuse::PendingFolder
                                        : inside && name[folder.size()] == L'\\';
}

// Whether this call is refused; a refusal sets the error. The folder pending deletion goes, for
// real, with its last refusal: its last handle closed.
bool Refused(Refuse what, bool matches) {
    if (refusal.what != what || !matches)
        return false;
    ++refusal.tries;
    if (refusal.left == 0)
        return false;
    --refusal.left;
    ++refusal.made;
    if (refusal.left == 0 && what == Refuse::PendingFolder)
        (void)RemoveDirectoryW(refusal.path.c_str());
    SetLastError(refusal.error);
    return true;
}

HANDLE WINAPI FakeCreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE model) {
    if (Refused(Refuse::PendingFolder, Within(path, true)) ||
        Refused(Refuse::CreateInFolder, Within(path, true)))
        return INVALID_HANDLE_VALUE;
    return system.createFile(path, access, share, sa, disposition, flags, model);
}

BOOL WINAPI FakeCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
    if (Refused(Refuse::PendingFolder, Within(path, false)) ||
        Refused(Refuse::MakeFolder, Within(path, false)))
        return FALSE;
    return system.createDirectory(path, sa);
}

// A folder pending deletion cannot be looked at either, nor anything in it.
DWORD WINAPI FakeAttributes(LPCWSTR path) {
    if (refusal.what == Refuse::PendingFolder && refusal.left > 0 && Within(path, false)) {
        SetLastError(refusal.error);
        return INVALID_FILE_ATTRIBUTES;
    }
    return system.attributes(path);
}

BOOL WINAPI FakeDeleteFile(LPCWSTR path) {
    if (Refused(Refuse::Removal, Within(path, false)))
        return FALSE;
    return system.deleteFile(path);
}

HANDLE WINAPI FakeFindFirst(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (Refused(Refuse::PendingFolder, Within(pattern, true)))
        return INVALID_HANDLE_VALUE;
    return system.findFirst(pattern, data);
}

BOOL WINAPI FakeSetInfo(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    if (Refused(Refuse::Rename, kind == FileRenameInfo || kind == rename_ex::kFileRenameInfoEx))
        return FALSE;
    return system.setInfo(file, kind, info, size);
}

// The fake in place for one scope.
class Answering {
public:
    explicit Answering(Refusal answer) {
        refusal = std::move(answer);
        system = detail::SwapFileCalls({FakeCreateFile, FakeCreateDirectory, FakeAttributes,
                                        FakeDeleteFile, FakeSetInfo, FakeFindFirst});
    }
    ~Answering() { (void)detail::SwapFileCalls(system); }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
};

// ---- what is written: a frame and a record, each through its own function

std::wstring VerbatimOf(const std::string& path) {
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(ToUtf16(path).c_str(), MAX_PATH, full, nullptr);
    return length ? L"\\\\?\\" + std::wstring(full, length) : std::wstring();
}

std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
        names.insert(entry.path().filename().u8string());
    return names;
}

const uint8_t kCell[] = {1, 2, 3, 4};
const std::string kOnePixel("P6\n1 1\n255\n\x01\x02\x03", 14);

ResumeRecord Record(uint32_t width) {
    ResumeRecord record;
    record.clip = {1000, 133456789012345678ull};
    record.frameCount = 240;
    record.plan = "every 5 limit 10 from 0";
    record.pattern = "f_%05d.ppm";
    record.firstNumber = 1;
    record.lastNumber = 10;
    record.width = width;
    record.height = width ? 6 : 0;
    return record;
}

struct Writer {
    const char* what;
    std::string finalName; // inside the scratch folder
    std::string content;   // what the write leaves there
    std::function<uint32_t(const ScratchDir&)> write;
};

std::vector<Writer> Writers() {
    const std::string record = ".raw2ppm\\" + ResumeRecordName(Record(8));
    return {
        {"a frame", "f_00001.ppm", kOnePixel,
         [](const ScratchDir& dir) {
             const WriteResult result =
                 PpmTarget::Folder(dir.Path()).Write("f_00001.ppm", 1, 1, kCell);
             return result.complete ? 0u : result.error;
         }},
        {"a record", record, FormatResumeRecord(Record(8)),
         [](const ScratchDir& dir) { return WriteResumeRecord(dir.Path(), Record(8)); }},
    };
}

// No temporary stays in the work folder, whatever became of the write.
void ExpectNoTemporary(const ScratchDir& dir) {
    if (!std::filesystem::is_directory(dir.File(".raw2ppm")))
        return;
    for (const std::string& name : Names(dir.File(".raw2ppm")))
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
}

// ---- the work folder pending deletion

// Another run removed the empty work folder while something still had it open: everything in it
// is refused until that handle closes and it goes; then it is made again and the write completes.
TEST(DeletePendingWorkFolder, MadeAgainOnceItIsGone) {
    for (const DWORD error : {DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_DELETE_PENDING)}) {
        for (const Writer& writer : Writers()) {
            SCOPED_TRACE(std::string(writer.what) + ", " + SystemMessage(error));
            ScratchDir dir;
            std::filesystem::create_directory(dir.File(".raw2ppm"));
            uint32_t result = 0;
            {
                const Answering pending(
                    {Refuse::PendingFolder, VerbatimOf(dir.File(".raw2ppm")), error, 6});
                result = writer.write(dir);
            }
            EXPECT_EQ(result, 0u) << SystemMessage(result);
            EXPECT_EQ(refusal.made, 6) << "tried again until the folder had gone";
            EXPECT_EQ(ReadFile(dir.File(writer.finalName)), writer.content);
            EXPECT_TRUE(std::filesystem::is_directory(dir.File(".raw2ppm"))) << "made again";
            ExpectNoTemporary(dir);
        }
    }
}

// Records are listed from the work folder: one pending deletion (empty, or it would not have been
// removed) is waited out, and then holds no record; one pending past the wait is a listing that
// failed, which proves nothing.
TEST(DeletePendingWorkFolder, ListingWaitsUntilItIsGone) {
    for (const int refusals : {4, INT_MAX}) {
        SCOPED_TRACE(refusals);
        ScratchDir dir;
        std::filesystem::create_directory(dir.File(".raw2ppm"));
        RecordListing listing;
        {
            const Answering pending({Refuse::PendingFolder, VerbatimOf(dir.File(".raw2ppm")),
                                     ERROR_ACCESS_DENIED, refusals});
            listing = ReadResumeRecords(dir.Path());
        }
        EXPECT_TRUE(listing.records.empty());
        if (refusals == 4) {
            EXPECT_EQ(listing.error, 0u) << SystemMessage(listing.error);
            EXPECT_EQ(refusal.made, 4);
        } else {
            EXPECT_EQ(listing.error, uint32_t(ERROR_ACCESS_DENIED));
            EXPECT_GT(refusal.made, 4) << "tried again within the wait";
        }
    }
}

// A folder that stays pending past the wait: the write fails with the system's reason and
// leaves nothing.
TEST(DeletePendingWorkFolder, StillPendingAfterTheWaitFails) {
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.what);
        ScratchDir dir;
        std::filesystem::create_directory(dir.File(".raw2ppm"));
        uint32_t result = 0;
        {
            const Answering pending({Refuse::PendingFolder, VerbatimOf(dir.File(".raw2ppm")),
                                     ERROR_ACCESS_DENIED, INT_MAX});
            result = writer.write(dir);
        }
        EXPECT_EQ(result, uint32_t(ERROR_ACCESS_DENIED));
        EXPECT_GT(refusal.made, 3) << "tried again within the wait";
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{".raw2ppm"});
        EXPECT_TRUE(std::filesystem::is_empty(dir.File(".raw2ppm")));
    }
}

// Access denied by a folder that is there and can be looked at, or to make the work folder in a
// folder that does not take it, is for good: it fails without waiting (the work folder is tried
// twice at once: once more tells a folder that went since from one that cannot be made).
TEST(DeletePendingWorkFolder, ADenialForGoodIsNotWaitedFor) {
    struct Case {
        const char* what;
        Refuse refuse;
        bool workFolderThere;
        int tries;
    };
    const Case cases[] = {{"a file in the work folder", Refuse::CreateInFolder, true, 1},
                          {"the work folder itself", Refuse::MakeFolder, false, 2}};
    for (const Case& c : cases) {
        for (const Writer& writer : Writers()) {
            SCOPED_TRACE(std::string(c.what) + ", " + writer.what);
            ScratchDir dir;
            if (c.workFolderThere)
                std::filesystem::create_directory(dir.File(".raw2ppm"));
            uint32_t result = 0;
            {
                const Answering denied(
                    {c.refuse, VerbatimOf(dir.File(".raw2ppm")), ERROR_ACCESS_DENIED, INT_MAX});
                result = writer.write(dir);
            }
            EXPECT_EQ(result, uint32_t(ERROR_ACCESS_DENIED));
            EXPECT_EQ(refusal.tries, c.tries);
            EXPECT_FALSE(FileExists(dir.File(writer.finalName)));
            ExpectNoTemporary(dir);
        }
    }
}

// ---- a rename and a removal refused for a moment

const DWORD kMomentary[] = {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};

// An earlier frame or record under the final name that another process holds for a moment: the
// rename is tried again until it passes; one held past the wait fails and the earlier file stays.
TEST(RefusedForAMoment, RenameOfAFrameOrARecord) {
    for (const DWORD error : kMomentary) {
        for (const Writer& writer : Writers()) {
            for (const int refusals : {3, INT_MAX}) {
                SCOPED_TRACE(std::string(writer.what) + ", " + SystemMessage(error) + ", " +
                             std::to_string(refusals));
                ScratchDir dir;
                std::filesystem::create_directory(dir.File(".raw2ppm"));
                const std::string earlier = FormatResumeRecord(Record(0));
                std::ofstream(dir.File(writer.finalName), std::ios::binary) << earlier;
                uint32_t result = 0;
                {
                    const Answering held({Refuse::Rename, L"", error, refusals});
                    result = writer.write(dir);
                }
                if (refusals == 3) {
                    EXPECT_EQ(result, 0u) << SystemMessage(result);
                    EXPECT_EQ(refusal.made, 3);
                    EXPECT_EQ(ReadFile(dir.File(writer.finalName)), writer.content);
                } else {
                    EXPECT_EQ(result, error);
                    EXPECT_GT(refusal.made, 3) << "tried again within the wait";
                    EXPECT_EQ(ReadFile(dir.File(writer.finalName)), earlier);
                }
                ExpectNoTemporary(dir);
            }
        }
    }
}

struct Remover {
    const char* what;
    std::string name; // inside the scratch folder
    std::function<uint32_t(const ScratchDir&)> remove;
};

std::vector<Remover> Removers() {
    const std::string record = ResumeRecordName(Record(8));
    return {
        {"an earlier frame", "f_00003.ppm",
         [](const ScratchDir& dir) {
             const RemoveResult result = PpmTarget::Folder(dir.Path()).RemoveEarlier("f_00003.ppm");
             EXPECT_EQ(result.remains, result.error != 0);
             return result.error;
         }},
        {"a record", ".raw2ppm\\" + record,
         [record](const ScratchDir& dir) { return RemoveResumeRecord(dir.Path(), record); }},
    };
}

// An indexer or a viewer holding the file for a moment: the removal is tried again until it
// passes; one held past the wait stays and says why.
TEST(RefusedForAMoment, RemovalOfAnEarlierFrameOrARecord) {
    for (const DWORD error : kMomentary) {
        for (const Remover& remover : Removers()) {
            for (const int refusals : {3, INT_MAX}) {
                SCOPED_TRACE(std::string(remover.what) + ", " + SystemMessage(error) + ", " +
                             std::to_string(refusals));
                ScratchDir dir;
                std::filesystem::create_directory(dir.File(".raw2ppm"));
                std::ofstream(dir.File(remover.name), std::ios::binary) << "earlier";
                uint32_t result = 0;
                {
                    const Answering held(
                        {Refuse::Removal, VerbatimOf(dir.File(remover.name)), error, refusals});
                    result = remover.remove(dir);
                }
                if (refusals == 3) {
                    EXPECT_EQ(result, 0u) << SystemMessage(result);
                    EXPECT_EQ(refusal.made, 3);
                    EXPECT_FALSE(FileExists(dir.File(remover.name)));
                } else {
                    EXPECT_EQ(result, error);
                    EXPECT_GT(refusal.made, 3) << "tried again within the wait";
                    EXPECT_EQ(ReadFile(dir.File(remover.name)), "earlier");
                }
            }
        }
    }
}

// A read-only file refuses for good: neither its removal nor a rename over it is tried again.
TEST(RefusedForAMoment, ReadOnlyIsNotWaitedFor) {
    for (const Remover& remover : Removers()) {
        SCOPED_TRACE(remover.what);
        ScratchDir dir;
        std::filesystem::create_directory(dir.File(".raw2ppm"));
        const std::string path = dir.File(remover.name);
        std::ofstream(path, std::ios::binary) << "earlier";
        ASSERT_TRUE(SetFileAttributesW(ToUtf16(path).c_str(), FILE_ATTRIBUTE_READONLY));
        uint32_t result = 0;
        {
            const Answering counting({Refuse::Removal, VerbatimOf(path), 0, 0});
            result = remover.remove(dir);
        }
        EXPECT_EQ(result, uint32_t(ERROR_ACCESS_DENIED));
        EXPECT_EQ(refusal.tries, 1);
        EXPECT_EQ(ReadFile(path), "earlier");
        EXPECT_TRUE(SetFileAttributesW(ToUtf16(path).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
    for (const Writer& writer : Writers()) {
        SCOPED_TRACE(writer.what);
        ScratchDir dir;
        std::filesystem::create_directory(dir.File(".raw2ppm"));
        const std::string path = dir.File(writer.finalName);
        std::ofstream(path, std::ios::binary) << "earlier";
        ASSERT_TRUE(SetFileAttributesW(ToUtf16(path).c_str(), FILE_ATTRIBUTE_READONLY));
        uint32_t result = 0;
        {
            // Windows refuses a rename over a read-only file; Wine replaces it.
            const Answering readOnly({Refuse::Rename, L"", ERROR_ACCESS_DENIED, INT_MAX});
            result = writer.write(dir);
        }
        EXPECT_EQ(result, uint32_t(ERROR_ACCESS_DENIED));
        EXPECT_EQ(refusal.tries, 1);
        EXPECT_EQ(ReadFile(path), "earlier");
        ExpectNoTemporary(dir);
        EXPECT_TRUE(SetFileAttributesW(ToUtf16(path).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
}

} // namespace
