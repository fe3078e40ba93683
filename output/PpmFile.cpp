// Where a run's files go and how each gets there: a temporary file of this run renamed into place
// through its handle, or a device written as is.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "output/JoinPath.h"
#include "output/LongPath.h"
#include "output/PpmWriter.h"
#include "output/Utf16.h"

namespace {

WriteResult Failed(DWORD error) { return {false, error ? uint32_t(error) : ERROR_GEN_FAILURE}; }

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

WriteResult ConfirmSize(HANDLE file, uint64_t expected) {
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(file, &size))
        return Failed(GetLastError());
    if (uint64_t(size.QuadPart) != expected)
        return Failed(ERROR_DISK_FULL);
    return {true, 0};
}

WriteResult WriteDevice(const std::wstring& path, uint32_t width, uint32_t height,
                        const uint8_t* cells) {
    HANDLE device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return Failed(GetLastError());
    WriteResult result = WritePpm(device, width, height, cells);
    // The first failure stands; closing is checked too, since the system may report a lost write
    // only there.
    if (!CloseHandle(device) && result.complete)
        return Failed(GetLastError());
    return result;
}

// Gives each temporary file of this process its own number: with the process id in the name, no
// other writer, of this run or another, creates the same name at the same time.
std::atomic<uint64_t> partCounter{0};

// Tries this many names before giving up; each taken one means a file that this run did not make.
constexpr int kPartNames = 100;

struct Part {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
    DWORD error = 0; // why no file was made
};

// A new temporary file beside the final name. Only a file made here is ever written, renamed or
// removed: a name that exists is passed over, whoever made it. It stays open under the final name
// until closed, so it shares delete access (another run renaming its own file there is refused
// only for that moment) and reading (a reader that opens the name as soon as it appears).
Part CreatePart(const std::wstring& finalPath) {
    const std::wstring stem = finalPath + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-';
    Part part;
    for (int attempt = 0; attempt < kPartNames; ++attempt) {
        part.path = stem + std::to_wstring(partCounter.fetch_add(1) + 1) + L".part";
        part.file = CreateFileW(part.path.c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (part.file != INVALID_HANDLE_VALUE)
            return part;
        part.error = GetLastError();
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

// What the rename takes: the final name in the system's own form (\??\...), which the call takes
// as it stands on Windows and under Wine alike, to replace what stands there.
std::vector<uint8_t> RenameInfo(const std::wstring& finalPath) {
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

// The open file takes the final name. Returns 0 or the reason.
DWORD RenameOpenFile(HANDLE file, std::vector<uint8_t>& info, const std::wstring& finalPath) {
    const ULONGLONG deadline = GetTickCount64() + kRenameRetryMs;
    for (DWORD pause = 1;; pause = std::min(pause * 2, kLongestPauseMs)) {
        if (SetFileInformationByHandle(file, FileRenameInfo, info.data(), DWORD(info.size())))
            return 0;
        const DWORD error = GetLastError();
        if (!MayPass(error, finalPath) || GetTickCount64() >= deadline)
            return error;
        Sleep(pause);
    }
}

// Every allocation comes before the file is made: from there on nothing can throw, and each way
// out closes it.
WriteResult WriteAndRename(const std::wstring& finalPath, uint32_t width, uint32_t height,
                           const uint8_t* cells) {
    std::vector<uint8_t> renameInfo = RenameInfo(finalPath);
    const Part part = CreatePart(finalPath);
    if (part.file == INVALID_HANDLE_VALUE)
        return Failed(part.error);
    WriteResult result = WritePpm(part.file, width, height, cells);
    if (result.complete)
        result = ConfirmSize(part.file, ppm::FileSize(width, height));
    if (result.complete) {
        const DWORD error = RenameOpenFile(part.file, renameInfo, finalPath);
        if (error != 0)
            result = Failed(error);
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
        return PpmTarget(Kind::Refused, std::wstring(), ERROR_INVALID_NAME);
    // With a separator behind it, a folder named like a device (NUL) stays a folder, as it does in
    // the path of each file inside it.
    std::wstring path = LongPath(folder + '\\');
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    if (path.empty())
        return PpmTarget(Kind::Refused, std::wstring(), ERROR_INVALID_NAME);
    return PpmTarget(Kind::Folder, path, 0);
}

PpmTarget PpmTarget::File(const std::string& path) {
    if (path.empty() || EndsWithSeparator(path))
        return PpmTarget(Kind::Refused, std::wstring(), ERROR_INVALID_NAME);
    const std::wstring verbatim = LongPath(path);
    if (verbatim.empty())
        return PpmTarget(Kind::Refused, std::wstring(), ERROR_INVALID_NAME);
    if (IsDevicePath(verbatim))
        return PpmTarget(Kind::Device, verbatim, 0);
    const DWORD attributes = GetFileAttributesW(verbatim.c_str());
    if (attributes == kNoAttributes) {
        const DWORD error = GetLastError();
        // Anything else exists but is neither file nor folder (Wine: a Unix FIFO or device).
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME;
        return missing ? PpmTarget(Kind::File, verbatim, 0)
                       : PpmTarget(Kind::Device, FullPath(ToUtf16(path)), 0);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PpmTarget(Kind::Refused, std::wstring(), ERROR_ACCESS_DENIED);
    return PpmTarget(Kind::File, verbatim, 0);
}

WriteResult PpmTarget::Write(const std::string& name, uint32_t width, uint32_t height,
                             const uint8_t* cells) const {
    switch (kind_) {
    case Kind::Folder:
        if (name.empty())
            return Failed(ERROR_INVALID_NAME);
        return WriteAndRename(JoinPath(path_, ToUtf16(name)), width, height, cells);
    case Kind::File:
        return WriteAndRename(path_, width, height, cells);
    case Kind::Device:
        return WriteDevice(path_, width, height, cells);
    default:
        return Failed(error_);
    }
}

RemoveResult PpmTarget::RemoveEarlier(const std::string& name) const {
    if (kind_ != Kind::Folder || name.empty())
        return {false, 0};
    const std::wstring path = JoinPath(path_, ToUtf16(name));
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

WriteResult ppm::CloseRenamed(HANDLE file, const std::wstring& finalPath) {
    if (CloseHandle(file))
        return {true, 0};
    const DWORD error = GetLastError();
    // The frame fails whether or not this removal does; in clip mode the caller then tries once
    // more to remove the frame's file, and reports it if it stays.
    (void)DeleteFileW(finalPath.c_str());
    return Failed(error);
}
