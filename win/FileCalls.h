// The file calls whose refusals the tool waits out (BriefWait.h), made through one table so that
// tests can answer as Windows does where Wine never refuses that way (a folder pending deletion,
// an indexer opening a new file for a moment).
#pragma once

#include <windows.h>

struct FileCalls {
    decltype(&CreateFileW) createFile;
    decltype(&CreateDirectoryW) createDirectory;
    decltype(&GetFileAttributesW) attributes;
    decltype(&DeleteFileW) deleteFile;
    decltype(&SetFileInformationByHandle) setInfo;
    decltype(&FindFirstFileW) findFirst;
};

// The table in use: the system's own calls, unless a test put others in place.
[[nodiscard]] const FileCalls& Calls();

namespace detail {

// Puts calls in place and returns the table they replace. Tests only, while no other thread
// makes a call through the table.
FileCalls SwapFileCalls(const FileCalls& calls);

} // namespace detail
