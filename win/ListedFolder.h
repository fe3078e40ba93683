// What one listing of a folder says of the files in it: each entry's name, size and attributes,
// from the search alone, so that a caller settles what it can without opening a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

struct ListedFile {
    std::wstring name;
    uint64_t bytes = 0;
    DWORD attributes = 0;
};

class ListedFolder {
public:
    // Every entry of folder (the verbatim form, without a separator at its end), from one search.
    [[nodiscard]] static ListedFolder Of(const std::wstring& folder);

    // What the listing says of one name, compared as the file system compares names (letter
    // case ignored). Unsure when the listing did not go to its end, or when more than one entry
    // answers to the name (a file system that tells letter case apart): the caller asks the file.
    enum class Found { Absent, One, Unsure };
    struct Lookup {
        Found found = Found::Unsure;
        const ListedFile* file = nullptr; // Found::One only; lives as long as the listing
    };
    [[nodiscard]] Lookup Find(const std::wstring& name) const;

    // Whether some name ends in suffix (letter case ignored), or the listing stopped short.
    [[nodiscard]] bool MayHoldNameEndingIn(const std::wstring& suffix) const;

    // Whether the search went to its end: a folder that is not there lists nothing, completely.
    [[nodiscard]] bool Complete() const { return complete_; }
    // 0 when the search went to its end in a folder that is there; else the system's reason: why
    // it stopped short, or that there is no such folder (which Complete() takes for empty).
    [[nodiscard]] uint32_t Error() const { return error_; }

    // Every entry, folders too, sorted by name with letter case ignored.
    [[nodiscard]] const std::vector<ListedFile>& Files() const { return files_; }

private:
    std::vector<ListedFile> files_; // sorted by name, letter case ignored
    bool complete_ = false;
    uint32_t error_ = 0;
};
