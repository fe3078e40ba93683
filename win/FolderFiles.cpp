/*
 * Walks a folder with one search, keeping the names of plain files and reporting any error beside
 * them.
 */
#include "win/FolderFiles.h"

#include <windows.h>

#include "win/JoinPath.h"
#include "win/UniqueHandle.h"
#include "win/Utf16.h"

FolderFiles ListFolderFiles(const std::wstring& folder) {
    FolderFiles files;
    WIN32_FIND_DATAW data = {};
    const UniqueFind find(FindFirstFileW(JoinPath(folder, L"*").c_str(), &data));
    if (!find) {
        files.error = GetLastError();
        return files;
    }
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            files.names.push_back(ToUtf8(data.cFileName));
    } while (FindNextFileW(find.Get(), &data));
    // Read straight after the loop, before another call can replace it. On a real error the names
    // gathered so far are still returned.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        files.error = error;
    return files;
}
