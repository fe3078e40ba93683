// One run of raw2ppm, from the narrow argument vector to the exit status.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

#include <oleauto.h>

#include "decoder/RawApi.h"
#include "driver/ExitStatus.h"
#include "driver/RunSettings.h"
#include "run/Submission.h"

[[nodiscard]] ExitStatus RunDriver(int argc, char** argv);

// What --help, --version and --info print: Done once all of text reached standard output, else
// Failed with one line. Facts that never reached the reader are not a success.
[[nodiscard]] ExitStatus ShowOnStdout(const std::string& text);

// --manifest: FILE, or frames.csv in the folder of the frames; nothing without --manifest.
[[nodiscard]] std::optional<std::string> ManifestPath(const RunSettings& settings,
                                                      const std::string& folder);
