// --info: the clip's facts on standard output, and the size of the images the tool writes from it,
// which only a decoded image tells: the first frame is decoded, and nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "driver/ClipFacts.h"
#include "driver/ExitStatus.h"
#include "driver/RunSettings.h"
#include "output/Thumbnail.h" // ImageSize: the size of the images the tool writes

// "frame_count=240\nframe_rate=23.976\nduration=10.010\nwidth=240\nheight=135\n": the rate as
// RateText gives it, the duration in seconds to three decimals; "unknown" for what the library
// does not give.
[[nodiscard]] std::string FormatClipInfo(const ClipFacts& facts,
                                         const std::optional<ImageSize>& size = std::nullopt);

// Opens the clip settings.inputPath with the library beside the executable and prints its facts:
// Done once they are printed, whatever is unknown; otherwise the run's usual failures.
[[nodiscard]] ExitStatus ShowClipInfo(const RunSettings& settings);
