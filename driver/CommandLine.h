// The command line: from the argument vector to the run's settings or to what to print instead.
#pragma once

#include <cstdint>
#include <string>

#include "driver/RunSettings.h"

// The highest --start-number. Even the longest clip run (at most INT32_MAX files) then numbers
// its last file below 2^63, so that no sum or difference of file numbers can overflow.
constexpr uint64_t kMaxStartNumber = 1000000000000000000; // 10^18
static_assert(kMaxStartNumber + INT32_MAX < (uint64_t(1) << 63),
              "the last file number of the longest run must fit in 63 bits");

struct ParsedCommandLine {
    enum class Action { Run, Info, ListClips, Help, Version, Usage };
    Action action = Action::Usage;
    RunSettings settings;    // for Run; for Info only inputPath; for ListClips clipInputs, slice
    std::string problem;     // for Usage after a known option with a missing or bad value: one line
                             // naming the option and what it needs, ending in "\n"; else empty
    bool clipsUsage = false; // for Usage of a --clips command line: show the --clips forms
};

// Exactly two positional arguments, or exactly five with "--clip" first, are today's forms and
// parse whatever they say, except that two whose first is exactly "--info" ask for the clip's
// facts (a clip named "--info" is then written ".\--info"), and "--list-clips" for the clips an
// input names. Otherwise options (each at most once) come before the positional arguments; an
// argument in their place that starts with "-" and is none of them is unknown. An option among the
// positional arguments, in either form, is a bad command line ("options go before the other
// arguments: --count").
[[nodiscard]] ParsedCommandLine ParseCommandLine(int argc, const char* const* argv);

// The first release's two forms, then a line pointing to --help.
[[nodiscard]] std::string UsageText(const char* program);
// The two --clips forms, then the same line: the usage after a --clips mistake.
[[nodiscard]] std::string ClipsUsageText(const char* program);
[[nodiscard]] std::string HelpText(const char* program); // the forms and every option
[[nodiscard]] std::string VersionText();                 // "raw2ppm <version>\n"
