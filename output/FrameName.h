// Names of the numbered frame files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The name of a numbered frame file: text with exactly one %d or %0Nd (1 <= N <= 10) and %%
// for a literal percent sign. Never handed to a printf-style function.
class FrameNamePattern {
public:
    FrameNamePattern(); // "f_%05d.ppm"

    // Null for anything else: no conversion or two, another conversion (%s, %5d, %011d, %00d,
    // %-5d, %ld, %u, a lone % at the end...), a path separator (/ or \), a character that no
    // Windows file name may hold (<>:"|?* and control characters), or an empty name. A name
    // ending in a dot or a space is refused too: Windows would drop them and write another name.
    [[nodiscard]] static std::optional<FrameNamePattern> Parse(const std::string& pattern);

    // The name for a 64-bit number: the digits zero-padded to at least N (all digits when longer).
    [[nodiscard]] std::string Format(uint64_t number) const;

private:
    FrameNamePattern(std::string prefix, int width, std::string suffix);

    std::string prefix_; // the text before the number, %% already turned into %
    int width_;          // at least this many digits; 1 for %d
    std::string suffix_; // the text after the number, %% already turned into %
};
