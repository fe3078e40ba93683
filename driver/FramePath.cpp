/*
 * In clip mode joins framesDir and a zero-padded number, so output number 7 ends in f_00007.ppm.
 */
#include "driver/FramePath.h"

#include <cstdio>

#include "driver/RunSettings.h"

std::string MakeFramePath(uint64_t outputNumber) {
    if (!clipMode || outputNumber == 0)
        return outputPath;
    char name[32];
    std::snprintf(name, sizeof name, "f_%05llu.ppm", static_cast<unsigned long long>(outputNumber));
    return framesDir + '\\' + name;
}
