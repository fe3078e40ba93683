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
