#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/RunSettings.h"
#include "output/PpmWriter.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PpmWriter, OnePixelFileHasExactBytes) {
    const uint8_t cell[] = {10, 20, 30, 255};
    const std::string path = "one_pixel.ppm";
    int32_t before = writtenFrames.load();
    WritePpmFile(path, 1, 1, cell);
    EXPECT_EQ(ReadFile(path), std::string("P6\n1 1\n255\n\x0a\x14\x1e", 14));
    EXPECT_EQ(writtenFrames.load(), before + 1);
    std::remove(path.c_str());
}

} // namespace
