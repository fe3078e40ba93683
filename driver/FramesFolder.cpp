/*
 * Turns one attribute query into the line to print, or an empty string for a folder.
 */
#include "driver/FramesFolder.h"

#include <windows.h>

#include "win/LongPath.h"

std::string FolderProblem(const std::string& folder) {
    const DWORD attributes = GetFileAttributesW(LongPath(folder).c_str());
    // An empty name is shown as a quoted pair.
    const std::string name = folder.empty() ? "\"\"" : folder;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return name + ": no such folder\n";
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return name + ": not a folder\n";
    return {};
}
