// Where WritePpmFile's bytes go: a temporary file renamed into place, or a device written as is.
#include <cwchar>
#include <string>

#include "output/PpmWriter.h"

namespace {

// Paths come in the process code page, as the command line gives them; the wide calls take them
// past MAX_PATH where the system allows long paths.
std::wstring Wide(const std::string& path) {
    int units = MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(size_t(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_ACP, 0, path.data(), int(path.size()), &wide[0], units);
    return wide;
}

enum class Target { Missing, File, Folder, Device };

WriteResult Failed(DWORD error) { return {false, error ? uint32_t(error) : ERROR_GEN_FAILURE}; }

// Reserved names (NUL, CON, COM1, also inside a folder) resolve into the device namespace, as
// pipes are written; "\\.\C:\..." is still a disk path.
bool IsDevicePath(const std::wstring& path) {
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size < 5)
        return false;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (length < 4 || length >= size || std::wcsncmp(full.c_str(), L"\\\\.\\", 4) != 0)
        return false;
    return !(length >= 6 && full[5] == L':');
}

Target Classify(const std::wstring& path) {
    if (path.empty())
        return Target::Missing;
    if (IsDevicePath(path))
        return Target::Device;
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        // Anything else exists but is neither file nor folder (Wine: a Unix FIFO or device).
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME;
        return missing ? Target::Missing : Target::Device;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Target::Folder : Target::File;
}

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

// The first failure stands; closing is checked too, since the system may report a lost write
// only there.
WriteResult Close(HANDLE file, WriteResult result) {
    if (!CloseHandle(file) && result.complete)
        return Failed(GetLastError());
    return result;
}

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
    return Close(device, WritePpm(device, width, height, cells));
}

WriteResult WriteAndRename(const std::wstring& path, uint32_t width, uint32_t height,
                           const uint8_t* cells) {
    const std::wstring part = path + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failed(GetLastError());
    WriteResult result = WritePpm(file, width, height, cells);
    if (result.complete)
        result = ConfirmSize(file, ppm::FileSize(width, height));
    result = Close(file, result);
    if (result.complete && !MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
        result = Failed(GetLastError());
    if (!result.complete)
        DeleteFileW(part.c_str());
    return result;
}

} // namespace

WriteResult WritePpmFile(const std::string& path, uint32_t width, uint32_t height,
                         const uint8_t* cells) {
    if (path.empty() || EndsWithSeparator(path))
        return Failed(ERROR_INVALID_NAME);
    const std::wstring wide = Wide(path);
    switch (Classify(wide)) {
    case Target::Device:
        return WriteDevice(wide, width, height, cells);
    case Target::Folder:
        return Failed(ERROR_ACCESS_DENIED);
    default:
        return WriteAndRename(wide, width, height, cells);
    }
}

bool RemoveStaleFile(const std::string& path) {
    const std::wstring wide = Wide(path);
    if (Classify(wide) != Target::File)
        return true;
    if (DeleteFileW(wide.c_str()))
        return true;
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
