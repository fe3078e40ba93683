// The clips of a many-clips run, from the command line's inputs: names, wildcard patterns in the
// last component (expanded here, since Windows shells leave them to the program) and @lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/PatternMatches.h"
#include "output/FrameName.h"

struct ClipInput {
    std::string name;  // how messages and OpenClip name the clip (UTF-8)
    std::string stem;  // the name of the clip's folder under the frames root
    bool found = true; // false: nothing there, a pattern that matched nothing, or a device name
};

struct ClipInputList {
    std::vector<ClipInput> clips;
    std::string problem; // one line ending in "\n" when the run is refused; else empty
    bool failed = false; // the problem is the system's (a listing failed), not the command line's
};

// Each input in the order given: a name; a pattern (* or ? in its last component), its matches
// by the tool's rule (MatchesPattern) in ordinal case-insensitive order, folders left out; or
// @list, one name per line as ReadListText reads them (relative names taken from the list's
// folder; no pattern or list inside). A list that cannot be read is a problem; so is a listing
// that fails for any reason but finding nothing (no such file or no such folder: the pattern is
// then a clip not found).
[[nodiscard]] ClipInputList ExpandClipInputs(const std::vector<std::string>& inputs,
                                             const ListPattern& listPattern = ListWithSystem);

// The first and one past the last of count inputs that slice index (from 1) of count slices takes:
// slices as even as they go, the longer ones first, together every input once in order.
struct SliceBounds {
    size_t first;
    size_t end;
};
[[nodiscard]] SliceBounds SliceOf(size_t inputs, uint32_t index, uint32_t slices);

// One line naming two clips that would write into one folder (same stem in any case, or the same
// clip twice) and that folder; empty when there is none. Clips not found write nothing.
[[nodiscard]] std::string FindClash(const std::vector<ClipInput>& clips,
                                    const std::string& framesRoot);

// The first input (its name) that lies in some clip's folder under a name the pattern makes, so
// that the clip's run would replace or remove it; empty when there is none.
[[nodiscard]] std::string FindReplacedInput(const std::vector<ClipInput>& clips,
                                            const std::string& framesRoot,
                                            const FrameNamePattern& pattern);

// The line for an input whose last component is a device name (COM1.braw, cards\aux.x.braw):
// Windows would open the device, which may never answer, so nothing may touch it. Empty for
// any other input.
[[nodiscard]] std::string DeviceInputProblem(const std::string& path);

// The file name without its last extension, less the trailing dots and spaces Windows would drop
// from a folder's name: "a.b.braw" -> "a.b". A leading dot starts no extension.
[[nodiscard]] std::string StemOf(const std::string& name);

// framesRoot\stem, one separator between them (JoinPath).
[[nodiscard]] std::string ClipFolder(const std::string& framesRoot, const std::string& stem);
