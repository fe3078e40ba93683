#include "output/PpmWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "output/PackRgb.h"
#include "output/ReusedBuffers.h"

namespace {

// "P6\n4294967295 4294967295\n255\n" is 29 bytes.
constexpr size_t kHeaderMax = 32;

// One write call takes a DWORD count; 1 GiB keeps each far below it.
constexpr size_t kMaxWrite = size_t(1) << 30;

// The header, the first chunk's pixels packed right behind it, and the packing's slack.
constexpr size_t kBufferBytes = kHeaderMax + ppm::kChunkPixels * 3 + kPackSlack;

size_t FormatHeader(char (&header)[kHeaderMax], uint32_t width, uint32_t height) {
    int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    return length > 0 ? size_t(length) : 0;
}

// The chunks being written, kept from one image to the next.
ReusedBuffers chunks;

} // namespace

uint64_t ppm::FileSize(uint32_t width, uint32_t height) {
    char header[kHeaderMax];
    return FormatHeader(header, width, height) + uint64_t(width) * height * 3;
}

WriteResult WriteAll(HANDLE out, const uint8_t* data, size_t size) {
    while (size > 0) {
        const DWORD want = DWORD(std::min(size, kMaxWrite));
        DWORD wrote = 0;
        if (!WriteFile(out, data, want, &wrote, nullptr))
            return WriteResult::Failure(GetLastError());
        if (wrote != want) {
            // A full disk may take part of a write and still report success.
            if (GetFileType(out) == FILE_TYPE_DISK)
                return WriteResult::Failure(ERROR_DISK_FULL);
            // A pipe whose reader goes away may take part too: the next write says why it stops.
            // One that takes nothing and names no reason has no reader left.
            if (wrote == 0)
                return WriteResult::Failure(ERROR_NO_DATA);
        }
        data += wrote;
        size -= wrote;
    }
    return {true, 0};
}

// The header goes out with the first chunk: one write call fewer per file.
WriteResult WritePpm(HANDLE out, uint32_t width, uint32_t height, const uint8_t* cells) {
    ReusedBuffers::Lease chunk(chunks);
    try {
        chunk.Bytes().resize(kBufferBytes);
    } catch (const std::bad_alloc&) {
        return WriteResult::Failure(ERROR_NOT_ENOUGH_MEMORY);
    }
    uint8_t* buffer = chunk.Bytes().data();
    char header[kHeaderMax];
    size_t used = FormatHeader(header, width, height);
    std::memcpy(buffer, header, used);
    uint64_t left = uint64_t(width) * height;
    do {
        const size_t pixels = size_t(std::min<uint64_t>(left, ppm::kChunkPixels));
        PackRgb(cells, buffer + used, pixels);
        WriteResult result = WriteAll(out, buffer, used + pixels * 3);
        if (!result.complete)
            return result;
        cells += pixels * 4;
        left -= pixels;
        used = 0;
    } while (left > 0);
    return {true, 0};
}

void EncodePpm(uint32_t width, uint32_t height, const uint8_t* cells, std::vector<uint8_t>& file) {
    char header[kHeaderMax];
    const size_t headerLength = FormatHeader(header, width, height);
    const size_t pixels = size_t(width) * height;
    file.resize(headerLength + pixels * 3 + kPackSlack);
    std::memcpy(file.data(), header, headerLength);
    PackRgb(cells, file.data() + headerLength, pixels);
    file.resize(headerLength + pixels * 3);
}
