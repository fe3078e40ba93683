/*
 * Converts between UTF-8 and UTF-16 in two passes: the first asks the system for the length, the
 * second fills a string of that size. Failure at either pass gives an empty string, the same as
 * empty input does.
 */
#include "win/Utf16.h"

#include <climits>

#include <windows.h>

std::wstring ToUtf16(const std::string& utf8) {
    // The conversion takes an int count; no path comes near it.
    if (utf8.empty() || utf8.size() > size_t(INT_MAX))
        return std::wstring();
    const int bytes = int(utf8.size());
    // With an explicit byte count no terminating null is expected or counted, so units covers the
    // text alone.
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, nullptr, 0);
    if (units <= 0)
        return std::wstring();
    std::wstring wide(size_t(units), L'\0');
    if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), bytes, &wide[0], units) != units)
        return std::wstring();
    return wide;
}

std::string ToUtf8(const std::wstring& utf16) {
    if (utf16.empty() || utf16.size() > size_t(INT_MAX))
        return std::string();
    const int units = int(utf16.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string utf8(size_t(bytes), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, utf16.data(), units, &utf8[0], bytes, nullptr, nullptr) !=
        bytes)
        return std::string();
    return utf8;
}
