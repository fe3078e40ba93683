// Which files --resume keeps: a complete image as the writer writes it, and nothing else.
#include "output/CompletePpm.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "output/PpmTarget.h"
#include "tests/TestSupport.h"

namespace {

using testsupport::PatternCells;
using testsupport::PpmBytes;
using testsupport::ScratchDir;

// Feeds the check hand-made bytes through a real file, one row at a time, so that accepted and
// refused forms stand side by side in one table.
TEST(IsCompletePpm, KeepsOnlyACompleteImageInTheWritersForm) {
    const std::string image = PpmBytes(5, 3, PatternCells(5, 3));
    struct Row {
        const char* name;
        std::string bytes;
        bool complete;
    };
    // The refused rows with 45 filler bytes carry the right pixel length, 5 x 3 x 3, so only the
    // header can fail them; two bytes a sample make it 90. A width of 4294967296 is 2^32, which
    // would wrap to 0 in 32 bits and need no pixels at all.
    const Row rows[] = {
        {"complete", image, true},
        {"one pixel", PpmBytes(1, 1, PatternCells(1, 1)), true},
        {"truncated by a byte", image.substr(0, image.size() - 1), false},
        {"header only", "P6\n5 3\n255\n", false},
        {"a byte too many", image + "x", false},
        {"empty", "", false},
        {"spaces for line feeds", "P6 5 3 255\n" + std::string(45, 'x'), false},
        {"leading zero", "P6\n05 3\n255\n" + std::string(45, 'x'), false},
        {"zero width", "P6\n0 3\n255\n", false},
        {"sixteen bits", "P6\n5 3\n65535\n" + std::string(90, 'x'), false},
        {"plain PPM", "P3\n5 3\n255\n" + std::string(45, 'x'), false},
        {"carriage returns", "P6\r\n5 3\r\n255\r\n" + std::string(45, 'x'), false},
        {"width too big", "P6\n4294967296 1\n255\n", false},
        {"not an image", "first run, not a frame\n", false},
    };
    ScratchDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.File("f.ppm");
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the check reads them. Truncating drops the previous row's longer content.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.bytes;
        EXPECT_EQ(IsCompletePpm(path), row.complete);
    }
}

// Ties the check to PpmTarget's real output, where the table above relies on the test helper's
// bytes.
TEST(IsCompletePpm, AFileTheWriterWroteIsComplete) {
    ScratchDir dir;
    const std::string path = dir.File("f_00001.ppm");
    const std::vector<uint8_t> cells = PatternCells(97, 55);
    ASSERT_TRUE(PpmTarget::Folder(dir.Path()).Write("f_00001.ppm", 97, 55, cells.data()).complete);
    EXPECT_TRUE(IsCompletePpm(path));
}

TEST(IsCompletePpm, NoFileAndAFolderAreNotComplete) {
    ScratchDir dir;
    // A folder exists under its path, so existence alone must not count as complete.
    std::filesystem::create_directory(dir.File("folder.ppm"));
    EXPECT_FALSE(IsCompletePpm(dir.File("missing.ppm")));
    EXPECT_FALSE(IsCompletePpm(dir.File("folder.ppm")));
    EXPECT_FALSE(IsCompletePpm(""));
}

} // namespace
