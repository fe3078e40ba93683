#include "win/MakeFolder.h"

#include <windows.h>

#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/Utf16.h"

MadeFolder MakeFolderIn(const std::string& parent, const std::string& name) {
    const std::wstring path = JoinPath(LongPath(parent), ToUtf16(name));
    if (CreateDirectoryW(path.c_str(), nullptr))
        return {0, true};
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {0, false};
    return {error ? error : ERROR_GEN_FAILURE, false};
}
