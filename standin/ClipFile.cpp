/*
 * Turns a clip file's text into ClipSettings and looks up the faults in it. ParseClip checks the
 * first line, then passes each later line's key and words to ParseLine, which stores them over the
 * defaults; a fault line goes on to ParseFault, which also reads the entry point's environment
 * variable. Parsing stops at the first line it refuses, so the settings may be partly filled after
 * false.
 */
#include "standin/ClipFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <windows.h>

namespace standin {
namespace {

const char kMagic[] = "RAW2PPM STANDIN CLIP 1";
const int32_t kFail = static_cast<int32_t>(0x80004005); // E_FAIL
const uint64_t kMostFrameBytes = uint64_t{1} << 30;
const uint64_t kMostDecodeMs = 60000;

// perFrame decides how ParseFault reads the word after the name: as a frame (or *) when true, as a
// result code when false.
struct FaultKind {
    const char* name;
    bool perFrame;
};

// Every failure the stand-in can inject, and whether it is chosen per source frame.
const FaultKind kFaultKinds[] = {
    {"frame-count", false},      {"frame-rate", false},          {"set-callback", false},
    {"create-codec", false},     {"create-codec-object", false}, {"open-clip", false},
    {"open-clip-object", false}, {"entry-null", false},          {"create-read-job", true},
    {"start-read-job", true},    {"attach-value", true},         {"fetch-read-value", true},
    {"read-result", true},       {"null-frame", true},           {"choose-scale", true},
    {"choose-format", true},     {"create-decode-job", true},    {"create-decode-job-object", true},
    {"start-decode-job", true},  {"fetch-image-value", true},    {"image-result", true},
    {"null-image", true},        {"zero-width", true},           {"zero-height", true},
    {"null-pixels", true},       {"query-width", true},          {"query-height", true},
    {"query-pixels", true},      {"notify-twice", true},
};

const FaultKind* FindKind(const std::string& name) {
    for (const FaultKind& kind : kFaultKinds)
        if (name == kind.name)
            return &kind;
    return nullptr;
}

// Testing the first character refuses the signs and blanks strtoull would take: -1 would wrap to
// 2^64 - 1. Overflow sets errno, and 12x leaves end at the x.
bool ParseUnsigned(const std::string& word, uint64_t& value) {
    if (word.empty() || word[0] < '0' || word[0] > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(word.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// A result code in decimal (a sign allowed) or in hexadecimal with 0x, as 32 bits.
bool ParseResult(const std::string& word, int32_t& result) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(word.c_str(), &end, 0);
    // Read in 64 bits because 0x80004005 is 2147500037, above INT32_MAX; going through uint32_t
    // makes it -2147467259, which may also be written directly.
    if (word.empty() || errno != 0 || *end != '\0' || value < INT32_MIN || value > UINT32_MAX)
        return false;
    result = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

bool IsAbsolute(const std::wstring& path) {
    return (path.size() >= 2 && path[1] == L':') ||
           (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
}

// A whole number from 0 to most.
bool ParseAtMost(std::istringstream& rest, uint64_t most, uint64_t& value) {
    std::string word;
    // value is stored before it is compared with most, so after false it may hold the refused
    // number.
    return rest >> word && ParseUnsigned(word, value) && value <= most;
}

// A repeated key replaces the earlier setting, except fault, which adds to the list. An unknown
// key fails the whole clip.
bool ParseLine(const std::string& key, std::istringstream& rest, const std::wstring& clipDir,
               ClipSettings& clip) {
    std::string word;
    if (key == "before-start")
        clip.beforeStart = true;
    else if (key == "fast")
        clip.fast = true;
    else if (key == "run-in-wait")
        clip.runInWait = true;
    else if (key == "wait-returns-early")
        clip.waitReturnsEarly = true;
    else if (key == "queue") {
        if (!(rest >> word) || (word != "fifo" && word != "random"))
            return false;
        clip.fifo = word == "fifo";
    } else if (key == "frame-bytes") {
        if (!ParseAtMost(rest, kMostFrameBytes, clip.frameBytes))
            return false;
    } else if (key == "decode-ms") {
        uint64_t ms = 0;
        if (!ParseAtMost(rest, kMostDecodeMs, ms))
            return false;
        clip.decodeMs = static_cast<uint32_t>(ms);
    } else if (key == "release-ms") {
        uint64_t ms = 0;
        if (!ParseAtMost(rest, kMostDecodeMs, ms))
            return false;
        clip.releaseMs = static_cast<uint32_t>(ms);
    } else if (key == "mark") {
        uint64_t mark = 0;
        if (!ParseAtMost(rest, 255, mark))
            return false;
        clip.mark = static_cast<uint8_t>(mark);
    } else if (key == "numbers") {
        if (!(rest >> word) || word != "large")
            return false;
        clip.largeNumbers = true;
    } else if (key == "frames") {
        if (!(rest >> word) || !ParseUnsigned(word, clip.frames))
            return false;
    } else if (key == "rate") {
        if (!(rest >> word))
            return false;
        // strtof sets no range here: 0, negative numbers, inf and nan pass. A word that is no
        // number leaves end at its start and is refused.
        char* end = nullptr;
        clip.rate = std::strtof(word.c_str(), &end);
        if (*end != '\0')
            return false;
    } else if (key == "size") {
        uint64_t width = 0;
        uint64_t height = 0;
        std::string second;
        if (!(rest >> word >> second) || !ParseUnsigned(word, width) ||
            !ParseUnsigned(second, height) || width == 0 || height == 0 || width > 65536 ||
            height > 65536)
            return false;
        clip.width = static_cast<uint32_t>(width);
        clip.height = static_cast<uint32_t>(height);
    } else if (key == "workers") {
        uint64_t workers = 0;
        if (!(rest >> word) || !ParseUnsigned(word, workers) || workers < 1 || workers > 64)
            return false;
        clip.workers = static_cast<unsigned>(workers);
    } else if (key == "ledger") {
        // Takes the rest of the line, so the path may contain spaces; blanks after it are kept.
        std::getline(rest >> std::ws, word);
        if (word.empty())
            return false;
        std::wstring path = Utf8ToWide(word);
        clip.ledgerPath = IsAbsolute(path) ? path : clipDir + path;
        return true;
    } else if (key == "fault") {
        std::string line;
        std::getline(rest, line);
        Fault fault;
        if (!ParseFault(line, fault))
            return false;
        clip.faults.push_back(fault);
        return true;
    } else
        return false;
    return !(rest >> word); // nothing may follow
}

} // namespace

// The first match in file order wins, so a line for one frame must stand before the * line of the
// same name: "read-result 3 1" then "read-result *" gives frame 3 the result 1 and the others
// kFail.
const Fault* ClipSettings::FindFault(const char* name, uint64_t frame) const {
    for (const Fault& fault : faults)
        if (fault.name == name && (fault.everyFrame || fault.frame == frame))
            return &fault;
    return nullptr;
}

const Fault* ClipSettings::FindClipFault(const char* name) const {
    for (const Fault& fault : faults)
        if (fault.name == name)
            return &fault;
    return nullptr;
}

// The kind settles what a number means: "open-clip 5" fails with result 5, while "read-result 5"
// picks frame 5 and keeps kFail. "read-result 0x80004005" is refused, since the frame must come
// first and in decimal.
bool ParseFault(const std::string& line, Fault& fault) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> fault.name))
        return false;
    const FaultKind* kind = FindKind(fault.name);
    if (!kind)
        return false;
    fault.everyFrame = true;
    fault.result = kFail;
    if (kind->perFrame) {
        if (!(words >> word))
            return false;
        if (word != "*") {
            fault.everyFrame = false;
            if (!ParseUnsigned(word, fault.frame))
                return false;
        }
    }
    if (words >> word && !ParseResult(word, fault.result))
        return false;
    // A stream that has failed stays failed, so this also holds when the result was left out.
    return !(words >> word);
}

bool ParseClip(const std::string& text, const std::wstring& clipDir, ClipSettings& clip) {
    std::istringstream lines(text);
    std::string line;
    auto next = [&]() {
        if (!std::getline(lines, line))
            return false;
        // getline cuts only at the line feed; with CRLF endings the \r left over would make the
        // first line differ from kMagic.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    if (!next() || line != kMagic)
        return false;
    while (next()) {
        std::istringstream rest(line);
        std::string key;
        // Skips blank lines and those whose first word begins with #. A # further along is an
        // ordinary word, so "fast # note" is refused.
        if (!(rest >> key) || key[0] == '#')
            continue;
        if (!ParseLine(key, rest, clipDir, clip))
            return false;
    }
    // Notifications before StartJob returns cannot wait for a WaitForJobs that comes later, and
    // jobs that run only inside a wait that returns at once would never run.
    return !(clip.beforeStart && clip.runInWait) && !(clip.runInWait && clip.waitReturnsEarly);
}

// The first call only counts the units, the second fills the string. The length is passed
// explicitly, so no terminator is counted; for empty text the count is 0 and the result is empty.
std::wstring Utf8ToWide(const std::string& text) {
    int units =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], units);
    return wide;
}

// Counts, then fills, as above. The last two arguments must be null for CP_UTF8, or the call
// fails.
std::string WideToUtf8(const std::wstring& text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], bytes,
                        nullptr, nullptr);
    return narrow;
}

} // namespace standin
