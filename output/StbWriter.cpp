#include "output/StbWriter.h"

#include <climits>
#include <cstring>

#include "output/ReusedBuffers.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {

void Append(void* context, void* data, int size) {
    auto& file = *static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    file.insert(file.end(), bytes, bytes + size);
}

// PNG's RGB rows, kept from one image to the next.
ReusedBuffers rows;

// The writer's sizes and strides are ints.
bool Fits(uint32_t width, uint32_t height) {
    return width <= INT_MAX / 4 && height <= INT_MAX / 4 && uint64_t(width) * height <= INT_MAX / 4;
}

} // namespace

WriteResult EncodeJpeg(uint32_t width, uint32_t height, const uint8_t* cells, uint32_t quality,
                       std::vector<uint8_t>& file) {
    // A JPEG frame header holds 16-bit sizes.
    if (width > 65535 || height > 65535 || !Fits(width, height))
        return WriteResult::Failure(ERROR_INVALID_PARAMETER);
    file.clear();
    // Four components: the writer takes R, G, B and leaves A out.
    if (!stbi_write_jpg_to_func(Append, &file, int(width), int(height), 4, cells, int(quality)))
        return WriteResult::Failure(ERROR_GEN_FAILURE);
    return {true, 0};
}

WriteResult EncodePng(uint32_t width, uint32_t height, const uint8_t* cells,
                      std::vector<uint8_t>& file) {
    if (!Fits(width, height))
        return WriteResult::Failure(ERROR_INVALID_PARAMETER);
    ReusedBuffers::Lease lease(rows);
    std::vector<uint8_t>& rgb = lease.Bytes();
    rgb.resize(size_t(width) * height * 3);
    for (size_t i = 0, pixels = size_t(width) * height; i < pixels; ++i)
        std::memcpy(&rgb[i * 3], cells + i * 4, 3);
    file.clear();
    if (!stbi_write_png_to_func(Append, &file, int(width), int(height), 3, rgb.data(),
                                int(width * 3)))
        return WriteResult::Failure(ERROR_GEN_FAILURE);
    return {true, 0};
}
