// The one bounded wait for refusals that pass within a moment: another process holding a file for
// a moment (a viewer, an indexer, antivirus, another run between its rename and its close), or a
// folder that is being removed. Every rename, removal and work folder of the tool waits the same.
#pragma once

#include <string>

#include <windows.h>

// The whole wait of one operation, however many tries it takes.
constexpr ULONGLONG kBriefWaitMs = 1000;

class BriefWait {
public:
    BriefWait() : deadline_(GetTickCount64() + kBriefWaitMs) {}

    // Sleeps before the next try, 1 ms at first, doubling up to 50 ms; false, without sleeping,
    // once the wait is over.
    [[nodiscard]] bool Pause();

private:
    ULONGLONG deadline_;
    DWORD pause_ = 1;
};

// Whether a refusal of a change at path (verbatim form) may pass: a sharing violation, or access
// denied to a path that is neither a folder nor read-only (another process holds the file without
// delete sharing, or it is pending deletion). A folder or a read-only file refuses for good.
[[nodiscard]] bool HeldForAMoment(DWORD error, const std::wstring& path);

// Whether error is how Windows refuses a file or folder pending deletion (access denied, delete
// pending): a removed folder stays until its last handle closes, and everything in it is refused
// meanwhile.
[[nodiscard]] bool DeniedOrPending(DWORD error);
