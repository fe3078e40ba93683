// The statuses raw2ppm ends with: what a script can tell apart.
#pragma once

#include <cstdint>

enum class ExitStatus : uint32_t {
    Done = 0,                // what was asked is done: at least one frame written (with --strict
                             // every planned one), or --help, --version or --info printed
    Failed = 1,              // nothing was written, or the run could not start
    Usage = 2,               // the command line matches no form, or "-" is a console
    NoCom = 3,               // COM could not be initialised
    SomeClips = 4,           // --clips: some clips wrote frames and others none
    MissingFrames = 5,       // --strict: frames were written, yet some planned frame got none
    NotClips = 6,            // every input was not there, not a clip or a device name: the
                             // same command fails the same way again
    ControlC = 0xC000013AUL, // stopped by Ctrl+C or Ctrl+Break: STATUS_CONTROL_C_EXIT
};

// What main returns for status: the process exit code.
[[nodiscard]] constexpr int ExitCode(ExitStatus status) { return static_cast<int>(status); }
