#include "output/CpuFeatures.h"

#include <immintrin.h> // _xgetbv (GCC and Clang need -mxsave for this file)
#include <intrin.h>    // __cpuid, __cpuidex

namespace {

struct Features {
    bool ssse3 = false;
    bool avx2 = false;
};

Features Detect() {
    Features features;
    int regs[4] = {};
    __cpuid(regs, 0);
    const int maxLeaf = regs[0];
    if (maxLeaf < 1)
        return features;
    __cpuid(regs, 1);
    const int ecx = regs[2];
    features.ssse3 = (ecx & (1 << 9)) != 0;
    const bool osxsave = (ecx & (1 << 27)) != 0;
    const bool avx = (ecx & (1 << 28)) != 0;
    if (!osxsave || !avx || maxLeaf < 7)
        return features;
    // XCR0 bits 1 and 2: the system saves XMM and YMM registers.
    const bool ymmSaved = (_xgetbv(0) & 0x6) == 0x6;
    __cpuidex(regs, 7, 0);
    features.avx2 = ymmSaved && (regs[1] & (1 << 5)) != 0;
    return features;
}

const Features& Cached() {
    static const Features features = Detect();
    return features;
}

} // namespace

bool CpuHasSsse3() { return Cached().ssse3; }
bool CpuHasAvx2() { return Cached().avx2; }
