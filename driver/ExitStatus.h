// The statuses raw2ppm ends with: what a script can tell apart.
#pragma once

#include <cstdint>
#include <cstdio>

enum class ExitStatus : uint32_t {
    Written = 0,             // at least one frame (or image of the stream) was written
    Failed = 1,              // nothing was written, or the run could not start
    Usage = 2,               // the command line matches no form, or "-" is a console
    NoCom = 3,               // COM could not be initialised
    SomeClips = 4,           // --clips: some clips wrote frames and others none
    MissingFrames = 5,       // --strict: frames were written, yet some planned frame got none
    ControlC = 0xC000013AUL, // stopped by Ctrl+C or Ctrl+Break: STATUS_CONTROL_C_EXIT
};

// A run that could not start: its one line (ending in "\n") on standard error.
inline ExitStatus Fail(const char* line) {
    (void)std::fputs(line, stderr); // standard error is all there is to tell it on
    return ExitStatus::Failed;
}

// What main returns for status: the process exit code.
[[nodiscard]] constexpr int ExitCode(ExitStatus status) { return static_cast<int>(status); }
