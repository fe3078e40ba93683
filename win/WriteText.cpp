/*
 * Writes text whole, looping on a handle because one call may take only part of it. A console gets
 * UTF-16, anything else the bytes unchanged. The first failure ends the work, so part of the text
 * may be out already when the result is false.
 */
#include "win/WriteText.h"

#include <algorithm>
#include <climits>

#include <io.h>
#include <windows.h>

#include "win/SystemText.h"
#include "win/Utf16.h"

namespace {

bool ToConsole(HANDLE console, const std::wstring& text) {
    size_t at = 0;
    while (at < text.size()) {
        // A console takes a DWORD count; a message is far below it.
        const DWORD units = DWORD(std::min<size_t>(text.size() - at, INT_MAX));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as failure, or the loop would never end.
        if (!WriteConsoleW(console, text.data() + at, units, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

} // namespace

bool WriteText(HANDLE handle, const std::string& text) {
    if (IsConsole(handle))
        return ToConsole(handle, ToUtf16(text));
    size_t at = 0;
    while (at < text.size()) {
        // At most 1 MiB a call: 2,500,000 bytes go as 1,048,576 twice, then 402,848.
        const DWORD part = DWORD(std::min<size_t>(text.size() - at, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, text.data() + at, part, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

bool WriteText(std::FILE* stream, const std::string& text) {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (IsConsole(handle))
        // What the stream holds goes first, so that lines keep their order.
        return std::fflush(stream) == 0 && ToConsole(handle, ToUtf16(text));
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // The flush stands first so that it runs even after a short fwrite.
    return std::fflush(stream) == 0 && written;
}
