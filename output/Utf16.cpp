/*
 * Converts UTF-8 to UTF-16 in two passes, measuring then filling; empty input and failures both
 * give an empty string.
 */
#include "output/Utf16.h"

#include <climits>

#include <windows.h>

std::wstring ToUtf16(const std::string& utf8) {
    // The conversion takes an int count; no path comes near it.
    if (utf8.empty() || utf8.size() > size_t(INT_MAX))
        return std::wstring();
    const int bytes = int(utf8.size());
    // The byte count is explicit, so units includes no terminating null.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide(size_t(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, &wide[0], units) != units)
        return std::wstring();
    return wide;
}
