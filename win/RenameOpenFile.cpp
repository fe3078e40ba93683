#include "win/RenameOpenFile.h"

#include <cstring>

#include "win/BriefWait.h"
#include "win/FileCalls.h"
#include "win/FileRenameEx.h"

namespace {

// Refusals that say the system or its file system has no POSIX rename (Windows before 10 1709,
// FAT, some network file systems, Wine), rather than that this rename cannot be done.
bool NoPosixRename(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == rename_ex::kFileSystemLimitation;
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
    return detail::RenameOpenFile(file, info, finalPath, Calls().setInfo);
}

DWORD detail::RenameOpenFile(HANDLE file, std::vector<uint8_t>& info, const std::wstring& finalPath,
                             SetFileInfo setInfo) {
    BriefWait wait;
    bool posix = true;
    for (;;) {
        SetRenameFlags(info, posix);
        if (setInfo(file, posix ? rename_ex::kFileRenameInfoEx : FileRenameInfo, info.data(),
                    DWORD(info.size())))
            return 0;
        const DWORD error = GetLastError();
        if (posix && NoPosixRename(error)) {
            posix = false;
            continue;
        }
        // Another process holding the final name for a moment (another run's file, renamed
        // there and not yet closed) passes; a folder or a read-only file there does not.
        if (!HeldForAMoment(error, finalPath) || !wait.Pause())
            return error;
    }
}
