// Whether a file holds a whole image of the format this tool writes it in, so that --resume can
// keep it: PPM as CompletePpm judges it; PNG, JPEG and TIFF by their own structure, read to the
// end of the encoded stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "output/CompletePpm.h"
#include "output/ImageFormat.h"

// The image's size when path (UTF-8) is a disk file holding one whole image of format:
// PNG: the signature, IHDR first, chunks whose lengths lead to an IEND that ends the file.
// JPEG: start of image, a baseline or extended frame header before the scan, and the end-of-image
// marker as the file's last two bytes.
// TIFF: a header, the first directory and every strip it names inside the file, and an
// uncompressed image's strips adding up to its 8-bit RGB raster.
// Else nothing. The pixels themselves are not judged.
[[nodiscard]] std::optional<PpmSize> CompleteImageSize(const std::string& path, ImageFormat format);

namespace detail {
// The same judgements on a file's bytes.
[[nodiscard]] std::optional<PpmSize> CompletePng(const uint8_t* data, size_t size);
[[nodiscard]] std::optional<PpmSize> CompleteJpeg(const uint8_t* data, size_t size);
[[nodiscard]] std::optional<PpmSize> CompleteTiff(const uint8_t* data, size_t size);
} // namespace detail
