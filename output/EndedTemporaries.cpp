#include "output/EndedTemporaries.h"

#include <windows.h>

#include "win/JoinPath.h"
#include "win/SameFile.h"
#include "win/UniqueHandle.h"
#include "win/Utf16.h"

namespace {

bool IsDigits(const std::string& text, size_t begin, size_t end) {
    if (begin >= end)
        return false;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// True when the file is gone: nobody held it open, so it went as its handle closed.
bool RemoveUnlessHeld(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return false; // held open (a sharing violation), read-only, or gone already
    return file.Close();
}

} // namespace

std::string FinalNameOfTemporary(const std::string& name) {
    static const std::string kSuffix = ".part";
    if (name.size() <= kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return std::string();
    const size_t end = name.size() - kSuffix.size();
    const size_t dash = name.rfind('-', end - 1);
    if (dash == std::string::npos || !IsDigits(name, dash + 1, end))
        return std::string();
    const size_t dot = dash == 0 ? std::string::npos : name.rfind('.', dash - 1);
    if (dot == std::string::npos || dot == 0 || !IsDigits(name, dot + 1, dash))
        return std::string();
    return name.substr(0, dot);
}

size_t RemoveEndedTemporaries(const std::wstring& folder,
                              const std::function<bool(const std::string& finalName)>& ours,
                              const std::string& input) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\*.part";
    const UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find)
        return 0; // no folder or no match: nothing to remove
    size_t removed = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::string name = ToUtf8(found.cFileName);
        const std::string finalName = FinalNameOfTemporary(name);
        if (finalName.empty() || !ours(finalName))
            continue;
        const std::wstring path = JoinPath(folder, found.cFileName);
        if (!input.empty() && NamesSameFile(ToUtf8(path), input))
            continue;
        if (RemoveUnlessHeld(path))
            ++removed;
    } while (FindNextFileW(find.Get(), &found));
    // A listing cut short leaves the rest for the next run: nothing depends on their removal.
    return removed;
}
