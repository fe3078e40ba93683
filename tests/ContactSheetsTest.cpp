// Contact sheets: where each frame's tile lies, when a sheet is whole, and that the file output
// writes each sheet as soon as its last frame ended, not only at the end of the run.
#include "run/ContactSheets.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/FileOutput.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "tests/TestSupport.h"

namespace {

// A w x h image, every cell (value, value, value, 9).
std::vector<uint8_t> Flat(uint32_t width, uint32_t height, uint8_t value) {
    std::vector<uint8_t> cells;
    for (uint32_t n = 0; n < width * height; ++n)
        cells.insert(cells.end(), {value, value, value, 9});
    return cells;
}

// The first channel of each cell of a sheet.
std::vector<int> Reds(const std::vector<uint8_t>& cells) {
    std::vector<int> reds;
    for (size_t at = 0; at < cells.size(); at += 4)
        reds.push_back(cells[at]);
    return reds;
}

TEST(ContactSheets, TilesRowByRowAndWholeWhenEveryFrameEnded) {
    ContactSheets sheets({2, 2}, 0);
    const std::vector<uint8_t> one = Flat(1, 1, 10), two = Flat(1, 1, 20), three = Flat(1, 1, 30);
    EXPECT_FALSE(sheets.Place(3, 1, 1, three.data(), 8));
    EXPECT_FALSE(sheets.Place(1, 1, 1, one.data(), 8));
    EXPECT_FALSE(sheets.Miss(2, 8));
    const std::optional<WholeSheet> whole = sheets.Place(4, 1, 1, two.data(), 8);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sheet, 1u);
    EXPECT_EQ(whole->size.width, 2u);
    EXPECT_EQ(whole->size.height, 2u);
    EXPECT_EQ(Reds(whole->cells), (std::vector<int>{10, 0, 30, 20})); // frame 2 black
    EXPECT_EQ(whole->images, 3u);
    EXPECT_EQ(whole->expected, 4u);
}

TEST(ContactSheets, TheLastSheetIsWholeWithThePlannedFrames) {
    ContactSheets sheets({3, 1}, 0);
    const std::vector<uint8_t> image = Flat(2, 1, 50);
    // Five planned: sheet 2 holds numbers 4 and 5 and a black tile.
    EXPECT_FALSE(sheets.Place(4, 2, 1, image.data(), 5));
    const std::optional<WholeSheet> whole = sheets.Place(5, 2, 1, image.data(), 5);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->sheet, 2u);
    EXPECT_EQ(Reds(whole->cells), (std::vector<int>{50, 50, 50, 50, 0, 0}));
    EXPECT_EQ(whole->expected, 2u);
    EXPECT_TRUE(sheets.TakeRest(5).empty());
}

TEST(ContactSheets, TilesAreScaledToTheWidth) {
    ContactSheets sheets({1, 1}, 16);
    const std::vector<uint8_t> image = Flat(32, 8, 70);
    const std::optional<WholeSheet> whole = sheets.Place(1, 32, 8, image.data(), 1);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->size.width, 16u);
    EXPECT_EQ(whole->size.height, 4u);
}

TEST(ContactSheets, NoImageAtAllGivesNoSheet) {
    ContactSheets sheets({2, 1}, 0);
    EXPECT_FALSE(sheets.Miss(1, 2));
    EXPECT_FALSE(sheets.Miss(2, 2));
    EXPECT_TRUE(sheets.TakeRest(2).empty());
}

TEST(ContactSheets, SheetOfANumber) {
    const SheetGrid grid{4, 3};
    EXPECT_EQ(SheetOf(1, grid), 1u);
    EXPECT_EQ(SheetOf(12, grid), 1u);
    EXPECT_EQ(SheetOf(13, grid), 2u);
    EXPECT_EQ(SheetOf(25, grid), 3u);
}

// A sheet is on disk once its last frame ended, failed ones included, before the run ends.
TEST(ContactSheetsOutput, WrittenWhenItsLastFrameEnded) {
    testsupport::ScratchDir dir;
    FrameWindow window{100};
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    Report report{false, false, log};
    FileNaming naming;
    naming.clipMode = true;
    naming.framesDir = dir.Path();
    naming.image.sheet = {2, 1};
    FileOutput output(naming, window, report);
    output.Planned(4);
    for (uint64_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
        output.Starting(n);
    }
    const std::vector<uint8_t> image = Flat(1, 1, 40);
    output.Image(2, 1, 1, image.data());
    EXPECT_FALSE(testsupport::FileExists(dir.File("f_00001.ppm")));
    output.Failed(1, {"decode failed", false, 0});
    EXPECT_EQ(testsupport::ReadFile(dir.File("f_00001.ppm")),
              std::string("P6\n2 1\n255\n\0\0\0\x28\x28\x28", 17));
    output.Image(3, 1, 1, image.data());
    output.Image(4, 1, 1, image.data());
    EXPECT_TRUE(testsupport::FileExists(dir.File("f_00002.ppm")));
    output.Finish();
    EXPECT_EQ(output.Written(), 3u);
    std::fclose(log);
}

} // namespace
