#include "output/PpmTarget.h"

#include <new>
#include <string>
#include <vector>

#include "output/EndedTemporaries.h"
#include "output/TemporaryFile.h"
#include "output/WorkFolder.h"
#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/RemoveFile.h"
#include "win/Utf16.h"

namespace {

bool EndsWithSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

constexpr DWORD kNoAttributes = INVALID_FILE_ATTRIBUTES;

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

WriteResult WriteEncodedDevice(const std::wstring& path, const uint8_t* data, size_t size) {
    HANDLE device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return WriteResult::Failure(GetLastError());
    WriteResult result = WriteAll(device, data, size);
    if (!CloseHandle(device) && result.complete)
        return WriteResult::Failure(GetLastError());
    return result;
}

WriteResult WriteAndRename(const std::wstring& folder, const std::wstring& name, uint32_t width,
                           uint32_t height, const uint8_t* cells) {
    return WriteThroughTemporary(folder, name, JoinPath(folder, name), ppm::FileSize(width, height),
                                 [&](HANDLE file) { return WritePpm(file, width, height, cells); });
}

} // namespace

PpmTarget PpmTarget::Folder(const std::string& folder) {
    if (folder.empty())
        return PpmTarget(Kind::Refused, std::wstring(), std::wstring(), ERROR_INVALID_NAME);
    // With a separator behind it, a folder named like a device (NUL) stays a folder, as it does in
    // the path of each file inside it; but the folder's trailing dots and blanks would then stay
    // too, which the system drops from the folder as given.
    std::wstring path = LongPath(FolderAsSystemReadsIt(folder) + '\\');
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

uint32_t PpmTarget::Place(const std::string& name, std::wstring& file) const {
    if (kind_ == Kind::Folder) {
        if (name.empty())
            return ERROR_INVALID_NAME;
        file = ToUtf16(name);
        return 0;
    }
    if (kind_ == Kind::File) {
        file = path_.substr(folder_.size() + 1);
        return 0;
    }
    return kind_ == Kind::Refused ? error_ : 0;
}

WriteResult PpmTarget::WriteEncoded(const std::string& name, const uint8_t* data,
                                    size_t size) const {
    if (kind_ == Kind::Device)
        return WriteEncodedDevice(path_, data, size);
    std::wstring file;
    if (const uint32_t error = Place(name, file))
        return WriteResult::Failure(error);
    return WriteThroughTemporary(folder_, file, JoinPath(folder_, file), size,
                                 [&](HANDLE out) { return WriteAll(out, data, size); });
}

RemoveResult PpmTarget::RemoveEarlier(const std::string& name) const {
    if (kind_ != Kind::Folder || name.empty())
        return {false, 0};
    const std::wstring path = JoinPath(folder_, ToUtf16(name));
    const DWORD error = RemoveFile(path);
    if (error == 0)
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
    RemoveEndedTemporariesInWorkFolder(input);
    RemoveEndedTemporariesBeside(frames, input);
}

void PpmTarget::RemoveEndedTemporariesInWorkFolder(const std::string& input) const {
    if (kind_ != Kind::Folder && kind_ != Kind::File)
        return;
    // The work folder holds only the tool's own files: whatever temporary is there is a run's.
    (void)::RemoveEndedTemporaries(
        WorkFolderPath(folder_), [](const std::string&) { return true; }, input);
}

void PpmTarget::RemoveEndedTemporariesBeside(const FrameNamePattern& frames,
                                             const std::string& input) const {
    if (kind_ != Kind::Folder && kind_ != Kind::File)
        return;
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
