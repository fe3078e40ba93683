// Binary PPM (P6, maxval 255) files from the library's RGBA images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

// What became of one image. error: the system error code (GetLastError value) of the step that
// failed, or ERROR_DISK_FULL for a write the system accepted only in part; 0 when complete.
struct WriteResult {
    bool complete = false;
    uint32_t error = 0;
};

// Writes a P6 file at path (narrow string in the process code page, as the command line gives
// it; the tool runs with UTF-8 as its code page): under path + ".part" in the same folder, renamed
// over path (MoveFileEx, MOVEFILE_REPLACE_EXISTING) only once complete, closed and its size
// confirmed. On any failure the .part file is removed and an existing file at path is untouched.
// An existing path that is not a disk file (NUL, a named pipe, a console device) is written
// directly, as before.
[[nodiscard]] WriteResult WritePpmFile(const std::string& path, uint32_t width, uint32_t height,
                                       const uint8_t* cells);

// Writes the header and raster to an open handle (the ordered stream on standard output).
[[nodiscard]] WriteResult WritePpm(HANDLE out, uint32_t width, uint32_t height,
                                   const uint8_t* cells);

// The whole P6 file in memory (header and packed RGB), for an image that must wait its turn, into
// file, whose memory is reused: a fresh block the size of an image costs a page fault for every
// 4 KiB of it.
void EncodePpm(uint32_t width, uint32_t height, const uint8_t* cells, std::vector<uint8_t>& file);

// Writes size bytes to an open handle, every byte count compared.
[[nodiscard]] WriteResult WriteAll(HANDLE out, const uint8_t* data, size_t size);

// Removes an earlier run's regular file at path (a frame this run could not make); devices,
// pipes and folders are left alone. True when no regular file remains there.
[[nodiscard]] bool RemoveStaleFile(const std::string& path);

namespace ppm {

// Pixels packed per write after the first, which also carries the header: about 256 KiB, a
// whole number of 4 KiB pages.
constexpr size_t kChunkPixels = 86016;
static_assert(kChunkPixels * 3 % 4096 == 0, "a chunk of RGB is whole pages");
static_assert(kChunkPixels % 16 == 0, "a chunk is whole steps of every packing path");

// Header and raster size of a width x height file.
[[nodiscard]] uint64_t FileSize(uint32_t width, uint32_t height);

} // namespace ppm
