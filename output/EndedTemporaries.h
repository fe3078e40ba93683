// Temporary files that runs which have ended left behind (a run killed outright), found by the
// tool's own naming, <final name>.<digits>-<digits>.part, and removed only when no process holds
// them open.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The final name inside a temporary file's name (UTF-8), when name has exactly that form; empty
// otherwise ("notes.part", "f_00001.ppm.part", "f_00001.ppm.12-x.part").
[[nodiscard]] std::string FinalNameOfTemporary(const std::string& name);

// Removes, in folder (the verbatim form, without a separator at its end), every regular file of a
// temporary's name whose final name `ours` accepts, unless it is the file input (UTF-8; empty:
// none) under whatever name. Each is opened with read sharing only and deleted as it is closed: a
// run still writing holds its temporary file open for writing, and that refuses the open, as does
// a reader that does not share delete access. Returns how many were removed.
size_t RemoveEndedTemporaries(const std::wstring& folder,
                              const std::function<bool(const std::string& finalName)>& ours,
                              const std::string& input);
