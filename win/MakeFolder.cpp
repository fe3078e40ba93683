#include "win/MakeFolder.h"

#include <windows.h>

#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/Utf16.h"

namespace {

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// A rerun finds its folders there: one look settles them, without a refused CreateDirectoryW and
// a second look after it.
MadeFolder MakeFolderIn(const std::string& parent, const std::string& name) {
    const std::wstring path = JoinPath(LongPath(parent), ToUtf16(name));
    if (IsFolder(path))
        return {0, false};
    if (CreateDirectoryW(path.c_str(), nullptr))
        return {0, true};
    const DWORD error = GetLastError();
    // Another process may have made it since the look.
    if (error == ERROR_ALREADY_EXISTS && IsFolder(path))
        return {0, false};
    return {error ? error : ERROR_GEN_FAILURE, false};
}
