// The stand-in's synthetic clip: a small text file that says how many frames the clip has, how
// fast it runs, how big its frames are, how the library behaves and which calls fail.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// One injected failure. A fault for a frame index applies to the jobs of that source frame.
struct Fault {
    std::string name;
    bool everyFrame = true;
    uint64_t frame = 0;
    int32_t result = 0;
};

struct ClipSettings {
    uint64_t frames = 1;
    float rate = 24.0f;
    uint32_t width = 64;
    uint32_t height = 48;
    unsigned workers = 4;
    bool beforeStart = false; // every notification has returned before its StartJob returns
    bool fast = false;        // one image per size, computed once and shared by every frame
    bool fifo = false;        // one queue in submission order instead of a random choice
    bool runInWait = false;   // started jobs progress only while a thread is inside WaitForJobs
    uint64_t frameBytes = 0;  // resident bytes each read frame holds until it is done with
    uint32_t decodeMs = 0;    // how long each decode takes before its notification
    uint32_t releaseMs = 0;   // how long each Release of a job takes before it lets go
    bool waitReturnsEarly = false; // WaitForJobs returns at once, whatever is still running
    uint8_t mark = 0;          // added to every image's G: tells one clip's images from another's
    bool largeNumbers = false; // "numbers large": each image shows its source frame's number
    std::wstring ledgerPath;   // empty: the ledger goes where RAW2PPM_STANDIN_LEDGER says
    std::vector<Fault> faults;

    // The fault called name for this source frame, or null.
    const Fault* FindFault(const char* name, uint64_t frame) const;
    // A per-clip fault (one without a frame index), or null.
    const Fault* FindClipFault(const char* name) const;
};

// Parses a clip file's text; false when it is not such a clip. Relative ledger paths are taken
// from clipDir, the folder of the clip file with its trailing separator.
bool ParseClip(const std::string& text, const std::wstring& clipDir, ClipSettings& clip);

// Parses one fault given as "name [frame|*] [result]" (frame only for per-frame faults).
bool ParseFault(const std::string& line, Fault& fault);

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

} // namespace standin
