// The synthetic data: images whose every pixel tells which source frame it was decoded from, and
// the bytes a read frame holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace standin {

// width x height cells of R, G, B, A, rows from the top, unpadded:
// R = frame & 0xFF, G = ((frame >> 8) + mark) & 0xFF, B = (7x + 13y + frame) & 0xFF, A = 0x55.
// mark tells the images of one clip from another's.
std::unique_ptr<uint8_t[]> MakePixels(uint64_t frame, uint32_t width, uint32_t height,
                                      uint8_t mark);

// Draws the frame's number in decimal on the cells, white, as large as fits: digits of a 3 x 5
// font (kDigits), each font pixel a square of side s = max(1, min(height / 10,
// width / (4 x digits))), one font pixel between digits, the number centred (left and top at
// (width - (4 x digits - 1) x s) / 2 and (height - 5 x s) / 2, rounded down). A number that
// does not fit is not drawn.
void DrawNumber(uint64_t frame, uint32_t width, uint32_t height, uint8_t* cells);

// The 3 x 5 font: per digit five rows from the top, bit 2 the left column.
extern const uint8_t kDigits[10][5];

// The image of frame 0 at this size and mark, made once and shared by every caller (never freed).
const uint8_t* SharedPixels(uint32_t width, uint32_t height, uint8_t mark);

// A read frame's data: bytes taken from the system and written page by page, so that they are
// resident, and given back when the last owner lets go. The ledger counts every one alive.
class FrameData {
public:
    explicit FrameData(uint64_t bytes);
    ~FrameData();
    FrameData(const FrameData&) = delete;
    FrameData& operator=(const FrameData&) = delete;

    // False when the system refused the bytes.
    [[nodiscard]] bool Resident() const { return bytes_ == 0 || data_ != nullptr; }

private:
    size_t bytes_;
    void* data_;
};

} // namespace standin
