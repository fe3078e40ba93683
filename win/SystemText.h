// What the system says, in the tool's own text: its reason for an error code, a result code in
// hex, and whether a handle is a console. Used by every layer that reports.
#pragma once

#include <string>

#include <windows.h>

// The system's text for an error code (UTF-8), without the trailing line break.
[[nodiscard]] std::string SystemMessage(unsigned long error);
// "0x80004005".
[[nodiscard]] std::string HexResult(long result);
// Whether handle is a console: text goes there as UTF-16, the progress line is rewritten in place
// there, and the stream is refused there.
[[nodiscard]] bool IsConsole(HANDLE handle);
