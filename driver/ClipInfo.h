// --info: the clip's facts on standard output, without decoding anything.
#pragma once

#include <string>

#include "driver/ClipFacts.h"
#include "driver/ExitStatus.h"
#include "driver/RunSettings.h"

// "frame_count=240\nframe_rate=23.976\nduration=10.010\n": the rate as RateText gives it, the
// duration in seconds to three decimals; "unknown" for what the library does not give.
[[nodiscard]] std::string FormatClipInfo(const ClipFacts& facts);

// Opens the clip settings.inputPath with the library beside the executable and prints its facts:
// Done once they are printed, whatever is unknown; otherwise the run's usual failures.
[[nodiscard]] ExitStatus ShowClipInfo(const RunSettings& settings);
