#include "output/PpmTarget.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "output/EndedTemporaries.h"
#include "output/WorkFolder.h"
#include "win/FileRenameEx.h"
#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/Utf16.h"

namespace {

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

WriteResult ConfirmSize(HANDLE file, uint64_t expected) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size))
        return WriteResult::Failure(GetLastError());
    if (uint64_t(size.QuadPart) != expected)
        return WriteResult::Failure(ERROR_DISK_FULL);
    return {true, 0};
}

WriteResult WriteDevice(const std::wstring& path, uint32_t width, uint32_t height,
                        const uint8_t* cells) {
    HANDLE device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return WriteResult::Failure(GetLastError());
    WriteResult result = WritePpm(device, width, height, cells);
    // The first failure stands; closing is checked too, since the system may report a lost write
    // only there.
    if (!CloseHandle(device) && result.complete)
        return WriteResult::Failure(GetLastError());
    return result;
}

// Tries this many names before giving up; each taken one means a file that this run did not make.
constexpr int kPartNames = 100;

struct Part {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
    DWORD error = 0; // why no file was made
};

// A new temporary file for name in the work folder of folder. Only a file made here is ever
// written, renamed or removed: a name that exists is passed over, whoever made it. It stays open
// under the final name until closed, so it shares delete access (another run renaming its own
// file there is refused only for that moment) and reading (a reader that opens the name as soon
// as it appears). Being open for writing, it is never taken for an ended run's.
Part CreatePart(const std::wstring& folder, const std::wstring& name) {
    const std::wstring work = WorkFolderPath(folder);
    Part part;
    for (int attempt = 0; attempt < kPartNames; ++attempt) {
        part.path = TemporaryPath(work, name);
        part.file = CreateFileW(part.path.c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (part.file != INVALID_HANDLE_VALUE)
            return part;
        part.error = GetLastError();
        if (part.error == ERROR_PATH_NOT_FOUND || part.error == ERROR_FILE_NOT_FOUND) {
            // The first file that needs the work folder makes it, and a run that finds it gone
            // (another run removed it at its end) makes it again. Wine answers "file not found"
            // when the folder goes while the file is being made.
            const WorkFolder made = MakeWorkFolder(folder);
            if (made.path.empty()) {
                part.error = made.error;
                return part;
            }
            continue;
        }
        if (part.error != ERROR_FILE_EXISTS && part.error != ERROR_ALREADY_EXISTS)
            return part;
    }
    return part;
}

// Removes the temporary file through its handle, so that no other file can be hit, then closes it.
void Discard(const Part& part) {
    FILE_DISPOSITION_INFO disposition = {TRUE};
    const BOOL marked = SetFileInformationByHandle(part.file, FileDispositionInfo, &disposition,
                                                   sizeof disposition);
    const BOOL closed = CloseHandle(part.file);
    if (!marked || !closed)
        // The name is this process's own; if even this fails, a stray .part names no frame.
        (void)DeleteFileW(part.path.c_str());
}

// A refusal to replace the final name that can pass: another process holds the file there open
// for a moment (another run's file, renamed there and not yet closed). A folder or a read-only
// file refuses for good.
bool MayPass(DWORD error, const std::wstring& finalPath) {
    if (error == ERROR_SHARING_VIOLATION)
        return true;
    if (error != ERROR_ACCESS_DENIED)
        return false;
    const DWORD attributes = GetFileAttributesW(finalPath.c_str());
    return attributes == kNoAttributes ||
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

constexpr ULONGLONG kRenameRetryMs = 1000;
constexpr DWORD kLongestPauseMs = 50;

// Refusals that say the system or its file system has no POSIX rename (Windows before 10 1709,
// FAT, some network file systems, Wine), rather than that this rename cannot be done.
bool NoPosixRename(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

// The first field of the rename's information: FileRenameInfoEx's flags, or FileRenameInfo's
// ReplaceIfExists (TRUE in its first byte, the padding behind it zero).
void SetRenameFlags(std::vector<uint8_t>& info, bool posix) {
    const DWORD flags = posix ? rename_ex::kReplaceIfExists | rename_ex::kPosixSemantics : TRUE;
    std::memcpy(info.data(), &flags, sizeof flags);
}

} // namespace

// What the rename takes: the final name in the system's own form (\??\...), which the call takes
// as it stands on Windows and under Wine alike, to replace what stands there.
std::vector<uint8_t> ppm::detail::RenameInfo(const std::wstring& finalPath) {
    const std::wstring target = L"\\??\\" + finalPath.substr(4);
    const size_t nameBytes = target.size() * sizeof(wchar_t);
    std::vector<uint8_t> info(sizeof(FILE_RENAME_INFO) + nameBytes); // zeroed: no flags
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = DWORD(nameBytes);
    std::memcpy(rename->FileName, target.data(), nameBytes);
    return info;
}

DWORD ppm::detail::RenameOpenFile(HANDLE file, std::vector<uint8_t>& info,
                                  const std::wstring& finalPath, SetFileInfo setInfo) {
    const ULONGLONG deadline = GetTickCount64() + kRenameRetryMs;
    bool posix = true;
    for (DWORD pause = 1;; pause = std::min(pause * 2, kLongestPauseMs)) {
        SetRenameFlags(info, posix);
        if (setInfo(file, posix ? rename_ex::kFileRenameInfoEx : FileRenameInfo, info.data(),
                    DWORD(info.size())))
            return 0;
        const DWORD error = GetLastError();
        if (posix && NoPosixRename(error)) {
            posix = false;
            continue;
        }
        if (!MayPass(error, finalPath) || GetTickCount64() >= deadline)
            return error;
        Sleep(pause);
    }
}

namespace {

// Every allocation comes before the file is made: from there on nothing can throw, and each way
// out closes it.
WriteResult WriteAndRename(const std::wstring& folder, const std::wstring& name, uint32_t width,
                           uint32_t height, const uint8_t* cells) {
    const std::wstring finalPath = JoinPath(folder, name);
    std::vector<uint8_t> renameInfo = ppm::detail::RenameInfo(finalPath);
    const Part part = CreatePart(folder, name);
    if (part.file == INVALID_HANDLE_VALUE)
        return WriteResult::Failure(part.error);
    WriteResult result = WritePpm(part.file, width, height, cells);
    if (result.complete)
        result = ConfirmSize(part.file, ppm::FileSize(width, height));
    if (result.complete) {
        const DWORD error = ppm::detail::RenameOpenFile(part.file, renameInfo, finalPath,
                                                        SetFileInformationByHandle);
        if (error != 0)
            result = WriteResult::Failure(error);
    }
    if (!result.complete) {
        Discard(part);
        return result;
    }
    return ppm::CloseRenamed(part.file, finalPath);
}

} // namespace

PpmTarget PpmTarget::Folder(const std::string& folder) {
    if (folder.empty())
        return PpmTarget(Kind::Refused, std::wstring(), std::wstring(), ERROR_INVALID_NAME);
    // With a separator behind it, a folder named like a device (NUL) stays a folder, as it does in
    // the path of each file inside it.
    std::wstring path = LongPath(folder + '\\');
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    if (path.empty())
        return PpmTarget(Kind::Refused, std::wstring(), std::wstring(), ERROR_INVALID_NAME);
    return PpmTarget(Kind::Folder, path, std::wstring(), 0);
}

PpmTarget PpmTarget::File(const std::string& path) {
    if (path.empty() || EndsWithSeparator(path))
        return PpmTarget(Kind::Refused, std::wstring(), std::wstring(), ERROR_INVALID_NAME);
    const std::wstring verbatim = LongPath(path);
    if (verbatim.empty())
        return PpmTarget(Kind::Refused, std::wstring(), std::wstring(), ERROR_INVALID_NAME);
    if (IsDevicePath(verbatim))
        return PpmTarget(Kind::Device, std::wstring(), verbatim, 0);
    const DWORD attributes = GetFileAttributesW(verbatim.c_str());
    if (attributes == kNoAttributes) {
        const DWORD error = GetLastError();
        // Anything else exists but is neither file nor folder (Wine: a Unix FIFO or device).
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME;
        return missing ? FileAt(verbatim)
                       : PpmTarget(Kind::Device, std::wstring(), FullPath(ToUtf16(path)), 0);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PpmTarget(Kind::Refused, std::wstring(), std::wstring(), ERROR_ACCESS_DENIED);
    return FileAt(verbatim);
}

PpmTarget PpmTarget::FileAt(const std::wstring& verbatim) {
    return PpmTarget(Kind::File, verbatim.substr(0, verbatim.find_last_of(L'\\')), verbatim, 0);
}

WriteResult PpmTarget::Write(const std::string& name, uint32_t width, uint32_t height,
                             const uint8_t* cells) const {
    switch (kind_) {
    case Kind::Folder:
        if (name.empty())
            return WriteResult::Failure(ERROR_INVALID_NAME);
        return WriteAndRename(folder_, ToUtf16(name), width, height, cells);
    case Kind::File:
        return WriteAndRename(folder_, path_.substr(folder_.size() + 1), width, height, cells);
    case Kind::Device:
        return WriteDevice(path_, width, height, cells);
    default:
        return WriteResult::Failure(error_);
    }
}

RemoveResult PpmTarget::RemoveEarlier(const std::string& name) const {
    if (kind_ != Kind::Folder || name.empty())
        return {false, 0};
    const std::wstring path = JoinPath(folder_, ToUtf16(name));
    if (DeleteFileW(path.c_str()))
        return {false, 0};
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return {false, 0};
    // A folder under that name is no earlier frame: it is left alone.
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != kNoAttributes && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return {false, 0};
    }
    return {true, uint32_t(error ? error : ERROR_GEN_FAILURE)};
}

void PpmTarget::RemoveEndedTemporaries(const FrameNamePattern& frames,
                                       const std::string& input) const {
    if (kind_ != Kind::Folder && kind_ != Kind::File)
        return;
    // The work folder holds only the tool's own files: whatever temporary is there is a run's.
    (void)::RemoveEndedTemporaries(
        WorkFolderPath(folder_), [](const std::string&) { return true; }, input);
    // Beside the files, only those named for what this target writes: the names are the
    // tool's, but the folder is the user's.
    const std::wstring own = kind_ == Kind::File ? path_.substr(folder_.size() + 1) : L"";
    (void)::RemoveEndedTemporaries(
        folder_,
        [&](const std::string& finalName) {
            if (kind_ == Kind::Folder)
                return frames.Matches(finalName);
            const std::wstring wide = ToUtf16(finalName);
            return CompareStringOrdinal(wide.c_str(), int(wide.size()), own.c_str(),
                                        int(own.size()), TRUE) == CSTR_EQUAL;
        },
        input);
}

void PpmTarget::RemoveWorkFolder() const {
    if (kind_ != Kind::Folder && kind_ != Kind::File)
        return;
    try {
        RemoveWorkFolderIfEmpty(folder_);
    } catch (const std::bad_alloc&) {
        // An empty hidden folder stays: the next run into this folder uses it or removes it.
    }
}

WriteResult ppm::CloseRenamed(HANDLE file, const std::wstring& finalPath) {
    if (CloseHandle(file))
        return {true, 0};
    const DWORD error = GetLastError();
    // The frame fails whether or not this removal does; in clip mode the caller then tries once
    // more to remove the frame's file, and reports it if it stays.
    (void)DeleteFileW(finalPath.c_str());
    return WriteResult::Failure(error);
}
