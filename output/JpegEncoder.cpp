#include "output/JpegEncoder.h"

#include <climits>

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

} // namespace

WriteResult EncodeJpeg(uint32_t width, uint32_t height, const uint8_t* cells, uint32_t quality,
                       std::vector<uint8_t>& file) {
    // A JPEG frame header holds 16-bit sizes.
    if (width > 65535 || height > 65535)
        return WriteResult::Failure(ERROR_INVALID_PARAMETER);
    file.clear();
    // Four components: the writer takes R, G, B and leaves A out.
    if (!stbi_write_jpg_to_func(Append, &file, int(width), int(height), 4, cells, int(quality)))
        return WriteResult::Failure(ERROR_GEN_FAILURE);
    return {true, 0};
}
