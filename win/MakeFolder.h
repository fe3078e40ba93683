// A folder made inside another through the long form (LongPath), so that it may lie past MAX_PATH
// and a name such as CON or NUL is a folder of that name, never the device.
#pragma once

#include <cstdint>
#include <string>

struct MadeFolder {
    uint32_t error = 0;   // 0 when the folder is there; else the system's reason
                          // (ERROR_ALREADY_EXISTS: a file stands there)
    bool madeNow = false; // this call made it
};

// Makes parent\name (UTF-8; parent as the command line gives it, name one component).
[[nodiscard]] MadeFolder MakeFolderIn(const std::string& parent, const std::string& name);
