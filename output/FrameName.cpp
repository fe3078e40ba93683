#include "output/FrameName.h"

#include <cstring>
#include <string>
#include <utility>

#include <windows.h>

#include "win/Utf16.h"

namespace {

constexpr int kMaxWidth = 10;

// What Parse says of each broken rule, after "this one".
constexpr char kEmpty[] = "is empty";
constexpr char kNoNumber[] = "has no %d or %0Nd";
constexpr char kTwoNumbers[] = "has more than one %d or %0Nd";
constexpr char kOtherPercent[] = "has a % that is not %d, %0Nd (N 1-10) or %%";
constexpr char kSeparator[] = "holds a path separator (/ or \\)";
constexpr char kForbidden[] =
    "holds a character Windows forbids in a file name (< > : \" | ? * or a control character)";
constexpr char kDropped[] = "ends in a dot or a space, which Windows drops";
constexpr char kDevice[] = "makes a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";

bool IsForbiddenInName(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    return code < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The width of the conversion whose text starts at pattern[at], just past the %: 1 for %d, N for
// %0Nd with N from 1 to 10 written without a leading zero, 0 for anything else. end is set just
// past the conversion.
int ConversionWidth(const std::string& pattern, size_t at, size_t& end) {
    if (pattern.compare(at, 1, "d") == 0) {
        end = at + 1;
        return 1;
    }
    if (pattern.compare(at, 1, "0") != 0)
        return 0;
    size_t past = at + 1;
    while (past < pattern.size() && IsDigit(pattern[past]))
        ++past;
    const std::string width = pattern.substr(at + 1, past - at - 1);
    if (pattern.compare(past, 1, "d") != 0)
        return 0;
    end = past + 1;
    // Written without a leading zero: "%00d" gives 0 and "%005d" has three digits, both refused.
    if (width == "10")
        return kMaxWidth;
    return width.size() == 1 ? width[0] - '0' : 0;
}

FrameNameParse Refused(const char* problem) { return {std::nullopt, problem}; }

// The file system's own comparison: one to one over UTF-16 units, each in upper case.
bool SameIgnoringCase(const wchar_t* a, const std::wstring& b) {
    return CompareStringOrdinal(a, int(b.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

} // namespace

// Its text before the first dot, trailing spaces dropped, is a device's, in any case. The
// superscript digits count as Windows counts them.
bool IsDeviceName(const std::string& name) {
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (char& c : base)
        c = ToUpperAscii(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
        return true;
    if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0)
        return false;
    const std::string port = base.substr(3);
    return (port.size() == 1 && port[0] >= '1' && port[0] <= '9') || port == "\xC2\xB9" ||
           port == "\xC2\xB2" || port == "\xC2\xB3";
}

FrameNamePattern::FrameNamePattern() : FrameNamePattern("f_", 5, ".ppm") {}

FrameNamePattern::FrameNamePattern(std::string prefix, int width, std::string suffix)
    : prefix_(std::move(prefix)), width_(width), suffix_(std::move(suffix)) {}

FrameNameParse FrameNamePattern::Parse(const std::string& pattern) {
    if (pattern.empty())
        return Refused(kEmpty);
    std::string prefix;
    std::string suffix;
    int width = 0; // 0 until the conversion was seen
    for (size_t i = 0; i < pattern.size();) {
        std::string& text = width == 0 ? prefix : suffix;
        if (IsSeparator(pattern[i]))
            return Refused(kSeparator);
        if (IsForbiddenInName(pattern[i]))
            return Refused(kForbidden);
        if (pattern[i] != '%') {
            text += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            text += '%';
            i += 2;
            continue;
        }
        size_t end = 0;
        const int found = ConversionWidth(pattern, i + 1, end);
        if (found == 0)
            return Refused(kOtherPercent);
        if (width != 0)
            return Refused(kTwoNumbers);
        width = found;
        i = end;
    }
    if (width == 0)
        return Refused(kNoNumber);
    if (!suffix.empty() && (suffix.back() == '.' || suffix.back() == ' '))
        return Refused(kDropped);
    FrameNamePattern parsed(std::move(prefix), width, std::move(suffix));
    // A device name holds at most one digit, so numbers of two digits or more make one only
    // where 0 to 9 do too (a dot before the number).
    for (uint64_t number = 0; number <= 9; ++number)
        if (IsDeviceName(parsed.Format(number)))
            return Refused(kDevice);
    return {std::move(parsed), ""};
}

std::string FrameNamePattern::Format(uint64_t number) const {
    return prefix_ + Digits(number) + suffix_;
}

std::string FrameNamePattern::Text() const {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '%' ? std::string("%%") : std::string(1, c);
        return out;
    };
    const std::string number = width_ == 1 ? "%d" : "%0" + std::to_string(width_) + "d";
    return escaped(prefix_) + number + escaped(suffix_);
}

std::string FrameNamePattern::Digits(uint64_t number) const {
    const std::string digits = std::to_string(number);
    if (digits.size() >= static_cast<size_t>(width_))
        return digits;
    return std::string(static_cast<size_t>(width_) - digits.size(), '0') + digits;
}

std::optional<uint64_t> FrameNamePattern::NumberIn(const std::string& name) const {
    const std::wstring wide = ToUtf16(name);
    const std::wstring prefix = ToUtf16(prefix_);
    const std::wstring suffix = ToUtf16(suffix_);
    if (wide.size() < prefix.size() + static_cast<size_t>(width_) + suffix.size())
        return std::nullopt;
    const size_t digitsEnd = wide.size() - suffix.size();
    if (!SameIgnoringCase(wide.data(), prefix) || !SameIgnoringCase(&wide[digitsEnd], suffix))
        return std::nullopt;
    // The number as Format writes it: all its digits, zero-padded to the width and no further.
    std::string digits;
    for (size_t i = prefix.size(); i < digitsEnd; ++i) {
        if (wide[i] < L'0' || wide[i] > L'9')
            return std::nullopt;
        digits += char(wide[i]);
    }
    uint64_t number = 0;
    for (char digit : digits) {
        const uint64_t value = uint64_t(digit - '0');
        if (number > (UINT64_MAX - value) / 10)
            return std::nullopt;
        number = number * 10 + value;
    }
    if (Digits(number) != digits)
        return std::nullopt;
    return number;
}
