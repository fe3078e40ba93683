#include "output/FrameName.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

constexpr int kMaxWidth = 10;

bool IsForbiddenInName(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    return code < 32 || std::strchr("<>:\"|?*/\\", c) != nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

} // namespace

FrameNamePattern::FrameNamePattern() : FrameNamePattern("f_", 5, ".ppm") {}

FrameNamePattern::FrameNamePattern(std::string prefix, int width, std::string suffix)
    : prefix_(std::move(prefix)), width_(width), suffix_(std::move(suffix)) {}

std::optional<FrameNamePattern> FrameNamePattern::Parse(const std::string& pattern) {
    std::string prefix;
    std::string suffix;
    int width = 0; // 0 until the conversion was seen
    for (size_t i = 0; i < pattern.size();) {
        std::string& text = width == 0 ? prefix : suffix;
        if (IsForbiddenInName(pattern[i]))
            return std::nullopt;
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
        if (found == 0 || width != 0)
            return std::nullopt;
        width = found;
        i = end;
    }
    if (width == 0)
        return std::nullopt;
    if (!suffix.empty() && (suffix.back() == '.' || suffix.back() == ' '))
        return std::nullopt;
    return FrameNamePattern(std::move(prefix), width, std::move(suffix));
}

std::string FrameNamePattern::Format(uint64_t number) const {
    const std::string digits = std::to_string(number);
    std::string name = prefix_;
    if (digits.size() < static_cast<size_t>(width_))
        name.append(static_cast<size_t>(width_) - digits.size(), '0');
    return name + digits + suffix_;
}
