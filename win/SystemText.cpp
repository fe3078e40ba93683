#include "win/SystemText.h"

#include <cstdio>

#include "win/Utf16.h"

std::string SystemMessage(unsigned long error) {
    wchar_t* text = nullptr;
    // The wide form: the narrow one gives the reason in the ANSI code page, whatever the manifest.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length && text ? ToUtf8(std::wstring(text, length)) : std::string();
    (void)LocalFree(text); // null or the system's buffer; nothing to do if it cannot be freed
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(error) : message;
}

std::string HexResult(long result) {
    char text[16];
    const int length =
        std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return length > 0 ? std::string(text, size_t(length)) : std::string();
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}
