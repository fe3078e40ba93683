// The rename with POSIX semantics, declared from the documented Win32 values: the system headers
// declare it only for builds that target Windows 10 1607 and later, and the tool also runs where
// the system refuses it (earlier Windows, some file systems, Wine), renaming the older way there.
#pragma once

#include <cstddef>

#include <windows.h>

namespace rename_ex {

// FileRenameInfoEx in FILE_INFO_BY_HANDLE_CLASS.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = FILE_INFO_BY_HANDLE_CLASS(22);
constexpr DWORD kReplaceIfExists = 0x1; // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kPosixSemantics = 0x2;  // FILE_RENAME_FLAG_POSIX_SEMANTICS
// ERROR_FILE_SYSTEM_LIMITATION, which not every SDK's headers have: a file system that cannot do
// what was asked of it (a POSIX rename) in its present form.
constexpr DWORD kFileSystemLimitation = 665;

} // namespace rename_ex

// FileRenameInfoEx takes FILE_RENAME_INFO with a DWORD of flags where FileRenameInfo has its
// BOOLEAN ReplaceIfExists: both sit at the start, in front of the handle.
static_assert(offsetof(FILE_RENAME_INFO, RootDirectory) >= sizeof(DWORD),
              "the flags fit in front of RootDirectory");
