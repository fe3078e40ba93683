/*
 * Turns the program's arguments into one ParsedCommandLine: an action with the settings it needs,
 * or a refusal with at most one problem text. Bare forms without options are matched first;
 * anything else has its options applied one by one to a RunSettings, and then the form after them
 * adds paths, rates and inputs. A finished run passes through a chain of checks for combinations
 * that do not fit together, and its image format is chosen after those. A check hands on a result
 * that is already refused, so the first problem found is the one reported. The usage, help and
 * version texts are built here too.
 */
#include "driver/CommandLine.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "raw2ppm_version.h"
#include "run/Submission.h"
#include "win/LongPath.h"

// This bound also keeps the cast of --count to uint32_t in ApplyOption lossless.
static_assert(kMaxSpreadCount <= INT32_MAX,
              "a spread run numbers no more files than the longest run");

namespace {

using Args = std::vector<std::string>;

// "-" as the output or the frames folder: the images go to standard output.
constexpr char kStdout[] = "-";

// A Run result is provisional: the Refuse functions and WithFormat may still replace it with
// Usage.
ParsedCommandLine Run(RunSettings settings) {
    ParsedCommandLine parsed;
    parsed.action = ParsedCommandLine::Action::Run;
    parsed.settings = std::move(settings);
    return parsed;
}

// The settings stay at their defaults, so a refusal drops whatever was parsed before it. An empty
// problem means there is nothing more exact to say than the usage. Callers whose action needs
// settings, such as ListClips, fill them in afterwards.
ParsedCommandLine Only(ParsedCommandLine::Action action, std::string problem = {}) {
    ParsedCommandLine parsed;
    parsed.action = action;
    parsed.problem = std::move(problem);
    return parsed;
}

// Leaves clipMode as it came, which is how later checks tell one output file from numbered files.
// With "-" the outputPath is not set, so toStdout has to be tested before the path is used.
ParsedCommandLine SingleFrame(RunSettings settings, const std::string& input,
                              const std::string& output) {
    settings.inputPath = input;
    settings.toStdout = output == kStdout;
    if (!settings.toStdout)
        settings.outputPath = output;
    return Run(std::move(settings));
}

// Clip mode from the input and the frames folder after args[first], which is "--clip".
RunSettings ClipInto(RunSettings settings, const Args& args, size_t first) {
    // Reads args[first + 1] and args[first + 2] unchecked: the callers have already matched an
    // exact argument count of 3 or 5, the form word included.
    settings.clipMode = true;
    settings.inputPath = args[first + 1];
    settings.toStdout = args[first + 2] == kStdout;
    if (!settings.toStdout)
        settings.framesDir = FolderAsSystemReadsIt(args[first + 2]);
    return settings;
}

// args[first] is "--clip", followed by exactly four arguments.
ParsedCommandLine Clip(RunSettings settings, const Args& args, size_t first) {
    settings = ClipInto(std::move(settings), args, first);
    // atoi stops at the first character that is no digit, so "24fps" gives 24. The --clips form
    // reads its numbers through ClipsNumber instead, which refuses such text.
    settings.fps = std::atoi(args[first + 3].c_str());
    settings.seconds = std::atoi(args[first + 4].c_str());
    return Run(std::move(settings));
}

// Decimal digits only, at most max; no sign, space, prefix or trailing text.
std::optional<uint64_t> ParseDecimal(const std::string& text, uint64_t max) {
    // This is what turns a missing option value, passed on as an empty string, into that option's
    // problem. It also catches an empty half in "x3" or "2/".
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value * 10 + digit can neither pass max nor wrap. With max
        // 100 and value 10, digit 0 gives (100 - 0) / 10 = 10 and 100 is accepted; digit 1 gives
        // 99 / 10 = 9 and 101 is refused. max must be at least 9, or max - digit could wrap; the
        // smallest passed in this file is 64.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// --clips takes fps and seconds as decimal digits only: a clip name in their place (a forgotten
// rate, or a shell's *.braw) is a bad command line, not a rate of 0.
std::optional<int32_t> ClipsNumber(const std::string& text) {
    // The bound is what makes the cast below lossless. Zero passes here, and so do leading zeros:
    // "024" is 24.
    const std::optional<uint64_t> value = ParseDecimal(text, INT32_MAX);
    if (!value)
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::string ClipsNumberProblem(const char* what, const std::string& text) {
    return std::string("--clips needs ") + what + " as a decimal number (digits 0-9), not \"" +
           text + "\"\n";
}

// args[first] is "--clips", followed by the frames root and at least one more argument. Without
// --count, fps and seconds come next, each named when it is no number, even with no input after
// it (--clips thumbs A001.braw A002.braw forgot both). At least one input follows.
ParsedCommandLine Clips(RunSettings settings, const Args& args, size_t first) {
    // Both flags are set: clipMode stands for numbered files in general, and manyClips adds the
    // rules that hold for --clips alone.
    settings.clipMode = true;
    settings.manyClips = true;
    settings.toStdout = args[first + 1] == kStdout;
    if (!settings.toStdout)
        settings.framesDir = FolderAsSystemReadsIt(args[first + 1]);
    // Index of the first input, assuming no fps and seconds; the block below moves it past them.
    // For "--clips thumbs 24 10 A.braw" with first 0 it goes from 2 to 4, while with --count or
    // --every it stays at 2 and the argument there is already an input.
    size_t inputs = first + 2;
    if (settings.count == 0 && !settings.every) {
        const std::optional<int32_t> fps = ClipsNumber(args[first + 2]);
        if (!fps)
            return Only(ParsedCommandLine::Action::Usage,
                        ClipsNumberProblem("<fps>", args[first + 2]));
        // The callers guarantee only args[first + 2], so seconds may lie past the end and needs
        // its own bounds test.
        const std::string secondsText = first + 3 < args.size() ? args[first + 3] : std::string();
        const std::optional<int32_t> seconds = ClipsNumber(secondsText);
        // Only a seconds argument that is present and malformed is named. When it is absent, as in
        // "--clips thumbs 24", the code goes on and the test for inputs below refuses the line
        // with the plain usage.
        if (!seconds && first + 3 < args.size())
            return Only(ParsedCommandLine::Action::Usage,
                        ClipsNumberProblem("<seconds>", secondsText));
        settings.fps = *fps;
        // The 0 stands in for absent seconds and never reaches a run: inputs is then past the end,
        // and the next test returns.
        settings.seconds = seconds.value_or(0);
        inputs = first + 4;
    }
    // Also guards the iterator arithmetic below, since inputs can be one past args.size() here.
    if (inputs >= args.size())
        return Only(ParsedCommandLine::Action::Usage); // no input
    settings.clipInputs.assign(args.begin() + std::ptrdiff_t(inputs), args.end());
    return Run(std::move(settings));
}

// What a bad or missing value of each option prints, one line.
constexpr char kStartProblem[] =
    "--start needs a frame (240), seconds (2.5s), a clock time (1:30, 00:01:30.5) or 0-100%\n";
// The limits in these texts are written by hand, while ApplyOption checks --count against
// kMaxSpreadCount and --start-number against kMaxStartNumber. A change to either constant needs
// its text changed as well, here and in HelpText.
constexpr char kCountProblem[] = "--count needs a number of frames from 1 to 1000000\n";
constexpr char kCountFormProblem[] =
    "--count takes --clip <input.braw> <framesDir> or --clips <framesRoot> <input.braw>..., "
    "without <fps> <seconds>\n";
constexpr char kStartNumberProblem[] =
    "--start-number needs a file number (digits 0-9, at most 1000000000000000000)\n";
// --name goes on to say which rule the pattern breaks.
constexpr char kNameProblem[] =
    "--name needs a file name with %d, %f or %t, each at most once (%0Nd, %0Nf: N 1-10)";
// After --every or --for.
constexpr char kDurationProblem[] =
    " needs a duration: seconds (2s, 0.5s), milliseconds (250ms), a clock time (1:30) or frames "
    "(12f), more than 0\n";
constexpr char kEveryFormProblem[] =
    "--every takes --clip <input.braw> <framesDir> or --clips <framesRoot> <input.braw>..., "
    "without <fps> <seconds>\n";
constexpr char kCountAndEvery[] = "--count and --every exclude each other: give one of them\n";
constexpr char kForAlone[] = "--for limits --every or --count: give one of them with it\n";
constexpr char kManifestFileProblem[] =
    "--manifest FILE needs a file name, not \"-\" (standard output carries the images)\n";
constexpr char kManifestProblem[] = "--manifest lists the frames of --clip or --clips\n";
constexpr char kManifestStreamProblem[] =
    "--manifest needs a FILE with \"-\": the stream has no folder for frames.csv\n";
constexpr char kManifestClipsProblem[] =
    "--manifest with --clips writes frames.csv into each clip's folder: give it no FILE, and "
    "folders, not \"-\"\n";
// The ranges in this text and in those for --width and --sheet repeat the numbers in
// ApplyImageOption and ParseSheet, and must change with them.
constexpr char kQualityProblem[] = "--quality needs a JPEG quality from 1 to 100\n";
constexpr char kQualityFormProblem[] =
    "--quality sets a JPEG's quality: give an output name ending in .jpg or .jpeg\n";
constexpr char kWidthProblem[] = "--width needs a width in pixels from 16 to 16384\n";
constexpr char kSheetProblem[] =
    "--sheet needs columns x rows, each from 1 to 64 (4x3), and numbered files\n";
constexpr char kSheetSourceProblem[] =
    "--sheet lays many frames into one file: not with --manifest or a --name with %f or %t\n";
constexpr char kSliceProblem[] =
    "--slice needs K/N, the K-th of N slices (1 <= K <= N <= 1000000)\n";
constexpr char kSliceFormProblem[] =
    "--slice takes --clips <framesRoot> ... or --list-clips <input.braw>...\n";
constexpr char kListClipsProblem[] = "--list-clips takes no option but --slice\n";
// Applies to both K and N, and is small enough for their casts to uint32_t. kSliceProblem spells
// out the same number.
constexpr uint64_t kMaxSlices = 1000000;
constexpr char kResumeStreamProblem[] =
    "--resume needs numbered files: use it with --clip or --clips and a folder, not \"-\"\n";
constexpr char kResumeSingleProblem[] =
    "--resume needs numbered files: use it with --clip or --clips and a folder, not with one "
    "output file\n";

// "4x3": columns and rows from 1 to 64.
std::optional<SheetGrid> ParseSheet(const std::string& text) {
    // Splits at the first x, lower case only. "4x3" gives "4" and "3"; "4x3x2" leaves "3x2" for
    // the rows, which ParseDecimal refuses because of the second x.
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return std::nullopt;
    const std::optional<uint64_t> columns = ParseDecimal(text.substr(0, x), 64);
    const std::optional<uint64_t> rows = ParseDecimal(text.substr(x + 1), 64);
    // ParseDecimal bounds a number only from above, so zero is refused here.
    // RefuseSheetWithoutFolder relies on it: it takes a grid without tiles to mean that no --sheet
    // was given.
    if (!columns || !rows || *columns == 0 || *rows == 0)
        return std::nullopt;
    return SheetGrid{uint32_t(*columns), uint32_t(*rows)};
}

// --quality, --width and --sheet.
std::string ApplyImageOption(const std::string& name, const std::string& value,
                             ImageSettings& image, bool& qualityGiven) {
    if (name == "--quality") {
        const std::optional<uint64_t> quality = ParseDecimal(value, 100);
        if (!quality || *quality == 0)
            return kQualityProblem;
        image.quality = uint32_t(*quality);
        // Remembered apart from the value, because the output's name is not known yet.
        // ChooseFormat needs to tell a quality that was asked for from the default one, and
        // refuses only the former when the output is not a JPEG.
        qualityGiven = true;
        return {};
    }
    if (name == "--width") {
        const std::optional<uint64_t> width = ParseDecimal(value, 16384);
        if (!width || *width < 16)
            return kWidthProblem;
        image.width = uint32_t(*width);
        return {};
    }
    // Whatever is neither --quality nor --width is taken as --sheet, so an option added to this
    // function needs its own branch above this line.
    const std::optional<SheetGrid> sheet = ParseSheet(value);
    if (!sheet)
        return kSheetProblem;
    image.sheet = *sheet;
    return {};
}

// The format follows the output's name: the single output file's, or the numbered files'
// pattern. The stream is PPM whatever the names say.
std::string ChooseFormat(RunSettings& settings) {
    // Comes before any look at a name, so a --name ending in .jpg does not change the stream. An
    // explicit --quality is refused all the same, since the stream has no JPEG to apply it to.
    if (settings.toStdout) {
        settings.image.format = ImageFormat::Ppm;
        return settings.qualityGiven ? kQualityFormProblem : std::string();
    }
    // Clip mode has no single output name, so the pattern is filled in with the number 1 to get a
    // sample whose ending can be judged. A refusal below shows the pattern as it was given, not
    // this sample.
    const std::string name = settings.clipMode ? settings.name.Format(1) : settings.outputPath;
    const FormatChoice choice = FormatOfName(name);
    if (!choice.format)
        return RefusedFormatProblem(settings.clipMode ? settings.name.Text() : name,
                                    choice.refused);
    settings.image.format = *choice.format;
    // Compared with the format just chosen, so "--quality 80 A.braw a.png" is refused here, while
    // a.jpg goes through.
    if (settings.qualityGiven && settings.image.format != ImageFormat::Jpeg)
        return kQualityFormProblem;
    return {};
}

// Has to run once the form is known, because the format depends on clipMode, toStdout and the
// names. Both the bare forms and those with options end up here.
ParsedCommandLine WithFormat(ParsedCommandLine parsed) {
    if (parsed.action != ParsedCommandLine::Action::Run)
        return parsed;
    std::string problem = ChooseFormat(parsed.settings);
    if (!problem.empty())
        return Only(ParsedCommandLine::Action::Usage, std::move(problem));
    return parsed;
}

// Every option a run takes: what is parsed before the form, and what may not stand in its place.
bool IsOption(const std::string& arg) {
    // The names must match the branches of ApplyOption: a name added here without a branch there
    // would fall through to the code for --name. Form words such as --clip are left out on purpose
    // of the loop in ParseWithOptions, which stops at the first argument not listed. The match is
    // exact, so "--count=12" is no option.
    static const char* const kNames[] = {"--start",   "--start-number", "--name",   "--progress",
                                         "--verbose", "--count",        "--resume", "--strict",
                                         "--slice",   "--every",        "--for",    "--manifest",
                                         "--quality", "--width",        "--sheet"};
    return std::find(std::begin(kNames), std::end(kNames), arg) != std::end(kNames);
}

// The first of args[from..] that is an option, which would otherwise be taken as a path or a
// number (--clip A.braw thumbs --count 12 would write one frame); null when there is none.
const std::string* MisplacedOption(const Args& args, size_t from) {
    // The clamp turns a from past the end into an empty range instead of an invalid iterator.
    const auto found = std::find_if(args.begin() + std::ptrdiff_t(std::min(from, args.size())),
                                    args.end(), IsOption);
    // The pointer refers to an element of args and is good only while args lives unchanged.
    return found == args.end() ? nullptr : &*found;
}

ParsedCommandLine OptionTooLate(const std::string& option) {
    return Only(ParsedCommandLine::Action::Usage,
                "options go before the other arguments: " + option + "\n");
}

// Applies the option at args[i] and its value to settings, moving i past both. Returns the
// problem to print, or empty. A missing value reads as empty, which no option accepts.
std::string ApplyOption(const Args& args, size_t& i, RunSettings& settings) {
    // A reference into args, not into settings, so it stays valid while i moves on. The options
    // without a value return before the line that takes one, which leaves i at the next argument.
    const std::string& name = args[i++];
    if (name == "--progress") {
        settings.progress = true;
        return {};
    }
    if (name == "--verbose") {
        settings.verbose = true;
        return {};
    }
    if (name == "--resume") {
        settings.resume = true;
        return {};
    }
    if (name == "--strict") {
        settings.strict = true;
        return {};
    }
    if (name == "--manifest") {
        // Its FILE is optional: what follows is one unless it is an option or a form.
        settings.manifest = true;
        // "--manifest list.csv --clip ..." takes list.csv, while "--manifest --clip ..." takes
        // nothing and leaves --clip for the form. A lone "-" or an empty argument passes this test
        // too, so that the check below can refuse it by name.
        if (i < args.size() && args[i].compare(0, 2, "--") != 0) {
            settings.manifestFile = args[i++];
            if (settings.manifestFile == kStdout || settings.manifestFile.empty())
                return kManifestFileProblem;
        }
        return {};
    }
    // Takes the next argument whatever it looks like: in "--count --start 5" the value of --count
    // is "--start", and the line is refused with the problem of --count.
    const std::string value = i < args.size() ? args[i++] : std::string();
    if (name == "--start") {
        std::optional<ClipPosition> start = ParseClipPosition(value);
        if (!start)
            return kStartProblem;
        settings.start = std::move(*start);
        return {};
    }
    if (name == "--every" || name == "--for") {
        // Both options share one parser and one message, which is completed with the option's
        // name. The value of --for is kept in settings.within.
        std::optional<ClipPosition> duration = ParseClipDuration(value);
        if (!duration)
            return name + kDurationProblem;
        (name == "--every" ? settings.every : settings.within) = std::move(duration);
        return {};
    }
    if (name == "--count") {
        const std::optional<uint64_t> count = ParseDecimal(value, kMaxSpreadCount);
        // Zero must not get through: the rest of the parser reads settings.count == 0 as --count
        // not having been given.
        if (!count || *count == 0)
            return kCountProblem;
        settings.count = static_cast<uint32_t>(*count);
        return {};
    }
    if (name == "--start-number") {
        // Unlike --count, zero is a valid value here, so only a failed parse is refused.
        const std::optional<uint64_t> number = ParseDecimal(value, kMaxStartNumber);
        if (!number)
            return kStartNumberProblem;
        settings.startNumber = *number;
        return {};
    }
    if (name == "--slice") {
        // Splits at the first slash: "2/5" gives index 2 and count 5. In "2/3/4" the count text is
        // "3/4", which ParseDecimal refuses.
        const size_t slash = value.find('/');
        const std::optional<uint64_t> index =
            slash == std::string::npos ? std::nullopt
                                       : ParseDecimal(value.substr(0, slash), kMaxSlices);
        // Reads slash + 1 only after the index parsed, which implies that a slash was found.
        const std::optional<uint64_t> count =
            index ? ParseDecimal(value.substr(slash + 1), kMaxSlices) : std::nullopt;
        // A missing or bad index leaves count empty as well, so testing count first makes *index
        // valid to read. With 1 <= K <= N, N cannot be zero either.
        if (!count || *index == 0 || *index > *count)
            return kSliceProblem;
        settings.slice = {static_cast<uint32_t>(*index), static_cast<uint32_t>(*count)};
        return {};
    }
    if (name == "--quality" || name == "--width" || name == "--sheet")
        return ApplyImageOption(name, value, settings.image, settings.qualityGiven);
    // Only --name is left at this point; a new option has to return before this line.
    FrameNameParse parsed = FrameNamePattern::Parse(value);
    if (!parsed.pattern)
        return std::string(kNameProblem) + "; this one " + parsed.problem + "\n";
    settings.name = std::move(*parsed.pattern);
    return {};
}

// The inputs from args[first] on, for --list-clips.
ParsedCommandLine ListClips(RunSettings settings, const Args& args, size_t first) {
    // Only starts with default settings, so the caller's are moved in afterwards; they carry the
    // slice when --slice was given.
    ParsedCommandLine parsed = Only(ParsedCommandLine::Action::ListClips);
    settings.clipInputs.assign(args.begin() + std::ptrdiff_t(first), args.end());
    parsed.settings = std::move(settings);
    return parsed;
}

// A lone "-" is excluded because it names standard output and may stand where a path does.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// --list-clips at args[i] and its inputs, after options (only --slice may be among them).
ParsedCommandLine ListClipsForm(RunSettings settings, const Args& args, size_t i,
                                bool otherOptions) {
    if (otherOptions)
        return Only(ParsedCommandLine::Action::Usage, kListClipsProblem);
    // Starts after the form word, so that only the inputs are searched.
    if (const std::string* late = MisplacedOption(args, i + 1))
        return OptionTooLate(*late);
    return ListClips(std::move(settings), args, i + 1);
}

// Form words begin with a dash too and would pass LooksLikeOption, so tests for an unknown option
// must exclude them with this.
bool IsFormWord(const std::string& arg) { return arg == "--clip" || arg == "--clips"; }

// What follows the options when --count or --every was given: the clip form without fps and
// seconds.
ParsedCommandLine CountForm(RunSettings settings, const Args& args, size_t i) {
    // ParseForm has already refused --count together with --every, so exactly one of them is set
    // and picks the text.
    const char* formProblem = settings.every ? kEveryFormProblem : kCountFormProblem;
    const size_t rest = args.size() - i;
    // rest counts the form word: 3 is --clip, the input and the folder. The five-argument form
    // with fps and seconds therefore gets the problem text below.
    if (rest == 3 && args[i] == "--clip")
        return Run(ClipInto(std::move(settings), args, i)); // settings.count is set
    if (rest >= 3 && args[i] == "--clips")
        return Clips(std::move(settings), args, i);
    // Separates a mistyped option from a wrong form. "--count 12 --foo A.braw" gets the plain
    // usage, while "--count 12 A.braw out.ppm" is told which forms --count takes.
    if (rest > 0 && LooksLikeOption(args[i]) && !IsFormWord(args[i]))
        return Only(ParsedCommandLine::Action::Usage); // an unknown option
    return Only(ParsedCommandLine::Action::Usage, formProblem);
}

// The form after the options, which begins at args[i].
ParsedCommandLine ParseForm(RunSettings settings, const Args& args, size_t i) {
    // i is at most args.size(), since the option loop stops there, so the subtraction cannot wrap;
    // rest is 0 when only options were given.
    const size_t rest = args.size() - i;
    // An unknown option in the form's place is unknown; an option after it is only late.
    const bool unknownFirst = rest > 0 && LooksLikeOption(args[i]) && !IsFormWord(args[i]);
    // "--strict --clip A.braw thumbs --count 12" is answered with --count coming too late. In
    // "--strict --foo --count 12" the unknown --foo comes first, so this is passed over and the
    // line ends as plain usage, as no form below accepts --foo.
    if (const std::string* late = MisplacedOption(args, i); late && !unknownFirst)
        return OptionTooLate(*late);
    // This test and the next must come before CountForm, which assumes that just one of --count
    // and --every was given.
    if (settings.count > 0 && settings.every)
        return Only(ParsedCommandLine::Action::Usage, kCountAndEvery);
    if (settings.within && settings.count == 0 && !settings.every)
        return Only(ParsedCommandLine::Action::Usage, kForAlone);
    if (settings.count > 0 || settings.every)
        return CountForm(std::move(settings), args, i);
    if (rest == 5 && args[i] == "--clip")
        return Clip(std::move(settings), args, i);
    if (rest >= 3 && args[i] == "--clips")
        return Clips(std::move(settings), args, i);
    // After options, a first argument such as "-x" is refused instead of being opened as an input.
    // The bare two-argument form in ParseCommandLine has no such test.
    if (rest == 2 && !LooksLikeOption(args[i]))
        return SingleFrame(std::move(settings), args[i], args[i + 1]);
    return Only(ParsedCommandLine::Action::Usage);
}

// Only numbered files can be kept: one frame has nothing to resume, a stream nothing to keep.
ParsedCommandLine RefuseResumeWithoutFolder(ParsedCommandLine parsed) {
    // Returning any other action unchanged is what lets these checks be nested without hiding an
    // earlier problem.
    if (parsed.action != ParsedCommandLine::Action::Run || !parsed.settings.resume)
        return parsed;
    // Tested before toStdout, so one frame sent to "-" is told about the single output rather than
    // about the stream.
    if (!parsed.settings.clipMode)
        return Only(ParsedCommandLine::Action::Usage, kResumeSingleProblem);
    if (parsed.settings.toStdout)
        return Only(ParsedCommandLine::Action::Usage, kResumeStreamProblem);
    return parsed;
}

// A list of the frames needs numbered frames, and with --clips a folder for each clip's list.
ParsedCommandLine RefuseManifestWithoutClips(ParsedCommandLine parsed) {
    if (parsed.action != ParsedCommandLine::Action::Run || !parsed.settings.manifest)
        return parsed;
    const RunSettings& run = parsed.settings;
    if (!run.clipMode)
        return Only(ParsedCommandLine::Action::Usage, kManifestProblem);
    // Comes before the general stream test, so "--clips -" gets the text that fits --clips. Giving
    // a FILE would not help there, as it is refused too.
    if (run.manyClips && (run.toStdout || !run.manifestFile.empty()))
        return Only(ParsedCommandLine::Action::Usage, kManifestClipsProblem);
    // Only a single clip gets this far: "--clip A.braw -" is accepted with a FILE to hold the
    // list, and refused without one.
    if (run.toStdout && run.manifestFile.empty())
        return Only(ParsedCommandLine::Action::Usage, kManifestStreamProblem);
    return parsed;
}

// A sheet is a numbered file of many frames: no one source frame names it or has its row.
ParsedCommandLine RefuseSheetWithoutFolder(ParsedCommandLine parsed) {
    // A tile count of zero means no --sheet was given, as ParseSheet lets no zero through.
    if (parsed.action != ParsedCommandLine::Action::Run || !parsed.settings.image.sheet.Tiles())
        return parsed;
    const RunSettings& run = parsed.settings;
    if (!run.clipMode || run.toStdout)
        return Only(ParsedCommandLine::Action::Usage, kSheetProblem);
    if (run.manifest || run.name.CarriesFrame() || run.name.CarriesTime())
        return Only(ParsedCommandLine::Action::Usage, kSheetSourceProblem);
    return parsed;
}

// Options first, each at most once, then one of the forms.
ParsedCommandLine ParseWithOptions(const Args& args) {
    RunSettings settings;
    std::vector<std::string> seen;
    size_t i = 0;
    while (i < args.size() && IsOption(args[i])) {
        // Only names are compared, never values, because ApplyOption has moved i past each value
        // by the time the loop tests again.
        if (std::find(seen.begin(), seen.end(), args[i]) != seen.end())
            return Only(ParsedCommandLine::Action::Usage, args[i] + " may be given only once\n");
        seen.push_back(args[i]);
        // Moves i on by at least one each time, which is what ends the loop. On success i is at
        // the next option or at the form.
        std::string problem = ApplyOption(args, i, settings);
        if (!problem.empty())
            return Only(ParsedCommandLine::Action::Usage, std::move(problem));
    }
    // Taken from the names seen, so it does not depend on what an unset slice looks like in the
    // settings.
    const bool sliced = std::find(seen.begin(), seen.end(), "--slice") != seen.end();
    // Needs at least one input; a lone --list-clips goes on to ParseForm, which refuses it. The
    // count comparison asks whether anything besides --slice was given: --slice alone gives 1 > 1,
    // false, and --slice with --verbose gives 2 > 1, true.
    if (args.size() - i >= 2 && args[i] == "--list-clips")
        return ListClipsForm(std::move(settings), args, i, seen.size() > (sliced ? 1u : 0u));
    // Runs from the inside out: form, resume, manifest, sheet, format. The order decides which
    // problem is shown: "--quality 80 --sheet 4x3 A.braw a.png" breaks two rules and is told about
    // the sheet.
    ParsedCommandLine parsed = WithFormat(RefuseSheetWithoutFolder(RefuseManifestWithoutClips(
        RefuseResumeWithoutFolder(ParseForm(std::move(settings), args, i)))));
    if (parsed.action == ParsedCommandLine::Action::Run && sliced && !parsed.settings.manyClips)
        return Only(ParsedCommandLine::Action::Usage, kSliceFormProblem);
    // Marks a refused line whose form word is --clips. i was passed to ParseForm by value, so it
    // still points at that word. The returns above this line leave the flag as it was.
    parsed.clipsUsage = parsed.action == ParsedCommandLine::Action::Usage && i < args.size() &&
                        args[i] == "--clips";
    return parsed;
}

// argv[0] can be null when a program is started with no arguments at all, and building a
// std::string from null is undefined.
const char* ProgramName(const char* program) { return program ? program : "raw2ppm"; }

} // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    // Protects the range below, which starts at argv + 1 and would run backwards with argc 0.
    if (argc < 1 || !argv)
        return Only(ParsedCommandLine::Action::Usage);
    const Args args(argv + 1, argv + argc);
    // Must come before the bare two-argument form, which would otherwise take "--info" as the
    // input and the clip as the output file. The same holds for --list-clips below.
    if (args.size() == 2 && args[0] == "--info") {
        ParsedCommandLine info = Only(ParsedCommandLine::Action::Info);
        info.settings.inputPath = args[1];
        return info;
    }
    // An option in the input's place skips this and the next form as well: "--list-clips --slice"
    // reaches ListClipsForm through ParseWithOptions and is told that options go first.
    if (args.size() == 2 && args[0] == "--list-clips" && !MisplacedOption(args, 1))
        return ListClips(RunSettings(), args, 1);
    // Today's two forms come first and take their arguments literally, unless one of them is an
    // option: then it goes through the options' rules, which refuse it.
    if (args.size() == 2 && !MisplacedOption(args, 0))
        return WithFormat(SingleFrame(RunSettings(), args[0], args[1]));
    // The count alone is not enough: "--clip A.braw thumbs --count 12" also has five arguments,
    // and without the second test "--count" would be read as the fps.
    if (args.size() == 5 && args[0] == "--clip" && !MisplacedOption(args, 1))
        return WithFormat(Clip(RunSettings(), args, 0));
    if (args.size() == 1 && args[0] == "--help")
        return Only(ParsedCommandLine::Action::Help);
    if (args.size() == 1 && args[0] == "--version")
        return Only(ParsedCommandLine::Action::Version);
    return ParseWithOptions(args);
}

// The forms show the name the program was started by, while the last line always says raw2ppm.
std::string UsageText(const char* program) {
    const std::string name = ProgramName(program);
    return "usage: " + name + " <input.braw> <output.ppm>\n       " + name +
           " --clip <input.braw> <framesDir> <fps> <seconds>\n"
           "raw2ppm --help lists every form and option\n";
}

// Covers just the --clips forms, the ones that clipsUsage marks.
std::string ClipsUsageText(const char* program) {
    const std::string name = ProgramName(program);
    return "usage: " + name + " [options] --clips <framesRoot> <fps> <seconds> <input.braw>...\n" +
           "       " + name + " [options] --count N --clips <framesRoot> <input.braw>...\n" +
           "raw2ppm --help lists every form and option\n";
}

// Limits and defaults are typed out here, so a change to a check above, or a new name in IsOption,
// needs its line here as well. The percent signs are plain text: the result has to be written as a
// string, since a printf format would interpret %d and shorten %%.
std::string HelpText(const char* program) {
    const std::string name = ProgramName(program);
    return "usage: " + name + " [options] <input.braw> <output.ppm>\n" + "       " + name +
           " [options] --clip <input.braw> <framesDir> <fps> <seconds>\n" + "       " + name +
           " [options] --count N --clip <input.braw> <framesDir>\n" + "       " + name +
           " [options] --clips <framesRoot> <fps> <seconds> <input.braw>...\n" + "       " + name +
           " [options] --count N --clips <framesRoot> <input.braw>...\n" + "       " + name +
           " [options] --every DURATION --clip <input.braw> <framesDir>\n" + "       " + name +
           " --info <input.braw>\n" + "       " + name +
           " [--slice K/N] --list-clips <input.braw>...\n" + "       " + name +
           " --help | --version\n"
           "\n"
           "Writes the first frame of a clip as a binary PPM file or, with --clip, samples\n"
           "the clip at about <fps> frames a second for at most <fps> x <seconds> frames\n"
           "into numbered files in <framesDir>; with --count, N frames spread evenly over\n"
           "the clip. \"-\" as <output.ppm> or <framesDir> sends the images to standard\n"
           "output, in order, as one PPM stream. --info prints the clip's frame_count,\n"
           "frame_rate and duration, one key=value line each, \"unknown\" where the\n"
           "library does not tell.\n"
           "\n"
           "The files' format follows their name: .png, .jpg or .jpeg, .tif or .tiff, else\n"
           "PPM (.bmp, .gif, .webp and other image formats are refused); the stream is PPM.\n"
           "\n"
           "--clips samples each clip as --clip does into <framesRoot>\\<name>\\, <name> being\n"
           "the clip's file name without its extension; \"-\" streams every clip in order.\n"
           "Inputs may be patterns (* and ?) or @list.txt, one clip name per line. Status 4:\n"
           "some clips wrote frames and others none. --list-clips prints the clips the\n"
           "inputs name, one a line, as --clips takes them. Status 6: every input was not\n"
           "there, not a clip or a device name.\n"
           "--count and --every take --clips too.\n"
           "\n"
           "Options, before the other arguments, each at most once:\n"
           "  --start POSITION   begin at a source frame (240), a time (2.5s, 1:30,\n"
           "                     00:01:30.5) or a share of the clip (50%) (default 0)\n"
           "  --count N          spread N frames (1 to 1000000) from the start to the end\n"
           "  --every DURATION   a frame every 2s, 0.5s, 250ms, 1:30 or 12f from the start\n"
           "                     to the end: the frame nearest each time, each frame once\n"
           "  --for DURATION     with --every or --count: at most this much of the clip\n"
           "  --start-number N   number of the first file, 0 to 10^18 (default 1)\n"
           "  --name PATTERN     file name: %d or %0Nd the number, %f or %0Nf the source\n"
           "                     frame, %t its time (00h01m30.500), each at most once;\n"
           "                     N 1-10, %% for % (f_%05d.ppm)\n"
           "  --progress         frames written, rate and time left, on standard error\n"
           "  --verbose          each frame that got no file, and why, on standard error\n"
           "  --resume           keep each complete image an earlier run left under its name\n"
           "  --manifest [FILE]  frames.csv beside the frames (or FILE; with \"-\" FILE):\n"
           "                     each file's number, source frame, seconds and timecode\n"
           "  --strict           status 5 when frames were written but some planned one was\n"
           "                     neither written nor kept, with a line saying how many\n"
           "  --slice K/N        with --clips or --list-clips: only the K-th of N even\n"
           "                     slices of the inputs, for one task of a farm\n"
           "  --quality N        a JPEG's quality, 1 to 100 (90)\n"
           "  --width W          scale each image to W pixels wide (16 to 16384), keeping\n"
           "                     its aspect; a wider W leaves it as it is\n"
           "  --sheet CxR        lay each clip's frames into contact sheets of C columns\n"
           "                     and R rows (1 to 64 each), one numbered file a sheet\n"
           "  --help             print this help\n"
           "  --version          print the version\n";
}

// The three parts are joined at compile time, so RAW2PPM_VERSION_STRING must expand to a string
// literal.
std::string VersionText() { return "raw2ppm " RAW2PPM_VERSION_STRING "\n"; }
