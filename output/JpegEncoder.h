// Baseline JPEG files by stb's image writer (Debian's libstb-dev, compiled into the exe). The
// system's imaging component writes JPEG too, but Wine's ignores the quality it is given.
#pragma once

#include <cstdint>
#include <vector>

#include "output/PpmWriter.h"

// The whole file of width x height RGBA cells (A ignored) at quality 1 to 100 in file, whose
// memory is reused. Throws std::bad_alloc when memory runs out.
[[nodiscard]] WriteResult EncodeJpeg(uint32_t width, uint32_t height, const uint8_t* cells,
                                     uint32_t quality, std::vector<uint8_t>& file);
