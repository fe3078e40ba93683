// Binary PPM (P6, maxval 255) files from the library's RGBA images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

// What became of one image. error: the system error code (GetLastError value) of the step that
// failed, or ERROR_DISK_FULL for a write to a file that the system accepted only in part; 0 when
// complete.
struct WriteResult {
    bool complete = false;
    uint32_t error = 0;
};

// Whether an earlier file still stands under a name after its removal was tried, and the
// system's reason why it could not be removed (0 when none stands there).
struct RemoveResult {
    bool remains = false;
    uint32_t error = 0;
};

// Where a run's files go, decided once before the first image: the absolute form of the frames
// folder (clip mode), or what the one output path is (single-frame mode). Made on the main thread
// before any job exists, then only read, from any thread at once. It holds no handle or other
// resource: nothing to release, and copies are independent.
//
// A disk file is written under a temporary name of its own, <final name>.<process id>-<counter>
// .part, created new (never one that exists), renamed over the final name through its still open
// handle once complete and its size confirmed, then closed. On any failure the temporary file is
// removed and an existing file under the final name is untouched; a close that fails after the
// rename removes the final file again. An output path that is not a disk file (NUL, CON, a named
// pipe, under Wine a Unix FIFO) is written directly, and an existing folder there is refused.
class PpmTarget {
public:
    // Numbered files inside folder (UTF-8, as the command line gives it). An empty folder names
    // none: every write fails.
    [[nodiscard]] static PpmTarget Folder(const std::string& folder);
    // Exactly the file or device at path (UTF-8).
    [[nodiscard]] static PpmTarget File(const std::string& path);

    // Writes one image: as name inside a folder target (an empty name names no file); a file
    // target writes its own path and ignores name. Throws std::bad_alloc when memory runs out.
    [[nodiscard]] WriteResult Write(const std::string& name, uint32_t width, uint32_t height,
                                    const uint8_t* cells) const;

    // Removes an earlier regular file under name inside a folder target (a frame this run could
    // not make); a folder there is left alone. A file target removes nothing.
    [[nodiscard]] RemoveResult RemoveEarlier(const std::string& name) const;

private:
    enum class Kind { Folder, File, Device, Refused };

    PpmTarget(Kind kind, std::wstring path, uint32_t error)
        : kind_(kind), path_(std::move(path)), error_(error) {}

    Kind kind_;
    // Folder: its verbatim (\\?\) absolute form, without a trailing separator. File: the verbatim
    // absolute path. Device: the path as the system resolves it.
    std::wstring path_;
    uint32_t error_; // Refused: why every write fails
};

// Writes the header and raster to an open handle (the ordered stream on standard output).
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

// The last step of a file already renamed into place: closes it, and when the close fails (the
// system may report a lost write only there) removes it from under finalPath again.
[[nodiscard]] WriteResult CloseRenamed(HANDLE file, const std::wstring& finalPath);

} // namespace ppm
