/*
 * Reads a file's fixed version in steps (size, block, root value), giving nothing as soon as one
 * fails.
 */
#include "win/FileVersion.h"

#include <vector>

#include <windows.h>

std::optional<uint64_t> FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<uint8_t> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", &value, &length) || !value ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    // Points into block, so it is valid only while block lives.
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (info->dwSignature != 0xFEEF04BD)
        return std::nullopt;
    return uint64_t(info->dwFileVersionMS) << 32 | info->dwFileVersionLS;
}
