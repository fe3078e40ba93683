// Binary PPM (P6, maxval 255) files from the library's RGBA images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

// What became of one image. error: the system error code (GetLastError value) of the step that
// failed, or ERROR_DISK_FULL for a write to a file that the system accepted only in part; 0 when
// complete.
struct WriteResult {
    bool complete = false;
    uint32_t error = 0;

    // The step that failed with error; a step that failed without naming a reason gives
    // ERROR_GEN_FAILURE, so that a failure never reads as 0.
    [[nodiscard]] static WriteResult Failure(uint32_t error) {
        return {false, error ? error : uint32_t(ERROR_GEN_FAILURE)};
    }
};

// Writes the header and raster to an open handle: a file being made, a device, or standard output.
[[nodiscard]] WriteResult WritePpm(HANDLE out, uint32_t width, uint32_t height,
                                   const uint8_t* cells);

// The whole P6 file in memory (header and packed RGB), for an image that must wait its turn, into
// file, whose memory is reused: a fresh block the size of an image costs a page fault for every
// 4 KiB of it.
void EncodePpm(uint32_t width, uint32_t height, const uint8_t* cells, std::vector<uint8_t>& file);

// Writes size bytes to an open handle, every byte count compared. A disk file that takes only part
// of a write is full (ERROR_DISK_FULL); a pipe or device that stops taking bytes gives its own
// reason (its reader gone: ERROR_NO_DATA or ERROR_BROKEN_PIPE, under Wine
// ERROR_PIPE_NOT_CONNECTED).
[[nodiscard]] WriteResult WriteAll(HANDLE out, const uint8_t* data, size_t size);

namespace ppm {

// Pixels packed per write after the first, which also carries the header: about 256 KiB, a
// whole number of 4 KiB pages.
constexpr size_t kChunkPixels = 86016;
static_assert(kChunkPixels * 3 % 4096 == 0, "a chunk of RGB is whole pages");
static_assert(kChunkPixels % 16 == 0, "a chunk is whole steps of every packing path");

// Header and raster size of a width x height file.
[[nodiscard]] uint64_t FileSize(uint32_t width, uint32_t height);

} // namespace ppm
