#include "driver/ClipInputs.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <windows.h>

#include "driver/ClipList.h"
#include "run/Report.h"
#include "win/FileCallThreads.h"
#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/SameFile.h"
#include "win/SystemText.h"
#include "win/UniqueHandle.h"
#include "win/Utf16.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the last component begins: after the last separator or a drive's colon.
size_t LastComponent(const std::string& path) {
    size_t at = path.find_last_of("\\/:");
    return at == std::string::npos ? 0 : at + 1;
}

bool IsAbsolute(const std::string& path) {
    return (!path.empty() && IsSeparator(path[0])) || (path.size() >= 2 && path[1] == ':');
}

bool IsPattern(const std::string& path) {
    return path.find_first_of("*?", LastComponent(path)) != std::string::npos;
}

// Ordinal, ignoring case as the file system does.
int CompareNames(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) -
           CSTR_EQUAL;
}

ClipInput Named(const std::string& name) {
    if (!DeviceInputProblem(name).empty())
        return {name, StemOf(name), false}; // never looked at: the run refuses it
    const DWORD attributes = GetFileAttributesW(LongPath(name).c_str());
    return {name, StemOf(name), attributes != INVALID_FILE_ATTRIBUTES};
}

// A listing that found nothing: no file of that name, or no folder to look in.
bool NoMatch(const FolderListing& listing) {
    return listing.names.empty() &&
           (listing.error == ERROR_FILE_NOT_FOUND || listing.error == ERROR_PATH_NOT_FOUND);
}

// The pattern's matches by the tool's rule, or a problem line when the listing failed. The whole
// folder is listed: the system's own wildcards (DOS rules, short names) would drop names the
// tool's rule takes, such as a.braw for "a?braw".
std::string AddMatches(const std::string& pattern, const ListPattern& list,
                       std::vector<ClipInput>& clips) {
    const std::wstring longPattern = LongPath(pattern);
    const size_t last = longPattern.find_last_of(L'\\') + 1;
    const FolderListing listing = list(longPattern.substr(0, last) + L"*");
    if (listing.error != 0 && !NoMatch(listing))
        return pattern + ": cannot list the folder: " + SystemMessage(listing.error) + "\n";
    // The last component as the system reads it (trailing dots and spaces dropped).
    const std::wstring rule = longPattern.substr(last);
    std::vector<std::wstring> names;
    for (const ListedName& listed : listing.names)
        if (!listed.folder && MatchesPattern(rule, listed.name))
            names.push_back(listed.name);
    if (names.empty()) {
        clips.push_back({pattern, StemOf(pattern), false});
        return {};
    }
    std::sort(names.begin(), names.end(),
              [](const std::wstring& a, const std::wstring& b) { return CompareNames(a, b) < 0; });
    const std::string folder = pattern.substr(0, LastComponent(pattern));
    for (const std::wstring& name : names) {
        const std::string path = folder + ToUtf8(name);
        clips.push_back({path, StemOf(path), DeviceInputProblem(path).empty()});
    }
    return {};
}

// The whole file, or false with the system's error.
bool ReadWholeFile(const std::string& path, std::string& text, DWORD& error) {
    // Opened for reading only: nothing to lose at close.
    const UniqueFile file(CreateFileW(LongPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        error = GetLastError();
        return false;
    }
    char buffer[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) != 0) && got > 0)
        text.append(buffer, got);
    error = ok ? 0 : GetLastError();
    return ok;
}

// The names of an @list, or a problem line.
std::string AddListed(const std::string& list, std::vector<ClipInput>& clips) {
    std::string text;
    DWORD error = 0;
    if (!ReadWholeFile(list, text, error))
        return list + ": cannot read the list: " + SystemMessage(error) + "\n";
    const ListedNames listed = ReadListText(text);
    if (!listed.problem.empty())
        return list + ": cannot read the list: " + listed.problem + "\n";
    const std::string folder = list.substr(0, LastComponent(list));
    for (const std::string& line : listed.names)
        clips.push_back(Named(IsAbsolute(line) ? line : folder + line));
    return {};
}

// Compared by the folder a clip writes into: its stem, in any case.
struct ByStem {
    std::wstring stem;
    size_t index;
};

// The name of the folder that holds each input that was found, as the system resolves it. Each
// costs the file an open, which mostly waits on the system: two threads look at once
// (win/FileCallThreads.h).
std::vector<std::optional<std::string>> HoldingFolderNames(const std::vector<ClipInput>& clips) {
    std::vector<std::optional<std::string>> holders(clips.size());
    std::atomic<size_t> next{0};
    std::mutex failing;
    std::exception_ptr failed;
    const auto look = [&] {
        try {
            for (size_t i = next++; i < clips.size(); i = next++)
                if (clips[i].found)
                    holders[i] = HoldingFolderName(clips[i].name);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failing);
            failed = std::current_exception();
        }
    };
    constexpr size_t kClipsPerThread = 16;
    const size_t helpers = std::min(kFileCallThreads, clips.size() / kClipsPerThread + 1) - 1;
    std::vector<std::thread> threads;
    try {
        for (size_t t = 0; t < helpers; ++t)
            threads.emplace_back(look);
    } catch (const std::system_error&) {
        // No thread to be had: the ones made, and this one, look at the rest.
    }
    look();
    for (std::thread& thread : threads)
        thread.join();
    if (failed)
        std::rethrow_exception(failed);
    return holders;
}

} // namespace

// Only a folder named like a stem can be a clip's folder: each input costs a look at the folder
// that holds it, and the check by identity is made only where the names agree.
std::string FindReplacedInput(const std::vector<ClipInput>& clips, const std::string& framesRoot,
                              const FrameNamePattern& pattern) {
    std::vector<ByStem> stems;
    for (size_t i = 0; i < clips.size(); ++i)
        stems.push_back({ToUtf16(clips[i].stem), i});
    const auto byName = [](const ByStem& a, const ByStem& b) {
        return CompareNames(a.stem, b.stem) < 0;
    };
    std::sort(stems.begin(), stems.end(), byName);
    const std::vector<std::optional<std::string>> holders = HoldingFolderNames(clips);
    for (size_t i = 0; i < clips.size(); ++i) {
        const ClipInput& clip = clips[i];
        const std::optional<std::string>& holder = holders[i];
        if (!holder)
            continue;
        const ByStem key{ToUtf16(*holder), 0};
        const auto stem = std::lower_bound(stems.begin(), stems.end(), key, byName);
        if (stem == stems.end() || CompareNames(stem->stem, key.stem) != 0)
            continue;
        const std::optional<std::string> name =
            NameInFolder(clip.name, ClipFolder(framesRoot, clips[stem->index].stem));
        if (name && pattern.Matches(*name))
            return clip.name;
    }
    return {};
}

SliceBounds SliceOf(size_t inputs, uint32_t index, uint32_t slices) {
    const size_t k = index - 1;
    const size_t base = inputs / slices;
    const size_t longer = inputs % slices; // the first this many slices take one more
    const size_t first = k * base + (k < longer ? k : longer);
    return {first, first + base + (k < longer ? 1 : 0)};
}

std::string DeviceInputProblem(const std::string& path) {
    if (!IsDeviceName(path.substr(LastComponent(path))))
        return {};
    return path + ": a device name, not a clip\n";
}

std::string StemOf(const std::string& name) {
    std::string file = name.substr(LastComponent(name));
    const size_t dot = file.find_last_of('.');
    if (dot != std::string::npos && file.find_first_not_of('.') < dot)
        file.erase(dot);
    while (!file.empty() && (file.back() == '.' || file.back() == ' '))
        file.pop_back();
    return file;
}

std::string ClipFolder(const std::string& framesRoot, const std::string& stem) {
    return JoinPath(framesRoot, stem);
}

ClipInputList ExpandClipInputs(const std::vector<std::string>& inputs,
                               const ListPattern& listPattern) {
    ClipInputList list;
    for (const std::string& input : inputs) {
        if (input.size() > 1 && input[0] == '@') {
            list.problem = AddListed(input.substr(1), list.clips);
            if (!list.problem.empty())
                return list;
        } else if (IsPattern(input)) {
            list.problem = AddMatches(input, listPattern, list.clips);
            if (!list.problem.empty()) {
                list.failed = true;
                return list;
            }
        } else {
            list.clips.push_back(Named(input));
        }
    }
    return list;
}

std::string FindClash(const std::vector<ClipInput>& clips, const std::string& framesRoot) {
    std::vector<ByStem> stems;
    for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].found)
            stems.push_back({ToUtf16(clips[i].stem), i});
    // Stable: of several clips with one stem, the first two given are named.
    std::stable_sort(stems.begin(), stems.end(), [](const ByStem& a, const ByStem& b) {
        return CompareNames(a.stem, b.stem) < 0;
    });
    for (size_t i = 1; i < stems.size(); ++i) {
        if (CompareNames(stems[i - 1].stem, stems[i].stem) != 0)
            continue;
        const ClipInput& first = clips[stems[i - 1].index];
        const ClipInput& second = clips[stems[i].index];
        return first.name + " and " + second.name + " would both write into " +
               ClipFolder(framesRoot, first.stem) + "\\\n";
    }
    return {};
}
