#include "output/EndedTemporaries.h"

#include <windows.h>

#include "output/WorkFolder.h"
#include "win/JoinPath.h"
#include "win/SameFile.h"
#include "win/UniqueHandle.h"
#include "win/Utf16.h"

namespace {

bool IsDigits(const std::string& text, size_t begin, size_t end) {
    if (begin >= end)
        return false;
    for (size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

std::optional<uint64_t> LastWritten(HANDLE file) {
    FILE_BASIC_INFO basic = {};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
        return std::nullopt;
    return uint64_t(basic.LastWriteTime.QuadPart);
}

// The time the file system reads now: lazily, once, for a whole listing.
class Clock {
public:
    explicit Clock(const std::function<std::optional<uint64_t>()>& now) : now_(now) {}
    std::optional<uint64_t> Now() {
        if (!asked_) {
            asked_ = true;
            time_ = now_();
        }
        return time_;
    }

private:
    const std::function<std::optional<uint64_t>()>& now_;
    bool asked_ = false;
    std::optional<uint64_t> time_;
};

// True when the file is gone: nobody held it open and it had ended, so it went as its handle
// closed. Opened without delete sharing, so that no other process here can be holding it while
// its age is read; its last write is read through the same handle that removes it.
bool RemoveIfEnded(const std::wstring& path, Clock& clock) {
    UniqueFile file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        return false; // held open (a sharing violation), read-only, or gone already
    const std::optional<uint64_t> written = LastWritten(file.Get());
    const std::optional<uint64_t> now = clock.Now();
    // A last write after now (another node's clock stamped it) is young too.
    if (!written || !now || *now < *written || *now - *written < kEndedAfter)
        return false;
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                    sizeof disposition))
        return false;
    return file.Close();
}

} // namespace

std::string FinalNameOfTemporary(const std::string& name) {
    static const std::string kSuffix = ".part";
    if (name.size() <= kSuffix.size() ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        return std::string();
    const size_t end = name.size() - kSuffix.size();
    const size_t dash = name.rfind('-', end - 1);
    if (dash == std::string::npos || !IsDigits(name, dash + 1, end))
        return std::string();
    const size_t dot = dash == 0 ? std::string::npos : name.rfind('.', dash - 1);
    if (dot == std::string::npos || dot == 0 || !IsDigits(name, dot + 1, dash))
        return std::string();
    return name.substr(0, dot);
}

// Named as a temporary of this run (never one an ended run left: this process is alive, and its
// counter never repeats), held open for writing while its time is read, and removed as it closes
// even if the run is killed meanwhile.
std::optional<uint64_t> FileSystemNow(const std::wstring& folder) {
    const UniqueFile probe(CreateFileW(
        TemporaryPath(folder, L"clock").c_str(), GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!probe)
        return std::nullopt;
    return LastWritten(probe.Get());
}

size_t RemoveEndedTemporaries(const std::wstring& folder,
                              const std::function<bool(const std::string& finalName)>& ours,
                              const std::string& input) {
    return detail::RemoveEndedTemporaries(folder, ours, input,
                                          [&folder] { return FileSystemNow(folder); });
}

size_t detail::RemoveEndedTemporaries(const std::wstring& folder,
                                      const std::function<bool(const std::string& finalName)>& ours,
                                      const std::string& input,
                                      const std::function<std::optional<uint64_t>()>& now) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\*.part";
    const UniqueFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find)
        return 0; // no folder or no match: nothing to remove
    Clock clock(now);
    size_t removed = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::string name = ToUtf8(found.cFileName);
        const std::string finalName = FinalNameOfTemporary(name);
        if (finalName.empty() || !ours(finalName))
            continue;
        const std::wstring path = JoinPath(folder, found.cFileName);
        if (!input.empty() && NamesSameFile(ToUtf8(path), input))
            continue;
        if (RemoveIfEnded(path, clock))
            ++removed;
    } while (FindNextFileW(find.Get(), &found));
    // A listing cut short leaves the rest for the next run: nothing depends on their removal.
    return removed;
}
