#include "win/SameFile.h"

#include <windows.h>

#include "win/GrowToFit.h"
#include "win/LongPath.h"
#include "win/UniqueHandle.h"
#include "win/Utf16.h"

namespace {

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

// Opens a file or folder only to look at it: no access asked for, so folders and files in use
// open alike; nothing to lose at close.
UniqueFile OpenToLook(const std::wstring& path) {
    if (path.empty())
        return UniqueFile();
    return UniqueFile(CreateFileW(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<FileIdentity> IdentityOf(const UniqueFile& file) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file || !GetFileInformationByHandle(file.Get(), &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    return IdentityOf(OpenToLook(LongPath(path)));
}

bool Same(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b && a->volume == b->volume && a->indexHigh == b->indexHigh &&
           a->indexLow == b->indexLow;
}

// The path the system resolves an open file to: long names in their stored case, "." and ".."
// gone, trailing dots and spaces dropped.
std::optional<std::wstring> FinalPath(const UniqueFile& file) {
    return GrowToFit([&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(file.Get(), buffer, size, FILE_NAME_NORMALIZED);
    });
}

} // namespace

bool NamesSameFile(const std::string& first, const std::string& second) {
    return Same(IdentityOf(ToUtf16(first)), IdentityOf(ToUtf16(second)));
}

namespace {

// The existing file's resolved path, split before its last component; nothing when the file
// cannot be found.
struct Place {
    std::wstring folder; // ends in the separator
    std::wstring name;
};

std::optional<Place> PlaceOf(const std::string& file) {
    const UniqueFile opened = OpenToLook(LongPath(file));
    if (!opened)
        return std::nullopt;
    const std::optional<std::wstring> path = FinalPath(opened);
    if (!path)
        return std::nullopt;
    const size_t separator = path->find_last_of(L'\\');
    if (separator == std::wstring::npos || separator + 1 == path->size())
        return std::nullopt;
    return Place{path->substr(0, separator + 1), path->substr(separator + 1)};
}

} // namespace

std::optional<std::string> NameInFolder(const std::string& file, const std::string& folder) {
    const std::optional<Place> place = PlaceOf(file);
    if (!place || !Same(IdentityOf(place->folder), IdentityOf(ToUtf16(folder))))
        return std::nullopt;
    return ToUtf8(place->name);
}

std::optional<std::string> HoldingFolderName(const std::string& file) {
    const std::optional<Place> place = PlaceOf(file);
    if (!place || place->folder.size() < 2)
        return std::nullopt;
    const std::wstring& folder = place->folder;
    const size_t start = folder.find_last_of(L'\\', folder.size() - 2);
    const size_t first = start == std::wstring::npos ? 0 : start + 1;
    return ToUtf8(folder.substr(first, folder.size() - 1 - first));
}
