// What ends a process that an exception escaped from, on any thread: one line on standard error
// and status 1. Never abort's status 3, which scripts read as "COM is broken on this machine".
#pragma once

// For the whole process: an exception that leaves a thread (or a noexcept function) ends the
// process at once with its line and status 1, touching nothing the library's threads may hold.
// Also an unhandled-exception filter, for a C++ exception that unwinds out of a thread's first
// function where no handler of this runtime's sees it.
void InstallLastResort();

// The same on the calling thread: the handler of std::terminate is the thread's own with some
// runtimes (Microsoft's), so a library thread that the tool never made has none until this runs.
// Each notification calls it first. Cheap, needs no memory, never throws.
void ArmLastResortOnThisThread() noexcept;

// Writes text to the process's standard error handle with WriteFile, past any stream of the C
// runtime, whose lock another thread may hold while standard error is stalled.
void WriteToStandardError(const char* text) noexcept;

namespace detail {
// The line for the exception being handled, or for none: "out of memory\n", or
// "unexpected error: <what>\n". Needs no memory: the text lives in a buffer of this thread's.
[[nodiscard]] const char* EscapedLine() noexcept;
} // namespace detail
