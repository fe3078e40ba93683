// The files a wildcard pattern names: every name the system lists in the pattern's folder, kept
// where the tool's own rule matches it. The folder is listed whole ("folder\*"), since the
// system's wildcards match 8.3 short names and apply DOS rules (on Windows "*.bra" lists x.braw,
// "clip?.braw" lists clip.braw, and a ? never stands for a dot); the tool's rule sees only the
// long name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ListedName {
    std::wstring name;   // the long name, as the listing gives it
    bool folder = false; // a folder, which is no clip
};

// What one listing gave: its names in the listing's order, and how it ended.
struct FolderListing {
    std::vector<ListedName> names;
    // 0: listed to its end. Else the system's error: from FindFirstFileW (ERROR_FILE_NOT_FOUND:
    // nothing matched) or from FindNextFileW, part way (the names so far are in names).
    uint32_t error = 0;
};

// Lists a pattern (the verbatim form of a folder followed by "\*"). The seam over the system's
// listing, so that tests can give any names and errors.
using ListPattern = std::function<FolderListing(const std::wstring& pattern)>;

// The system's listing: FindFirstFileW and FindNextFileW until ERROR_NO_MORE_FILES.
[[nodiscard]] FolderListing ListWithSystem(const std::wstring& pattern);

// The tool's rule: * matches any run of characters, ? exactly one, anything else itself, compared
// ordinally and ignoring case as the file system compares names. No DOS rules: "*.*" needs a dot,
// "clip?.braw" needs a character after "clip".
[[nodiscard]] bool MatchesPattern(const std::wstring& pattern, const std::wstring& name);
