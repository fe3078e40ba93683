#include "output/TemporaryFile.h"

#include "output/WorkFolder.h"
#include "win/BriefWait.h"
#include "win/FileCalls.h"

namespace {

// Tries this many names before giving up; each taken one means a file that this run did not make.
constexpr int kPartNames = 100;

WriteResult ConfirmSize(HANDLE file, uint64_t expected) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size))
        return WriteResult::Failure(GetLastError());
    if (uint64_t(size.QuadPart) != expected)
        return WriteResult::Failure(ERROR_DISK_FULL);
    return {true, 0};
}

// Removes the temporary file through its handle, so that no other file can be hit, then closes it.
void Discard(const TemporaryFile& part) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const BOOL marked = SetFileInformationByHandle(part.file, FileDispositionInfo, &disposition,
                                                   sizeof disposition);
    const BOOL closed = CloseHandle(part.file);
    if (!marked || !closed)
        // The name is this process's own; if even this fails, a stray .part names no file.
        (void)DeleteFileW(part.path.c_str());
}

} // namespace

// Only a file made here is ever written, renamed or removed: a name that exists is passed over,
// whoever made it. It stays open under the final name until closed, so it shares delete access
// (another run renaming its own file there is refused only for that moment) and reading (a
// reader that opens the name as soon as it appears). Open for writing and new, it is never taken
// for an ended run's: runs on this computer see it held, those of other machines see it young
// (EndedTemporaries.h).
TemporaryFile CreateTemporary(const std::wstring& folder, const std::wstring& name) {
    const std::wstring work = WorkFolderPath(folder);
    BriefWait wait; // one wait for the work folder however often it goes
    TemporaryFile part;
    for (int attempt = 0; attempt < kPartNames; ++attempt) {
        part.path = TemporaryPath(work, name);
        part.file = Calls().createFile(part.path.c_str(), GENERIC_WRITE | DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
        if (part.file != INVALID_HANDLE_VALUE)
            return part;
        part.error = GetLastError();
        if (part.error == ERROR_FILE_EXISTS || part.error == ERROR_ALREADY_EXISTS)
            continue;
        // The first file that needs the work folder makes it, and a run that finds it gone or
        // going (another run removed it at its end) makes it again. Wine answers "file not found"
        // when the folder goes while the file is being made; Windows denies access while it is
        // pending deletion.
        const bool gone = part.error == ERROR_PATH_NOT_FOUND || part.error == ERROR_FILE_NOT_FOUND;
        const bool going = DeniedOrPending(part.error) &&
                           Calls().attributes(work.c_str()) == INVALID_FILE_ATTRIBUTES;
        if (!gone && !going) // a work folder there that refuses: for good
            return part;
        const WorkFolder made = MakeWorkFolder(folder, wait);
        if (made.path.empty()) {
            part.error = made.error;
            return part;
        }
    }
    return part;
}

WriteResult PlaceTemporary(const TemporaryFile& part, WriteResult result, uint64_t size,
                           std::vector<uint8_t>& renameInfo, const std::wstring& finalPath) {
    if (result.complete)
        result = ConfirmSize(part.file, size);
    if (result.complete) {
        const DWORD error = RenameOpenFile(part.file, renameInfo, finalPath);
        if (error != 0)
            result = WriteResult::Failure(error);
    }
    if (!result.complete) {
        Discard(part);
        return result;
    }
    return CloseRenamed(part.file, finalPath);
}

WriteResult CloseRenamed(HANDLE file, const std::wstring& finalPath) {
    if (CloseHandle(file))
        return {true, 0};
    const DWORD error = GetLastError();
    // The file fails whether or not this removal does; a frame's file is tried once more by the
    // clip's output, which reports it if it stays.
    (void)DeleteFileW(finalPath.c_str());
    return WriteResult::Failure(error);
}
