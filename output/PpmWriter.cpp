#include "output/PpmWriter.h"

#include <cstdio>

#include "driver/RunSettings.h"

namespace {

// Pixels converted per fwrite: large writes, constant memory whatever the image size.
constexpr size_t kChunkPixels = 16384;

bool WriteHeader(FILE* file, uint32_t width, uint32_t height) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    if (length <= 0)
        return false;
    return std::fwrite(header, 1, size_t(length), file) == size_t(length);
}

bool WriteRaster(FILE* file, const uint8_t* cells, uint64_t pixelCount) {
    uint8_t chunk[kChunkPixels * 3];
    while (pixelCount > 0) {
        size_t pixels = pixelCount < kChunkPixels ? size_t(pixelCount) : kChunkPixels;
        uint8_t* out = chunk;
        for (size_t i = 0; i < pixels; ++i, cells += 4, out += 3) {
            out[0] = cells[0];
            out[1] = cells[1];
            out[2] = cells[2];
        }
        if (std::fwrite(chunk, 1, pixels * 3, file) != pixels * 3)
            return false;
        pixelCount -= pixels;
    }
    return true;
}

} // namespace

std::string MakeFramePath(uint64_t outputNumber) {
    if (!clipMode || outputNumber == 0)
        return outputPath;
    char name[32];
    std::snprintf(name, sizeof name, "f_%05llu.ppm", static_cast<unsigned long long>(outputNumber));
    return framesDir + '\\' + name;
}

void WritePpmFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels) {
    FILE* file = nullptr;
    if (fopen_s(&file, path.c_str(), "wb") != 0 || !file)
        return;
    bool complete =
        WriteHeader(file, width, height) && WriteRaster(file, pixels, uint64_t(width) * height);
    std::fclose(file);
    if (complete)
        writtenFrames.fetch_add(1);
}
