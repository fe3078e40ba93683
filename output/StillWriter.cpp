/*
 * Takes an image to its file through up to two leased buffers, one for scaled cells and one for
 * encoded bytes. Write scales and hands on to WriteAsIs, where PPM skips the encoder.
 */
#include "output/StillWriter.h"

#include <vector>

const uint8_t* ScaledCells(const uint8_t* cells, uint32_t width, uint32_t height, uint32_t target,
                           std::vector<uint8_t>& scaled, ImageSize& size) {
    size = ScaledSize(width, height, target);
    // 240 x 135 at target 100 becomes 100 x 56; at target 0 or 240 the caller's own pointer comes
    // back and scaled stays untouched.
    if (size.width == width && size.height == height)
        return cells;
    ScaleArea(cells, width, height, size, scaled);
    return scaled.data();
}

StillWriter::StillWriter(const ImageSettings& settings)
    : settings_(settings), encoder_(settings.format, settings.quality) {}

WriteResult StillWriter::Write(const PpmTarget& target, const std::string& name, uint32_t width,
                               uint32_t height, const uint8_t* cells, ImageSize& size) const {
    // Held until WriteAsIs returns, since cells may point into this buffer from the next line on.
    ReusedBuffers::Lease scaled(scaled_);
    cells = ScaledCells(cells, width, height, settings_.width, scaled.Bytes(), size);
    return WriteAsIs(target, name, size, cells);
}

WriteResult StillWriter::WriteAsIs(const PpmTarget& target, const std::string& name, ImageSize size,
                                   const uint8_t* cells) const {
    if (settings_.format == ImageFormat::Ppm)
        return target.Write(name, size.width, size.height, cells);
    ReusedBuffers::Lease lease(files_);
    std::vector<uint8_t>& file = lease.Bytes();
    const WriteResult encoded = encoder_.Encode(size.width, size.height, cells, file);
    if (!encoded.complete)
        return encoded;
    return target.WriteEncoded(name, file.data(), file.size());
}
