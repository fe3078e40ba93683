// The folder a run writes its numbered files into (or, with --clips, the root of the clips'
// folders), checked before the library is loaded, so that a mistyped name costs no decoding.
#pragma once

#include <string>

// "nosuchdir: no such folder\n" or "afile: not a folder\n"; empty when folder is a folder.
[[nodiscard]] std::string FolderProblem(const std::string& folder);
