/*
 * Takes a snapshot of a folder in one search, then answers name questions from memory. Of() fills
 * and sorts the entries and records whether the search finished; the lookups give a definite no
 * only from a finished listing, and rely on the same case-blind comparison that ordered it.
 */
#include "win/ListedFolder.h"

#include <algorithm>

#include "win/JoinPath.h"
#include "win/UniqueHandle.h"

namespace {

// The order of names with letter case ignored, as the file system compares them.
int CompareNames(const std::wstring& a, const std::wstring& b) {
    // The system call returns 1, 2 or 3 for less, equal or greater; taking off CSTR_EQUAL (2)
    // gives -1, 0 or 1.
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) -
           CSTR_EQUAL;
}

bool NothingThere(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

} // namespace

ListedFolder ListedFolder::Of(const std::wstring& folder) {
    ListedFolder listing;
    WIN32_FIND_DATAW data = {};
    // Basic information only: no short names to make, and large fetches, one request per batch.
    const UniqueFind find(FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &data,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find) {
        listing.error_ = GetLastError();
        // A missing folder counts as complete, so Find() answers Absent rather than Unsure, while
        // error_ still tells why.
        listing.complete_ = NothingThere(listing.error_);
        return listing;
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        listing.files_.push_back({name, (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                                  data.dwFileAttributes});
    } while (FindNextFileW(find.Get(), &data));
    const DWORD error = GetLastError();
    listing.complete_ = error == ERROR_NO_MORE_FILES;
    listing.error_ = listing.complete_ ? 0 : error;
    // Find() searches by halves, so this order must match its comparison.
    std::sort(
        listing.files_.begin(), listing.files_.end(),
        [](const ListedFile& a, const ListedFile& b) { return CompareNames(a.name, b.name) < 0; });
    return listing;
}

bool ListedFolder::MayHoldNameEndingIn(const std::wstring& suffix) const {
    if (!complete_)
        return true;
    return std::any_of(files_.begin(), files_.end(), [&suffix](const ListedFile& file) {
        // The length test comes first because a shorter name would make the subtraction wrap and
        // substr throw.
        return file.name.size() >= suffix.size() &&
               CompareNames(file.name.substr(file.name.size() - suffix.size()), suffix) == 0;
    });
}

ListedFolder::Lookup ListedFolder::Find(const std::wstring& name) const {
    if (!complete_)
        return {};
    const auto first = std::lower_bound(files_.begin(), files_.end(), name,
                                        [](const ListedFile& file, const std::wstring& key) {
                                            return CompareNames(file.name, key) < 0;
                                        });
    if (first == files_.end() || CompareNames(first->name, name) != 0)
        return {Found::Absent, nullptr};
    // Sorting puts equal names side by side, so one look ahead finds a duplicate: "a.txt" beside
    // "A.txt" gives the default Lookup, Unsure.
    const auto next = first + 1;
    if (next != files_.end() && CompareNames(next->name, name) == 0)
        return {};
    return {Found::One, &*first};
}
