// Positions as --start takes them, resolved against a clip's facts, and the facts as --info
// prints them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "driver/ClipFacts.h"
#include "driver/ClipInfo.h"
#include "driver/ClipPosition.h"
#include "tests/FakeLibrary.h"

namespace {

using Unit = ClipPosition::Unit;

// A text and the position it parses to.
struct ParsedRow {
    const char* text;
    Unit unit;
    // Set for Unit::Frame only; rows in seconds or percent expect 0 here.
    uint64_t frame;
    // Seconds or percent, by the unit; rows that give a frame number expect 0.
    double amount;
};

void ExpectParsed(const std::optional<ClipPosition>& parsed, const ParsedRow& row) {
    SCOPED_TRACE(row.text);
    // A failed ASSERT returns from this helper alone, so the lines below never read an empty
    // optional and the caller goes on with its next row.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->unit, row.unit);
    EXPECT_EQ(parsed->frame, row.frame);
    // Equal within four units in the last place, since the parser may add up hours, minutes and
    // seconds in another order than the row's own expression does.
    EXPECT_DOUBLE_EQ(parsed->amount, row.amount);
    EXPECT_EQ(parsed->text, row.text);
}

TEST(ParseClipPosition, TakesFramesTimesAndShares) {
    // Clock forms come out in seconds: 02:03:04 is 2 x 3600 + 3 x 60 + 4 = 7384. Leading zeros do
    // not change the base, so 007 is frame 7, and the largest 64-bit number is still a frame.
    const ParsedRow rows[] = {
        {"0", Unit::Frame, 0, 0},
        {"240", Unit::Frame, 240, 0},
        {"007", Unit::Frame, 7, 0},
        {"18446744073709551615", Unit::Frame, UINT64_MAX, 0},
        {"2.5s", Unit::Seconds, 0, 2.5},
        {"90s", Unit::Seconds, 0, 90},
        {"0s", Unit::Seconds, 0, 0},
        {"0.001s", Unit::Seconds, 0, 0.001},
        {"36000s", Unit::Seconds, 0, 36000},
        {"01:02", Unit::Seconds, 0, 62},
        {"1:30", Unit::Seconds, 0, 90},
        {"59:59", Unit::Seconds, 0, 3599},
        {"00:00", Unit::Seconds, 0, 0},
        {"01:02.25", Unit::Seconds, 0, 62.25},
        {"00:00:05.5", Unit::Seconds, 0, 5.5},
        {"1:00:00", Unit::Seconds, 0, 3600},
        {"99:59:59.999", Unit::Seconds, 0, 99 * 3600 + 59 * 60 + 59.999},
        {"02:03:04", Unit::Seconds, 0, 2 * 3600 + 3 * 60 + 4},
        {"50%", Unit::Percent, 0, 50},
        {"12.5%", Unit::Percent, 0, 12.5},
        {"0%", Unit::Percent, 0, 0},
        {"100%", Unit::Percent, 0, 100},
        {"100.000%", Unit::Percent, 0, 100},
        {"000.5%", Unit::Percent, 0, 0.5},
    };
    for (const ParsedRow& row : rows)
        ExpectParsed(ParseClipPosition(row.text), row);
}

TEST(ParseClipPosition, RefusesEverythingElse) {
    // Many of these are texts that strtod would take in whole or in part: signs, leading blanks,
    // hex, exponents, inf and nan. The others mark the edges of the format: one more than the
    // largest 64-bit number, a share above 100%, a decimal point without digits on both sides,
    // clock fields after the first with a single digit, minutes or seconds of 60, and hours of
    // 100.
    for (const char* text : {
             "",         "-1",          "+1",
             " 1",       "1 ",          "0x10",
             "1e3",      "1.5",         "18446744073709551616",
             "12abc",    "\xd9\xa1", // ARABIC-INDIC DIGIT ONE
             "s",        "2.5S",        "2,5s",
             ".5s",      "5.s",         "1.2.3s",
             "-2s",      "+2s",         "1e2s",
             "2.5 s",    "2.5ss",       "inf s",
             "infs",     "nans",        "2.5sec",
             "2.5m",     "10ms",        "%",
             "100.001%", "101%",        "-1%",
             "50 %",     "50%%",        ".5%",
             "5.%",      "1e1%",        "nan%",
             "1:5",      "1:60",        "60:00",
             "99:00",    "100:00:00",   "1:2:03",
             "1:02:3",   "1:60:00",     "00:00:60",
             ":30",      "1:",          "1::30",
             "1:30:",    "01:02:03:04", "01:02.",
             "01:02.5s", "01:02%",      "1:30.5.5",
             "-1:30",    "1:-30",       " 1:30",
             "1:30 ",    "1.5:30",      "0x1:30",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseClipPosition(text));
    }
}

// An empty optional stands for a fact that the library did not give; the other facts keep their
// defaults.
ClipFacts Facts(std::optional<uint64_t> frameCount, std::optional<float> rate) {
    ClipFacts facts;
    facts.frameCount = frameCount;
    facts.frameRate = rate;
    return facts;
}

TEST(ParseClipDuration, TimesAndFramesMoreThanNothing) {
    // Milliseconds are turned into seconds, so 250ms is 0.25 and there is no unit of their own to
    // handle later. The f suffix gives a count of frames in the same field that a position uses
    // for its frame number.
    const ParsedRow taken[] = {
        {"2s", Unit::Seconds, 0, 2},       {"0.5s", Unit::Seconds, 0, 0.5},
        {"250ms", Unit::Seconds, 0, 0.25}, {"1.5ms", Unit::Seconds, 0, 0.0015},
        {"1:30", Unit::Seconds, 0, 90},    {"00:00:00.040", Unit::Seconds, 0, 0.04},
        {"12f", Unit::Frame, 12, 0},       {"1f", Unit::Frame, 1, 0},
    };
    for (const ParsedRow& row : taken)
        ExpectParsed(ParseClipDuration(row.text), row);
    // A bare 12 and 50% are good positions but no durations, and zero is refused in every unit,
    // the clock form included.
    for (const char* text : {"", "12", "0s", "0ms", "0f", "00:00", "50%", "f", "1.5f", "-2s", "2 s",
                             "ms", "s", "2sec", "12F", "1e3ms"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseClipDuration(text));
    }
}

TEST(DurationInFrames, TimesByTheRateAsWrittenFramesAsThey) {
    const ClipPosition twoSeconds = *ParseClipDuration("2s");
    // The float nearest to 23.976 is about 23.9759998, and twice that is 47.9519996, too far from
    // 47.952 for this comparison. The rate must therefore be taken as the decimal it prints as,
    // not simply widened to double.
    EXPECT_DOUBLE_EQ(*DurationInFrames(twoSeconds, 23.976f), 47.952);
    EXPECT_DOUBLE_EQ(*DurationInFrames(twoSeconds, 25.0f), 50.0);
    // Seconds cannot become frames without a rate, so the result is empty, whereas the 12f below
    // needs none.
    EXPECT_FALSE(DurationInFrames(twoSeconds, std::nullopt));
    EXPECT_DOUBLE_EQ(*DurationInFrames(*ParseClipDuration("12f"), std::nullopt), 12.0);
    // The frames that begin within a span: 10 s at 23.976 holds frames 0 to 239.
    EXPECT_EQ(WholeFramesWithin(239.76), 240u);
    // A whole span gains no extra frame: frames 0 to 239 begin before 240.0, and frame 240 begins
    // just at its end.
    EXPECT_EQ(WholeFramesWithin(240.0), 240u);
    // A plain ceiling would say 241 here; so small an excess counts as rounding error.
    EXPECT_EQ(WholeFramesWithin(240.0000001), 240u);
    EXPECT_EQ(WholeFramesWithin(0.3), 1u);
    // Converting a double beyond the 64-bit range to an integer is undefined in C++, so the count
    // has to stop at the largest value before the conversion.
    EXPECT_EQ(WholeFramesWithin(1e30), UINT64_MAX);
}

std::optional<uint64_t> Resolve(const char* text, const ClipFacts& facts) {
    const std::optional<ClipPosition> position = ParseClipPosition(text);
    // An EXPECT, because gtest's ASSERT macros return without a value and work only in void
    // functions. A text that does not parse is reported here and then yields an empty result, just
    // like a position that cannot be placed.
    EXPECT_TRUE(position) << text;
    return position ? ResolveClipPosition(*position, facts) : std::nullopt;
}

TEST(ResolveClipPosition, ExactFrames) {
    struct Row {
        const char* text;
        uint64_t frameCount;
        float rate;
        uint64_t frame;
    };
    // Products are rounded down to the frame on screen: 1:30 at 23.976 is 90 x 23.976 = 2157.84,
    // so frame 2157, and 50% of 1001 is 500.5, so frame 500. Only a product within a tiny distance
    // below a whole number is lifted to it. At 24.999998 four seconds give 99.999992, which is too
    // far below 100 and stays at 99. A share of 100% would land on the frame count itself and is
    // held to the last index, 239 of 240.
    const Row rows[] = {
        {"2.5s", 1000, 24.0f, 60},
        {"10s", 1000, 23.976f, 239}, // 239.76: on screen is frame 239
        // At NTSC rates a time is placed by the rate --info shows, not by the float's error
        // below it: 1000 s at 23.976 is frame 23976 (the float's product is 23975.9998).
        {"1000s", 100000, 23.976f, 23976},
        {"16:40", 100000, 23.976f, 23976},
        {"00:16:40", 100000, 23.976f, 23976},
        {"100s", 10000, 29.97f, 2997},
        {"1000s", 100000, 59.94f, 59940},
        {"1001s", 100000, 119.88f, 119999},
        {"1s", 100, 23.976f, 23},
        {"50%", 1001, 29.97f, 500}, // shares and frame numbers as before
        {"23976", 10, 23.976f, 23976},
        {"1:30", 10000, 23.976f, 2157},
        {"00:00:05.5", 1000, 24.0f, 132},
        {"0s", 1000, 24.0f, 0},
        {"0.04s", 1000, 25.0f, 1},
        {"0.039s", 1000, 25.0f, 0},
        // In double these products lie just below the whole number: the tolerance makes it.
        {"1.15s", 1000, 100.0f, 115},
        {"8.2s", 1000, 30.0f, 246},
        {"2.3%", 3000, 24.0f, 69},
        // More than the tolerance below: the frame before.
        {"4s", 1000, 24.999998f, 99},
        {"50%", 240, 24.0f, 120},
        {"29%", 100, 24.0f, 29},
        {"12.5%", 240, 24.0f, 30},
        {"0%", 240, 24.0f, 0},
        {"100%", 240, 24.0f, 239}, // the last frame
        {"100%", 1, 24.0f, 0},
        {"99.9%", 1000, 24.0f, 999},
        {"50%", 0, 24.0f, 0}, // an empty clip: past its end
        {"100%", 0, 24.0f, 0},
        {"240", 10, 24.0f, 240}, // a frame number is taken as it is, past the end too
        // Far past any clip: the largest index, not a wrapped one.
        {"99999999999999999999999s", 10, 24.0f, UINT64_MAX},
        {"99:59:59", 10, 3.0e38f, UINT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " of " + std::to_string(row.frameCount) + " at " +
                     std::to_string(row.rate));
        // The left side is an optional, so a position that could not be placed fails the
        // comparison instead of passing as frame 0.
        EXPECT_EQ(Resolve(row.text, Facts(row.frameCount, row.rate)), row.frame);
    }
}

TEST(ResolveClipPosition, NeedsWhatTheLibraryDidNotGive) {
    // A time needs the rate and a share needs the frame count; a known value of the other fact
    // does not help.
    EXPECT_EQ(Resolve("2.5s", Facts(100, std::nullopt)), std::nullopt);
    EXPECT_EQ(Resolve("01:02", Facts(100, std::nullopt)), std::nullopt);
    EXPECT_EQ(Resolve("50%", Facts(std::nullopt, 24.0f)), std::nullopt);
    // Each needs only its own fact.
    EXPECT_EQ(Resolve("2.5s", Facts(std::nullopt, 24.0f)), 60u);
    EXPECT_EQ(Resolve("50%", Facts(100, std::nullopt)), 50u);
    EXPECT_EQ(Resolve("7", Facts(std::nullopt, std::nullopt)), 7u);
    // The answer depends on the unit alone, so it is known before a clip is opened: the same 7
    // needs facts as seconds or as a share but not as a frame number.
    EXPECT_FALSE(NeedsClipFacts(*ParseClipPosition("7")));
    EXPECT_TRUE(NeedsClipFacts(*ParseClipPosition("7s")));
    EXPECT_TRUE(NeedsClipFacts(*ParseClipPosition("7%")));
}

TEST(ResolveClipPosition, SaysWhatIsMissing) {
    EXPECT_EQ(CannotPlace("--start", *ParseClipPosition("2.5s")),
              "cannot place --start 2.5s: the library gives no usable frame rate for this clip\n");
    // The position is quoted as it was typed, not as the 90 seconds it was parsed to.
    EXPECT_EQ(CannotPlace("--start", *ParseClipPosition("00:01:30")),
              "cannot place --start 00:01:30: the library gives no usable frame rate for this "
              "clip\n");
    EXPECT_EQ(CannotPlace("--start", *ParseClipPosition("50%")),
              "cannot place --start 50%: the library gives no frame count for this clip\n");
}

// At or past the end, and only for a position given on the command line: the default start of
// a clip with no frames is no mistake of the user's.
TEST(ResolveClipPosition, PastTheEndNamesThePositionAndTheLength) {
    struct Row {
        std::string text;
        uint64_t frame;
        uint64_t frameCount;
        std::string line;
    };
    // Indexes run from 0, so in a clip of 20 frames 19 is the last and 20 is already past the end.
    // The frame in parentheses appears only where the text is not itself a frame number: 20s is
    // shown with 480, its place at 24 frames a second.
    const Row rows[] = {
        {"20", 20, 20, "--start 20 is past the end of the clip (20 frames)\n"},
        {"19", 19, 20, ""},
        {"20s", 480, 100, "--start 20s (frame 480) is past the end of the clip (100 frames)\n"},
        {"1:30", 2160, 0, "--start 1:30 (frame 2160) is past the end of the clip (0 frames)\n"},
        {"100%", 99, 100, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(PastTheEnd("--start", *ParseClipPosition(row.text), row.frame, row.frameCount),
                  row.line);
    }
    // Frame 0 of 0 frames counts as past the end by its numbers, as in the 1:30 row above, yet a
    // default position must give no message.
    EXPECT_EQ(PastTheEnd("--start", ClipPosition(), 0, 0), "");
}

TEST(QueryClipFacts, KeepsOnlyWhatTheLibraryGave) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* what;
        HRESULT countResult, rateResult;
        float rate;
        std::optional<uint64_t> frameCount;
        std::optional<float> frameRate;
    };
    // S_FALSE passes the SUCCEEDED macro, so the two rows with a positive result hold only if the
    // query compares with S_OK. A rate must also be finite and above zero, because times are
    // multiplied by it and the duration is divided by it. One fact that is dropped leaves the
    // other in place.
    const Row rows[] = {
        {"both", S_OK, S_OK, 23.976f, 240, 23.976f},
        {"count fails", E_FAIL, S_OK, 24.0f, std::nullopt, 24.0f},
        {"count positive result", S_FALSE, S_OK, 24.0f, std::nullopt, 24.0f},
        {"rate fails", S_OK, E_FAIL, 24.0f, 240, std::nullopt},
        {"rate positive result", S_OK, S_FALSE, 24.0f, 240, std::nullopt},
        {"rate zero", S_OK, S_OK, 0.0f, 240, std::nullopt},
        {"rate negative", S_OK, S_OK, -24.0f, 240, std::nullopt},
        {"rate infinite", S_OK, S_OK, inf, 240, std::nullopt},
        {"rate not a number", S_OK, S_OK, nan, 240, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A ledger and clip for each row, so that results set for one row do not carry over to the
        // next.
        fake::Ledger ledger;
        fake::Clip* clip = ledger.NewClip(240, row.rate);
        clip->countResult = row.countResult;
        clip->rateResult = row.rateResult;
        const ClipFacts facts = QueryClipFacts(*clip);
        EXPECT_EQ(facts.frameCount, row.frameCount);
        EXPECT_EQ(facts.frameRate, row.frameRate);
    }
}

TEST(FormatClipInfo, KeyValueLinesUnknownWhereNotGiven) {
    struct Row {
        std::optional<uint64_t> frameCount;
        std::optional<float> rate;
        const char* text;
    };
    // The duration is frame count / rate, rounded to three decimals: 240 / 23.976 = 10.01001
    // prints as 10.010, and 2 / 3 as 0.667. It is unknown as soon as either fact is. The rate
    // 100000 takes six characters against five for 1e+05, while 10000 ties with 1e+04 and stays
    // plain. In the largest row the duration ends in 608 because doubles of that size lie 128
    // apart.
    const Row rows[] = {
        {240, 23.976f, "frame_count=240\nframe_rate=23.976\nduration=10.010\n"},
        {240, 24.0f, "frame_count=240\nframe_rate=24\nduration=10.000\n"},
        {1001, 29.97f, "frame_count=1001\nframe_rate=29.97\nduration=33.400\n"},
        {0, 25.0f, "frame_count=0\nframe_rate=25\nduration=0.000\n"},
        {1, 3.0f, "frame_count=1\nframe_rate=3\nduration=0.333\n"},
        {2, 3.0f, "frame_count=2\nframe_rate=3\nduration=0.667\n"},
        {10, 0.1f, "frame_count=10\nframe_rate=0.1\nduration=100.000\n"},
        // In exponent form only where that is shorter.
        {3, 1e9f, "frame_count=3\nframe_rate=1e+09\nduration=0.000\n"},
        {3, 100000.0f, "frame_count=3\nframe_rate=1e+05\nduration=0.000\n"},
        {3, 10000.0f, "frame_count=3\nframe_rate=10000\nduration=0.000\n"},
        {3, 0.001f, "frame_count=3\nframe_rate=0.001\nduration=3000.000\n"},
        {3, 3.4e38f, "frame_count=3\nframe_rate=3.4e+38\nduration=0.000\n"},
        {UINT64_MAX, 24.0f,
         "frame_count=18446744073709551615\nframe_rate=24\nduration=768614336404564608.000\n"},
        {240, std::nullopt, "frame_count=240\nframe_rate=unknown\nduration=unknown\n"},
        {std::nullopt, 24.0f, "frame_count=unknown\nframe_rate=24\nduration=unknown\n"},
        {std::nullopt, std::nullopt, "frame_count=unknown\nframe_rate=unknown\nduration=unknown\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The size follows the earlier keys, which stay as they were.
        EXPECT_EQ(FormatClipInfo(Facts(row.frameCount, row.rate)),
                  std::string(row.text) + "width=unknown\nheight=unknown\n");
        // A known size replaces only the last two lines; the rest of the text must match the call
        // without one.
        EXPECT_EQ(FormatClipInfo(Facts(row.frameCount, row.rate), ImageSize{240, 135}),
                  std::string(row.text) + "width=240\nheight=135\n");
    }
}

// The printed rate reads back as the very float the library gave, for rates of every size.
TEST(FormatClipInfo, RateReadsBackAsTheLibrarysFloat) {
    // 24.000002 is the next float above 24, which a format of six significant digits would print
    // as plain 24. The smallest denormal and 3.4e38 cover both ends of the range.
    for (float rate : {23.976f, 29.97f, 59.94f, 0.3f, 1.0f / 3.0f, 119.88f, 1e-7f, 3.4e38f,
                       std::numeric_limits<float>::denorm_min(), 24.000002f}) {
        const std::string text = FormatClipInfo(Facts(1, rate));
        // 11 is the length of "frame_rate=", so the printed value starts here and runs to the end
        // of its line.
        const size_t begin = text.find("frame_rate=") + 11;
        const std::string printed = text.substr(begin, text.find('\n', begin) - begin);
        SCOPED_TRACE(printed);
        // An exact comparison on purpose: a neighbouring float would already mean that digits were
        // lost.
        EXPECT_EQ(std::strtof(printed.c_str(), nullptr), rate);
        EXPECT_LE(printed.size(), 15u); // nine digits, a point and an exponent at most
        // One digit fewer would read back as another float, unless it is an integer already.
        const size_t point = printed.find('.');
        // Cutting the last character is a fair trial only for a plain decimal with at least two
        // digits after the point. In exponent form it would cut the exponent, and 0.3 would be
        // left as "0.", so both are passed over.
        if (point != std::string::npos && printed.find('e') == std::string::npos &&
            printed.size() > point + 2) {
            // 23.976 becomes 23.97 here, which must read back as a different float; if it did not,
            // the last digit printed would have been needless.
            const std::string shorter = printed.substr(0, printed.size() - 1);
            EXPECT_NE(std::strtof(shorter.c_str(), nullptr), rate);
        }
    }
}

} // namespace
