#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "output/FrameName.h"

namespace {

TEST(FrameNamePattern, DefaultIsFiveDigitsAfterFUnderscore) {
    const FrameNamePattern pattern;
    EXPECT_EQ(pattern.Format(1), "f_00001.ppm");
    EXPECT_EQ(pattern.Format(0), "f_00000.ppm");
    EXPECT_EQ(pattern.Format(99999), "f_99999.ppm");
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
        const std::optional<FrameNamePattern> pattern = FrameNamePattern::Parse(row.pattern);
        ASSERT_TRUE(pattern.has_value());
        EXPECT_EQ(pattern->Format(row.number), row.name);
    }
}

TEST(FrameNamePattern, RefusedPatterns) {
    const std::string refused[] = {
        "",
        "frame.ppm",
        "%%",
        "100%%.ppm",
        "%%d",
        "%d_%d",
        "%05d%d",
        "%",
        "f_%",
        "f_%0",
        "f_%05",
        "%s",
        "%u",
        "%x",
        "%i",
        "%ld",
        "%lld",
        "%llu",
        "%5d",
        "%05i",
        "%0d",
        "%00d",
        "%005d",
        "%011d",
        "%099d",
        "%0100d",
        "%018446744073709551621d",
        "%-5d",
        "%+d",
        "% d",
        "%#d",
        "%*d",
        "%.5d",
        "%05.3d",
        "%n",
        "%p",
        "%c",
        "%D",
        "dir/%d.ppm",
        "dir\\%d.ppm",
        "/%d",
        "\\%d",
        "C:%d.ppm",
        "%d<",
        "%d>",
        "%d\"",
        "%d|",
        "%d?",
        "%d*",
        std::string("%d\0.ppm", 7),
        "%d\x01",
        "%d\t.ppm",
        "%d\n",
        "%d\x1f",
        "f_%05d.ppm.",
        "f_%05d.ppm ",
        "%d.",
        "%d ",
    };
    for (const std::string& pattern : refused) {
        SCOPED_TRACE("\"" + pattern + "\" (" + std::to_string(pattern.size()) + " bytes)");
        EXPECT_FALSE(FrameNamePattern::Parse(pattern).has_value());
    }
}

// The text around the conversion is copied as it stands: a pattern is never a format string.
TEST(FrameNamePattern, TextAroundTheNumberIsLiteral) {
    const std::optional<FrameNamePattern> pattern = FrameNamePattern::Parse("%%s%%n_%d_%%x");
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->Format(12), "%s%n_12_%x");
}

} // namespace
