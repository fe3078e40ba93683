// PNG and TIFF files through the system's imaging component (Windows Imaging Component), which
// every supported Windows has: nothing more to ship than the exe. JPEG by JpegEncoder.h.
#pragma once

#include <cstdint>
#include <vector>

#include "output/ImageFormat.h"
#include "output/PpmWriter.h"

struct IWICImagingFactory;

// One factory for a run's images, made on the main thread inside the run's multithreaded
// apartment, so that the library's threads (members of that apartment) encode with it at once:
// the factory is free-threaded and each image gets an encoder of its own. A PPM run makes none.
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
