// What ends a run that an exception escaped from, on any thread: one line on standard error and
// status 1. Never abort's status 3, which scripts read as "COM is broken on this machine".
#pragma once

#include "driver/ExitStatus.h"

// For the whole process: an exception that leaves a thread (or a noexcept function) ends the
// process at once with its line and status 1, touching nothing the library's threads may hold.
void InstallLastResort();

// In a catch block on the main thread, once no library thread runs any more: the line for the
// exception being handled, and the status to end with.
[[nodiscard]] ExitStatus ReportEscaped() noexcept;

namespace detail {
// The line for the exception being handled, or for none: "out of memory\n", or
// "unexpected error: <what>\n". Needs no memory: the text lives in a buffer of this thread's.
[[nodiscard]] const char* EscapedLine() noexcept;
} // namespace detail
