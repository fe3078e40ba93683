// PNG and baseline JPEG files by stb's image writer (Debian's libstb-dev, compiled into the exe).
// The system's imaging component writes both too, but Wine's ignores a JPEG's quality, and its PNG
// costs 5.3 ms a file at 240 x 135 where stb's costs 1.9 (the PNGs are a third larger).
#pragma once

#include <cstdint>
#include <vector>

#include "output/PpmWriter.h"

// The whole file of width x height RGBA cells (A ignored) at quality 1 to 100 in file, whose
// memory is reused. Throws std::bad_alloc when memory runs out.
[[nodiscard]] WriteResult EncodeJpeg(uint32_t width, uint32_t height, const uint8_t* cells,
                                     uint32_t quality, std::vector<uint8_t>& file);

// The whole 8-bit RGB PNG file of width x height RGBA cells (A left out) in file, whose memory is
// reused. Throws std::bad_alloc when memory runs out.
[[nodiscard]] WriteResult EncodePng(uint32_t width, uint32_t height, const uint8_t* cells,
                                    std::vector<uint8_t>& file);
