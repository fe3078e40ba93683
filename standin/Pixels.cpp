/*
 * Supplies the memory behind frames and images: test pictures of four bytes a pixel that depend on
 * frame, position and mark, frame numbers drawn over them, and blocks that play a read frame's
 * data. SharedPixels keeps pictures from MakePixels for reuse, while FrameData reports its
 * lifetime to the ledger.
 */
#include "standin/Pixels.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <windows.h>

#include "standin/Ledger.h"

namespace standin {

std::unique_ptr<uint8_t[]> MakePixels(uint64_t frame, uint32_t width, uint32_t height,
                                      uint8_t mark) {
    // Starting from size_t keeps the product from wrapping at 32 bits in a 64-bit build.
    std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t{4} * width * height]);
    uint8_t* cell = pixels.get();
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x, cell += 4) {
            cell[0] = static_cast<uint8_t>(frame);
            cell[1] = static_cast<uint8_t>((frame >> 8) + mark);
            // Values wrap at 256: frame 258 at x 3, y 2 gives 21 + 26 + 258 = 305, stored as 49.
            cell[2] = static_cast<uint8_t>(uint64_t{7} * x + uint64_t{13} * y + frame);
            cell[3] = 0x55;
        }
    }
    return pixels;
}

// One byte per row, top row first; the bit worth 4 is the left font pixel.
const uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

void DrawNumber(uint64_t frame, uint32_t width, uint32_t height, uint8_t* cells) {
    const std::string digits = std::to_string(frame);
    const uint64_t columns = 4 * digits.size() - 1; // font pixels across, gaps included
    // For frame 123 at 1920 by 1080, columns is 11 and side is min(108, 160) = 108, so the number
    // covers 1188 by 540 from (366, 270).
    const uint64_t side =
        std::max<uint64_t>(1, std::min<uint64_t>(height / 10, width / (columns + 1)));
    // Too small an image is left without a number.
    if (columns * side > width || 5 * side > height)
        return;
    const uint64_t left = (width - columns * side) / 2;
    const uint64_t top = (height - 5 * side) / 2;
    for (uint64_t y = 0; y < 5 * side; ++y)
        for (uint64_t x = 0; x < columns * side; ++x) {
            const uint64_t column = x / side;
            if (column % 4 == 3)
                continue; // the gap between two digits
            const uint8_t row = kDigits[digits[column / 4] - '0'][y / side];
            if (!(row & (4 >> (column % 4))))
                continue;
            uint8_t* cell = cells + ((top + y) * width + left + x) * 4;
            cell[0] = cell[1] = cell[2] = 255;
        }
}

const uint8_t* SharedPixels(uint32_t width, uint32_t height, uint8_t mark) {
    using Key = std::tuple<uint32_t, uint32_t, uint8_t>;
    static std::mutex mutex;
    // Never freed, so returned pointers stay valid; callers must not write to them.
    static auto* images = new std::map<Key, std::unique_ptr<uint8_t[]>>;
    std::lock_guard<std::mutex> lock(mutex);
    std::unique_ptr<uint8_t[]>& image = (*images)[Key(width, height, mark)];
    if (!image)
        image = MakePixels(0, width, height, mark);
    return image.get();
}

// Straight from the system, so that no allocator keeps the pages after they are given back, and
// written through volatile, so that no store is optimised away.
FrameData::FrameData(uint64_t bytes)
    : bytes_(static_cast<size_t>(bytes)),
      data_(bytes ? VirtualAlloc(nullptr, bytes_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                  : nullptr) {
    // Counted even when there is no memory, because the destructor always counts down.
    TheLedger().FrameHeld();
    volatile uint8_t* page = static_cast<volatile uint8_t*>(data_);
    // One write per 4096 bytes makes the system back each page.
    for (size_t at = 0; page && at < bytes_; at += 4096)
        page[at] = 1;
}

FrameData::~FrameData() {
    if (data_)
        VirtualFree(data_, 0, MEM_RELEASE);
    TheLedger().FrameFreed();
}

} // namespace standin
