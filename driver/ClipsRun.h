// The many-clips run (--clips): one factory, one codec, one callback and one window of frames in
// flight for every clip, each clip's frames into a folder of its own or all into one stream.
#pragma once

#include <string>
#include <vector>

#include "driver/ClipInputs.h"
#include "driver/RunSettings.h"

// Some clips wrote frames and others none.
constexpr int kSomeClipsFailed = 4;

// What refuses the run before the library is loaded. Fills clips with the expanded inputs;
// returns 0, or the status after printing its one line.
[[nodiscard]] int CheckClips(const RunSettings& settings, std::vector<ClipInput>& clips);

// The run itself, between the start and the end of COM; returns the exit status.
[[nodiscard]] int DecodeClips(const RunSettings& settings, const std::vector<ClipInput>& clips);
