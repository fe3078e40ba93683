// The hidden folder .raw2ppm in each folder the tool writes into, where a run keeps what is not a
// frame: its temporary files while they are written, and --resume's records. A run without
// --resume leaves the folder only while another run still has something in it.
#pragma once

#include <cstdint>
#include <string>

#include "win/BriefWait.h"

// Its name inside the folder it belongs to.
constexpr wchar_t kWorkFolderName[] = L".raw2ppm";

// folder\.raw2ppm, for folder in any form the system takes (the verbatim \\?\ form included),
// without a separator at its end.
[[nodiscard]] std::wstring WorkFolderPath(const std::wstring& folder);

// What MakeWorkFolder did: the work folder's path, or why it could not be made (path empty).
struct WorkFolder {
    std::wstring path;
    uint32_t error = 0;
};

// Makes folder\.raw2ppm, hidden, unless it is there already (made earlier, or by another run).
// Another run may remove it at its end once it is empty: whoever then finds it gone calls this
// again, and one found still being removed (pending deletion while another process has it open)
// is made again once it is gone, within wait. A file of that name is refused (ERROR_FILE_EXISTS);
// a folder that does not exist gives ERROR_PATH_NOT_FOUND.
[[nodiscard]] WorkFolder MakeWorkFolder(const std::wstring& folder, BriefWait& wait);
[[nodiscard]] inline WorkFolder MakeWorkFolder(const std::wstring& folder) {
    BriefWait wait;
    return MakeWorkFolder(folder, wait);
}

// A new name for a temporary file of this process in workFolder, for the file it becomes,
// name: <name>.<process id>-<n>.part, n counted for the whole process. With the process id in
// it, no other writer, of this run or another, makes the same name at the same time; an ended
// run's are known by that form (EndedTemporaries.h).
[[nodiscard]] std::wstring TemporaryPath(const std::wstring& workFolder, const std::wstring& name);

// At the end of a run: removes folder\.raw2ppm when it is empty. Anything in it (another run's
// temporary files, --resume's records) keeps it: the system removes only an empty folder.
void RemoveWorkFolderIfEmpty(const std::wstring& folder);
