#include "driver/PatternMatches.h"

#include <windows.h>

#include "win/UniqueHandle.h"

namespace {

ListedName Listed(const WIN32_FIND_DATAW& found) {
    return {found.cFileName, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
}

bool SameCharacter(wchar_t a, wchar_t b) {
    return CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// How many UTF-16 units the character at `at` takes: a surrogate pair is one character.
size_t CharacterLength(const std::wstring& text, size_t at) {
    const bool pair =
        at + 1 < text.size() && IS_HIGH_SURROGATE(text[at]) && IS_LOW_SURROGATE(text[at + 1]);
    return pair ? 2 : 1;
}

} // namespace

FolderListing ListWithSystem(const std::wstring& pattern) {
    FolderListing listing;
    WIN32_FIND_DATAW found;
    const UniqueFind search(FindFirstFileW(pattern.c_str(), &found));
    if (!search) {
        listing.error = GetLastError();
        return listing;
    }
    do
        listing.names.push_back(Listed(found));
    while (FindNextFileW(search.Get(), &found));
    const DWORD error = GetLastError();
    listing.error = error == ERROR_NO_MORE_FILES ? 0 : error;
    return listing;
}

// Tries the pattern from left to right; at a mismatch, the last * takes one more character.
bool MatchesPattern(const std::wstring& pattern, const std::wstring& name) {
    size_t p = 0;
    size_t n = 0;
    size_t star = std::wstring::npos; // where the last * stands in pattern
    size_t starName = 0;              // where in name the part after it is tried
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == L'?') {
            ++p;
            n += CharacterLength(name, n);
        } else if (p < pattern.size() && SameCharacter(pattern[p], name[n])) {
            ++p;
            ++n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            starName += CharacterLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}
