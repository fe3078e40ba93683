// The one conversion of text from the command line to the system's wide calls. The tool runs with
// UTF-8 as its process code page, so every narrow path it holds is UTF-8.
#pragma once

#include <string>

// Bytes that are not UTF-8 become U+FFFD, as the system converts them.
[[nodiscard]] std::wstring ToUtf16(const std::string& utf8);
// The way back, for names the system gives (found files, resolved paths).
[[nodiscard]] std::string ToUtf8(const std::wstring& utf16);
