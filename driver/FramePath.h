// The file that an output number's image goes to.
#pragma once

#include <cstdint>
#include <string>

// framesDir\f_NNNNN.ppm in clip mode, outputPath otherwise (and for output number 0).
std::string MakeFramePath(uint64_t outputNumber);
