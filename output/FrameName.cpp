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
constexpr char kNoNumber[] = "has no %d or %0Nd, and no %f or %t";
constexpr char kTwoNumbers[] = "has more than one %d or %0Nd";
constexpr char kTwoFrames[] = "has more than one %f or %0Nf";
constexpr char kTwoTimes[] = "has more than one %t";
constexpr char kOtherPercent[] = "has a % that is not %d, %0Nd, %f, %0Nf (N 1-10), %t or %%";
constexpr char kSeparator[] = "holds a path separator (/ or \\)";
constexpr char kForbidden[] =
    "holds a character Windows forbids in a file name (< > : \" | ? * or a control character)";
constexpr char kDropped[] = "ends in a dot or a space, which Windows drops";
constexpr char kDevice[] = "makes a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9)";

using Field = FrameNamePattern::Field;
using Piece = FrameNamePattern::Piece;

bool IsForbiddenInName(char c) {
    const unsigned char code = static_cast<unsigned char>(c);
    return code < 32 || std::strchr("<>:\"|?*", c) != nullptr;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The conversion whose text starts at pattern[at], just past the %: %d or %0Nd (a number), %f or
// %0Nf (a frame), %t (a time), with N from 1 to 10 written without a leading zero. A Text piece
// for anything else. end is set just past the conversion.
Piece Conversion(const std::string& pattern, size_t at, size_t& end) {
    Piece none;
    if (pattern.compare(at, 1, "t") == 0) {
        end = at + 1;
        return {Field::Time, {}, 1};
    }
    const auto kind = [](char c) {
        return c == 'd' ? Field::Number : c == 'f' ? Field::Frame : Field::Text;
    };
    if (at < pattern.size() && kind(pattern[at]) != Field::Text) {
        end = at + 1;
        return {kind(pattern[at]), {}, 1};
    }
    if (pattern.compare(at, 1, "0") != 0)
        return none;
    size_t past = at + 1;
    while (past < pattern.size() && IsDigit(pattern[past]))
        ++past;
    const std::string width = pattern.substr(at + 1, past - at - 1);
    const Field field = past < pattern.size() ? kind(pattern[past]) : Field::Text;
    if (field == Field::Text)
        return none;
    end = past + 1;
    // Written without a leading zero: "%00d" gives 0 and "%005d" has three digits, both refused.
    if (width == "10")
        return {field, {}, kMaxWidth};
    if (width.size() == 1 && width[0] != '0')
        return {field, {}, width[0] - '0'};
    return none;
}

FrameNameParse Refused(const char* problem) { return {std::nullopt, problem}; }

// The file system's own comparison: one to one over UTF-16 units, each in upper case.
bool SameIgnoringCase(const wchar_t* a, const std::wstring& b) {
    return CompareStringOrdinal(a, int(b.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

std::string ZeroPadded(uint64_t value, int width) {
    const std::string digits = std::to_string(value);
    if (digits.size() >= static_cast<size_t>(width))
        return digits;
    return std::string(static_cast<size_t>(width) - digits.size(), '0') + digits;
}

// Whether name[at, at + length) are digits as ZeroPadded writes them for some 64-bit value.
bool PaddedDigitsAt(const std::wstring& name, size_t at, size_t length, int width) {
    if (length < static_cast<size_t>(width) || at + length > name.size() || length > 20)
        return false;
    uint64_t value = 0;
    for (size_t i = at; i < at + length; ++i) {
        if (!IsDigit(name[i]))
            return false;
        const uint64_t digit = uint64_t(name[i] - L'0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return length == static_cast<size_t>(width) || name[at] != L'0';
}

// The value of the digits name[at, at + length), which PaddedDigitsAt found to fit 64 bits.
uint64_t DigitsValue(const std::wstring& name, size_t at, size_t length) {
    uint64_t value = 0;
    for (size_t i = at; i < at + length; ++i)
        value = value * 10 + uint64_t(name[i] - L'0');
    return value;
}

// The length of a time as TimeInName writes it at name[at]: hours of two digits or more, then
// "hMMmSS.mmm"; 0 when none is there.
size_t TimeLengthAt(const std::wstring& name, size_t at, size_t hours) {
    static const wchar_t kRest[] = L"h00m00.000"; // 0 stands for a digit
    const size_t length = hours + 10;
    if (!PaddedDigitsAt(name, at, hours, 2) || at + length > name.size())
        return 0;
    for (size_t i = 0; i < 10; ++i) {
        const wchar_t c = name[at + hours + i];
        const wchar_t lower = c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
        if (kRest[i] == L'0' ? !IsDigit(c) : lower != kRest[i])
            return 0;
    }
    // Minutes and seconds below 60.
    return name[at + hours + 1] < L'6' && name[at + hours + 4] < L'6' ? length : 0;
}

// What a source field writes.
std::string SourceField(const Piece& piece, const FrameSource& source) {
    if (piece.field == Field::Frame)
        return ZeroPadded(source.frame, piece.width);
    return TimeInName(source.milliseconds.value_or(0));
}

// The device names a pattern can make hold at most one digit a field, so numbers and frames of
// two digits or more make one only where 0 to 9 do too (a dot before the field).
bool MakesADeviceName(const FrameNamePattern& pattern) {
    for (uint64_t number = 0; number <= 9; ++number)
        for (uint64_t frame = 0; frame <= 9; ++frame)
            if (IsDeviceName(pattern.Format(number, {frame, 0})))
                return true;
    return false;
}

// The conversion's text in its one form.
std::string ConversionText(const Piece& piece) {
    if (piece.field == Field::Time)
        return "%t";
    const char letter = piece.field == Field::Number ? 'd' : 'f';
    return piece.width == 1 ? std::string("%") + letter
                            : "%0" + std::to_string(piece.width) + letter;
}

} // namespace

std::string TimeInName(uint64_t milliseconds) {
    const uint64_t seconds = milliseconds / 1000;
    return ZeroPadded(seconds / 3600, 2) + "h" + ZeroPadded(seconds / 60 % 60, 2) + "m" +
           ZeroPadded(seconds % 60, 2) + "." + ZeroPadded(milliseconds % 1000, 3);
}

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

FrameNamePattern::FrameNamePattern()
    : FrameNamePattern({{Field::Text, "f_", 1}, {Field::Number, {}, 5}, {Field::Text, ".ppm", 1}}) {
}

FrameNamePattern::FrameNamePattern(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

FrameNameParse FrameNamePattern::Parse(const std::string& pattern) {
    if (pattern.empty())
        return Refused(kEmpty);
    std::vector<Piece> pieces;
    const auto text = [&pieces]() -> std::string& {
        if (pieces.empty() || pieces.back().field != Field::Text)
            pieces.push_back({});
        return pieces.back().text;
    };
    bool seen[4] = {};
    for (size_t i = 0; i < pattern.size();) {
        if (IsSeparator(pattern[i]))
            return Refused(kSeparator);
        if (IsForbiddenInName(pattern[i]))
            return Refused(kForbidden);
        if (pattern[i] != '%') {
            text() += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            text() += '%';
            i += 2;
            continue;
        }
        size_t end = 0;
        const Piece found = Conversion(pattern, i + 1, end);
        if (found.field == Field::Text)
            return Refused(kOtherPercent);
        bool& twice = seen[static_cast<int>(found.field)];
        if (twice)
            return Refused(found.field == Field::Number  ? kTwoNumbers
                           : found.field == Field::Frame ? kTwoFrames
                                                         : kTwoTimes);
        twice = true;
        pieces.push_back(found);
        i = end;
    }
    FrameNamePattern parsed(std::move(pieces));
    if (!parsed.CarriesNumber() && !parsed.CarriesFrame() && !parsed.CarriesTime())
        return Refused(kNoNumber);
    const Piece& last = parsed.pieces_.back();
    if (last.field == Field::Text && (last.text.back() == '.' || last.text.back() == ' '))
        return Refused(kDropped);
    if (MakesADeviceName(parsed))
        return Refused(kDevice);
    return {std::move(parsed), ""};
}

std::string FrameNamePattern::Format(uint64_t number, const FrameSource& source) const {
    std::string name;
    for (const Piece& piece : pieces_) {
        if (piece.field == Field::Text)
            name += piece.text;
        else if (piece.field == Field::Number)
            name += ZeroPadded(number, piece.width);
        else
            name += SourceField(piece, source);
    }
    return name;
}

std::string FrameNamePattern::Text() const {
    std::string out;
    for (const Piece& piece : pieces_) {
        if (piece.field != Field::Text) {
            out += ConversionText(piece);
            continue;
        }
        for (char c : piece.text)
            out += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return out;
}

bool FrameNamePattern::Carries(Field field) const {
    for (const Piece& piece : pieces_)
        if (piece.field == field)
            return true;
    return false;
}

bool FrameNamePattern::CarriesNumber() const { return Carries(Field::Number); }
bool FrameNamePattern::CarriesFrame() const { return Carries(Field::Frame); }
bool FrameNamePattern::CarriesTime() const { return Carries(Field::Time); }

bool FrameNamePattern::Matches(const std::string& name) const {
    uint64_t number = 0;
    return MatchFrom(0, ToUtf16(name), 0, number);
}

std::optional<uint64_t> FrameNamePattern::NumberIn(const std::string& name) const {
    uint64_t number = 0;
    if (!CarriesNumber() || !MatchFrom(0, ToUtf16(name), 0, number))
        return std::nullopt;
    return number;
}

// Each field is tried at every length it could have; names are short, and a pattern has at most
// three fields.
bool FrameNamePattern::MatchFrom(size_t piece, const std::wstring& name, size_t at,
                                 uint64_t& number) const {
    if (piece == pieces_.size())
        return at == name.size();
    const Piece& here = pieces_[piece];
    if (here.field == Field::Text) {
        const std::wstring text = ToUtf16(here.text);
        return name.size() - at >= text.size() && SameIgnoringCase(&name[at], text) &&
               MatchFrom(piece + 1, name, at + text.size(), number);
    }
    for (size_t length = 1; at + length <= name.size() && length <= 30; ++length) {
        const bool field = here.field == Field::Time
                               ? length >= 12 && TimeLengthAt(name, at, length - 10) == length
                               : PaddedDigitsAt(name, at, length, here.width);
        if (!field)
            continue;
        if (here.field == Field::Number)
            number = DigitsValue(name, at, length);
        if (MatchFrom(piece + 1, name, at + length, number))
            return true;
    }
    return false;
}
