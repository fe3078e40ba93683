// The AVX2 path: this file alone is compiled for AVX2 and runs only where CPUID reports it.
#include <immintrin.h>

#include "output/PackRgb.h"

static_assert(kPackSlack >= 8, "an 8-cell step stores 32 bytes for 24");

namespace packing {

// Eight cells per step: within each 128-bit lane the 12 RGB bytes move to the bottom, then the
// lanes' twelve-byte runs join into 24 bytes. The 32-byte store leaves 8 bytes of junk, which the
// next step overwrites; the last one lands in the slack.
void PackAvx2(const uint8_t* cells, uint8_t* out, size_t pixels) {
    const __m256i order =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, //
                         0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8, cells += 32, out += 24) {
        __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cells));
        __m256i lanes = _mm256_shuffle_epi8(eight, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_permutevar8x32_epi32(lanes, join));
    }
    // Leaves the upper YMM halves clean for SSE code that follows.
    _mm256_zeroupper();
    PackScalar(cells, out, pixels - i);
}

} // namespace packing
