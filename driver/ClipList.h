// The names an @list holds, from the list file's bytes as Windows tools write them: UTF-8 with or
// without a BOM (Notepad, PowerShell 7), or UTF-16LE with its BOM (PowerShell 5's > and Out-File).
#pragma once

#include <string>
#include <vector>

struct ListedNames {
    std::vector<std::string> names; // UTF-8, in the order of the lines
    std::string problem;            // "it is not UTF-8 text" or "it is not UTF-16 text"; else empty
};

// One name per line, LF or CR LF. A blank line, or one whose first non-blank character is #, is
// skipped; blanks and tabs at a line's end are not part of the name.
[[nodiscard]] ListedNames ReadListText(const std::string& bytes);
