#include "output/SameFile.h"

#include <optional>

#include <windows.h>

#include "output/Utf16.h"

namespace {

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    // No access asked for: this only looks, and opens folders and files in use alike.
    HANDLE file = CreateFileW(ToUtf16(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info = {};
    BOOL known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

} // namespace

bool NamesSameFile(const std::string& first, const std::string& second) {
    std::optional<FileIdentity> a = IdentityOf(first);
    std::optional<FileIdentity> b = IdentityOf(second);
    return a && b && a->volume == b->volume && a->indexHigh == b->indexHigh &&
           a->indexLow == b->indexLow;
}
