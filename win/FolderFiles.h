// The names of the files a folder holds, listed once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FolderFiles {
    std::vector<std::string> names; // UTF-8; files only, no folders
    uint32_t error = 0;             // 0 when the listing went to its end; else why it stopped short
};

// The files in folder (any form the system takes, the verbatim one included).
[[nodiscard]] FolderFiles ListFolderFiles(const std::wstring& folder);
