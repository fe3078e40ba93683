// How every file the tool makes in a folder reaches its name: written whole as a temporary file
// of this run's own in the folder's work folder (WorkFolder.h), <final name>.<process id>-
// <counter>.part, created new (never one that exists), its size confirmed, renamed into place
// over the final name through its still open handle (win/RenameOpenFile.h), then closed. On any
// failure the temporary file is removed and what stands under the final name is untouched; a
// close that fails after the rename removes the final file again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "output/PpmWriter.h"
#include "win/RenameOpenFile.h"

// A temporary file of this run, open for writing and for its removal, or why none was made
// (file INVALID_HANDLE_VALUE).
struct TemporaryFile {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring path;
    DWORD error = 0;
};

// A new temporary file in the work folder of folder (the verbatim form) for the file it becomes,
// name. The work folder is made when it is not there, and made again when another run removed
// it meanwhile or is removing it (within the one bounded wait, win/BriefWait.h).
[[nodiscard]] TemporaryFile CreateTemporary(const std::wstring& folder, const std::wstring& name);

// The rest once the content was written with result: the size confirmed, the rename over
// finalPath with renameInfo, the close; on any failure the temporary file is removed.
[[nodiscard]] WriteResult PlaceTemporary(const TemporaryFile& part, WriteResult result,
                                         uint64_t size, std::vector<uint8_t>& renameInfo,
                                         const std::wstring& finalPath);

// The last step of a file already renamed into place: closes it, and when the close fails (the
// system may report a lost write only there) removes it from under finalPath again.
[[nodiscard]] WriteResult CloseRenamed(HANDLE file, const std::wstring& finalPath);

// The whole file of size bytes at finalPath (the verbatim form, in folder or its work folder),
// written by write(HANDLE), which returns what became of the writing. Every allocation comes
// before the file is made: from there on nothing here throws, and each way out closes it.
template <class Write>
[[nodiscard]] WriteResult
WriteThroughTemporary(const std::wstring& folder, const std::wstring& name,
                      const std::wstring& finalPath, uint64_t size, Write write) {
    std::vector<uint8_t> renameInfo = RenameInfo(finalPath);
    const TemporaryFile part = CreateTemporary(folder, name);
    if (part.file == INVALID_HANDLE_VALUE)
        return WriteResult::Failure(part.error);
    return PlaceTemporary(part, write(part.file), size, renameInfo, finalPath);
}
