// The stand-in's record of how the caller treated its objects: references, calls on dead objects,
// release order, what was requested with which user value, and slots nobody should call. It is
// written as a small text report at the end of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace standin {

enum class Kind { Factory, Codec, Clip, ReadJob, DecodeJob, Frame, Image };
const char* KindName(Kind kind);

// The head of every object the stand-in hands out. The caller finds the operations through the
// first pointer, so it must stay first. Frames and images are not counted: their refs is 1 while
// their notification runs and 0 afterwards.
struct ComObject {
    void* const* table;
    Kind kind;
    uint64_t id;
    std::atomic<uint32_t> refs;
    const ComObject* clip = nullptr; // jobs: the clip they were made from
};

class Ledger {
public:
    // Objects are never freed, so that a call on a released one is caught instead of crashing.
    void Register(ComObject* object, void* const* table, Kind kind);

    // False (and noted) when the object was already released or its notification is over.
    bool Enter(ComObject* object, int slot);
    uint32_t AddRef(ComObject* object);
    // Returns the new count; *last is set when this call released the final reference.
    uint32_t Release(ComObject* object, bool* last);

    void Trap(Kind kind, int slot);
    void EntryCalled() { ++entryCalls_; }
    void OpenedPath(const std::string& utf8Path);
    void ReadFrameTooEarly(); // the read job died before its frame or decode job was done with
    void UnusedNotificationsCalled(int count) { unusedNotifications_ += count; }
    void WaitCalled() { ++waitCalls_; }
    // A call the contract rules out: a job started twice or before SetCallback, a null out
    // pointer, a frame or image touched in a notification that reported failure, ...
    void Misuse(const std::string& what);
    void JobStarted(Kind kind);
    void NotificationBegins(bool beforeStartReturned);
    void NotificationEnds() { --running_; }
    // A read frame's data is held from its read until it is done with.
    void FrameHeld();
    void FrameFreed() { --held_; }

    // A clip object was made; the number says where its requests are listed.
    size_t ClipMade();
    // The clip's last reference is gone: any job made from it that is still alive is noted.
    void ClipReleased(const ComObject* clip);
    // Notes a CreateReadJob request on that clip; the number says where its user value is kept.
    size_t Requested(size_t clip, uint64_t frame);
    void Attached(size_t request, uintptr_t value);

    void SetReportPath(const std::wstring& path);
    // Writes the report once; later calls do nothing. The flag keeps DllMain from rewriting it.
    void WriteReport(const char* when);
    bool ReportWritten() const { return written_.load(); }
    // For DllMain, where a lock held by a thread that was ended must not be waited for.
    bool TryWriteReport(const char* when);

private:
    std::string Report(const char* when) const;
    void WriteLocked(const char* when);

    std::mutex mutex_;
    std::vector<ComObject*> objects_;
    std::vector<std::string> deadCalls_;
    std::vector<std::string> doubleReleases_;
    std::vector<std::string> refCalls_; // AddRef or Release of a frame or an image
    std::vector<std::string> traps_;
    std::vector<std::string> releaseOrder_;
    std::vector<uint64_t> requested_;
    std::vector<std::string> values_;
    std::vector<std::string> openedPaths_;
    std::vector<std::vector<uint64_t>> clipRequests_; // per clip object, in the order made
    std::vector<std::string> misuses_;
    std::vector<std::string> clipsBeforeJobs_; // clip#id:job#id, a job alive as its clip went
    uint64_t nextId_ = 1;
    uint64_t earlyReadReleases_ = 0;
    uint64_t readStarts_ = 0;
    uint64_t decodeStarts_ = 0;
    uint64_t notifiedBeforeStart_ = 0;
    std::atomic<int> entryCalls_{0};
    std::atomic<int> unusedNotifications_{0};
    std::atomic<int> waitCalls_{0};
    std::atomic<int> running_{0};
    std::atomic<int> mostRunning_{0};
    std::atomic<int> held_{0};
    std::atomic<int> mostHeld_{0};
    std::atomic<int> clipsOpen_{0};
    std::atomic<int> mostClipsOpen_{0};
    std::wstring reportPath_;
    std::atomic<bool> written_{false};
};

// The one ledger of the process; never destroyed, so DllMain can still use it at exit.
Ledger& TheLedger();

} // namespace standin
