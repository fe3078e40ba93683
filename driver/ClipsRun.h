// The many-clips run (--clips): one factory, one codec, one callback and one window of frames in
// flight for every clip, each clip's frames into a folder of its own or all into one stream.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/ClipInputs.h"
#include "driver/ExitStatus.h"
#include "driver/RunSettings.h"

// What refuses the run before the library is loaded. Fills clips with the expanded inputs;
// nothing when the run may go on, else the status after its one line.
[[nodiscard]] std::optional<ExitStatus> CheckClips(const RunSettings& settings,
                                                   std::vector<ClipInput>& clips);

// The run itself, between the start and the end of COM.
[[nodiscard]] ExitStatus DecodeClips(const RunSettings& settings,
                                     const std::vector<ClipInput>& clips);
