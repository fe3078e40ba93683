// Whether a file already holds an image this tool would have written, so that --resume can keep it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// True when path (UTF-8) is a disk file holding exactly one P6 image as PpmTarget writes it:
// the header "P6\n<width> <height>\n255\n" in that form (decimal, no leading zeros, both at least
// 1) and a size of header plus 3 x width x height bytes. The pixels themselves are not judged.
[[nodiscard]] bool IsCompletePpm(const std::string& path);

struct PpmSize {
    uint32_t width = 0;
    uint32_t height = 0;
};
// The image's size when IsCompletePpm(path), else nothing.
[[nodiscard]] std::optional<PpmSize> CompletePpmSize(const std::string& path);
