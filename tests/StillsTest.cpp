// Stills: the scale of --width, the PNG, JPEG and TIFF encoders and how --resume judges their
// files, and the settings line of the record.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <objbase.h>

#include "output/CompleteImage.h"
#include "output/ImageEncoder.h"
#include "output/ImageFormat.h"
#include "output/Thumbnail.h"

namespace {

TEST(Thumbnail, SizeKeepsTheAspectRoundedToTheNearestPixel) {
    const struct {
        uint32_t width, height, target, newWidth, newHeight;
    } cases[] = {
        {240, 135, 100, 100, 56},  // 56.25
        {240, 135, 16, 16, 9},     // 9.0
        {240, 135, 239, 239, 134}, // 134.44
        {32, 3, 16, 16, 2},        // 1.5: a half goes up
        {1000, 3, 16, 16, 1},      // 0.048: never below one row
        {61, 45, 17, 17, 13},      // 12.54, an odd width
        {240, 135, 240, 240, 135}, // at the width: as it is
        {240, 135, 320, 240, 135}, // above: as it is
        {240, 135, 0, 240, 135},   // no --width
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.target));
        const ImageSize size = ScaledSize(c.width, c.height, c.target);
        EXPECT_EQ(size.width, c.newWidth);
        EXPECT_EQ(size.height, c.newHeight);
    }
}

// width x height RGBA cells, every channel of a pixel the value of value(x, y).
template <class Value> std::vector<uint8_t> Cells(uint32_t width, uint32_t height, Value value) {
    std::vector<uint8_t> cells;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                cells.push_back(c == 3 ? 0x55 : uint8_t(value(x, y)));
    return cells;
}

// The first channel of each new pixel, and every pixel's channels equal with A 255.
std::vector<int> FirstChannel(const std::vector<uint8_t>& out) {
    std::vector<int> values;
    for (size_t at = 0; at < out.size(); at += 4) {
        EXPECT_EQ(out[at + 1], out[at]);
        EXPECT_EQ(out[at + 2], out[at]);
        EXPECT_EQ(out[at + 3], 255);
        values.push_back(out[at]);
    }
    return values;
}

TEST(Thumbnail, EachPixelIsTheMeanOfTheAreaItCovers) {
    std::vector<uint8_t> out;
    // Three pixels into two: each new one covers one and a half: (2 x 0 + 90) / 3 and
    // (90 + 2 x 255) / 3.
    const int row[] = {0, 90, 255};
    ScaleArea(Cells(3, 1, [&](uint32_t x, uint32_t) { return row[x]; }).data(), 3, 1, {2, 1}, out);
    EXPECT_EQ(FirstChannel(out), (std::vector<int>{30, 200}));
    // A one-pixel checkerboard halved is mid-grey everywhere (127.5, a half up), where picking
    // one pixel in four would give black or white.
    ScaleArea(Cells(4, 4, [](uint32_t x, uint32_t y) { return (x + y) % 2 ? 255 : 0; }).data(), 4,
              4, {2, 2}, out);
    EXPECT_EQ(FirstChannel(out), (std::vector<int>{128, 128, 128, 128}));
    // Down as well as across: 2 x 3 into 1 x 2, rows of 10, 40 and 100 shared one and a half
    // each: (2 x 10 + 40) / 3 and (40 + 2 x 100) / 3.
    const int column[] = {10, 40, 100};
    ScaleArea(Cells(2, 3, [&](uint32_t, uint32_t y) { return column[y]; }).data(), 2, 3, {1, 2},
              out);
    EXPECT_EQ(FirstChannel(out), (std::vector<int>{20, 80}));
}

TEST(Thumbnail, ChannelsAreScaledApart) {
    std::vector<uint8_t> cells = {10, 20, 30, 0, 50, 60, 70, 0};
    std::vector<uint8_t> out;
    ScaleArea(cells.data(), 2, 1, {1, 1}, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{30, 40, 50, 255}));
}

TEST(ImageFormat, ByTheNamesExtension) {
    const struct {
        const char* name;
        std::optional<ImageFormat> format;
    } cases[] = {
        {"a.ppm", ImageFormat::Ppm},   {"a.png", ImageFormat::Png},
        {"a.PNG", ImageFormat::Png},   {"a.jpg", ImageFormat::Jpeg},
        {"a.JPEG", ImageFormat::Jpeg}, {"a.tif", ImageFormat::Tiff},
        {"a.tiff", ImageFormat::Tiff}, {"a.pnm", ImageFormat::Ppm},
        {"a", ImageFormat::Ppm},       {"a.png.bak", ImageFormat::Ppm},
        {"a.bmp", std::nullopt},       {"a.gif", std::nullopt},
        {"a.webp", std::nullopt},      {"a.WebP", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatOfName(c.name).format, c.format);
    }
}

TEST(ImageFormat, SettingsLineNamesWhatChangesTheBytes) {
    ImageSettings settings;
    EXPECT_EQ(SettingsLine(settings), "ppm");
    settings.format = ImageFormat::Jpeg;
    settings.quality = 75;
    settings.width = 320;
    EXPECT_EQ(SettingsLine(settings), "jpeg quality 75 width 320");
    settings.format = ImageFormat::Png;
    settings.sheet = {4, 3};
    EXPECT_EQ(SettingsLine(settings), "png width 320 sheet 4x3");
}

class Encoders : public ::testing::TestWithParam<ImageFormat> {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }

    std::optional<PpmSize> Judge(const std::vector<uint8_t>& file, size_t size) {
        switch (GetParam()) {
        case ImageFormat::Png:
            return detail::CompletePng(file.data(), size);
        case ImageFormat::Jpeg:
            return detail::CompleteJpeg(file.data(), size);
        default:
            return detail::CompleteTiff(file.data(), size);
        }
    }
};

// A whole file is judged complete with the size it was made at; any cut of it is not.
TEST_P(Encoders, OnlyTheWholeStreamIsComplete) {
    const ImageEncoder encoder(GetParam(), 90);
    const uint32_t width = 37;
    const uint32_t height = 21;
    const std::vector<uint8_t> cells =
        Cells(width, height, [](uint32_t x, uint32_t y) { return (7 * x + 13 * y) & 0xFF; });
    std::vector<uint8_t> file;
    const WriteResult result = encoder.Encode(width, height, cells.data(), file);
    ASSERT_TRUE(result.complete) << std::hex << result.error;
    const std::optional<PpmSize> whole = Judge(file, file.size());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, width);
    EXPECT_EQ(whole->height, height);
    for (size_t cut :
         {size_t(1), size_t(2), size_t(12), file.size() / 2, file.size() - 8, file.size() - 20}) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(file.size()));
        EXPECT_FALSE(Judge(file, cut));
    }
    std::vector<uint8_t> longer = file;
    longer.push_back(0);
    if (GetParam() != ImageFormat::Tiff) { // a TIFF's directory says where its parts are
        EXPECT_FALSE(Judge(longer, longer.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Encoders,
                         ::testing::Values(ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff),
                         [](const ::testing::TestParamInfo<ImageFormat>& info) {
                             return std::string(info.param == ImageFormat::Png    ? "Png"
                                                : info.param == ImageFormat::Jpeg ? "Jpeg"
                                                                                  : "Tiff");
                         });

TEST(CompleteImage, NotAnImageOfTheFormat) {
    const std::vector<uint8_t> ppm = {'P', '6', '\n', '1',  ' ', '1', '\n',
                                      '2', '5', '5',  '\n', 1,   2,   3};
    EXPECT_FALSE(detail::CompletePng(ppm.data(), ppm.size()));
    EXPECT_FALSE(detail::CompleteJpeg(ppm.data(), ppm.size()));
    EXPECT_FALSE(detail::CompleteTiff(ppm.data(), ppm.size()));
}

} // namespace
