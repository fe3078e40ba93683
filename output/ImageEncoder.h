// The encoded file of an image in a run's format: TIFF through the system's imaging component
// (Windows Imaging Component), which every supported Windows has; PNG and JPEG by stb's image
// writer compiled into the exe (StbWriter.h). Nothing more to ship than the exe.
#pragma once

#include <cstdint>
#include <vector>

#include "output/ImageFormat.h"
#include "output/PpmWriter.h"

struct IWICImagingFactory;

// For TIFF one factory for a run's images, made on the main thread inside the run's
// multithreaded apartment, so that the library's threads (members of that apartment) encode with
// it at once: the factory is free-threaded and each image gets an encoder of its own. Other
// formats make none.
class ImageEncoder {
public:
    ImageEncoder(ImageFormat format, uint32_t quality);
    ~ImageEncoder();
    ImageEncoder(const ImageEncoder&) = delete;
    ImageEncoder& operator=(const ImageEncoder&) = delete;

    // The whole file of width x height RGBA cells (rows from the top, A ignored) in file, whose
    // memory is reused. A failure names the imaging component's result code. Throws
    // std::bad_alloc when memory runs out.
    [[nodiscard]] WriteResult Encode(uint32_t width, uint32_t height, const uint8_t* cells,
                                     std::vector<uint8_t>& file) const;

private:
    ImageFormat format_;
    uint32_t quality_;
    IWICImagingFactory* factory_ = nullptr; // one reference, released by the destructor
    long made_ = 0;                         // the factory's creation result
};

namespace detail {
// The imaging component's encoder of container (TIFF for the tool; PNG too, which
// bench/EncoderBench.cpp weighs against stb's) for width x height RGBA cells, uncompressed for
// TIFF, into file. Throws std::bad_alloc when memory runs out.
[[nodiscard]] WriteResult EncodeWithImagingComponent(IWICImagingFactory* factory,
                                                     const GUID& container, uint32_t width,
                                                     uint32_t height, const uint8_t* cells,
                                                     std::vector<uint8_t>& file);
} // namespace detail
