// The one removal of a file the tool wrote earlier (a frame it could not make again, a record of
// another plan): a removal that another process refuses for a moment is tried again within the
// tool's one bounded wait (BriefWait.h).
#pragma once

#include <string>

#include <windows.h>

// Removes the file at path (verbatim form). Returns 0 when it is gone or was never there; else
// the system's reason: at once for a read-only file or a folder, after the wait for a file that
// stays held.
[[nodiscard]] DWORD RemoveFile(const std::wstring& path);
