// Names of the numbered frame files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FrameNameParse;

// The name of a numbered frame file: text with exactly one %d or %0Nd (1 <= N <= 10) and %%
// for a literal percent sign. Never handed to a printf-style function.
class FrameNamePattern {
public:
    FrameNamePattern(); // "f_%05d.ppm"

    // Refuses anything else: no conversion or two, another conversion (%s, %5d, %011d, %00d,
    // %-5d, %ld, %u, a lone % at the end...), a path separator (/ or \), a character that no
    // Windows file name may hold (<>:"|?* and control characters), or an empty name. A name
    // ending in a dot or a space is refused too: Windows would drop them and write another name.
    // So is a pattern that makes a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
    // extension) for some number: the writer's verbatim (\\?\) paths would make such a file, but
    // every other program, and --resume's look at it, would open the device instead.
    [[nodiscard]] static FrameNameParse Parse(const std::string& pattern);

    // The name for a 64-bit number: the digits zero-padded to at least N (all digits when longer).
    [[nodiscard]] std::string Format(uint64_t number) const;

    // Whether Format gives name (UTF-8) for some number, ignoring case as Windows file names do.
    [[nodiscard]] bool Matches(const std::string& name) const { return NumberIn(name).has_value(); }
    // The number Format gives name (UTF-8) for, ignoring case; nothing when it gives it for none.
    [[nodiscard]] std::optional<uint64_t> NumberIn(const std::string& name) const;

    // The pattern in one form for every spelling of it (%01d is %d), so that two patterns that
    // make the same names have the same text.
    [[nodiscard]] std::string Text() const;

private:
    FrameNamePattern(std::string prefix, int width, std::string suffix);

    [[nodiscard]] std::string Digits(uint64_t number) const; // zero-padded to width_

    std::string prefix_; // the text before the number, %% already turned into %
    int width_;          // at least this many digits; 1 for %d
    std::string suffix_; // the text after the number, %% already turned into %
};

// Whether Windows takes the file name (UTF-8, no folder) for a device: CON, PRN, AUX, NUL,
// COM1-COM9 or LPT1-LPT9 (also with the superscript digits 1-3), in any case, with any extension
// and trailing spaces before it.
[[nodiscard]] bool IsDeviceName(const std::string& name);

// What Parse makes of a pattern: the pattern, or the rule it breaks.
struct FrameNameParse {
    std::optional<FrameNamePattern> pattern;
    std::string problem; // empty with a pattern; else what follows "this one", e.g. "is empty"
};
