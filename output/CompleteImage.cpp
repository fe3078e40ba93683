/*
 * Judges a file by its structure, without decoding pixels. CompleteImageSize hands PPM to its own
 * checker; for the other formats ReadWhole loads the file and one parser walks the bytes. Each
 * parser checks an offset or length from the file against the size before following it, and gives
 * nothing at the first failure. Sized has the last word, so a zero dimension fails too.
 */
#include "output/CompleteImage.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <windows.h>

#include "win/LongPath.h"
#include "win/UniqueHandle.h"

namespace {

// A kept still is a few hundred KiB; anything past this is no file of ours.
constexpr uint64_t kLargestImage = uint64_t(1) << 30;

uint32_t Big32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}
uint32_t Big16(const uint8_t* at) { return uint32_t(at[0]) << 8 | at[1]; }

std::optional<PpmSize> Sized(uint32_t width, uint32_t height) {
    if (width == 0 || height == 0)
        return std::nullopt;
    return PpmSize{width, height};
}

// An empty file gives an empty vector, which the parsers reject by their minimum sizes. Sharing
// only reads makes the open fail while another handle has the file open for writing.
std::optional<std::vector<uint8_t>> ReadWhole(const std::string& path) {
    // Opened for reading only: nothing to lose at close.
    const UniqueFile file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    if (!file || GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
        uint64_t(size.QuadPart) > kLargestImage)
        return std::nullopt;
    std::vector<uint8_t> data(size_t(size.QuadPart));
    DWORD got = 0;
    // The size limit keeps the DWORD cast lossless, so one call can cover the file; a short read
    // counts as failure.
    if (!data.empty() && (!ReadFile(file.Get(), data.data(), DWORD(data.size()), &got, nullptr) ||
                          got != data.size()))
        return std::nullopt;
    return data;
}

// A TIFF's numbers in the byte order its header names.
struct TiffReader {
    const uint8_t* data;
    size_t size;
    bool little;
    // Neither reader checks bounds: callers must first show that the 2 or 4 bytes lie inside size.
    uint32_t U16(size_t at) const {
        return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 : Big16(data + at);
    }
    uint32_t U32(size_t at) const {
        return little ? U16(at) | U16(at + 2) << 16 : Big32(data + at);
    }
};

// One directory entry: its type's size, count and where its values are.
struct TiffField {
    uint32_t count = 0;
    uint32_t type = 0;
    size_t values = 0; // offset of the first value
};

// The caller guarantees that the 12-byte entry is inside the file; the values are checked here. A
// count of zero is refused, so value 0 of a returned field can be read.
std::optional<TiffField> FieldAt(const TiffReader& tiff, size_t entry) {
    TiffField field;
    field.type = tiff.U16(entry + 2);
    field.count = tiff.U32(entry + 4);
    const uint64_t each = field.type == 3 ? 2 : field.type == 4 ? 4 : 0; // SHORT or LONG
    if (each == 0 || field.count == 0)
        return std::nullopt;
    const uint64_t bytes = each * field.count;
    // Up to four bytes of values sit in the entry itself, more at the offset it holds: two SHORTs
    // are inline, three (6 bytes) are elsewhere.
    field.values = bytes <= 4 ? entry + 8 : tiff.U32(entry + 8);
    if (field.values + bytes > tiff.size)
        return std::nullopt;
    return field;
}

uint32_t Value(const TiffReader& tiff, const TiffField& field, uint32_t n) {
    return field.type == 3 ? tiff.U16(field.values + size_t(n) * 2)
                           : tiff.U32(field.values + size_t(n) * 4);
}

} // namespace

std::optional<PpmSize> detail::CompletePng(const uint8_t* data, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes cover the signature and a whole IHDR chunk (length 4, type 4, data 13, checksum 4),
    // so the fixed offsets read here exist.
    if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0 ||
        std::memcmp(data + 12, "IHDR", 4) != 0 || Big32(data + 8) != 13)
        return std::nullopt;
    const uint32_t width = Big32(data + 16);
    const uint32_t height = Big32(data + 20);
    size_t at = 8;
    while (size - at >= 12) {
        const uint64_t length = Big32(data + at);
        // A chunk is 12 bytes plus its data: IHDR at 8 with length 13 ends at 33. The 64-bit sum
        // cannot wrap.
        const uint64_t end = at + 12 + length;
        if (end > size)
            return std::nullopt;
        if (std::memcmp(data + at + 4, "IEND", 4) == 0)
            return end == size && length == 0 ? Sized(width, height) : std::nullopt;
        at = size_t(end);
    }
    return std::nullopt;
}

std::optional<PpmSize> detail::CompleteJpeg(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[size - 2] != 0xFF ||
        data[size - 1] != 0xD9)
        return std::nullopt;
    std::optional<PpmSize> frame;
    size_t at = 2;
    while (size - at >= 4 && data[at] == 0xFF) {
        const uint8_t marker = data[at + 1];
        const size_t length = Big16(data + at + 2);
        // The length counts its own two bytes, so less than 2 is malformed. Ending each segment
        // before the closing marker also keeps size - at from wrapping.
        if (length < 2 || at + 2 + length > size - 2)
            return std::nullopt;
        // Baseline, extended sequential or progressive frame header: precision, height, width.
        if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && length >= 7)
            frame = Sized(Big16(data + at + 7), Big16(data + at + 5));
        // The scan's entropy-coded data runs to the end-of-image marker, which ends the file:
        // inside it a 0xFF byte is always followed by 0x00 or a restart marker.
        if (marker == 0xDA)
            return frame;
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<PpmSize> detail::CompleteTiff(const uint8_t* data, size_t size) {
    if (size < 8)
        return std::nullopt;
    const bool little = data[0] == 'I' && data[1] == 'I';
    if (!little && !(data[0] == 'M' && data[1] == 'M'))
        return std::nullopt;
    const TiffReader tiff{data, size, little};
    if (tiff.U16(2) != 42)
        return std::nullopt;
    const uint64_t directory = tiff.U32(4);
    if (directory + 2 > size)
        return std::nullopt;
    const uint32_t entries = tiff.U16(size_t(directory));
    // The entries are followed by a 4-byte link: 10 entries at offset 8 need 8 + 2 + 120 + 4 = 134
    // bytes. The loop relies on this check to read them.
    if (directory + 2 + uint64_t(entries) * 12 + 4 > size)
        return std::nullopt;
    // Without its tag, compression counts as 1, uncompressed; a missing width or height stays 0
    // and fails.
    uint32_t width = 0, height = 0, compression = 1;
    std::optional<TiffField> offsets, counts;
    for (uint32_t n = 0; n < entries; ++n) {
        const size_t entry = size_t(directory) + 2 + size_t(n) * 12;
        const uint32_t tag = tiff.U16(entry);
        // Skipped before FieldAt, which would fail the whole file over a type it does not take,
        // such as a resolution's RATIONAL.
        if (tag != 256 && tag != 257 && tag != 259 && tag != 273 && tag != 279)
            continue;
        const std::optional<TiffField> field = FieldAt(tiff, entry);
        if (!field)
            return std::nullopt;
        if (tag == 256)
            width = Value(tiff, *field, 0);
        else if (tag == 257)
            height = Value(tiff, *field, 0);
        else if (tag == 259)
            compression = Value(tiff, *field, 0);
        else if (tag == 273)
            offsets = field;
        else
            counts = field;
    }
    // Offsets and counts pair up by index, so both must be present and equally long.
    if (!offsets || !counts || offsets->count != counts->count)
        return std::nullopt;
    uint64_t strips = 0;
    for (uint32_t n = 0; n < offsets->count; ++n) {
        const uint64_t begin = Value(tiff, *offsets, n);
        const uint64_t length = Value(tiff, *counts, n);
        if (begin + length > size)
            return std::nullopt;
        strips += length;
    }
    // For 1920 x 1080 the strips must total 6220800 bytes; a compressed total cannot be foretold
    // from the dimensions.
    if (compression == 1 && strips != uint64_t(width) * height * 3)
        return std::nullopt;
    return Sized(width, height);
}

std::optional<PpmSize> CompleteImageSize(const std::string& path, ImageFormat format) {
    if (format == ImageFormat::Ppm)
        return CompletePpmSize(path);
    const std::optional<std::vector<uint8_t>> data = ReadWhole(path);
    if (!data)
        return std::nullopt;
    switch (format) {
    case ImageFormat::Png:
        return detail::CompletePng(data->data(), data->size());
    case ImageFormat::Jpeg:
        return detail::CompleteJpeg(data->data(), data->size());
    default:
        return detail::CompleteTiff(data->data(), data->size());
    }
}
