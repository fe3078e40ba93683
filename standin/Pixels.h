// The synthetic images: every pixel tells which source frame it was decoded from.
#pragma once

#include <cstdint>
#include <memory>

namespace standin {

// width x height cells of R, G, B, A, rows from the top, unpadded:
// R = frame & 0xFF, G = (frame >> 8) & 0xFF, B = (7x + 13y + frame) & 0xFF, A = 0x55.
std::unique_ptr<uint8_t[]> MakePixels(uint64_t frame, uint32_t width, uint32_t height);

// The image of frame 0 at this size, made once and shared by every caller (never freed).
const uint8_t* SharedPixels(uint32_t width, uint32_t height);

} // namespace standin
