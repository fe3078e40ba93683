// The one loop for Win32 calls that fill a caller's buffer with text (GetModuleFileNameW,
// GetFullPathNameW, GetFinalPathNameByHandleW, ...): the buffer grows until the text fits.
#pragma once

#include <algorithm>
#include <optional>
#include <string>

#include <windows.h>

// The longest path Windows has, in UTF-16 units, with its terminator.
constexpr DWORD kLargestTextBuffer = 32767 + 1;

// call(buffer, size) returns 0 on failure, the length without the terminator when the text fit,
// and otherwise the size it needs or (for calls that cut the text short) the size it was given.
// Nothing when the call fails or the text does not fit the largest buffer.
template <typename Call> [[nodiscard]] std::optional<std::wstring> GrowToFit(Call call) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD offered = static_cast<DWORD>(text.size());
        const DWORD got = call(&text[0], offered);
        if (got == 0)
            return std::nullopt;
        if (got < offered) {
            text.resize(got);
            return text;
        }
        if (offered >= kLargestTextBuffer)
            return std::nullopt;
        // A call that said what it needs gets that; one that only cut short gets twice as much.
        text.resize(std::min(got > offered ? got : offered * 2, kLargestTextBuffer));
    }
}
