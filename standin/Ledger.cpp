#include "standin/Ledger.h"

#include <windows.h>

namespace standin {
namespace {

// Frames and images have no counted lifetime here: AddRef and Release on them are only noted and
// answer 1, and they never appear as leaks.
bool Counted(Kind kind) { return kind != Kind::Frame && kind != Kind::Image; }

std::string Describe(const ComObject* object) {
    return std::string(KindName(object->kind)) + "#" + std::to_string(object->id);
}

// The count is written even for an empty list ("leaks 0"), so every key has its line; with items
// it reads "leaks 2 codec#2=1 clip#3=1".
void AddLine(std::string& report, const char* key, const std::vector<std::string>& items) {
    report += key;
    report += ' ';
    report += std::to_string(items.size());
    for (const std::string& item : items)
        report += ' ' + item;
    report += '\n';
}

// A failed exchange reloads seen, so a higher peak from another thread ends the loop: with most at
// 3 and now at 4, a 5 stored in between stays.
void RaiseMost(std::atomic<int>& most, int now) {
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
}

std::wstring EnvironmentReportPath() {
    wchar_t buffer[1024];
    DWORD length = GetEnvironmentVariableW(L"RAW2PPM_STANDIN_LEDGER", buffer, 1024);
    // When the value does not fit, the length returned is the size needed, at least 1024 here, so
    // a cut-off path is never used. Unset and too long both give an empty path.
    return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

} // namespace

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Factory:
        return "factory";
    case Kind::Codec:
        return "codec";
    case Kind::Clip:
        return "clip";
    case Kind::ReadJob:
        return "read-job";
    case Kind::DecodeJob:
        return "decode-job";
    case Kind::Frame:
        return "frame";
    case Kind::Image:
        return "image";
    }
    return "?";
}

// The creator owns the first reference. The pointer stays in objects_ after the last release, and
// Report still reads the object, so its memory must outlive its references.
void Ledger::Register(ComObject* object, void* const* table, Kind kind) {
    object->table = table;
    object->kind = kind;
    object->refs = 1;
    std::lock_guard<std::mutex> lock(mutex_);
    object->id = nextId_++;
    objects_.push_back(object);
}

// False means the object's last reference is gone; the call is noted as "clip#3:5", 5 being the
// slot called.
bool Ledger::Enter(ComObject* object, int slot) {
    if (object->refs.load() > 0)
        return true;
    std::lock_guard<std::mutex> lock(mutex_);
    deadCalls_.push_back(Describe(object) + ":" + std::to_string(slot));
    return false;
}

uint32_t Ledger::AddRef(ComObject* object) {
    if (!Counted(object->kind)) {
        std::lock_guard<std::mutex> lock(mutex_);
        refCalls_.push_back(Describe(object) + ":addref");
        return 1;
    }
    if (!Enter(object, 1))
        return 0;
    return ++object->refs;
}

uint32_t Ledger::Release(ComObject* object, bool* last) {
    *last = false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Counted(object->kind)) {
        refCalls_.push_back(Describe(object) + ":release");
        return 1;
    }
    uint32_t refs = object->refs.load();
    // Counting down from 0 would wrap to 4294967295 and make the object look alive to Enter. last
    // stays false, so it is true only for the release that reaches 0.
    if (refs == 0) {
        doubleReleases_.push_back(Describe(object));
        return 0;
    }
    object->refs = --refs;
    if (refs == 0) {
        *last = true;
        if (object->kind == Kind::Factory || object->kind == Kind::Codec ||
            object->kind == Kind::Clip)
            releaseOrder_.push_back(KindName(object->kind));
    }
    return refs;
}

void Ledger::Trap(Kind kind, int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    traps_.push_back(std::string(KindName(kind)) + ":" + std::to_string(slot));
}

void Ledger::OpenedPath(const std::string& utf8Path) {
    std::lock_guard<std::mutex> lock(mutex_);
    openedPaths_.push_back(utf8Path);
}

void Ledger::ReadFrameTooEarly() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++earlyReadReleases_;
}

void Ledger::Misuse(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    misuses_.push_back(what);
}

void Ledger::JobStarted(Kind kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Any kind other than ReadJob counts as a decode.
    ++(kind == Kind::ReadJob ? readStarts_ : decodeStarts_);
}

void Ledger::NotificationBegins(bool beforeStartReturned) {
    RaiseMost(mostRunning_, ++running_);
    if (beforeStartReturned) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++notifiedBeforeStart_;
    }
}

void Ledger::FrameHeld() { RaiseMost(mostHeld_, ++held_); }

// Notes each object that belongs to this clip and still has references, as "clip#3:read-job#5".
void Ledger::ClipReleased(const ComObject* clip) {
    --clipsOpen_;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ComObject* object : objects_)
        if (object->clip == clip && object->refs.load() > 0)
            clipsBeforeJobs_.push_back(Describe(clip) + ":" + Describe(object));
}

// Returns the clip's index for Requested. The empty list added here gives a clip without requests
// its own line too.
size_t Ledger::ClipMade() {
    RaiseMost(mostClipsOpen_, ++clipsOpen_);
    std::lock_guard<std::mutex> lock(mutex_);
    clipRequests_.emplace_back();
    return clipRequests_.size() - 1;
}

// requested_ and values_ grow together under one lock, so the index returned serves both. "-"
// stands until Attached replaces it.
size_t Ledger::Requested(size_t clip, uint64_t frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    requested_.push_back(frame);
    clipRequests_[clip].push_back(frame);
    values_.push_back("-");
    return requested_.size() - 1;
}

void Ledger::Attached(size_t request, uintptr_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[request] = std::to_string(static_cast<unsigned long long>(value));
}

void Ledger::SetReportPath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    reportPath_ = path;
}

void Ledger::WriteReport(const char* when) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(when);
}

// True means only that the lock was free: WriteLocked may still have written nothing, for want of
// a path.
bool Ledger::TryWriteReport(const char* when) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    WriteLocked(when);
    return true;
}

// The caller must hold mutex_. A missing path or a file that cannot be opened leaves written_
// false, so a later call can try again; once it is set, later findings are not reported.
void Ledger::WriteLocked(const char* when) {
    if (written_)
        return;
    std::wstring path = reportPath_.empty() ? EnvironmentReportPath() : reportPath_;
    if (path.empty())
        return;
    std::string report = Report(when);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD done = 0;
    WriteFile(file, report.data(), static_cast<DWORD>(report.size()), &done, nullptr);
    CloseHandle(file);
    written_ = true;
}

// One "key count items..." line per finding; lists are in the order things happened.
std::string Ledger::Report(const char* when) const {
    std::vector<std::string> leaks;
    // Indexed by the Kind's value: a kind past 6 needs a larger array, a higher loop bound below
    // and a name in KindName.
    std::vector<std::string> created[7];
    for (const ComObject* object : objects_) {
        created[static_cast<int>(object->kind)].push_back(Describe(object));
        if (Counted(object->kind) && object->refs.load() > 0)
            leaks.push_back(Describe(object) + "=" + std::to_string(object->refs.load()));
    }
    std::string report = "raw2ppm-standin-ledger 1\n";
    report += std::string("written-at ") + when + "\n";
    report += "entry-calls " + std::to_string(entryCalls_.load()) + "\n";
    for (int kind = 0; kind < 7; ++kind)
        report += std::string("created ") + KindName(static_cast<Kind>(kind)) + " " +
                  std::to_string(created[kind].size()) + "\n";
    AddLine(report, "leaks", leaks);
    AddLine(report, "double-releases", doubleReleases_);
    AddLine(report, "calls-after-release", deadCalls_);
    AddLine(report, "frame-image-refcalls", refCalls_);
    AddLine(report, "traps", traps_);
    AddLine(report, "release-order", releaseOrder_);
    report += "early-read-releases " + std::to_string(earlyReadReleases_) + "\n";
    report += "unused-notifications " + std::to_string(unusedNotifications_.load()) + "\n";
    report += "wait-calls " + std::to_string(waitCalls_.load()) + "\n";
    AddLine(report, "misuses", misuses_);
    AddLine(report, "clip-released-before-jobs", clipsBeforeJobs_);
    report += "started-reads " + std::to_string(readStarts_) + "\n";
    report += "started-decodes " + std::to_string(decodeStarts_) + "\n";
    report += "notified-before-start-returned " + std::to_string(notifiedBeforeStart_) + "\n";
    report += "most-notifications-at-once " + std::to_string(mostRunning_.load()) + "\n";
    report += "most-frames-held " + std::to_string(mostHeld_.load()) + "\n";
    // One line per path, because a path with spaces could not be told apart among AddLine's items.
    for (const std::string& path : openedPaths_)
        report += "opened " + path + "\n";
    std::vector<std::string> requested;
    for (uint64_t frame : requested_)
        requested.push_back(std::to_string(static_cast<unsigned long long>(frame)));
    AddLine(report, "requested", requested);
    AddLine(report, "values", values_);
    report += "most-clips-open " + std::to_string(mostClipsOpen_.load()) + "\n";
    // One line per clip, in the order of ClipMade.
    for (const std::vector<uint64_t>& frames : clipRequests_) {
        std::vector<std::string> items;
        for (uint64_t frame : frames)
            items.push_back(std::to_string(static_cast<unsigned long long>(frame)));
        AddLine(report, "clip-requests", items);
    }
    return report;
}

Ledger& TheLedger() {
    // Never deleted, so it still exists when DllMain asks for the last report at process exit.
    static Ledger* ledger = new Ledger;
    return *ledger;
}

} // namespace standin
