// A source frame's time and timecode, as names and the manifest tell them, and the manifest's
// CSV.
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "output/FrameManifest.h"
#include "output/SourceTime.h"

namespace {

TEST(SourceTime, MillisecondsByTheRateAsWritten) {
    struct Row {
        uint64_t frame;
        float rate;
        uint64_t milliseconds;
        const char* seconds;
    };
    const Row rows[] = {
        {0, 24.0f, 0, "0.000"},
        {1, 23.976f, 42, "0.042"},
        {48, 23.976f, 2002, "2.002"},
        {2997, 29.97f, 100000, "100.000"},
        {1, 25.0f, 40, "0.040"},
        {3, 60.0f, 50, "0.050"},
        {1, 8.0f, 125, "0.125"},
        {1, 16.0f, 63, "0.063"}, // 62.5: halves go up
        {86400 * 25, 25.0f, 86400000, "86400.000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frame) + " at " + RateText(row.rate));
        EXPECT_EQ(MillisecondsOf(row.frame, row.rate), row.milliseconds);
        EXPECT_EQ(SecondsText(MillisecondsOf(row.frame, row.rate)), row.seconds);
    }
}

// Drop-frame timecode skips the frame numbers 00 and 01 (00 to 03 at 59.94) at the start of every
// minute but each tenth; other rates count whole frames at their rate rounded.
TEST(SourceTime, TimecodeAtEachRate) {
    struct Row {
        uint64_t frame;
        float rate;
        const char* timecode;
    };
    const Row rows[] = {
        {0, 25.0f, "00:00:00:00"},       {24, 25.0f, "00:00:00:24"},
        {25, 25.0f, "00:00:01:00"},      {90000, 25.0f, "01:00:00:00"},
        {24, 23.976f, "00:00:01:00"}, // counted at 24
        {86399, 23.976f, "00:59:59:23"}, {1799, 29.97f, "00:00:59;29"},
        {1800, 29.97f, "00:01:00;02"},   {3597, 29.97f, "00:01:59;29"},
        {3598, 29.97f, "00:02:00;02"},   {17981, 29.97f, "00:09:59;29"},
        {17982, 29.97f, "00:10:00;00"}, // every tenth minute keeps its first numbers
        {17983, 29.97f, "00:10:00;01"},  {107892, 29.97f, "01:00:00;00"},
        {3599, 59.94f, "00:00:59;59"},   {3600, 59.94f, "00:01:00;04"},
        {35964, 59.94f, "00:10:00;00"},  {1800, 30.0f, "00:01:00:00"}, // 30 itself drops nothing
        {1, 1000.0f, "00:00:00:01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.frame) + " at " + RateText(row.rate));
        EXPECT_EQ(Timecode(row.frame, row.rate), row.timecode);
    }
}

TEST(FrameManifest, RowsOfWhatIsThereInNumberOrder) {
    FrameManifest manifest;
    manifest.Plan(4, 29.97f);
    manifest.Source(1, 1799);
    manifest.Source(2, 1800);
    manifest.Source(3, 1801);
    manifest.Source(4, 1802);
    manifest.Got(4); // out of order, as the library finishes them
    manifest.Got(1);
    manifest.Got(2); // 3 got no file
    manifest.Got(9); // not a planned number: no row
    const std::string text =
        manifest.Text([](uint64_t n) { return n == 2 ? std::string("a,\"b\".ppm") : "f.ppm"; },
                      [](uint64_t n) { return n + 10; });
    EXPECT_EQ(text, "file,number,source_frame,seconds,timecode\r\n"
                    "f.ppm,11,1799,60.027,00:00:59;29\r\n"
                    "\"a,\"\"b\"\".ppm\",12,1800,60.060,00:01:00;02\r\n"
                    "f.ppm,14,1802,60.127,00:01:00;04\r\n");
    FrameManifest noRate;
    noRate.Plan(1, std::nullopt);
    noRate.Source(1, 7);
    noRate.Got(1);
    EXPECT_EQ(noRate.Text([](uint64_t) { return std::string("x"); }, [](uint64_t n) { return n; }),
              "file,number,source_frame,seconds,timecode\r\nx,1,7,,\r\n");
}

TEST(FrameManifest, FieldsQuotedOnlyWhereTheyMustBe) {
    EXPECT_EQ(CsvField("f_00001.ppm"), "f_00001.ppm");
    EXPECT_EQ(CsvField(""), "");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
    EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
    EXPECT_EQ(CsvField("clíp_日本"), "clíp_日本"); // UTF-8 as it is
}

} // namespace
