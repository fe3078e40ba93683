// The SSSE3 path: this file alone is compiled for SSSE3 and runs only where CPUID reports it.
#include <tmmintrin.h>

#include "output/PackRgb.h"

namespace packing {

namespace {

// The 12 RGB bytes of four cells moved to the bottom; the top 4 bytes become zero.
__m128i PackFour(const uint8_t* cells) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells)), order);
}

} // namespace

// Sixteen cells per step make exactly three 16-byte stores; then four per step, whose 16-byte
// store leaves 4 bytes of junk for the next step or the slack.
void PackSsse3(const uint8_t* cells, uint8_t* out, size_t pixels) {
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16, cells += 64, out += 48) {
        __m128i a = PackFour(cells);
        __m128i b = PackFour(cells + 16);
        __m128i c = PackFour(cells + 32);
        __m128i d = PackFour(cells + 48);
        __m128i* to = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(to, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(to + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(to + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    for (; i + 4 <= pixels; i += 4, cells += 16, out += 12)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), PackFour(cells));
    PackScalar(cells, out, pixels - i);
}

} // namespace packing
