// Whether two paths name one existing file, however they are spelled: compared by volume serial
// number and file index, so case, "..", another drive spelling or a hard link are all caught.
#pragma once

#include <optional>
#include <string>

// Both paths as the command line gives them (UTF-8). False when either names no existing file.
[[nodiscard]] bool NamesSameFile(const std::string& first, const std::string& second);

// The name (UTF-8) under which the existing file lies in folder, spelled as the file system
// stores it (long name, its own case), when the folder that holds it is folder itself; nothing
// when it lies elsewhere or either cannot be found.
[[nodiscard]] std::optional<std::string> NameInFolder(const std::string& file,
                                                      const std::string& folder);

// The name (UTF-8) of the folder that holds the existing file, as the file system stores it;
// nothing when the file cannot be found.
[[nodiscard]] std::optional<std::string> HoldingFolderName(const std::string& file);
