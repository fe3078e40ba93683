/*
 * Resolves a path to absolute form and then picks the verbatim prefix by what the result begins
 * with. A path the system cannot resolve comes out of FullPath empty, and LongPath passes that on.
 * The folder trimming works on the text alone and asks the system nothing.
 */
#include "win/LongPath.h"

#include <algorithm>
#include <cwchar>

#include <windows.h>

#include "win/GrowToFit.h"
#include "win/Utf16.h"

namespace {

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

} // namespace

std::wstring FullPath(const std::wstring& path) {
    if (path.empty())
        return std::wstring();
    return GrowToFit([&](wchar_t* buffer, DWORD size) {
               return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
           })
        .value_or(std::wstring());
}

bool IsDevicePath(const std::wstring& full) {
    // In \\.\C:\x the colon is at index 5, which marks a drive.
    return StartsWith(full, L"\\\\.\\") && !(full.size() >= 6 && full[5] == L':');
}

std::wstring LongPath(const std::wstring& path) {
    if (StartsWith(path, L"\\\\?\\"))
        return path;
    std::wstring slashed = path;
    std::replace(slashed.begin(), slashed.end(), L'/', L'\\');
    const std::wstring full = FullPath(slashed);
    // Catches //?/C:/x, which the first test misses because its slashes were not yet turned.
    if (full.empty() || StartsWith(full, L"\\\\?\\") || IsDevicePath(full))
        return full;
    if (StartsWith(full, L"\\\\.\\"))
        return L"\\\\?\\" + full.substr(4);
    if (StartsWith(full, L"\\\\"))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring LongPath(const std::string& path) { return LongPath(ToUtf16(path)); }

std::string FolderAsSystemReadsIt(const std::string& folder) {
    const size_t separator = folder.find_last_of("\\/:");
    const size_t last = separator == std::string::npos ? 0 : separator + 1;
    const std::string component = folder.substr(last);
    if (component.empty() || component == "." || component == "..")
        return folder;
    // For "a/frames. ", last is 2 and kept is 5, so 8 characters stay: "a/frames".
    const size_t kept = component.find_last_not_of(". ");
    if (kept == std::string::npos)
        return last == 0 ? "." : folder.substr(0, last);
    return folder.substr(0, last + kept + 1);
}
