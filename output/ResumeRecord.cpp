#include "output/ResumeRecord.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include <windows.h>

#include "output/TemporaryFile.h"
#include "output/WorkFolder.h"
#include "win/BriefWait.h"
#include "win/FileCalls.h"
#include "win/FileVersion.h"
#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/RemoveFile.h"
#include "win/UniqueHandle.h"
#include "win/Utf16.h"

namespace {

// 2: the library that made the frames is part of the proof; a record of 1 proves nothing.
constexpr char kFirstLine[] = "raw2ppm resume 2";
constexpr char kSuffix[] = ".resume";
// A record is a few hundred bytes; anything much larger is no record of ours.
constexpr DWORD kLargestRecord = 64 * 1024;

std::wstring Subfolder(const std::string& folder) { return WorkFolderPath(LongPath(folder)); }

uint64_t FromFileTime(const FILETIME& time) {
    return (uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::string Hex32(uint32_t value) {
    char text[9];
    (void)std::snprintf(text, sizeof text, "%08" PRIx32, value);
    return text;
}

std::string Hex64(uint64_t value) { return Hex32(uint32_t(value >> 32)) + Hex32(uint32_t(value)); }

// "-", or lowercase hex digits of exactly the given count.
bool ReadHex(const std::string& word, size_t digits, std::optional<uint64_t>& value) {
    if (word == "-")
        return true;
    if (word.size() != digits || word.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    value = std::stoull(word, nullptr, 16);
    return true;
}

// A decimal number as the record writes it: digits only, no leading zero but in "0".
bool ReadNumber(std::istringstream& in, uint64_t& value) {
    std::string word;
    if (!(in >> word) || word.empty() || word.size() > 20 || (word[0] == '0' && word.size() > 1))
        return false;
    value = 0;
    for (char c : word) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - uint64_t(c - '0')) / 10)
            return false;
        value = value * 10 + uint64_t(c - '0');
    }
    return true;
}

// The text after "key " on a line, the whole rest of it.
bool Rest(const std::string& line, const char* key, std::string& rest) {
    const std::string prefix = std::string(key) + ' ';
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    rest = line.substr(prefix.size());
    return !rest.empty();
}

// The record's fields from its lines; FormatResumeRecord then decides whether they were exact.
bool ReadFields(const std::vector<std::string>& lines, ResumeRecord& record) {
    if (lines.size() != 11 || lines[0] != kFirstLine || lines[10] != "end")
        return false;
    std::string rest;
    if (!Rest(lines[1], "clip", rest))
        return false;
    std::istringstream clip(rest);
    if (!ReadNumber(clip, record.clip.bytes) || !ReadNumber(clip, record.clip.written))
        return false;
    if (!Rest(lines[2], "library", rest))
        return false;
    std::istringstream library(rest);
    std::string version;
    if (!ReadNumber(library, record.library.file.bytes) ||
        !ReadNumber(library, record.library.file.written) || !(library >> version) ||
        !ReadHex(version, 16, record.library.version))
        return false;
    if (!Rest(lines[3], "frames", rest))
        return false;
    std::istringstream frames(rest);
    if (!ReadNumber(frames, record.frameCount))
        return false;
    if (!Rest(lines[4], "rate", rest))
        return false;
    std::optional<uint64_t> rate;
    if (!ReadHex(rest, 8, rate))
        return false;
    if (rate)
        record.rateBits = uint32_t(*rate);
    if (!Rest(lines[5], "plan", record.plan) || !Rest(lines[6], "name", record.pattern) ||
        !Rest(lines[7], "numbers", rest))
        return false;
    std::istringstream numbers(rest);
    if (!ReadNumber(numbers, record.firstNumber) || !ReadNumber(numbers, record.lastNumber))
        return false;
    if (!Rest(lines[8], "image", rest))
        return false;
    std::istringstream image(rest);
    uint64_t width = 0;
    uint64_t height = 0;
    if (!ReadNumber(image, width) || !ReadNumber(image, height) || width > UINT32_MAX ||
        height > UINT32_MAX)
        return false;
    record.width = uint32_t(width);
    record.height = uint32_t(height);
    return Rest(lines[9], "output", record.output);
}

std::optional<std::string> ReadSmallFile(const std::wstring& path) {
    // Opened for reading only: nothing to lose at close. A record's name holds only a complete
    // file, so it is read whoever else holds it (its writer between the rename and the close),
    // and reading it stops no one from replacing or removing it. Its own run adding the images'
    // size holds it alone for a moment (UpdateResumeRecord): that is waited out.
    BriefWait wait;
    UniqueFile file;
    for (;;) {
        file = UniqueFile(Calls().createFile(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file || GetLastError() != ERROR_SHARING_VIOLATION || !wait.Pause())
            break;
    }
    if (!file)
        return std::nullopt;
    std::string text(kLargestRecord + 1, '\0');
    DWORD got = 0;
    const bool read = ReadFile(file.Get(), &text[0], DWORD(text.size()), &got, nullptr) != 0;
    if (!read || got > kLargestRecord)
        return std::nullopt;
    text.resize(got);
    return text;
}

bool IsRecordName(const std::wstring& name) {
    const std::wstring suffix = ToUtf16(kSuffix);
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The ending of every temporary's name, in any letter case, as a search for "*.part" finds it.
bool IsTemporaryName(const std::wstring& name) {
    const std::wstring suffix = L".part";
    return name.size() > suffix.size() &&
           CompareStringOrdinal(name.c_str() + name.size() - suffix.size(), int(suffix.size()),
                                suffix.c_str(), int(suffix.size()), TRUE) == CSTR_EQUAL;
}

// Whether no folder stands at path: nothing there, or a file in its way. Then it holds no records.
bool NoFolderAt(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The listing's first entry. A subfolder pending deletion (another run's end removed it, empty,
// while something still had it open) refuses it until it has gone: that is waited out within
// the one bounded wait (win/BriefWait.h).
HANDLE FindFirstRecord(const std::wstring& subfolder, WIN32_FIND_DATAW& data) {
    BriefWait wait;
    for (;;) {
        const HANDLE find = Calls().findFirst(JoinPath(subfolder, L"*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE)
            return find;
        const DWORD error = GetLastError();
        const bool pending = DeniedOrPending(error) &&
                             Calls().attributes(subfolder.c_str()) == INVALID_FILE_ATTRIBUTES &&
                             DeniedOrPending(GetLastError());
        if (!pending || !wait.Pause()) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
}

std::optional<ClipStamp> StampFile(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return ClipStamp{(uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                     FromFileTime(data.ftLastWriteTime)};
}

} // namespace

std::optional<ClipStamp> StampClip(const std::string& path) { return StampFile(LongPath(path)); }

std::optional<LibraryStamp> StampLibrary(const std::wstring& path) {
    const std::optional<ClipStamp> file = StampFile(path);
    if (!file)
        return std::nullopt;
    return LibraryStamp{*file, FileVersion(path)};
}

std::string FormatResumeRecord(const ResumeRecord& record) {
    const LibraryStamp& library = record.library;
    return std::string(kFirstLine) + "\nclip " + std::to_string(record.clip.bytes) + ' ' +
           std::to_string(record.clip.written) + "\nlibrary " + std::to_string(library.file.bytes) +
           ' ' + std::to_string(library.file.written) + ' ' +
           (library.version ? Hex64(*library.version) : std::string("-")) + "\nframes " +
           std::to_string(record.frameCount) + "\nrate " +
           (record.rateBits ? Hex32(*record.rateBits) : std::string("-")) + "\nplan " +
           record.plan + "\nname " + record.pattern + "\nnumbers " +
           std::to_string(record.firstNumber) + ' ' + std::to_string(record.lastNumber) +
           "\nimage " + std::to_string(record.width) + ' ' + std::to_string(record.height) +
           "\noutput " + record.output + "\nend\n";
}

std::optional<ResumeRecord> ParseResumeRecord(const std::string& text) {
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    ResumeRecord record;
    if (!ReadFields(lines, record) || FormatResumeRecord(record) != text)
        return std::nullopt;
    return record;
}

// FNV-1a over the plan's own lines: the same plan, pattern and first number give the same name.
std::string ResumeRecordName(const ResumeRecord& record) {
    const std::string key =
        record.plan + '\n' + record.pattern + '\n' + std::to_string(record.firstNumber);
    uint64_t hash = 14695981039346656037ull;
    for (char c : key) {
        hash ^= uint8_t(c);
        hash *= 1099511628211ull;
    }
    return Hex32(uint32_t(hash >> 32)) + Hex32(uint32_t(hash)) + kSuffix;
}

// A listing that fails where there is a folder may have missed records.
RecordListing ReadResumeRecords(const std::string& folder) {
    RecordListing listing;
    const std::wstring subfolder = Subfolder(folder);
    WIN32_FIND_DATAW data = {};
    const UniqueFind find(FindFirstRecord(subfolder, data));
    if (!find) {
        const DWORD error = GetLastError();
        if (!NoFolderAt(subfolder))
            listing.error = error;
        return listing;
    }
    do {
        const std::wstring name = data.cFileName;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryName(name))
            listing.temporaries = true;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsRecordName(name))
            continue;
        const std::optional<std::string> text = ReadSmallFile(JoinPath(subfolder, name));
        listing.records.push_back({ToUtf8(name), text ? ParseResumeRecord(*text) : std::nullopt});
    } while (FindNextFileW(find.Get(), &data));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES)
        listing.error = error;
    return listing;
}

uint32_t WriteResumeRecord(const std::string& folder, const ResumeRecord& record) {
    const std::wstring frames = LongPath(folder);
    if (frames.empty())
        return ERROR_INVALID_NAME;
    const std::wstring name = ToUtf16(ResumeRecordName(record));
    const std::string text = FormatResumeRecord(record);
    // Written and renamed as every file of the tool is, in the work folder it lives in.
    const WriteResult written = WriteThroughTemporary(
        frames, name, JoinPath(WorkFolderPath(frames), name), text.size(), [&](HANDLE file) {
            return WriteAll(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        });
    return written.error;
}

// Exclusive, so that no other run removes, replaces or reads the record between the comparison
// and the rewrite: one that tries then fails for that moment. Written through the handle, so a
// record removed before the open is not made again, and one removed after it (where the system
// does not keep to share modes, as Wine across machines) goes with the file written to.
uint32_t UpdateResumeRecord(const std::string& folder, const ResumeRecord& written,
                            const ResumeRecord& updated) {
    const std::wstring path = JoinPath(Subfolder(folder), ToUtf16(ResumeRecordName(written)));
    const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        return error == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : error;
    }
    const std::string before = FormatResumeRecord(written);
    std::string found(before.size() + 1, '\0');
    DWORD got = 0;
    if (!ReadFile(file.Get(), &found[0], DWORD(found.size()), &got, nullptr))
        return GetLastError();
    found.resize(got);
    if (found != before)
        return ERROR_FILE_INVALID;
    const std::string text = FormatResumeRecord(updated);
    const LARGE_INTEGER start = {};
    if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN))
        return GetLastError();
    const WriteResult rewritten =
        WriteAll(file.Get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (!rewritten.complete)
        return rewritten.error;
    return SetEndOfFile(file.Get()) ? 0 : GetLastError();
}

uint32_t RemoveResumeRecord(const std::string& folder, const std::string& name) {
    return RemoveFile(JoinPath(Subfolder(folder), ToUtf16(name)));
}
