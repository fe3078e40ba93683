/*
 * Checks how a file name pattern is parsed, turned into names, matched against names and written
 * back as text. Parse gives either a pattern or a problem, and the tables cover both: accepted
 * patterns go on to Format or Matches, refused ones must give the exact wording of the rule they
 * break. Format and Matches are held to each other, so that a name counts as the pattern's own
 * only if Format could have written it. The tests share no state and need no order; most are
 * tables whose rows name themselves in a failure.
 */
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "output/FrameName.h"

namespace {

TEST(FrameNamePattern, DefaultIsFiveDigitsAfterFUnderscore) {
    // Made without Parse, so this pins the pattern that is used when none is given.
    const FrameNamePattern pattern;
    EXPECT_EQ(pattern.Format(1), "f_00001.ppm");
    EXPECT_EQ(pattern.Format(0), "f_00000.ppm");
    EXPECT_EQ(pattern.Format(99999), "f_99999.ppm");
    // The width is a minimum and not a limit: 99999 fills the five digits and 100000 takes six, so
    // no two numbers share a name.
    EXPECT_EQ(pattern.Format(100000), "f_100000.ppm");
    // Above 32 bits: a number cut on the way would show as f_00005.ppm.
    EXPECT_EQ(pattern.Format((uint64_t(1) << 32) + 5), "f_4294967301.ppm");
    EXPECT_EQ(pattern.Format(UINT64_MAX), "f_18446744073709551615.ppm");
}

TEST(FrameNamePattern, AcceptedPatternsFormatNumbers) {
    struct Row {
        const char* pattern;
        uint64_t number;
        const char* name;
    };
    // A width runs from 1 to 10, and %01d pads nothing, just like %d. The largest number has 20
    // digits and outgrows even %010d. In "%d%%d" only the first %d is a conversion: the doubled
    // percent becomes one sign and the d after it is plain text, giving 7%d.
    const Row rows[] = {
        {"f_%05d.ppm", 42, "f_00042.ppm"},
        {"f_%05d.ppm", (uint64_t(1) << 32) + 5, "f_4294967301.ppm"},
        {"%d", 0, "0"},
        {"%d", 7, "7"},
        {"%d", UINT64_MAX, "18446744073709551615"},
        {"%01d", 0, "0"},
        {"%01d", 123, "123"},
        {"x%09d.ppm", 5, "x000000005.ppm"},
        {"%010d", 0, "0000000000"},
        {"%010d", 42, "0000000042"},
        {"%010d", 9999999999, "9999999999"},
        {"%010d", 10000000000, "10000000000"},
        {"%010d", UINT64_MAX, "18446744073709551615"},
        {"frame %d of clip.ppm", 3, "frame 3 of clip.ppm"},
        {"100%%_%03d.ppm", 7, "100%_007.ppm"},
        {"%%%d%%", 7, "%7%"},
        {"%d%%d", 7, "7%d"},
        {"%%d%d", 7, "%d7"},
        {"%d.ppm", 1, "1.ppm"},
        {".hidden_%d", 1, ".hidden_1"},
        {"caf\xc3\xa9_%02d.ppm", 3, "caf\xc3\xa9_03.ppm"},
        {"a'b;c&d=e[f]{g}_%d~!@#$^()+,", 1, "a'b;c&d=e[f]{g}_1~!@#$^()+,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " with " + std::to_string(row.number));
        const FrameNameParse parsed = FrameNamePattern::Parse(row.pattern);
        // Stops the test on a refusal, because the pattern is dereferenced below, and prints the
        // reason Parse gave.
        ASSERT_TRUE(parsed.pattern.has_value()) << parsed.problem;
        EXPECT_EQ(parsed.problem, "");
        EXPECT_EQ(parsed.pattern->Format(row.number), row.name);
    }
}

// Each refusal says which rule the pattern breaks.
TEST(FrameNamePattern, RefusedPatternsSayWhichRuleTheyBreak) {
    // These must equal the texts Parse gives to the letter, so a change of wording there has to be
    // made here too.
    const std::string empty = "is empty";
    const std::string noNumber = "has no %d or %0Nd, and no %f or %t";
    const std::string twoNumbers = "has more than one %d or %0Nd";
    const std::string otherPercent = "has a % that is not %d, %0Nd, %f, %0Nf (N 1-10), %t or %%";
    const std::string separator = "holds a path separator (/ or \\)";
    const std::string forbidden = "holds a character Windows forbids in a file name (< > : \" | "
                                  "? * or a control character)";
    const std::string dropped = "ends in a dot or a space, which Windows drops";
    // The pattern is a std::string and not a char pointer, so that one row can hold a zero byte:
    // built with its length of 7, it keeps the .ppm that follows the zero.
    struct Row {
        std::string pattern;
        // Refers to one of the strings above, which outlive the table.
        const std::string& problem;
    };
    // A malformed width is refused, never corrected: %0d has no digit after the zero, %005d has a
    // second zero and %011d is past 10. The 20-digit width is 2^64 + 5, which would pass as 5 if
    // the parser let it wrap around. A pattern with one good number and a bad percent, such as
    // "%d_%s", is told about the percent.
    const Row rows[] = {
        {"", empty},
        {"frame.ppm", noNumber},
        {"%%", noNumber},
        {"100%%.ppm", noNumber},
        {"%%d", noNumber},
        {"%d_%d", twoNumbers},
        {"%05d%d", twoNumbers},
        {"%d%05d", twoNumbers},
        {"%", otherPercent},
        {"f_%", otherPercent},
        {"f_%0", otherPercent},
        {"f_%05", otherPercent},
        {"%s", otherPercent},
        {"%u", otherPercent},
        {"%x", otherPercent},
        {"%i", otherPercent},
        {"%ld", otherPercent},
        {"%lld", otherPercent},
        {"%llu", otherPercent},
        {"%5d", otherPercent},
        {"%05i", otherPercent},
        {"%0d", otherPercent},
        {"%00d", otherPercent},
        {"%005d", otherPercent},
        {"%011d", otherPercent},
        {"%099d", otherPercent},
        {"%0100d", otherPercent},
        {"%018446744073709551621d", otherPercent},
        {"%-5d", otherPercent},
        {"%+d", otherPercent},
        {"% d", otherPercent},
        {"%#d", otherPercent},
        {"%*d", otherPercent},
        {"%.5d", otherPercent},
        {"%05.3d", otherPercent},
        {"%n", otherPercent},
        {"%p", otherPercent},
        {"%c", otherPercent},
        {"%D", otherPercent},
        {"%d_%s", otherPercent},
        {"dir/%d.ppm", separator},
        {"dir\\%d.ppm", separator},
        {"/%d", separator},
        {"\\%d", separator},
        {"C:%d.ppm", forbidden},
        {"%d<", forbidden},
        {"%d>", forbidden},
        {"%d\"", forbidden},
        {"%d|", forbidden},
        {"%d?", forbidden},
        {"%d*", forbidden},
        {std::string("%d\0.ppm", 7), forbidden},
        {"%d\x01", forbidden},
        {"%d\t.ppm", forbidden},
        {"%d\n", forbidden},
        {"%d\x1f", forbidden},
        {"f_%05d.ppm.", dropped},
        {"f_%05d.ppm ", dropped},
        {"%d.", dropped},
        {"%d ", dropped},
    };
    for (const Row& row : rows) {
        // The length is shown because a zero byte or a control character may not be visible in the
        // printed pattern.
        SCOPED_TRACE("\"" + row.pattern + "\" (" + std::to_string(row.pattern.size()) + " bytes)");
        const FrameNameParse parsed = FrameNamePattern::Parse(row.pattern);
        EXPECT_FALSE(parsed.pattern.has_value());
        EXPECT_EQ(parsed.problem, row.problem);
    }
}

// Windows opens the device for these names, whatever the extension or case: a pattern is refused
// when it makes one for any number, not only for the numbers of one run.
TEST(FrameNamePattern, RefusesPatternsThatMakeDeviceNames) {
    const std::string device = "makes a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";
    // What counts is the part before the first dot, with spaces at its end ignored, so "NUL .%d"
    // and "CON.tar.%d" are devices. "COM%d" is refused because the numbers 1 to 9 make COM1 to
    // COM9, although 10 would be harmless. Superscript digits after COM or LPT count as digits.
    const char* const devices[] = {
        "CON.%d",     "con.%d",    "Con.%05d.ppm", "PRN.%d",         "AUX.%d.ppm",
        "NUL.%d",     "nul.%03d",  "NUL .%d",      "CON.tar.%d",     "COM%d",
        "com%d",      "COM%d.ppm", "LPT%d",        "lpt%d.txt",      "COM%01d",
        "COM%d .ppm", "COM1.%d",   "LPT9.%d",      "COM\xc2\xb9.%d", "lpt\xc2\xb3.%d",
    };
    for (const char* pattern : devices) {
        SCOPED_TRACE(pattern);
        const FrameNameParse parsed = FrameNamePattern::Parse(pattern);
        EXPECT_FALSE(parsed.pattern.has_value());
        EXPECT_EQ(parsed.problem, device);
    }
    // Near misses are file names like any other.
    const char* const files[] = {
        "CON%d",   "CONX.%d", "XCON.%d",   "CO.%d",     "COM%02d",  "COM0.%d",  "COM10.%d",
        "LPT%02d", "COM%d0",  "COMX%d",    "%dCON",     "%d.CON",   "f_%d.nul", "NULL.%d",
        "AUX_%d",  "COM_%d",  "PRN%d.ppm", "con%d.ppm", "COM1x.%d", "COM%dx",   "LPT%d_a",
    };
    for (const char* pattern : files) {
        SCOPED_TRACE(pattern);
        const FrameNameParse parsed = FrameNamePattern::Parse(pattern);
        EXPECT_TRUE(parsed.pattern.has_value()) << parsed.problem;
    }
}

// Matches says whether the pattern names a file for some number, as Windows compares names:
// every case, non-ASCII included, and only the digits Format writes.
TEST(FrameNamePattern, MatchesTheNamesItMakesInAnyCase) {
    struct Row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // A name matches only if some 64-bit number formats to it. Under %05d, f_000002.ppm fails
    // because 2 is written 00002 and a longer number never starts with a zero. For the same reason
    // 0100 fails under %03d while 1000 passes. A doubled percent in the pattern stands for a
    // single one in the name.
    const Row rows[] = {
        {"f_%05d.ppm", "f_00002.ppm", true},
        {"f_%05d.ppm", "F_00002.PPM", true},
        {"f_%05d.ppm", "f_00000.ppm", true},
        {"f_%05d.ppm", "f_123456.ppm", true},
        {"f_%05d.ppm", "f_18446744073709551615.ppm", true},
        {"f_%05d.ppm", "f_18446744073709551616.ppm", false}, // past 64 bits
        {"f_%05d.ppm", "f_99999999999999999999.ppm", false},
        {"f_%05d.ppm", "f_0002.ppm", false},   // fewer digits than the width
        {"f_%05d.ppm", "f_000002.ppm", false}, // a zero no number is padded with
        {"f_%05d.ppm", "f_00002.ppm.part", false},
        {"f_%05d.ppm", "f_00002.ppmx", false},
        {"f_%05d.ppm", "xf_00002.ppm", false},
        {"f_%05d.ppm", "f_0000a.ppm", false},
        {"f_%05d.ppm", "f_000-1.ppm", false},
        {"f_%05d.ppm", "f_.ppm", false},
        {"f_%05d.ppm", "f_\xd9\xa1\xd9\xa1\xd9\xa1\xd9\xa1\xd9\xa1.ppm", false}, // Arabic-Indic
        {"f_%05d.ppm", "clip.braw", false},
        {"f_%05d.ppm", "", false},
        {"shot_%d.braw", "shot_1.braw", true},
        {"shot_%d.braw", "SHOT_1.BRAW", true},
        {"shot_%d.braw", "shot_0.braw", true},
        {"shot_%d.braw", "shot_01.braw", false},
        {"shot_%d.braw", "shot_.braw", false},
        {"%d", "7", true},
        {"%d", "07", false},
        {"%03d", "007", true},
        {"%03d", "1000", true},
        {"%03d", "0100", false},
        {"100%%_%d", "100%_5", true},
        {"100%%_%d", "100%%_5", false},
        // Non-ASCII letters in another case are the same name to Windows.
        {"\xc3\xbc_%d.ppm", "\xc3\x9c_3.ppm", true}, // u-umlaut, U-umlaut
        {"\xc3\x9c_%d.ppm", "\xc3\xbc_3.ppm", true},
        {"caf\xc3\xa9_%02d", "CAF\xc3\x89_07", true}, // e-acute, E-acute
        {"\xd0\xba\xd0\xb0\xd0\xb4\xd1\x80_%d", "\xd0\x9a\xd0\x90\xd0\x94\xd0\xa0_1",
         true},                                  // Cyrillic
        {"f_%d.\xce\xb1", "F_1.\xce\x91", true}, // alpha, Alpha
        {"\xc3\xbc_%d.ppm", "u_3.ppm", false},
        {"\xc3\xbc_%d.ppm", "\xc3\xbd_3.ppm", false}, // y-acute is another letter
        {"\xe6\x97\xa5_%d", "\xe6\x97\xa5_2", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " against " + row.name);
        // Taken out by value, since the parse result is a temporary that is gone after this
        // statement.
        const std::optional<FrameNamePattern> pattern =
            FrameNamePattern::Parse(row.pattern).pattern;
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->Matches(row.name), row.matches);
    }
}

// The text around the conversion is copied as it stands: a pattern is never a format string.
TEST(FrameNamePattern, TextAroundTheNumberIsLiteral) {
    // If this text reached a printf-style function, its %s, %n and %x would make that function
    // look for arguments nobody passed.
    const std::optional<FrameNamePattern> pattern =
        FrameNamePattern::Parse("%%s%%n_%d_%%x").pattern;
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->Format(12), "%s%n_12_%x");
}

// %f and %t fill in the frame's source, in any order with %d.
TEST(FrameNamePattern, SourceFieldsFormatTheFrameAndItsTime) {
    struct Row {
        const char* pattern;
        uint64_t number;
        // Holds the frame's number in the source and its time in milliseconds, which may be
        // absent.
        FrameSource source;
        const char* name;
    };
    // 90500 ms is one minute and 30.5 seconds, hence 00h01m30.500, and 3599999 is one millisecond
    // short of an hour. Hours are padded to two digits but may grow, as 100 hours shows. An absent
    // time is written as zero.
    const Row rows[] = {
        {"%f.ppm", 1, {240, 10010}, "240.ppm"},
        {"src_%06f.ppm", 1, {240, 10010}, "src_000240.ppm"},
        {"%010f", 1, {UINT64_MAX, 0}, "18446744073709551615"},
        {"at_%t.ppm", 1, {2, 83}, "at_00h00m00.083.ppm"},
        {"%t", 1, {0, 90500}, "00h01m30.500"},
        {"%t", 1, {0, 3599999}, "00h59m59.999"},
        {"%t", 1, {0, 100 * 3600000ull}, "100h00m00.000"},
        {"%t", 1, {0, std::nullopt}, "00h00m00.000"},
        {"%t_%f_%03d.ppm", 7, {48, 2002}, "00h00m02.002_48_007.ppm"},
        {"%03d-%%%f%%", 7, {48, 2002}, "007-%48%"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        const FrameNameParse parsed = FrameNamePattern::Parse(row.pattern);
        ASSERT_TRUE(parsed.pattern) << parsed.problem;
        EXPECT_EQ(parsed.pattern->Format(row.number, row.source), row.name);
        // Ties the two methods together: whatever Format has just written, Matches must recognise.
        EXPECT_TRUE(parsed.pattern->Matches(row.name));
    }
}

TEST(FrameNamePattern, MatchesSourceNamesOnlyAsFormatWritesThem) {
    // Dereferenced without a check, which is valid only as long as Parse accepts these two fixed
    // patterns.
    const FrameNamePattern times = *FrameNamePattern::Parse("%t_%03d.ppm").pattern;
    const FrameNamePattern frames = *FrameNamePattern::Parse("%04f%d.ppm").pattern;
    const struct {
        // A reference, so both patterns have to be declared ahead of the table and outlive it.
        const FrameNamePattern& pattern;
        const char* name;
        bool matches;
    } rows[] = {
        {times, "00h00m02.002_007.ppm", true},
        {times, "00H00M02.002_007.PPM", true},
        {times, "123h59m59.999_1234.ppm", true},
        {times, "0h00m02.002_007.ppm", false},   // two digits of hours at least
        {times, "012h00m02.002_007.ppm", false}, // and no zero ahead of more
        {times, "00h60m02.002_007.ppm", false},  // minutes below 60
        {times, "00h00m61.002_007.ppm", false},  // seconds below 60
        {times, "00h00m02.02_007.ppm", false},   // three digits of milliseconds
        {times, "00h00m02.002_07.ppm", false},   // %03d
        {frames, "00481.ppm", true},             // 0048 and 1
        {frames, "123456789.ppm", true},         // any split with four digits or more first
        {frames, "0481.ppm", false},             // 048 is too short for %04f
        {frames, "000481.ppm", true},            // 0004 and 81, or 00048 and 1... one will do
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.pattern.Matches(row.name), row.matches);
    }
}

TEST(FrameNamePattern, SourceFieldsHaveOneFormAndAreTold) {
    const FrameNamePattern pattern = *FrameNamePattern::Parse("%01f_%t_%02d").pattern;
    // A width of 1 adds nothing and is dropped, so %01f comes back as %f, while %02d keeps its
    // width.
    EXPECT_EQ(pattern.Text(), "%f_%t_%02d");
    EXPECT_TRUE(pattern.CarriesFrame() && pattern.CarriesTime() && pattern.CarriesNumber());
    const FrameNamePattern time = *FrameNamePattern::Parse("%t.ppm").pattern;
    EXPECT_FALSE(time.CarriesFrame() || time.CarriesNumber());
    EXPECT_TRUE(time.CarriesTime());
    EXPECT_FALSE(FrameNamePattern().CarriesFrame());
    // The file number is read from its own field, whatever stands beside it; without %d there is
    // none to read.
    EXPECT_EQ(pattern.NumberIn("12_00h00m02.002_07"), 7u);
    // The time field takes exactly three digits of milliseconds, so in 00212 the first three
    // belong to it and the remaining 12 is the file number.
    EXPECT_EQ(FrameNamePattern::Parse("%t%d.ppm").pattern->NumberIn("00h00m02.00212.ppm"), 12u);
    EXPECT_FALSE(time.NumberIn("00h00m02.002.ppm"));
    EXPECT_TRUE(time.Matches("00h00m02.002.ppm"));
    // The name has one digit where %02d writes at least two, so it is not one of this pattern's
    // names and yields no number.
    EXPECT_FALSE(pattern.NumberIn("12_00h00m02.002_7"));
    // A frame of one digit makes a device name as a number does.
    EXPECT_FALSE(FrameNamePattern::Parse("LPT%f.txt").pattern);
    // The time puts digits straight after CON, as in CON00h00m00.000.ppm, so the part before the
    // first dot is not a device name.
    EXPECT_TRUE(FrameNamePattern::Parse("CON%t.ppm").pattern);
}

} // namespace

// The text a --resume record keeps: one for every spelling of a pattern, and it parses back to a
// pattern that makes the same names.
TEST(FrameNamePattern, TextIsOneFormThatParsesBack) {
    struct Row {
        const char* pattern;
        const char* text;
    };
    // Only a width of 1 is rewritten. A doubled percent has to stay doubled in the text, since a
    // single one would be refused or read as a conversion when the text is parsed again.
    const Row rows[] = {
        {"f_%05d.ppm", "f_%05d.ppm"},
        {"f_%d.ppm", "f_%d.ppm"},
        {"f_%01d.ppm", "f_%d.ppm"},
        {"%010d", "%010d"},
        {"100%% %03d %%.ppm", "100%% %03d %%.ppm"},
    };
    EXPECT_EQ(FrameNamePattern().Text(), "f_%05d.ppm");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        const FrameNameParse parsed = FrameNamePattern::Parse(row.pattern);
        ASSERT_TRUE(parsed.pattern);
        EXPECT_EQ(parsed.pattern->Text(), row.text);
        const FrameNameParse again = FrameNamePattern::Parse(parsed.pattern->Text());
        ASSERT_TRUE(again.pattern);
        // Covers a number shorter than the widths in the table, one longer than the five-digit
        // width, and both ends of the range, so a width lost on the way through the text would
        // change a name.
        for (uint64_t number : {0ull, 7ull, 123456ull, 18446744073709551615ull})
            EXPECT_EQ(again.pattern->Format(number), parsed.pattern->Format(number));
    }
}
