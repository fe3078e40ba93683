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

// With --slice, CheckClips keeps only the slice's clips, and ends the run as done with this line
// when the slice takes none.
[[nodiscard]] std::string EmptySlice(const InputSlice& slice, size_t inputs);

// --list-clips: the clips of the inputs (of the slice) as --clips takes them, one a line on
// standard output, not found ones too; Done once printed, else the run's refusals.
[[nodiscard]] ExitStatus ListClips(const RunSettings& settings);

// The run itself, between the start and the end of COM.
[[nodiscard]] ExitStatus DecodeClips(const RunSettings& settings,
                                     const std::vector<ClipInput>& clips);
