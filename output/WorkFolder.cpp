#include "output/WorkFolder.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include <windows.h>

#include "win/FileCalls.h"
#include "win/JoinPath.h"

std::wstring WorkFolderPath(const std::wstring& folder) {
    return JoinPath(folder, kWorkFolderName);
}

namespace {

std::atomic<uint64_t> temporaries{0};

} // namespace

std::wstring TemporaryPath(const std::wstring& workFolder, const std::wstring& name) {
    return JoinPath(workFolder, name) + L'.' + std::to_wstring(GetCurrentProcessId()) + L'-' +
           std::to_wstring(temporaries.fetch_add(1) + 1) + L".part";
}

WorkFolder MakeWorkFolder(const std::wstring& folder, BriefWait& wait) {
    std::wstring path = WorkFolderPath(folder);
    bool goneSince = false;
    for (;;) {
        if (Calls().createDirectory(path.c_str(), nullptr)) {
            // Hidden, so that it stays out of the way of those who look at the frames; a folder
            // that cannot be hidden serves all the same.
            (void)SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN);
            return {std::move(path), 0};
        }
        const DWORD error = GetLastError();
        const DWORD attributes = Calls().attributes(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) {
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return {std::wstring(), uint32_t(ERROR_FILE_EXISTS)};
            return {std::move(path), 0}; // there already
        }
        const DWORD lookError = GetLastError();
        if (error == ERROR_ALREADY_EXISTS) // removed again at once: the caller tries again
            return {std::move(path), 0};
        const WorkFolder refused = {std::wstring(), uint32_t(error ? error : ERROR_GEN_FAILURE)};
        if (!DeniedOrPending(error))
            return refused;
        if (DeniedOrPending(lookError)) { // still pending deletion: wait until it has gone
            if (!wait.Pause())
                return refused;
            continue;
        }
        // Not there now: it went since, or this folder takes no folder; one more try tells which.
        if (goneSince)
            return refused;
        goneSince = true;
    }
}

void RemoveWorkFolderIfEmpty(const std::wstring& folder) {
    // Refused while anything is in it, or when it is not there: either way nothing is lost.
    (void)RemoveDirectoryW(WorkFolderPath(folder).c_str());
}
