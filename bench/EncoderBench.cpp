// One image encoded over and over on one thread, by each encoder the tool could use: the system's
// imaging component (WIC) for PNG and TIFF, stb's image writer for PNG and JPEG. What chose the
// tool's encoders (output/ImageEncoder.h). Prints one line per encoder and size.
//     encoder_bench.exe [repetitions]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <objbase.h>
#include <wincodec.h>
#include <windows.h>

#include "output/ImageEncoder.h"
#include "output/StbWriter.h"

namespace {

// The stand-in's pixels of frame 7: flat red and green, a blue ramp that wraps.
std::vector<uint8_t> Frame(uint32_t width, uint32_t height) {
    std::vector<uint8_t> cells(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* cell = &cells[(size_t(y) * width + x) * 4];
            cell[0] = 7;
            cell[1] = 0;
            cell[2] = uint8_t(7 * x + 13 * y + 7);
            cell[3] = 0x55;
        }
    return cells;
}

template <class Encode>
void Time(const char* what, uint32_t width, uint32_t height, int reps, Encode encode) {
    std::vector<uint8_t> file;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < reps; ++n)
        if (!encode(file).complete) {
            std::fprintf(stderr, "%s failed\n", what);
            std::exit(1);
        }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        reps;
    std::printf("%ux%u %-9s %.3f ms/file %zu bytes\n", width, height, what, ms, file.size());
}

} // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::atoi(argv[1]) : 300;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
        return 1;
    const uint32_t sizes[][2] = {{240, 135}, {480, 270}};
    for (const auto& size : sizes) {
        const uint32_t width = size[0];
        const uint32_t height = size[1];
        const std::vector<uint8_t> cells = Frame(width, height);
        const ImageEncoder tiff(ImageFormat::Tiff, 90);
        Time("wic-tiff", width, height, reps, [&](std::vector<uint8_t>& file) {
            return tiff.Encode(width, height, cells.data(), file);
        });
        Time("wic-png", width, height, reps, [&](std::vector<uint8_t>& file) {
            return detail::EncodeWithImagingComponent(factory, GUID_ContainerFormatPng, width,
                                                      height, cells.data(), file);
        });
        Time("stb-png", width, height, reps, [&](std::vector<uint8_t>& file) {
            return EncodePng(width, height, cells.data(), file);
        });
        Time("stb-jpeg", width, height, reps, [&](std::vector<uint8_t>& file) {
            return EncodeJpeg(width, height, cells.data(), 90, file);
        });
    }
    factory->Release();
    CoUninitialize();
    return 0;
}
