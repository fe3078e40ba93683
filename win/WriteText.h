// The one way the tool's text (UTF-8) reaches standard output or standard error: to a console as
// UTF-16, which shows every character whatever the console's code page; to a file or a pipe as
// the UTF-8 bytes themselves.
#pragma once

#include <cstdio>
#include <string>

#include <windows.h>

// Writes all of text and flushes; false when any of it could not be written.
[[nodiscard]] bool WriteText(std::FILE* stream, const std::string& text);
// The same on the stream's handle, past the C runtime's stream and its lock: for a thread that
// may be left blocked in a write while the process ends.
[[nodiscard]] bool WriteText(HANDLE handle, const std::string& text);
