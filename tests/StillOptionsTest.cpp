// The command line of stills: the format by the output's name, --quality, --width and --sheet.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/CommandLine.h"
#include "tests/ParseArgs.h"

namespace {

using Action = ParsedCommandLine::Action;

// One command line that must be accepted, with the image settings it must give. The rows are
// filled by position, so a field moved here silently shifts the expected numbers in the table.
struct Accepted {
    Args args;
    ImageFormat format;
    // A row without --quality expects 90 whatever its format, so the default is present even for a
    // PPM, PNG or TIFF.
    uint32_t quality;
    // 0 stands for no --width. The rows with 16 and 16384 hold both ends of the accepted range.
    uint32_t width;
    // Columns come first in the option: 4x3 gives 4 columns and 3 rows. The rows 1x64 and 64x1
    // would catch a swap and also hold both limits; without --sheet both fields are 0.
    uint32_t columns;
    uint32_t rows;
};

// The name that decides is the output file's in the single-frame form and the --name pattern's in
// the --clip and --clips forms. Letter case does not matter, and only the last part of a path
// counts: d.png\out has no extension, so it is a PPM.
TEST(StillOptions, FormatFollowsTheNameInEveryForm) {
    const Accepted cases[] = {
        {{"clip.braw", "out.ppm"}, ImageFormat::Ppm, 90, 0, 0, 0},
        {{"clip.braw", "out.png"}, ImageFormat::Png, 90, 0, 0, 0},
        {{"clip.braw", "OUT.JPG"}, ImageFormat::Jpeg, 90, 0, 0, 0},
        {{"clip.braw", "out.jpeg"}, ImageFormat::Jpeg, 90, 0, 0, 0},
        {{"clip.braw", "out.tif"}, ImageFormat::Tiff, 90, 0, 0, 0},
        {{"clip.braw", "out.Tiff"}, ImageFormat::Tiff, 90, 0, 0, 0},
        // Any other extension is the user's name for a PPM, as it always was.
        {{"clip.braw", "out.raw"}, ImageFormat::Ppm, 90, 0, 0, 0},
        {{"clip.braw", "out"}, ImageFormat::Ppm, 90, 0, 0, 0},
        {{"clip.braw", "d.png\\out"}, ImageFormat::Ppm, 90, 0, 0, 0},
        {{"--clip", "clip.braw", "frames", "5", "2"}, ImageFormat::Ppm, 90, 0, 0, 0},
        {{"--name", "f_%05d.png", "--clip", "clip.braw", "frames", "5", "2"},
         ImageFormat::Png,
         90,
         0,
         0,
         0},
        {{"--quality", "55", "--name", "t_%d.jpg", "--count", "4", "--clip", "clip.braw", "t"},
         ImageFormat::Jpeg,
         55,
         0,
         0,
         0},
        {{"--name", "%d.tif", "--clips", "root", "5", "2", "a.braw"},
         ImageFormat::Tiff,
         90,
         0,
         0,
         0},
        // The stream is PPM whatever the pattern says.
        {{"--name", "f_%d.png", "--clip", "clip.braw", "-", "5", "2"},
         ImageFormat::Ppm,
         90,
         0,
         0,
         0},
        {{"--width", "16", "clip.braw", "-"}, ImageFormat::Ppm, 90, 16, 0, 0},
        {{"--width", "16384", "clip.braw", "out.png"}, ImageFormat::Png, 90, 16384, 0, 0},
        {{"--quality", "1", "clip.braw", "a.jpg"}, ImageFormat::Jpeg, 1, 0, 0, 0},
        {{"--quality", "100", "clip.braw", "a.jpg"}, ImageFormat::Jpeg, 100, 0, 0, 0},
        {{"--sheet", "4x3", "--width", "320", "--count", "12", "--clips", "s", "a.braw"},
         ImageFormat::Ppm,
         90,
         320,
         4,
         3},
        {{"--sheet", "1x64", "--clip", "clip.braw", "frames", "5", "2"},
         ImageFormat::Ppm,
         90,
         0,
         1,
         64},
        {{"--sheet", "64x1", "--clip", "clip.braw", "frames", "5", "2"},
         ImageFormat::Ppm,
         90,
         0,
         64,
         1},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        const ParsedCommandLine parsed = Parse(c.args);
        // A refused row ends the whole test here and prints the parser's problem, since its
        // settings would mean nothing; the rows after it are not run.
        ASSERT_EQ(parsed.action, Action::Run) << parsed.problem;
        EXPECT_EQ(parsed.settings.image.format, c.format);
        EXPECT_EQ(parsed.settings.image.quality, c.quality);
        EXPECT_EQ(parsed.settings.image.width, c.width);
        EXPECT_EQ(parsed.settings.image.sheet.columns, c.columns);
        EXPECT_EQ(parsed.settings.image.sheet.rows, c.rows);
    }
}

// The numbers lie just outside the accepted ranges: 0 and 101 for the quality, 15 and 16385 for
// the width. A quality in range, such as 80, is still refused when the output is a PNG or the
// stream.
TEST(StillOptions, RefusedWithALineNamingTheProblem) {
    // The middle part shared by the extension messages. Each row puts the name before it and the
    // extension after it, both spelled as typed: out.GIF is reported with .GIF, not .gif.
    const std::string formats = "raw2ppm writes .ppm, .png, .jpg or .jpeg, and .tif or .tiff, not ";
    const struct {
        Args args;
        // The complete expected text, including the newline at its end.
        std::string problem;
    } cases[] = {
        {{"clip.braw", "out.bmp"}, "out.bmp: " + formats + ".bmp\n"},
        {{"clip.braw", "out.GIF"}, "out.GIF: " + formats + ".GIF\n"},
        {{"--name", "f_%05d.webp", "--clip", "clip.braw", "frames", "5", "2"},
         "f_%05d.webp: " + formats + ".webp\n"},
        {{"--name", "f_%05d.avif", "--count", "3", "--clips", "r", "a.braw"},
         "f_%05d.avif: " + formats + ".avif\n"},
        {{"--quality", "0", "clip.braw", "a.jpg"},
         "--quality needs a JPEG quality from 1 to 100\n"},
        {{"--quality", "101", "clip.braw", "a.jpg"},
         "--quality needs a JPEG quality from 1 to 100\n"},
        {{"--quality", "9x", "clip.braw", "a.jpg"},
         "--quality needs a JPEG quality from 1 to 100\n"},
        {{"--quality", "80", "clip.braw", "a.png"},
         "--quality sets a JPEG's quality: give an output name ending in .jpg or .jpeg\n"},
        {{"--quality", "80", "clip.braw", "-"},
         "--quality sets a JPEG's quality: give an output name ending in .jpg or .jpeg\n"},
        {{"--width", "15", "clip.braw", "a.png"},
         "--width needs a width in pixels from 16 to 16384\n"},
        {{"--width", "16385", "clip.braw", "a.png"},
         "--width needs a width in pixels from 16 to 16384\n"},
        {{"--width", "", "clip.braw", "a.png"},
         "--width needs a width in pixels from 16 to 16384\n"},
    };
    for (const auto& c : cases)
        ExpectUsageProblem(c.args, c.problem);
}

// Every refusal gives the same line, whether the grid or the kind of output is wrong. The first
// six rows have a bad grid: a number out of range, a missing one, a wrong separator (a capital X
// counts as one) or a third number. The last two have a good 4x3 but write a single file or the
// stream.
TEST(StillOptions, SheetNeedsAGridAndNumberedFiles) {
    const std::string problem =
        "--sheet needs columns x rows, each from 1 to 64 (4x3), and numbered files\n";
    const Args cases[] = {
        {"--sheet", "0x3", "--clip", "clip.braw", "frames", "5", "2"},
        {"--sheet", "65x1", "--clip", "clip.braw", "frames", "5", "2"},
        {"--sheet", "4x", "--clip", "clip.braw", "frames", "5", "2"},
        {"--sheet", "4*3", "--clip", "clip.braw", "frames", "5", "2"},
        {"--sheet", "4X3", "--clip", "clip.braw", "frames", "5", "2"},
        {"--sheet", "4x3x2", "--clip", "clip.braw", "frames", "5", "2"},
        {"--sheet", "4x3", "clip.braw", "out.png"},
        {"--sheet", "4x3", "--clip", "clip.braw", "-", "5", "2"},
    };
    for (const Args& args : cases)
        ExpectUsageProblem(args, problem);
}

} // namespace
