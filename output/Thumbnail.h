// Images scaled down to a chosen width (--width), each new pixel the average of the part of the
// image it covers: every source pixel counts by the area it shares with it, so that a thumbnail
// keeps fine detail as a true mean instead of picking one pixel in many.
#pragma once

#include <cstdint>
#include <vector>

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// What width x height becomes at --width target: target pixels wide and the height keeping the
// aspect, rounded to the nearest whole pixel (a half up), at least 1. Unchanged when target is 0
// or at least width.
[[nodiscard]] ImageSize ScaledSize(uint32_t width, uint32_t height, uint32_t target);

// Scales width x height RGBA cells down to size (no larger than the image in either direction)
// into out, RGBA cells again with A 255: each channel the area-weighted mean of the source
// pixels, rounded to the nearest value (a half up). Throws std::bad_alloc when memory runs out.
void ScaleArea(const uint8_t* cells, uint32_t width, uint32_t height, ImageSize size,
               std::vector<uint8_t>& out);
