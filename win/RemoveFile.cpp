/*
 * Deletes a file in a loop that retries passing refusals and counts a missing file as removed.
 */
#include "win/RemoveFile.h"

#include "win/BriefWait.h"
#include "win/FileCalls.h"

DWORD RemoveFile(const std::wstring& path) {
    BriefWait wait;
    for (;;) {
        if (Calls().deleteFile(path.c_str()))
            return 0;
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return 0;
        // Error 0 would read as success, so ERROR_GEN_FAILURE replaces it.
        if (!HeldForAMoment(error, path) || !wait.Pause())
            return error ? error : ERROR_GEN_FAILURE;
    }
}
