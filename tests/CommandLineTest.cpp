/*
 * Feeds tables of argument lists to the command line parser and compares the action, the settings
 * and the problem text that come back, then checks the usage, help and version texts word for
 * word. For lines that should run, small builders make an Expected, a test changes the fields its
 * options touch, and ExpectRuns compares the result field by field. Lines that should be refused
 * are checked for their exact message, or for an empty one where the usage text alone is wanted.
 * The rows hold no state between them, so they can be reordered or added to freely. Settings that
 * Expected does not carry, such as the inputs, the slice and the strict flag, are checked in the
 * tests of their own options.
 */
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/CommandLine.h"
#include "tests/ParseArgs.h"

namespace {

using Action = ParsedCommandLine::Action;

// The settings a run is expected to get; the name pattern as the file names for 7 and 123456.
struct Expected {
    // The defaults are what a run gets when no option is given, so a builder or a test writes only
    // what differs. Changing a default here changes what every row that leaves the field alone
    // expects.
    bool clipMode = false;
    std::string inputPath;
    std::string outputPath;
    std::string framesDir;
    bool toStdout = false;
    int32_t fps = 0;
    int32_t seconds = 0;
    // A position is a unit plus one of two values: startFrame for a frame, startAmount for seconds
    // or percent. The value that does not belong to the unit is expected to stay 0, so "50%" must
    // give amount 50 and frame 0.
    ClipPosition::Unit startUnit = ClipPosition::Unit::Frame;
    uint64_t startFrame = 0;  // a frame
    double startAmount = 0.0; // seconds or percent
    uint32_t count = 0;
    uint64_t startNumber = 1;
    // The pattern is judged by what it produces. Number 7 shows the padding to five digits, and
    // 123456, which has six, shows that a wider number is written in full and not cut.
    std::string name7 = "f_00007.ppm";
    std::string name123456 = "f_123456.ppm";
    bool progress = false;
    bool verbose = false;
};

// Uses EXPECT throughout, so one run reports every field that differs and not just the first. A
// field added to Expected has no effect until it is compared here too.
void ExpectSettings(const RunSettings& actual, const Expected& expected) {
    EXPECT_EQ(actual.clipMode, expected.clipMode);
    EXPECT_EQ(actual.inputPath, expected.inputPath);
    EXPECT_EQ(actual.outputPath, expected.outputPath);
    EXPECT_EQ(actual.framesDir, expected.framesDir);
    EXPECT_EQ(actual.toStdout, expected.toStdout);
    EXPECT_EQ(actual.fps, expected.fps);
    EXPECT_EQ(actual.seconds, expected.seconds);
    EXPECT_EQ(actual.start.unit, expected.startUnit);
    EXPECT_EQ(actual.start.frame, expected.startFrame);
    // An exact comparison of doubles. It holds because the amounts used in the rows, such as 2.5,
    // 5.5, 12.5 and 62, have an exact binary form; a row with 0.1 would depend on how the parser
    // rounds.
    EXPECT_EQ(actual.start.amount, expected.startAmount);
    EXPECT_EQ(actual.count, expected.count);
    EXPECT_EQ(actual.startNumber, expected.startNumber);
    EXPECT_EQ(actual.name.Format(7), expected.name7);
    EXPECT_EQ(actual.name.Format(123456), expected.name123456);
    EXPECT_EQ(actual.progress, expected.progress);
    EXPECT_EQ(actual.verbose, expected.verbose);
}

// An aggregate filled by nested braces, so the order of the two members matters: the arguments
// come first, then the settings they should give.
struct RunRow {
    Args args;
    Expected settings;
};

// Each row is parsed on its own, and the trace puts its arguments into any failure message, since
// the line number alone would be the same for all rows.
void ExpectRuns(const std::vector<RunRow>& rows) {
    for (const RunRow& row : rows) {
        SCOPED_TRACE(Describe(row.args));
        const ParsedCommandLine parsed = Parse(row.args);
        // The settings mean something only for a run, so a wrong action stops here. ASSERT returns
        // from this helper alone: the remaining rows are skipped, but the test that called it
        // carries on with its next statement.
        ASSERT_EQ(parsed.action, Action::Run);
        EXPECT_EQ(parsed.problem, "");
        ExpectSettings(parsed.settings, row.settings);
    }
}

// Expected settings of the form with one output file. The paths are stored just as given; a row
// whose output is "-" wraps the result in ToStdout.
Expected Single(const std::string& input, const std::string& output) {
    Expected e;
    e.inputPath = input;
    e.outputPath = output;
    return e;
}

// Expected settings of the clip form. The forms with --count have no fps and seconds and pass 0
// for both, then set count themselves.
Expected Clip(const std::string& input, const std::string& framesDir, int32_t fps,
              int32_t seconds) {
    Expected e;
    e.clipMode = true;
    e.inputPath = input;
    e.framesDir = framesDir;
    e.fps = fps;
    e.seconds = seconds;
    return e;
}

// Clears both output paths, so it serves the single frame and the clip form alike: a run to the
// stream is expected to have the flag set and no path left, not a path of "-". It works on its own
// copy, so the argument passed in keeps its values.
Expected ToStdout(Expected e) {
    e.outputPath.clear();
    e.framesDir.clear();
    e.toStdout = true;
    return e;
}

// Two and five arguments keep today's meaning whatever they say, unless one is an option.
TEST(ParseCommandLine, TodaysSingleFrameFormTakesBothArgumentsLiterally) {
    // Only a "-" in second place selects the stream; as the input it remains an ordinary path. The
    // rows with --help and --version show that these words act as commands only when alone: given
    // as a pair they are an input and an output path.
    ExpectRuns({
        {{"in.braw", "out.ppm"}, Single("in.braw", "out.ppm")},
        {{"C:\\clips\\a b.braw", "D:\\out\\x.ppm"},
         Single("C:\\clips\\a b.braw", "D:\\out\\x.ppm")},
        {{"in.braw", "-"}, ToStdout(Single("in.braw", ""))},
        {{"-", "-"}, ToStdout(Single("-", ""))},
        {{"-", "out.ppm"}, Single("-", "out.ppm")},
        {{"in.braw", "--"}, Single("in.braw", "--")},
        {{"in.braw", "-x"}, Single("in.braw", "-x")},
        {{"", ""}, Single("", "")},
        {{"--clip", "out.ppm"}, Single("--clip", "out.ppm")},
        {{"--clips", "out.ppm"}, Single("--clips", "out.ppm")},
        {{"--help", "--version"}, Single("--help", "--version")},
        {{"--help", "--help"}, Single("--help", "--help")},
        {{"--bogus", "out.ppm"}, Single("--bogus", "out.ppm")},
    });
}

TEST(ParseCommandLine, TodaysClipFormReadsFpsAndSecondsByAtoi) {
    // The number rows pin down atoi: "010" is 10 and not octal 8, "0x5" stops at the x and gives
    // 0, "1.9" gives 1, and text without digits gives 0. The largest value tried is 2147483647,
    // since C leaves atoi undefined beyond the range of int. In the last rows only the first
    // argument selects the form, so a second "--clip" is simply the input path.
    ExpectRuns({
        {{"--clip", "in.braw", "frames", "5", "2"}, Clip("in.braw", "frames", 5, 2)},
        {{"--clip", "in.braw", "E:\\frames\\", "24", "600"},
         Clip("in.braw", "E:\\frames\\", 24, 600)},
        {{"--clip", "in.braw", "-", "24", "600"}, ToStdout(Clip("in.braw", "", 24, 600))},
        {{"--clip", "-", "-", "1", "1"}, ToStdout(Clip("-", "", 1, 1))},
        {{"--clip", "in.braw", "--", "1", "1"}, Clip("in.braw", "--", 1, 1)},
        // The folder as the system reads it: its trailing blanks and dots dropped.
        {{"--clip", "in.braw", "frames. ", "1", "1"}, Clip("in.braw", "frames", 1, 1)},
        // atoi: leading space and a sign, then decimal digits; whatever follows is ignored.
        {{"--clip", "in.braw", "f", "010", "0x5"}, Clip("in.braw", "f", 10, 0)},
        {{"--clip", "in.braw", "f", "-3", "+4"}, Clip("in.braw", "f", -3, 4)},
        {{"--clip", "in.braw", "f", " 7", "12abc"}, Clip("in.braw", "f", 7, 12)},
        {{"--clip", "in.braw", "f", "abc", ""}, Clip("in.braw", "f", 0, 0)},
        {{"--clip", "in.braw", "f", "2147483647", "1.9"}, Clip("in.braw", "f", INT32_MAX, 1)},
        {{"--clip", "--clip", "--clip", "5", "2"}, Clip("--clip", "--clip", 5, 2)},
        {{"--clip", "--clips", "-x", "--", "-"}, Clip("--clips", "-x", 0, 0)},
    });
}

TEST(ParseCommandLine, OptionsBeforeEitherForm) {
    // The variants below are copies of this one, so each differs from a plain run in the start
    // frame alone.
    Expected start7 = Single("in.braw", "out.ppm");
    start7.startFrame = 7;
    Expected startMax = start7;
    // 18446744073709551615, the largest frame 64 bits can hold, must still be accepted. The next
    // number up is among the refused values in BadOptionValuesNameTheOption.
    startMax.startFrame = UINT64_MAX;
    Expected startZero = start7;
    // The same settings as with no --start at all: an explicit 0 is a valid frame and not an
    // error.
    startZero.startFrame = 0;

    Expected number0 = Clip("in.braw", "frames", 5, 2);
    number0.startNumber = 0;
    Expected numberMax = number0;
    // The highest file number allowed, 10 to the power of 18. One more is refused further down, so
    // the two rows together fix the limit.
    numberMax.startNumber = 1000000000000000000;
    Expected numberAbove32Bits = number0;
    // This is 2 to the power of 32, plus 5. If the number passed through a 32-bit variable on its
    // way it would come out as 5, which the comparison would show.
    numberAbove32Bits.startNumber = 4294967301;

    Expected named = Clip("in.braw", "frames", 5, 2);
    named.name7 = "shot_7.ppm";
    named.name123456 = "shot_123456.ppm";
    Expected dashName = Single("in.braw", "out.ppm");
    // The pattern "--%d" has no extension, and none is expected to be added: number 7 gives "--7".
    // The plain %d also drops the five-digit padding of the default name.
    dashName.name7 = "--7";
    dashName.name123456 = "--123456";

    Expected progress = Single("in.braw", "out.ppm");
    progress.progress = true;
    Expected verbose = Single("in.braw", "out.ppm");
    verbose.verbose = true;
    // After an option the arguments are no longer taken literally, yet a lone "-" must still pass
    // as the input path and not be refused as an unknown option.
    Expected verboseDashInput = Single("-", "out.ppm");
    verboseDashInput.verbose = true;

    Expected all = ToStdout(Clip("in.braw", "", 24, 600));
    all.startFrame = 100;
    all.startNumber = 0;
    // From the pattern "%%%d.ppm": the first two signs give one literal percent sign, then %d
    // gives the number, so 7 becomes "%7.ppm".
    all.name7 = "%7.ppm";
    all.name123456 = "%123456.ppm";
    all.progress = true;
    all.verbose = true;
    // The same options on the single frame form. The start number and the name pattern are
    // expected in the settings here too, although the output is one image on the stream.
    Expected allSingle = ToStdout(Single("in.braw", ""));
    allSingle.startFrame = 100;
    allSingle.startNumber = 0;
    allSingle.name7 = all.name7;
    allSingle.name123456 = all.name123456;
    allSingle.progress = true;
    allSingle.verbose = true;

    // The two long rows that share one expectation give their options in opposite order, which
    // shows that order does not matter as long as options come before the form. "007" is read as
    // decimal 7.
    ExpectRuns({
        {{"--start", "7", "in.braw", "out.ppm"}, start7},
        {{"--start", "007", "in.braw", "out.ppm"}, start7},
        {{"--start", "0", "in.braw", "out.ppm"}, startZero},
        {{"--start", "18446744073709551615", "in.braw", "out.ppm"}, startMax},
        {{"--start-number", "0", "--clip", "in.braw", "frames", "5", "2"}, number0},
        {{"--start-number", "1000000000000000000", "--clip", "in.braw", "frames", "5", "2"},
         numberMax},
        {{"--start-number", "4294967301", "--clip", "in.braw", "frames", "5", "2"},
         numberAbove32Bits},
        {{"--name", "shot_%d.ppm", "--clip", "in.braw", "frames", "5", "2"}, named},
        // A value is taken whatever it looks like.
        {{"--name", "--%d", "in.braw", "out.ppm"}, dashName},
        {{"--progress", "in.braw", "out.ppm"}, progress},
        {{"--verbose", "in.braw", "out.ppm"}, verbose},
        {{"--verbose", "-", "out.ppm"}, verboseDashInput},
        {{"--verbose", "--progress", "--name", "%%%d.ppm", "--start-number", "0", "--start", "100",
          "--clip", "in.braw", "-", "24", "600"},
         all},
        {{"--start", "100", "--start-number", "0", "--name", "%%%d.ppm", "--progress", "--verbose",
          "--clip", "in.braw", "-", "24", "600"},
         all},
        {{"--progress", "--start", "100", "--verbose", "--name", "%%%d.ppm", "--start-number", "0",
          "in.braw", "-"},
         allSingle},
    });
}

// --start keeps what it was given; the clip's rate and frame count place it later.
TEST(ParseCommandLine, StartTakesTimesAndSharesInEitherForm) {
    struct Row {
        std::string text;
        ClipPosition::Unit unit;
        uint64_t frame;
        double amount;
    };
    // The form of the text picks the unit: bare digits are a frame, an s or a colon means seconds,
    // a percent sign a share. Clock times are turned into seconds, so "01:02" is 1 * 60 + 2 = 62.
    // The last two columns follow the rule that the value not in use is 0.
    const Row rows[] = {
        {"240", ClipPosition::Unit::Frame, 240, 0},
        {"2.5s", ClipPosition::Unit::Seconds, 0, 2.5},
        {"90s", ClipPosition::Unit::Seconds, 0, 90},
        {"01:02", ClipPosition::Unit::Seconds, 0, 62},
        {"00:00:05.5", ClipPosition::Unit::Seconds, 0, 5.5},
        {"50%", ClipPosition::Unit::Percent, 0, 50},
        {"12.5%", ClipPosition::Unit::Percent, 0, 12.5},
    };
    for (const Row& row : rows) {
        Expected single = Single("in.braw", "out.ppm");
        Expected clip = Clip("in.braw", "frames", 5, 2);
        // The form with --count has neither fps nor seconds, so both are expected to be 0 and the
        // count carries the request instead.
        Expected spread = Clip("in.braw", "thumbs", 0, 0);
        spread.count = 12;
        // Goes through pointers so that the three expectations themselves are changed; a loop over
        // copies would leave them at frame 0 and the checks below would compare against the wrong
        // start.
        for (Expected* e : {&single, &clip, &spread}) {
            e->startUnit = row.unit;
            e->startFrame = row.frame;
            e->startAmount = row.amount;
        }
        ExpectRuns({
            {{"--start", row.text, "in.braw", "out.ppm"}, single},
            {{"--start", row.text, "--clip", "in.braw", "frames", "5", "2"}, clip},
            {{"--start", row.text, "--count", "12", "--clip", "in.braw", "thumbs"}, spread},
        });
        // The text is kept exactly as typed beside the parsed value: "01:02" remains "01:02"
        // although its amount is 62.
        EXPECT_EQ(Parse({"--start", row.text, "in.braw", "out.ppm"}).settings.start.text, row.text);
    }
}

// --count N takes the clip form without fps and seconds; numbering options apply as in clip mode.
TEST(ParseCommandLine, CountTakesTheClipFormWithoutFpsAndSeconds) {
    Expected twelve = Clip("A001.braw", "thumbs", 0, 0);
    twelve.count = 12;
    // 1000000 is the largest count accepted; 1000001 is refused in BadOptionValuesNameTheOption.
    Expected most = ToStdout(Clip("A001.braw", "", 0, 0));
    most.count = 1000000;
    // Once the form has been recognised, the words after it are paths: here "-" is the input and a
    // second "--clip" is the frames folder. Only a "-" in the folder's place selects the stream,
    // so toStdout stays false.
    Expected one = Clip("-", "--clip", 0, 0);
    one.count = 1;
    Expected all = ToStdout(Clip("A001.braw", "", 0, 0));
    all.count = 7;
    all.startUnit = ClipPosition::Unit::Percent;
    all.startAmount = 10;
    all.startNumber = 0;
    all.name7 = "t7.ppm";
    all.name123456 = "t123456.ppm";
    all.progress = true;
    all.verbose = true;
    // "012" must give 12, as the count is read as decimal even with a leading zero. The last row
    // mixes --count with the other options to show that it needs no fixed place among them.
    ExpectRuns({
        {{"--count", "12", "--clip", "A001.braw", "thumbs"}, twelve},
        {{"--count", "012", "--clip", "A001.braw", "thumbs"}, twelve},
        {{"--count", "1000000", "--clip", "A001.braw", "-"}, most},
        {{"--count", "1", "--clip", "-", "--clip"}, one},
        {{"--verbose", "--name", "t%d.ppm", "--count", "7", "--start", "10%", "--progress",
          "--start-number", "0", "--clip", "A001.braw", "-"},
         all},
    });
}

// --every and --for take the forms --count takes, and exclude --count, the fps and seconds pair
// and each other's absence.
TEST(ParseCommandLine, EveryAndForTakeTheFormsOfCount) {
    // The durations become seconds: "250ms" is 0.25 and "1:30" is 60 + 30 = 90. --for stands
    // before --every here, so the check that one needs the other has to wait until the options
    // have been read.
    const ParsedCommandLine clip =
        Parse({"--for", "1:30", "--every", "250ms", "--clip", "A001.braw", "frames"});
    ASSERT_EQ(clip.action, ParsedCommandLine::Action::Run);
    // Both settings are optional and are dereferenced in the lines below, so the test must stop
    // here if either was not set.
    ASSERT_TRUE(clip.settings.every && clip.settings.within);
    EXPECT_EQ(clip.settings.every->text, "250ms");
    EXPECT_DOUBLE_EQ(clip.settings.every->amount, 0.25);
    EXPECT_DOUBLE_EQ(clip.settings.within->amount, 90);
    EXPECT_EQ(clip.settings.framesDir, "frames");
    // A count of 0 means that --count was not given, which is how a run with --every differs from
    // one that spreads a fixed number of frames.
    EXPECT_EQ(clip.settings.count, 0u);
    const ParsedCommandLine clips =
        Parse({"--every", "12f", "--clips", "root", "A.braw", "B.braw"});
    ASSERT_EQ(clips.action, ParsedCommandLine::Action::Run);
    // The suffix f makes the duration a number of frames, held in frame and not in amount.
    EXPECT_EQ(clips.settings.every->frame, 12u);
    EXPECT_EQ(clips.settings.clipInputs, (std::vector<std::string>{"A.braw", "B.braw"}));
    const ParsedCommandLine spread =
        Parse({"--for", "10s", "--count", "4", "--clip", "A001.braw", "thumbs"});
    ASSERT_EQ(spread.action, ParsedCommandLine::Action::Run);
    EXPECT_EQ(spread.settings.count, 4u);
    EXPECT_TRUE(spread.settings.within);
    // The problem column holds only the start of the message, enough to tell which rule refused
    // the line. Two rows guard the limits of a duration: "2" has no unit, and "0s" is no length at
    // all. The rows with "5", "2" show that --every and --for do not combine with fps and seconds.
    const struct {
        Args args;
        const char* problem;
    } refused[] = {
        {{"--every", "2s", "--count", "3", "--clip", "A.braw", "f"}, "--count and --every exclude"},
        {{"--every", "2s", "--clip", "A.braw", "f", "5", "2"}, "--every takes --clip"},
        {{"--every", "2s", "A.braw", "out.ppm"}, "--every takes --clip"},
        {{"--for", "2s", "--clip", "A.braw", "f", "5", "2"}, "--for limits --every or --count"},
        {{"--for", "2s", "--clips", "r", "5", "2", "A.braw"}, "--for limits --every or --count"},
        {{"--every", "2", "--clip", "A.braw", "f"}, "--every needs a duration"},
        {{"--every", "2s", "--for", "0s", "--clip", "A.braw", "f"}, "--for needs a duration"},
        {{"--every", "2s", "--every", "3s", "--clip", "A.braw", "f"}, "--every may be given only"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.problem);
        const ParsedCommandLine parsed = Parse(row.args);
        EXPECT_EQ(parsed.action, ParsedCommandLine::Action::Usage);
        // Compares just the first strlen characters, so the rest of the wording may change without
        // breaking the row. The full message is printed on failure, because the comparison itself
        // would show only a number.
        EXPECT_EQ(parsed.problem.compare(0, std::strlen(row.problem), row.problem), 0)
            << parsed.problem;
    }
}

TEST(ParseCommandLine, CountWithoutItsFormNamesCount) {
    const std::string form = "--count takes --clip <input.braw> <framesDir> or --clips "
                             "<framesRoot> <input.braw>..., without <fps> <seconds>\n";
    struct Row {
        Args args;
        std::string problem;
    };
    // A row with the form text has a valid count on a line that does not fit it. A row with an
    // empty problem fails for another reason and gets the usage text alone, so the message about
    // --count must not hide an unknown option.
    const Row rows[] = {
        {{"--count", "12", "--clip", "A001.braw", "thumbs", "5", "2"}, form},
        {{"--count", "12", "A001.braw", "out.ppm"}, form},
        {{"--count", "12", "--clip", "A001.braw"}, form},
        {{"--count", "12", "--clip", "A001.braw", "thumbs", "5"}, form},
        {{"--count", "12", "A001.braw", "thumbs", "x"}, form},
        {{"--count", "12", "A001.braw", "--clip", "thumbs"}, form},
        // An unknown option in the place of the form is unknown, as without --count.
        {{"--count", "12", "--CLIP", "A001.braw", "thumbs"}, ""},
        {{"--count", "12", "--bogus", "A001.braw", "thumbs"}, ""},
        // Without --count the clip form still needs fps and seconds.
        {{"--verbose", "--clip", "A001.braw", "thumbs"}, ""},
    };
    for (const Row& row : rows)
        ExpectUsageProblem(row.args, row.problem);
    // Two arguments whose first is an option are read as options, not as today's form.
    EXPECT_EQ(Parse({"--count", "12"}).problem, form);
    // An option takes the next argument as its value whatever it looks like. Here "--clip" becomes
    // the count and is refused as a number, before the question of a missing form comes up; above,
    // 12 is a good count and the form is what is missing.
    EXPECT_EQ(Parse({"--count", "--clip"}).problem,
              "--count needs a number of frames from 1 to 1000000\n");
}

// An option where a path or a number belongs would be taken as one (--clip A.braw thumbs
// --count 12 would write one frame at fps 0). Every option the help lists is tried in every
// place, so an option added later is covered too; --help and --version stand alone.
TEST(ParseCommandLine, AnOptionAmongTheOtherArgumentsIsNamed) {
    std::vector<std::string> options;
    std::istringstream help(HelpText("raw2ppm"));
    for (std::string line; std::getline(help, line);)
        if (line.rfind("  --", 0) == 0) {
            // Cuts the option's name out of its help line: it starts after the two blanks and ends
            // before the next one. In "  --count N" the blank is found at index 9, so 9 - 2 = 7
            // characters are taken, giving "--count".
            const std::string option = line.substr(2, line.find(' ', 2) - 2);
            if (option != "--help" && option != "--version")
                options.push_back(option);
        }
    // Guards the way the names are collected. If the layout of the help changed and no line
    // matched, the loops below would have nothing to try and the test would pass without checking
    // anything.
    ASSERT_GE(options.size(), 8u);
    // "@" marks the place where each option is put in turn. The rows cover paths, numbers and
    // inputs, as well as an option after a complete form; some of them already begin with a proper
    // option, which must not be the one that is named.
    const std::vector<Args> places = {
        {"--clip", "A.braw", "thumbs", "@", "12"},
        {"--clip", "A.braw", "thumbs", "5", "@"},
        {"--clip", "A.braw", "@", "5", "2"},
        {"--clip", "@", "thumbs", "5", "2"},
        {"A.braw", "@"},
        {"--verbose", "--clip", "A.braw", "thumbs", "@", "2"},
        {"--start-number", "3", "A.braw", "@"},
        {"--clip", "A.braw", "thumbs", "@", "12", "--verbose"},
        {"--count", "3", "--clip", "A.braw", "@"},
        {"--count", "3", "--clip", "@", "thumbs"},
        {"--clips", "@", "5", "2", "A.braw"},
        {"--clips", "thumbs", "@", "2", "A.braw"},
        {"--clips", "thumbs", "5", "2", "A.braw", "@", "B.braw"},
        {"--count", "3", "--clips", "thumbs", "A.braw", "@"},
        {"A.braw", "out.ppm", "@"},
    };
    for (const std::string& option : options)
        for (Args args : places) {
            // The loop above hands out a copy of the row, so replacing the mark here leaves the
            // table intact and the next option finds its "@" again.
            for (std::string& arg : args)
                if (arg == "@")
                    arg = option;
            SCOPED_TRACE(Describe(args));
            const ParsedCommandLine parsed = Parse(args);
            EXPECT_EQ(parsed.action, Action::Usage);
            // Options that need a value are tried without one as well. The message is still the
            // one about the place, so a late option has to be noticed before its value is looked
            // for.
            EXPECT_EQ(parsed.problem, "options go before the other arguments: " + option + "\n");
        }
    // The first late one is named; an option's value is taken whatever it says.
    EXPECT_EQ(Parse({"--clip", "A.braw", "--strict", "--count", "12"}).problem,
              "options go before the other arguments: --strict\n");
    // The value of --name begins with the text of a real option. It must be used as a pattern,
    // giving "--count7" for 7, and not be reported as a late option.
    Expected dashes = Single("A.braw", "out.ppm");
    dashes.name7 = "--count7";
    dashes.name123456 = "--count123456";
    ExpectRuns({{{"--name", "--count%d", "A.braw", "out.ppm"}, dashes}});
}

// --clips: the frames root (or "-"), fps and seconds by atoi, then every input as given.
TEST(ParseCommandLine, ClipsFormTakesARootARateAndTheInputs) {
    struct Row {
        Args args;
        std::string framesDir;
        bool toStdout;
        int32_t fps;
        int32_t seconds;
        std::vector<std::string> inputs;
        bool resume;
    };
    // Wildcards and "@list.txt" are expected back unchanged, so the parser does not expand them.
    // With "-" as the root the folder is empty and the stream flag set. In the last row "--clip"
    // and "-" come after the numbers and are therefore plain inputs.
    const Row rows[] = {
        {{"--clips", "thumbs", "5", "2", "A.braw"}, "thumbs", false, 5, 2, {"A.braw"}, false},
        {{"--clips", "-", "0", "1", "A.braw", "*.braw", "@list.txt"},
         "",
         true,
         0,
         1,
         {"A.braw", "*.braw", "@list.txt"},
         false},
        {{"--resume", "--verbose", "--clips", "E:\\t", "12", "1", "--clip", "-"},
         "E:\\t",
         false,
         12,
         1,
         {"--clip", "-"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.args));
        const ParsedCommandLine parsed = Parse(row.args);
        ASSERT_EQ(parsed.action, Action::Run);
        const RunSettings& settings = parsed.settings;
        EXPECT_TRUE(settings.clipMode);
        // A run over many clips sets both flags: clipMode is true here as well, so code that has
        // to tell one clip from many must look at manyClips.
        EXPECT_TRUE(settings.manyClips);
        EXPECT_EQ(settings.framesDir, row.framesDir);
        EXPECT_EQ(settings.toStdout, row.toStdout);
        EXPECT_EQ(settings.fps, row.fps);
        EXPECT_EQ(settings.seconds, row.seconds);
        EXPECT_EQ(settings.clipInputs, row.inputs);
        EXPECT_EQ(settings.resume, row.resume);
    }
}

// --clips reads fps and seconds as decimal digits only, unlike --clip's atoi: a clip name in
// their place is a bad command line that names it.
TEST(ParseCommandLine, ClipsTakesOnlyDecimalFpsAndSeconds) {
    struct Row {
        Args args;
        std::string problem;
    };
    // The start of the message for each number; a row adds the refused argument in quotes, just as
    // it was typed, blanks and signs included.
    const std::string fps = "--clips needs <fps> as a decimal number (digits 0-9), not ";
    const std::string seconds = "--clips needs <seconds> as a decimal number (digits 0-9), not ";
    // The places are read from left to right and the first bad one is named: with "A001.braw" and
    // "A002.braw" in place of both numbers, only the first is reported. "2147483648" is all digits
    // but one more than a signed 32-bit number holds, so it is refused and not wrapped. The empty
    // text counts as no number.
    const Row rows[] = {
        {{"--clips", "thumbs", "A001.braw", "A002.braw", "A003.braw"}, fps + "\"A001.braw\"\n"},
        // With fewer clips the place that holds no number is named all the same.
        {{"--clips", "thumbs", "A001.braw", "A002.braw"}, fps + "\"A001.braw\"\n"},
        {{"--clips", "thumbs", "A001.braw"}, fps + "\"A001.braw\"\n"},
        {{"--clips", "thumbs", "5", "A002.braw"}, seconds + "\"A002.braw\"\n"},
        {{"--clips", "thumbs", "5", "A002.braw", "A003.braw"}, seconds + "\"A002.braw\"\n"},
        {{"--clips", "thumbs", " 5", "1", "A.braw"}, fps + "\" 5\"\n"},
        {{"--clips", "thumbs", "+5", "1", "A.braw"}, fps + "\"+5\"\n"},
        {{"--clips", "thumbs", "5x", "1", "A.braw"}, fps + "\"5x\"\n"},
        {{"--clips", "thumbs", "0x5", "1", "A.braw"}, fps + "\"0x5\"\n"},
        {{"--clips", "thumbs", "5", "-1", "A.braw"}, seconds + "\"-1\"\n"},
        {{"--clips", "thumbs", "5", "", "A.braw"}, seconds + "\"\"\n"},
        {{"--clips", "thumbs", "2147483648", "1", "A.braw"}, fps + "\"2147483648\"\n"},
        {{"--verbose", "--clips", "-", "5", "2.5", "A.braw"}, seconds + "\"2.5\"\n"},
    };
    for (const Row& row : rows)
        ExpectUsageProblem(row.args, row.problem);
    // The other side of the limits above: 2147483647 still fits, and a leading zero is allowed and
    // does not mean octal, so "010" is 10.
    const ParsedCommandLine widest = Parse({"--clips", "t", "2147483647", "010", "A.braw"});
    ASSERT_EQ(widest.action, Action::Run);
    EXPECT_EQ(widest.settings.fps, 2147483647);
    EXPECT_EQ(widest.settings.seconds, 10);
    // --clip keeps reading them as atoi does.
    const ParsedCommandLine clip = Parse({"--verbose", "--clip", "in.braw", "f", " 7x", "+1"});
    ASSERT_EQ(clip.action, Action::Run);
    // Blanks at the front are skipped and reading stops at the x, so " 7x" gives 7. With --clips
    // the same text would be refused.
    EXPECT_EQ(clip.settings.fps, 7);
    EXPECT_EQ(clip.settings.seconds, 1);
}

// --count N --clips: no fps and seconds, every argument after the root is an input.
TEST(ParseCommandLine, CountWithClipsTakesOnlyARootAndTheInputs) {
    // "5" stands where fps would be in the other form. With --count it must end up among the
    // inputs, which is why a count changes how the arguments after the root are read.
    const ParsedCommandLine parsed = Parse({"--count", "12", "--clips", "thumbs", "5", "A.braw"});
    ASSERT_EQ(parsed.action, Action::Run);
    EXPECT_TRUE(parsed.settings.manyClips);
    EXPECT_EQ(parsed.settings.count, 12u);
    EXPECT_EQ(parsed.settings.framesDir, "thumbs");
    EXPECT_EQ(parsed.settings.clipInputs, (std::vector<std::string>{"5", "A.braw"}));
    const ParsedCommandLine bare = Parse({"--count", "12", "--clips", "thumbs"});
    EXPECT_EQ(bare.action, Action::Usage);
    // Searching backwards from position 0 can match only at the very start, so this checks how the
    // message begins without repeating all of it.
    EXPECT_EQ(bare.problem.rfind("--count takes ", 0), 0u) << bare.problem;
}

// --resume keeps numbered files: with one frame or the stream it is a bad command line.
TEST(ParseCommandLine, ResumeOnlyWithNumberedFiles) {
    const std::string stream =
        "--resume needs numbered files: use it with --clip or --clips and a folder, not \"-\"\n";
    const std::string single = "--resume needs numbered files: use it with --clip or --clips and "
                               "a folder, not with one output file\n";
    struct Row {
        Args args;
        Action action;
        std::string problem;
    };
    // With a single frame the message about one output file is expected even when the output is
    // "-": the form is judged before the stream. The last row has a folder and would suit
    // --resume, but it lacks an input, so it fails as a form and carries no message.
    const Row rows[] = {
        {{"--resume", "--clip", "in.braw", "frames", "5", "1"}, Action::Run, ""},
        {{"--resume", "--clips", "thumbs", "5", "1", "a.braw"}, Action::Run, ""},
        {{"--resume", "in.braw", "out.ppm"}, Action::Usage, single},
        {{"--resume", "in.braw", "-"}, Action::Usage, single},
        {{"--resume", "--clip", "in.braw", "-", "5", "1"}, Action::Usage, stream},
        {{"--resume", "--clips", "-", "5", "1", "a.braw"}, Action::Usage, stream},
        {{"--resume", "--clips", "thumbs", "5", "1"}, Action::Usage, ""}, // no input
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.args));
        const ParsedCommandLine parsed = Parse(row.args);
        EXPECT_EQ(parsed.action, row.action);
        EXPECT_EQ(parsed.problem, row.problem);
        // The flag is compared only for lines that run; for a refused line the settings have no
        // meaning to check.
        if (row.action == Action::Run) {
            EXPECT_TRUE(parsed.settings.resume);
        }
    }
}

// --strict goes with every form that runs; each run without it is not strict.
TEST(ParseCommandLine, StrictWithEveryForm) {
    const Args rows[] = {
        {"--strict", "in.braw", "out.ppm"},
        {"--strict", "--clip", "in.braw", "frames", "5", "1"},
        {"--verbose", "--strict", "--count", "3", "--clip", "in.braw", "-"},
        {"--strict", "--resume", "--clips", "thumbs", "5", "1", "a.braw"},
    };
    for (const Args& args : rows) {
        SCOPED_TRACE(Describe(args));
        const ParsedCommandLine parsed = Parse(args);
        ASSERT_EQ(parsed.action, Action::Run);
        EXPECT_TRUE(parsed.settings.strict);
        // The same line with just --strict taken out. For the first two rows this leaves exactly
        // two and five arguments, so the comparison also reaches the forms that take their
        // arguments literally.
        Args without;
        for (const std::string& arg : args)
            if (arg != "--strict")
                without.push_back(arg);
        EXPECT_FALSE(Parse(without).settings.strict);
    }
    // --strict has no value that could conflict, yet giving it twice is refused like any other
    // repeated option.
    const ParsedCommandLine twice = Parse({"--strict", "--strict", "in.braw", "out.ppm"});
    EXPECT_EQ(twice.action, Action::Usage);
    EXPECT_EQ(twice.problem, "--strict may be given only once\n");
}

// Exactly two arguments whose first is exactly "--info": the clip's facts.
TEST(ParseCommandLine, InfoIsTwoArgumentsWithInfoFirst) {
    struct Row {
        Args args;
        std::string input;
    };
    // The second argument is taken as it stands, even when it is empty, a "-" or the option's own
    // name. The parser does not judge the path.
    const Row rows[] = {
        {{"--info", "A001.braw"}, "A001.braw"},
        {{"--info", "C:\\clips\\a b.braw"}, "C:\\clips\\a b.braw"},
        {{"--info", "--info"}, "--info"}, // a clip named --info
        {{"--info", ".\\--info"}, ".\\--info"},
        {{"--info", "-"}, "-"},
        {{"--info", ""}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.args));
        const ParsedCommandLine parsed = Parse(row.args);
        ASSERT_EQ(parsed.action, Action::Info);
        EXPECT_EQ(parsed.settings.inputPath, row.input);
        EXPECT_EQ(parsed.problem, "");
    }
    // A clip named --info is written so that it is not the first argument as it stands.
    ExpectRuns({{{".\\--info", "out.ppm"}, Single(".\\--info", "out.ppm")},
                {{"--INFO", "out.ppm"}, Single("--INFO", "out.ppm")},
                {{"--info ", "out.ppm"}, Single("--info ", "out.ppm")},
                {{"A001.braw", "--info"}, Single("A001.braw", "--info")}});
    // The word has to be alone with one clip: one argument too few or too many, or an option in
    // front, gives plain usage. The last row has five arguments like the clip form, but its first
    // is not "--clip", so it does not count as one.
    for (const Args& args : std::vector<Args>{{"--info"},
                                              {"--info", "A001.braw", "x"},
                                              {"--verbose", "--info", "A001.braw"},
                                              {"--info", "--clip", "A001.braw", "f", "5"}}) {
        SCOPED_TRACE(Describe(args));
        EXPECT_EQ(Parse(args).action, Action::Usage);
        EXPECT_EQ(Parse(args).problem, "");
    }
}

// --slice K/N goes with --clips and --list-clips, whose inputs it cuts; --list-clips takes the
// inputs after it, a lone one too (as --info takes its clip).
TEST(ParseCommandLine, SliceAndListClipsTakeTheInputs) {
    struct Row {
        Args args;
        Action action;
        uint32_t index, count;
        Args inputs;
    };
    // The slice is only recorded: with "2/5" both inputs are still expected in the list, uncut.
    // Without --slice the value is 1/1, the one slice that holds everything, so later code needs
    // no special case. "1000000/1000000" tries both limits at once, and "007" is decimal 7.
    const Row rows[] = {
        {{"--slice", "2/5", "--clips", "t", "5", "1", "a.braw", "@l.txt"},
         Action::Run,
         2,
         5,
         {"a.braw", "@l.txt"}},
        {{"--resume", "--slice", "1/1", "--strict", "--clips", "t", "5", "1", "a.braw"},
         Action::Run,
         1,
         1,
         {"a.braw"}},
        {{"--slice", "1000000/1000000", "--count", "3", "--clips", "t", "a.braw"},
         Action::Run,
         1000000,
         1000000,
         {"a.braw"}},
        {{"--slice", "007/10", "--clips", "-", "5", "1", "*.braw"}, Action::Run, 7, 10, {"*.braw"}},
        {{"--clips", "t", "5", "1", "a.braw"}, Action::Run, 1, 1, {"a.braw"}},
        {{"--list-clips", "@day1.txt"}, Action::ListClips, 1, 1, {"@day1.txt"}},
        {{"--list-clips", "--list-clips"}, Action::ListClips, 1, 1, {"--list-clips"}},
        {{"--list-clips", "a.braw", "b*.braw", "@l.txt"},
         Action::ListClips,
         1,
         1,
         {"a.braw", "b*.braw", "@l.txt"}},
        {{"--slice", "3/4", "--list-clips", "@day1.txt"}, Action::ListClips, 3, 4, {"@day1.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.args));
        const ParsedCommandLine parsed = Parse(row.args);
        ASSERT_EQ(parsed.action, row.action) << parsed.problem;
        EXPECT_EQ(parsed.settings.slice.index, row.index);
        EXPECT_EQ(parsed.settings.slice.count, row.count);
        EXPECT_EQ(parsed.settings.clipInputs, row.inputs);
        EXPECT_EQ(parsed.problem, "");
    }
    // An option among the inputs is late, as in every form.
    for (const Args& args : std::vector<Args>{{"--list-clips", "--slice"},
                                              {"--list-clips", "a.braw", "--slice", "1/2"},
                                              {"--slice", "1/2", "--list-clips", "a", "--slice"}}) {
        SCOPED_TRACE(Describe(args));
        EXPECT_EQ(Parse(args).action, Action::Usage);
        // A late --slice is named both with a value after it and without one. This holds even for
        // just two arguments, where a second "--list-clips" would be accepted as an input.
        EXPECT_EQ(Parse(args).problem, "options go before the other arguments: --slice\n");
    }
    // Alone, --list-clips is usage; a clip named so is written .\--list-clips.
    EXPECT_EQ(Parse({"--list-clips"}).action, Action::Usage);
    // With a path in front the name no longer equals the option, so the two arguments are an input
    // and an output file again.
    EXPECT_EQ(Parse({".\\--list-clips", "out.ppm"}).action, Action::Run);
}

// A known option with a missing or bad value: one line naming it and what it needs.
TEST(ParseCommandLine, BadOptionValuesNameTheOption) {
    const std::string start =
        "--start needs a frame (240), seconds (2.5s), a clock time (1:30, 00:01:30.5) or 0-100%\n";
    const std::string count = "--count needs a number of frames from 1 to 1000000\n";
    const std::string number =
        "--start-number needs a file number (digits 0-9, at most 1000000000000000000)\n";
    // --name says which rule the pattern breaks.
    const std::string name = "--name needs a file name with %d, %f or %t, each at most once (%0Nd, "
                             "%0Nf: N 1-10); this one ";
    const std::string slice = "--slice needs K/N, the K-th of N slices (1 <= K <= N <= 1000000)\n";
    // Used when the slice itself is well formed but the form has no list of inputs to cut. A
    // malformed value gets the message above instead.
    const std::string sliceForm =
        "--slice takes --clips <framesRoot> ... or --list-clips <input.braw>...\n";
    const std::string listClips = "--list-clips takes no option but --slice\n";
    struct Row {
        Args args;
        std::string problem;
    };
    // Several numbers probe the overflow check: 18446744073709551616 is one more than 64 bits
    // hold, and for --count 18446744073709551617 would wrap round to 1, a valid count, if overflow
    // went unnoticed. A bare "1.5" is refused because a frame is a whole number and seconds need
    // their s. Values are checked from left to right, so a bad --start is reported before an
    // unknown option after it. The name rows are refused for the pattern alone: "COM%d" would make
    // COM1 for number 1.
    const Row rows[] = {
        {{"--start"}, start},
        {{"--verbose", "--progress", "--start"}, start},
        {{"--start", "", "in.braw", "out.ppm"}, start},
        {{"--start", "-1", "in.braw", "out.ppm"}, start},
        {{"--start", "+1", "in.braw", "out.ppm"}, start},
        {{"--start", " 1", "in.braw", "out.ppm"}, start},
        {{"--start", "1 ", "in.braw", "out.ppm"}, start},
        {{"--start", "0x10", "in.braw", "out.ppm"}, start},
        {{"--start", "1e3", "in.braw", "out.ppm"}, start},
        {{"--start", "12abc", "in.braw", "out.ppm"}, start},
        {{"--start", "1.5", "in.braw", "out.ppm"}, start},
        {{"--start", "18446744073709551616", "in.braw", "out.ppm"}, start},
        {{"--start", "99999999999999999999", "in.braw", "out.ppm"}, start},
        {{"--start", "184467440737095516150", "in.braw", "out.ppm"}, start},
        {{"--start", "\xd9\xa1", "in.braw", "out.ppm"}, start}, // ARABIC-INDIC DIGIT ONE
        {{"--start", "--verbose", "in.braw", "out.ppm"}, start},
        {{"--start", "x", "--bogus", "out.ppm"}, start},
        {{"--start", "2.5 s", "in.braw", "out.ppm"}, start},
        {{"--start", "1:60", "in.braw", "out.ppm"}, start},
        {{"--start", "101%", "in.braw", "out.ppm"}, start},
        {{"--start", "-5%", "--clip", "in.braw", "frames", "5", "2"}, start},
        {{"--count"}, count},
        {{"--count", "", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "0", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "1000001", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "-1", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "+1", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "1.5", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "12abc", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "18446744073709551617", "--clip", "in.braw", "thumbs"}, count},
        {{"--count", "--clip", "in.braw", "thumbs"}, count},
        {{"--verbose", "--progress", "--start-number"}, number},
        {{"--start-number", "", "in.braw", "out.ppm"}, number},
        {{"--start-number", "-0", "in.braw", "out.ppm"}, number},
        {{"--start-number", "one", "in.braw", "out.ppm"}, number},
        {{"--start-number", "1000000000000000001", "in.braw", "out.ppm"}, number},
        {{"--start-number", "18446744073709551615", "in.braw", "out.ppm"}, number},
        {{"--start-number", "18446744073709551616", "in.braw", "out.ppm"}, number},
        {{"--progress", "--verbose", "--name"}, name + "is empty\n"},
        {{"--name", "", "in.braw", "out.ppm"}, name + "is empty\n"},
        {{"--name", "frame.ppm", "in.braw", "out.ppm"},
         name + "has no %d or %0Nd, and no %f or %t\n"},
        {{"--name", "%s.ppm", "in.braw", "out.ppm"},
         name + "has a % that is not %d, %0Nd, %f, %0Nf (N 1-10), %t or %%\n"},
        {{"--name", "%d_%d.ppm", "in.braw", "out.ppm"}, name + "has more than one %d or %0Nd\n"},
        {{"--name", "sub\\%d.ppm", "in.braw", "out.ppm"},
         name + "holds a path separator (/ or \\)\n"},
        {{"--name", "sub/%d.ppm", "in.braw", "out.ppm"},
         name + "holds a path separator (/ or \\)\n"},
        {{"--name", "%011d", "in.braw", "out.ppm"},
         name + "has a % that is not %d, %0Nd, %f, %0Nf (N 1-10), %t or %%\n"},
        {{"--name", "%d?", "in.braw", "out.ppm"},
         name + "holds a character Windows forbids in a file name (< > : \" | ? * or a control "
                "character)\n"},
        {{"--name", "%d.", "in.braw", "out.ppm"},
         name + "ends in a dot or a space, which Windows drops\n"},
        {{"--name", "COM%d", "--clip", "in.braw", "frames", "5", "2"},
         name + "makes a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)\n"},
        {{"--name", "nul.%03d.ppm", "in.braw", "out.ppm"},
         name + "makes a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)\n"},
        // Given twice: refused rather than one silently winning.
        {{"--start", "1", "--start", "2", "in.braw", "out.ppm"},
         "--start may be given only once\n"},
        {{"--start-number", "1", "--start-number", "1", "in.braw", "out.ppm"},
         "--start-number may be given only once\n"},
        {{"--name", "%d", "--verbose", "--name", "%d", "in.braw", "out.ppm"},
         "--name may be given only once\n"},
        {{"--progress", "--progress", "in.braw", "out.ppm"}, "--progress may be given only once\n"},
        {{"--verbose", "--verbose", "in.braw", "out.ppm"}, "--verbose may be given only once\n"},
        {{"--count", "3", "--count", "3", "--clip", "in.braw", "thumbs"},
         "--count may be given only once\n"},
        {{"--slice"}, slice},
        {{"--slice", "", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "2", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "0/3", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "4/3", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "1/0", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "1/", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "/3", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "1/3/3", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", " 1/3", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "1/1000001", "--clips", "t", "5", "1", "a.braw"}, slice},
        {{"--slice", "1/2", "--slice", "1/2", "--clips", "t", "5", "1", "a.braw"},
         "--slice may be given only once\n"},
        // A slice of one clip, of one frame or of a stream of one clip cuts nothing.
        {{"--slice", "1/2", "--clip", "in.braw", "frames", "5", "2"}, sliceForm},
        {{"--slice", "1/2", "in.braw", "out.ppm"}, sliceForm},
        {{"--slice", "1/2", "--count", "3", "--clip", "in.braw", "thumbs"}, sliceForm},
        {{"--verbose", "--list-clips", "a.braw"}, listClips},
        {{"--slice", "1/2", "--strict", "--list-clips", "a.braw"}, listClips},
    };
    // Every row expects the usage action together with the exact message, line break included.
    for (const Row& row : rows)
        ExpectUsageProblem(row.args, row.problem);
}

// Whatever matches no form, unknown options included, gets the usage text alone.
TEST(ParseCommandLine, AnythingElseIsUsageWithoutProblem) {
    // Names must match exactly: other capitals, a single dash, a trailing blank or a value joined
    // on with "=" make them unknown. "--" does not end the options. The number of arguments
    // matters too: "--bogus" with two more is refused, while "--bogus" with one more is taken as a
    // single frame run in the first test.
    const std::vector<Args> rows = {
        {},
        {"in.braw"},
        {"in.braw", "out.ppm", "extra"},
        {"--clip", "in.braw", "frames", "5"},
        {"--clip", "in.braw", "frames", "5", "2", "extra"},
        {"--clip", "in.braw", "frames", "5", "2", "extra", "more"},
        {"--CLIP", "in.braw", "frames", "5", "2"},
        {"--Clip", "in.braw", "frames", "5", "2"},
        {"-clip", "in.braw", "frames", "5", "2"},
        {"--clip ", "in.braw", "frames", "5", "2"},
        {"--clipx", "in.braw", "frames", "5", "2"},
        {"", "in.braw", "frames", "5", "2"},
        {"in.braw", "--clip", "frames", "5", "2"},
        {"--HELP"},
        {"-h"},
        {"--help "},
        {"--Version"},
        {"-"},
        {"--verbose"},
        {"--verbos", "in.braw", "out.ppm"},
        {"--Verbose", "in.braw", "out.ppm"},
        {"-verbose", "in.braw", "out.ppm"},
        {"--start=5", "in.braw", "out.ppm"},
        {"--bogus", "in.braw", "out.ppm"},
        {"--verbose", "--bogus", "in.braw", "out.ppm"},
        {"--verbose", "--CLIP", "in.braw", "frames", "5", "2"},
        {"--verbose", "-x.braw", "out.ppm"},
        {"--verbose", "--", "in.braw", "out.ppm"},
        {"--verbose", "--help", "in.braw", "out.ppm"},
        {"--help", "in.braw", "out.ppm"},
        {"--version", "--verbose", "x"},
        {"--help", "--version", "--verbose"},
        {"--verbose", "--progress", "in.braw"},
        {"--verbose", "in.braw", "out.ppm", "extra"},
        {"--verbose", "--clip", "in.braw", "frames", "5"},
        {"--verbose", "--clip", "in.braw", "frames", "5", "2", "extra"},
        {"--verbose", "--clip", "in.braw"},
        {"--start", "5", "in.braw"},
        {"--verbose", "in.braw", "--clip", "frames", "5", "2"},
    };
    for (const Args& args : rows)
        ExpectUsageProblem(args, "");
}

TEST(ParseCommandLine, NoArgumentVectorIsUsage) {
    // Calls the parser directly to give it a count of 0 and a null vector. It has to look at the
    // count before reading even the program's name, since there is no first element.
    const ParsedCommandLine parsed = ParseCommandLine(0, nullptr);
    EXPECT_EQ(parsed.action, Action::Usage);
    EXPECT_EQ(parsed.problem, "");
}

// Each word counts only as the sole argument. The problem must be empty, since being asked for
// help is not a mistake.
TEST(ParseCommandLine, HelpAndVersionAlone) {
    EXPECT_EQ(Parse({"--help"}).action, Action::Help);
    EXPECT_EQ(Parse({"--version"}).action, Action::Version);
    EXPECT_EQ(Parse({"--help"}).problem, "");
    EXPECT_EQ(Parse({"--version"}).problem, "");
}

// A --clips command line that is wrong in any way shows the --clips forms; any other the first
// release's two.
TEST(ParseCommandLine, AClipsMistakeShowsTheClipsForms) {
    struct Row {
        Args args;
        bool clipsUsage;
    };
    // What decides is whether --clips stands where the form is expected, not whether it appears
    // somewhere. After "A.braw" it is just a misplaced word, and after "--bogus" reading has
    // already failed, so both get the other usage. A mistake found later, such as a late --strict
    // or --resume with the stream, still shows the --clips forms.
    const Row rows[] = {
        {{"--clips", "thumbs", "A001.braw", "A002.braw"}, true},
        {{"--clips", "thumbs", "5", "2"}, true}, // no input
        {{"--clips", "thumbs", "5"}, true},
        {{"--verbose", "--clips", "thumbs"}, true},
        {{"--clips"}, true},
        {{"--verbose", "--clips", "thumbs", "5", "2", "A.braw", "--strict"}, true},
        {{"--count", "3", "--clips", "thumbs"}, true},
        {{"--resume", "--clips", "-", "5", "1", "a.braw"}, true},
        {{"--clip", "A.braw", "thumbs", "5"}, false},
        {{"--verbose", "--clip", "A.braw", "thumbs", "--count", "3"}, false},
        {{"A.braw", "--clips", "thumbs"}, false},
        {{"--bogus", "--clips", "thumbs", "5", "2", "A.braw"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Describe(row.args));
        const ParsedCommandLine parsed = Parse(row.args);
        EXPECT_EQ(parsed.action, Action::Usage);
        EXPECT_EQ(parsed.clipsUsage, row.clipsUsage);
    }
    EXPECT_EQ(ClipsUsageText("C:\\bin\\raw2ppm.exe"),
              "usage: C:\\bin\\raw2ppm.exe [options] --clips <framesRoot> <fps> <seconds> "
              "<input.braw>...\n"
              "       C:\\bin\\raw2ppm.exe [options] --count N --clips <framesRoot> "
              "<input.braw>...\n"
              "raw2ppm --help lists every form and option\n");
}

// The first release's two lines, then one that points to --help.
TEST(CommandLineText, UsageIsTodaysAndPointsToHelp) {
    struct Row {
        const char* program;
        std::string text;
    };
    // A null program name is replaced by "raw2ppm", whereas an empty one is kept and leaves just
    // the blanks around it. The last line is the same in every row, as it names the tool and not
    // the path it was started by.
    const Row rows[] = {
        {"raw2ppm", "usage: raw2ppm <input.braw> <output.ppm>\n"
                    "       raw2ppm --clip <input.braw> <framesDir> <fps> <seconds>\n"
                    "raw2ppm --help lists every form and option\n"},
        {"C:\\tools\\raw 2 ppm.exe",
         "usage: C:\\tools\\raw 2 ppm.exe <input.braw> <output.ppm>\n"
         "       C:\\tools\\raw 2 ppm.exe --clip <input.braw> <framesDir> <fps> <seconds>\n"
         "raw2ppm --help lists every form and option\n"},
        // The name is copied as it stands, never read as a format.
        {"%s%n", "usage: %s%n <input.braw> <output.ppm>\n"
                 "       %s%n --clip <input.braw> <framesDir> <fps> <seconds>\n"
                 "raw2ppm --help lists every form and option\n"},
        {"", "usage:  <input.braw> <output.ppm>\n"
             "        --clip <input.braw> <framesDir> <fps> <seconds>\n"
             "raw2ppm --help lists every form and option\n"},
        {nullptr, "usage: raw2ppm <input.braw> <output.ppm>\n"
                  "       raw2ppm --clip <input.braw> <framesDir> <fps> <seconds>\n"
                  "raw2ppm --help lists every form and option\n"},
    };
    for (const Row& row : rows) {
        // The null row needs a label of its own, as there is no text to show for it.
        SCOPED_TRACE(row.program ? row.program : "(null)");
        EXPECT_EQ(UsageText(row.program), row.text);
    }
}

// Splits at the line breaks and drops them. A break at the very end adds no empty line, so the
// number of lines is what a reader would count, while empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line must go on for more than four characters after the start, so an option listed without a
// description does not pass. For "  --verbose ", which is 12 characters, the line has to be at
// least 17 long.
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines)
        if (line.compare(0, start.size(), start) == 0 && line.size() > start.size() + 4)
            return true;
    return false;
}

TEST(CommandLineText, HelpListsTheFormsAndEveryOption) {
    const std::string help = HelpText("C:\\bin\\raw2ppm.exe");
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    const std::vector<std::string> lines = Lines(help);
    // The nine lines below are read by index, so the test must stop here if there are fewer;
    // reading past the end of the vector would be undefined.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "usage: C:\\bin\\raw2ppm.exe [options] <input.braw> <output.ppm>");
    EXPECT_EQ(lines[1], "       C:\\bin\\raw2ppm.exe [options] --clip <input.braw> <framesDir> "
                        "<fps> <seconds>");
    EXPECT_EQ(lines[2],
              "       C:\\bin\\raw2ppm.exe [options] --count N --clip <input.braw> <framesDir>");
    EXPECT_EQ(lines[3], "       C:\\bin\\raw2ppm.exe [options] --clips <framesRoot> <fps> "
                        "<seconds> <input.braw>...");
    EXPECT_EQ(lines[4], "       C:\\bin\\raw2ppm.exe [options] --count N --clips <framesRoot> "
                        "<input.braw>...");
    EXPECT_EQ(lines[5], "       C:\\bin\\raw2ppm.exe [options] --every DURATION --clip "
                        "<input.braw> <framesDir>");
    EXPECT_EQ(lines[6], "       C:\\bin\\raw2ppm.exe --info <input.braw>");
    EXPECT_EQ(lines[7], "       C:\\bin\\raw2ppm.exe [--slice K/N] --list-clips <input.braw>...");
    EXPECT_EQ(lines[8], "       C:\\bin\\raw2ppm.exe --help | --version");
    // Each entry ends in a blank, so the name and its value word have to match whole: "--start
    // POSITION " cannot be satisfied by the line for --start-number. An option added to the help
    // needs an entry here to be required.
    for (const char* option :
         {"--start POSITION ", "--count N ", "--start-number N ", "--name PATTERN ", "--progress ",
          "--verbose ", "--resume ", "--strict ", "--slice K/N ", "--every DURATION ",
          "--for DURATION ", "--help ", "--version "}) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(HasLineStartingWith(lines, std::string("  ") + option));
    }
    // Fits a console window of the default width, once the program's name is short.
    for (const std::string& line : Lines(HelpText("raw2ppm"))) {
        SCOPED_TRACE(line);
        // Measured with the short name, because the program's path is repeated in the usage lines
        // and a long one would push them over the limit.
        EXPECT_LE(line.size(), 80u);
    }
}

TEST(CommandLineText, VersionIsTheProjectVersion) {
    // EXPECTED_VERSION must be defined as a string literal: it is joined to its neighbours at
    // compile time, and a bare number would not compile.
    EXPECT_EQ(VersionText(), "raw2ppm " EXPECTED_VERSION "\n");
}

} // namespace
