#include "output/SameFile.h"

#include <windows.h>

#include "output/GrowToFit.h"
#include "output/Utf16.h"

namespace {

struct FileIdentity {
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

// Closes a handle of CreateFileW when it goes out of scope.
class Opened {
public:
    explicit Opened(const std::wstring& path)
        // No access asked for: this only looks, and opens folders and files in use alike.
        : handle_(path.empty()
                      ? INVALID_HANDLE_VALUE
                      : CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
    ~Opened() {
        if (handle_ != INVALID_HANDLE_VALUE)
            (void)CloseHandle(handle_); // opened only to look: nothing to lose
    }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;

    [[nodiscard]] HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

std::optional<FileIdentity> IdentityOf(const Opened& file) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (file.Get() == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.Get(), &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    return IdentityOf(Opened(path));
}

bool Same(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b && a->volume == b->volume && a->indexHigh == b->indexHigh &&
           a->indexLow == b->indexLow;
}

// The path the system resolves an open file to: long names in their stored case, "." and ".."
// gone, trailing dots and spaces dropped.
std::optional<std::wstring> FinalPath(const Opened& file) {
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
    const Opened opened(ToUtf16(file));
    if (opened.Get() == INVALID_HANDLE_VALUE)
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
