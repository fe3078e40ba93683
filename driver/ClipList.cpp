/*
 * Turns the bytes of a list file into UTF-8 names. The byte order mark picks the path: after FF FE
 * the rest is converted from UTF-16LE, otherwise the bytes, less a leading EF BB BF, are checked
 * as UTF-8. Both paths refuse NULs and malformed text before a line is cut, so a refused file
 * yields a problem and no names, and the line loop deals with one encoding.
 */
#include "driver/ClipList.h"

#include <climits>
#include <string>
#include <utility>

#include <windows.h>

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kBlanks[] = " \t";

// A NUL would end the name in every call that takes it.
bool IsValidUtf8(const std::string& text) {
    if (text.find('\0') != std::string::npos)
        return false;
    // The Windows call fails on a length of zero, so empty text is accepted ahead of it; its
    // length is an int, hence the limit.
    return text.empty() || (text.size() <= size_t(INT_MAX) &&
                            MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                                int(text.size()), nullptr, 0) > 0);
}

// UTF-16LE bytes (no BOM) as UTF-8; false for an odd count or a lone surrogate.
bool FromUtf16Le(const std::string& bytes, std::string& utf8) {
    if (bytes.size() % 2 != 0 || bytes.size() / 2 > size_t(INT_MAX))
        return false;
    std::wstring wide(bytes.size() / 2, L'\0');
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending into the other
    // half: E9 00 gives 0x00E9.
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = wchar_t(static_cast<unsigned char>(bytes[2 * i]) |
                          static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (wide.empty())
        return true;
    if (wide.find(L'\0') != std::wstring::npos)
        return false;
    const int units = int(wide.size());
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, nullptr,
                                         0, nullptr, nullptr);
    if (size <= 0)
        return false;
    utf8.assign(size_t(size), '\0');
    return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), units, &utf8[0], size,
                               nullptr, nullptr) == size;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

} // namespace

ListedNames ReadListText(const std::string& bytes) {
    ListedNames listed;
    std::string text;
    if (StartsWith(bytes, kUtf16LeBom)) {
        if (!FromUtf16Le(bytes.substr(2), text)) {
            listed.problem = "it is not UTF-16 text";
            return listed;
        }
    } else {
        text = StartsWith(bytes, kUtf8Bom) ? bytes.substr(3) : bytes;
        if (!IsValidUtf8(text)) {
            listed.problem = "it is not UTF-8 text";
            return listed;
        }
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // After a last line without a line feed this is size + 1, which ends the loop; a final
        // line feed starts no further line.
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t last = line.find_last_not_of(kBlanks);
        if (last == std::string::npos || line[line.find_first_not_of(kBlanks)] == '#')
            continue;
        // Blanks before the name stay part of it.
        line.erase(last + 1);
        listed.names.push_back(std::move(line));
    }
    return listed;
}
