#include "output/PpmWriter.h"

#include <cstdio>

#if defined(_M_X64) || defined(__x86_64__)
#include <emmintrin.h> // SSE2, part of every x64 processor
#define RAW2PPM_HAVE_SSE2 1
#endif

#include "driver/RunSettings.h"

namespace {

// Pixels converted per fwrite: large writes, constant memory whatever the image size.
constexpr size_t kChunkPixels = 16384;

bool WriteHeader(FILE* file, uint32_t width, uint32_t height) {
    char header[64];
    int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    if (length <= 0)
        return false;
    // Sent on its own, the header leaves the stream's buffer empty: each whole chunk after it (a
    // multiple of the buffer's 4 KiB) then goes out in one write call instead of two.
    return std::fwrite(header, 1, size_t(length), file) == size_t(length) && std::fflush(file) == 0;
}

// Bytes past the packed pixels that PackRgb may overwrite with junk.
constexpr size_t kPackSlack = 4;

// Copies the RGB bytes of each 4-byte cell to out, dropping alpha. With SSE2 it packs four cells
// per step: in each 64-bit half the second cell's RGB moves down next to the first's, then the
// upper half's six bytes move down next to the lower half's. The 16-byte store leaves 4 bytes of
// junk, which the next step overwrites; the last one lands in the slack. No cell past the
// last is read.
void PackRgb(const uint8_t* cells, uint8_t* out, size_t pixels) {
    size_t i = 0;
#ifdef RAW2PPM_HAVE_SSE2
    const __m128i firstCell = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i secondCell =
        _mm_set_epi32(0x0000FFFF, int(0xFF000000), 0x0000FFFF, int(0xFF000000));
    const __m128i lowerHalf = _mm_set_epi32(0, 0, -1, -1);
    for (; i + 4 <= pixels; i += 4, cells += 16, out += 12) {
        __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
        __m128i halves = _mm_or_si128(_mm_and_si128(four, firstCell),
                                      _mm_and_si128(_mm_srli_epi64(four, 8), secondCell));
        __m128i upper = _mm_srli_si128(_mm_andnot_si128(lowerHalf, halves), 2);
        __m128i packed = _mm_or_si128(_mm_and_si128(halves, lowerHalf), upper);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
#endif
    for (; i < pixels; ++i, cells += 4, out += 3) {
        out[0] = cells[0];
        out[1] = cells[1];
        out[2] = cells[2];
    }
}

bool WriteRaster(FILE* file, const uint8_t* cells, uint64_t pixelCount) {
    uint8_t chunk[kChunkPixels * 3 + kPackSlack];
    while (pixelCount > 0) {
        size_t pixels = pixelCount < kChunkPixels ? size_t(pixelCount) : kChunkPixels;
        PackRgb(cells, chunk, pixels);
        if (std::fwrite(chunk, 1, pixels * 3, file) != pixels * 3)
            return false;
        cells += pixels * 4;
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
