#include "output/CompletePpm.h"

#include <cstdint>
#include <cstdio>

#include <windows.h>

#include "output/PpmWriter.h"
#include "win/LongPath.h"
#include "win/UniqueHandle.h"

namespace {

// A decimal number from 1 to UINT32_MAX without leading zeros, ending at stop; moves at past it.
bool ReadSize(const char*& at, const char* end, char stop, uint32_t& value) {
    uint64_t number = 0;
    const char* first = at;
    while (at < end && *at >= '0' && *at <= '9') {
        number = number * 10 + uint64_t(*at - '0');
        if (number > UINT32_MAX)
            return false;
        ++at;
    }
    if (at == first || *first == '0' || at == end || *at != stop)
        return false;
    ++at;
    value = uint32_t(number);
    return true;
}

// The header's width and height, when the bytes begin with one the writer would write.
bool ParseHeader(const char* text, size_t length, uint32_t& width, uint32_t& height) {
    const char* at = text;
    const char* end = text + length;
    if (length < 3 || text[0] != 'P' || text[1] != '6' || text[2] != '\n')
        return false;
    at += 3;
    return ReadSize(at, end, ' ', width) && ReadSize(at, end, '\n', height) && end - at >= 4 &&
           at[0] == '2' && at[1] == '5' && at[2] == '5' && at[3] == '\n';
}

} // namespace

bool IsCompletePpm(const std::string& path) { return CompletePpmSize(path).has_value(); }

std::optional<PpmSize> CompletePpmSize(const std::string& path) {
    // Opened for reading only: nothing to lose at close.
    const UniqueFile file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    char header[32] = {};
    DWORD got = 0;
    LARGE_INTEGER size = {};
    const bool read = GetFileType(file.Get()) == FILE_TYPE_DISK &&
                      GetFileSizeEx(file.Get(), &size) &&
                      ReadFile(file.Get(), header, sizeof header, &got, nullptr);
    uint32_t width = 0;
    uint32_t height = 0;
    if (!read || !ParseHeader(header, got, width, height) ||
        uint64_t(size.QuadPart) != ppm::FileSize(width, height))
        return std::nullopt;
    return PpmSize{width, height};
}
