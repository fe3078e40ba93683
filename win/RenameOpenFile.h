// The one rename of every file the tool makes: an open file takes its final name through its
// handle, replacing what stands there, so that the name never points at a file still being
// written and no other file can be renamed in its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

// What the rename takes for finalPath (verbatim form), made before the file is, so that renaming
// needs no memory.
[[nodiscard]] std::vector<uint8_t> RenameInfo(const std::wstring& finalPath);

// The open file (opened with DELETE access) takes finalPath: with POSIX semantics, which also
// replace a final file that a viewer holds open with delete sharing, or the older way where the
// system refuses those (invalid parameter, not supported, a file system limitation), retried
// within the one bounded wait (BriefWait.h) while another process holds the final name for a
// moment. Returns 0 or the system's reason.
[[nodiscard]] DWORD RenameOpenFile(HANDLE file, std::vector<uint8_t>& info,
                                   const std::wstring& finalPath);

namespace detail {

// The system call that renames an open file, the file call table's (FileCalls.h) in the tool;
// tests hand in one that answers as another system would.
using SetFileInfo = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

[[nodiscard]] DWORD RenameOpenFile(HANDLE file, std::vector<uint8_t>& info,
                                   const std::wstring& finalPath, SetFileInfo setInfo);

} // namespace detail
