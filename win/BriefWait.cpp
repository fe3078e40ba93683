/*
 * Spaces retries out until a deadline, and sorts errors into those worth retrying and those that
 * are final.
 */
#include "win/BriefWait.h"

#include <algorithm>

#include "win/FileCalls.h"

namespace {

constexpr DWORD kLongestPauseMs = 50;

} // namespace

bool DeniedOrPending(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING;
}

bool BriefWait::Pause() {
    if (GetTickCount64() >= deadline_)
        return false;
    Sleep(pause_);
    // Successive pauses run 1, 2, 4, 8, 16, 32, then 50, since 64 is capped.
    pause_ = std::min(pause_ * 2, kLongestPauseMs);
    return true;
}

bool HeldForAMoment(DWORD error, const std::wstring& path) {
    if (error == ERROR_SHARING_VIOLATION)
        return true;
    if (!DeniedOrPending(error))
        return false;
    const DWORD attributes = Calls().attributes(path.c_str());
    // Unreadable attributes count as a refusal that may pass.
    return attributes == INVALID_FILE_ATTRIBUTES ||
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}
