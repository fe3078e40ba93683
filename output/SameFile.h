// Whether two paths name one existing file, however they are spelled: compared by volume serial
// number and file index, so case, "..", another drive spelling or a hard link are all caught.
#pragma once

#include <string>

// Both paths as the command line gives them (UTF-8). False when either names no existing file.
[[nodiscard]] bool NamesSameFile(const std::string& first, const std::string& second);
