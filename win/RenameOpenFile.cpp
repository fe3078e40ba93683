#include "win/RenameOpenFile.h"

#include <algorithm>
#include <cstring>

#include "win/FileRenameEx.h"

namespace {

// A refusal to replace the final name that can pass: another process holds the file there open
// for a moment (another run's file, renamed there and not yet closed). A folder or a read-only
// file refuses for good.
bool MayPass(DWORD error, const std::wstring& finalPath) {
    if (error == ERROR_SHARING_VIOLATION)
        return true;
    if (error != ERROR_ACCESS_DENIED)
        return false;
    const DWORD attributes = GetFileAttributesW(finalPath.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ||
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

// The final name in the system's own form (\??\...), which the call takes as it stands on
// Windows and under Wine alike, to replace what stands there.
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

DWORD RenameOpenFile(HANDLE file, std::vector<uint8_t>& info, const std::wstring& finalPath) {
    return detail::RenameOpenFile(file, info, finalPath, SetFileInformationByHandle);
}

DWORD detail::RenameOpenFile(HANDLE file, std::vector<uint8_t>& info, const std::wstring& finalPath,
                             SetFileInfo setInfo) {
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
