// Names of the numbered frame files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FrameNameParse;

// Where a frame came from, for names that carry it: its index in the clip (from 0) and its time
// from the clip's first frame in milliseconds, when the clip's rate is known.
struct FrameSource {
    uint64_t frame = 0;
    std::optional<uint64_t> milliseconds;
};

// The name of a numbered frame file: text with at most one each of %d or %0Nd (the file number),
// %f or %0Nf (the source frame) and %t (the source time, HHhMMmSS.mmm), 1 <= N <= 10, in any
// order, at least one of them, and %% for a literal percent sign. A name without %d carries %f
// or %t, which tell the frames of one plan apart. Never handed to a printf-style function.
class FrameNamePattern {
public:
    FrameNamePattern(); // "f_%05d.ppm"

    // Refuses anything else: no conversion, two of a kind, another conversion (%s, %5d, %011d,
    // %00d, %-5d, %ld, %u, %0t, a lone % at the end...), a path separator (/ or \), a character
    // that no Windows file name may hold (<>:"|?* and control characters), or an empty name. A
    // name ending in a dot or a space is refused too: Windows would drop them and write another
    // name. So is a pattern that makes a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any
    // extension) for some number: the writer's verbatim (\\?\) paths would make such a file, but
    // every other program, and --resume's look at it, would open the device instead.
    [[nodiscard]] static FrameNameParse Parse(const std::string& pattern);

    // The name for a 64-bit number: the digits zero-padded to at least N (all digits when longer);
    // the source fills %f and %t (a time that is not known is written as 0).
    [[nodiscard]] std::string Format(uint64_t number, const FrameSource& source = {}) const;

    // Whether Format gives name (UTF-8) for some number and source, ignoring case as Windows file
    // names do.
    [[nodiscard]] bool Matches(const std::string& name) const;
    // The file number Format gives name (UTF-8) for, ignoring case; nothing when it gives it for
    // none, or when the pattern has no %d.
    [[nodiscard]] std::optional<uint64_t> NumberIn(const std::string& name) const;

    // The pattern in one form for every spelling of it (%01d is %d), so that two patterns that
    // make the same names have the same text.
    [[nodiscard]] std::string Text() const;

    // Whether names carry the file number, the source frame or the source time.
    [[nodiscard]] bool CarriesNumber() const;
    [[nodiscard]] bool CarriesFrame() const;
    [[nodiscard]] bool CarriesTime() const;

    // What a piece of the name is: text, or one of the fields.
    enum class Field { Text, Number, Frame, Time };
    struct Piece {
        Field field = Field::Text;
        std::string text; // Field::Text, %% already turned into %
        int width = 1;    // Number and Frame: at least this many digits
    };

private:
    explicit FrameNamePattern(std::vector<Piece> pieces);

    [[nodiscard]] bool Carries(Field field) const;
    // Whether name from at on matches the pieces from piece on; number is set to the %d field's.
    [[nodiscard]] bool MatchFrom(size_t piece, const std::wstring& name, size_t at,
                                 uint64_t& number) const;

    std::vector<Piece> pieces_;
};

// The source time as names carry it: hours (two digits or more), minutes, seconds and
// milliseconds, "00h01m30.500", which every file system takes.
[[nodiscard]] std::string TimeInName(uint64_t milliseconds);

// Whether Windows takes the file name (UTF-8, no folder) for a device: CON, PRN, AUX, NUL,
// COM1-COM9 or LPT1-LPT9 (also with the superscript digits 1-3), in any case, with any extension
// and trailing spaces before it.
[[nodiscard]] bool IsDeviceName(const std::string& name);

// What Parse makes of a pattern: the pattern, or the rule it breaks.
struct FrameNameParse {
    std::optional<FrameNamePattern> pattern;
    std::string problem; // empty with a pattern; else what follows "this one", e.g. "is empty"
};
