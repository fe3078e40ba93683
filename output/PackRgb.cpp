#include "output/PackRgb.h"

#include <atomic>

#include <emmintrin.h> // SSE2, part of every x64 processor

#include "output/CpuFeatures.h"

namespace packing {

void PackScalar(const uint8_t* cells, uint8_t* out, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, cells += 4, out += 3) {
        out[0] = cells[0];
        out[1] = cells[1];
        out[2] = cells[2];
    }
}

// Four cells per step: in each 64-bit half the second cell's RGB moves down next to the first's,
// then the upper half's six bytes move down next to the lower half's. The 16-byte store leaves 4
// bytes of junk, which the next step overwrites; the last one lands in the slack.
void PackSse2(const uint8_t* cells, uint8_t* out, size_t pixels) {
    const __m128i firstCell = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i secondCell =
        _mm_set_epi32(0x0000FFFF, int(0xFF000000), 0x0000FFFF, int(0xFF000000));
    const __m128i lowerHalf = _mm_set_epi32(0, 0, -1, -1);
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4, cells += 16, out += 12) {
        __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells));
        __m128i halves = _mm_or_si128(_mm_and_si128(four, firstCell),
                                      _mm_and_si128(_mm_srli_epi64(four, 8), secondCell));
        __m128i upper = _mm_srli_si128(_mm_andnot_si128(lowerHalf, halves), 2);
        __m128i packed = _mm_or_si128(_mm_and_si128(halves, lowerHalf), upper);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }
    PackScalar(cells, out, pixels - i);
}

namespace {

using PackFunction = void (*)(const uint8_t*, uint8_t*, size_t);

PackFunction FunctionOf(Path path) {
    switch (path) {
    case Path::Avx2:
        return PackAvx2;
    case Path::Ssse3:
        return PackSsse3;
    default:
        return PackSse2;
    }
}

PackFunction Widest() {
    if (CpuHasAvx2())
        return PackAvx2;
    if (CpuHasSsse3())
        return PackSsse3;
    return PackSse2;
}

// Chosen on first use; a test may replace it.
std::atomic<PackFunction> chosen{nullptr};

} // namespace

bool Available(Path path) {
    switch (path) {
    case Path::Avx2:
        return CpuHasAvx2();
    case Path::Ssse3:
        return CpuHasSsse3();
    default:
        return true;
    }
}

bool Force(Path path) {
    if (!Available(path))
        return false;
    chosen.store(FunctionOf(path));
    return true;
}

} // namespace packing

void PackRgb(const uint8_t* cells, uint8_t* out, size_t pixels) {
    packing::PackFunction pack = packing::chosen.load(std::memory_order_relaxed);
    if (!pack) {
        pack = packing::Widest();
        packing::chosen.store(pack, std::memory_order_relaxed);
    }
    pack(cells, out, pixels);
}
