// The proof a --resume run leaves in a frames folder: which clip, which plan and which file
// numbers its files were made for. One small text file per plan in the folder's hidden subfolder
// .raw2ppm, named by the plan, so that a farm's ranges writing into one folder each find their
// own. Written whole under a temporary name and renamed into place, so that a record is either
// complete or not there; one that does not read back exactly is no proof.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The input clip's file as the system describes it: a new clip under an old name differs in
// its size or its last-write time (copies keep the time, so every node of a farm sees the same).
struct ClipStamp {
    uint64_t bytes = 0;
    uint64_t written = 0; // last-write time, 100 ns units since 1601 (FILETIME)
    bool operator==(const ClipStamp& other) const {
        return bytes == other.bytes && written == other.written;
    }
};

// Nothing when the file's attributes cannot be read.
[[nodiscard]] std::optional<ClipStamp> StampClip(const std::string& path);

// The decoder library's file: another build of it decodes differently, so a record proves only
// frames the same library made. version is the file version of its version resource, when it
// has one (major, minor, build, revision, 16 bits each from the most significant).
struct LibraryStamp {
    ClipStamp file;
    std::optional<uint64_t> version;
    bool operator==(const LibraryStamp& other) const {
        return file == other.file && version == other.version;
    }
};

// Nothing when the file's attributes cannot be read; path is the library's full path.
[[nodiscard]] std::optional<LibraryStamp> StampLibrary(const std::wstring& path);

struct ResumeRecord {
    ClipStamp clip;
    LibraryStamp library;
    uint64_t frameCount = 0;          // as the library gives it
    std::optional<uint32_t> rateBits; // the library's rate, bit for bit, when the plan uses it
    std::string plan;                 // which source frames, one line: "every 5 limit 10 from 0"
    std::string pattern;              // the file name pattern, in its canonical form
    uint64_t firstNumber = 0;         // the file numbers vouched for: first to last
    uint64_t lastNumber = 0;
    uint32_t width = 0; // every image's size; 0 x 0 until a run has written one
    uint32_t height = 0;
    // The files' format and every setting that changes their bytes (ImageFormat.h's
    // SettingsLine): "ppm", "jpeg quality 90 width 320".
    std::string output = "ppm";
};

// The record's text and the way back; anything but exactly that text is nothing.
[[nodiscard]] std::string FormatResumeRecord(const ResumeRecord& record);
[[nodiscard]] std::optional<ResumeRecord> ParseResumeRecord(const std::string& text);

// The record's file name: a hash of the plan, the pattern and the first number, ending in
// ".resume" (never ".part", which marks temporaries).
[[nodiscard]] std::string ResumeRecordName(const ResumeRecord& record);

// A record file found in a frames folder; no record when it does not read back as one.
struct StoredRecord {
    std::string name;
    std::optional<ResumeRecord> record;
};

// The record files of a frames folder. error is 0 when the listing went to its end (or there is
// no subfolder); else the system's reason it stopped short, and records past that were not seen.
struct RecordListing {
    std::vector<StoredRecord> records;
    uint32_t error = 0;
    bool temporaries = false; // some file there has a temporary's ending, ".part"
};

// Every record file in folder\.raw2ppm (folder in UTF-8); none when there is no such subfolder.
[[nodiscard]] RecordListing ReadResumeRecords(const std::string& folder);
// Writes the record under its name, making the subfolder when needed, through a temporary file
// renamed into place as every file of the tool is (TemporaryFile.h). Returns 0 or the system's
// error code.
[[nodiscard]] uint32_t WriteResumeRecord(const std::string& folder, const ResumeRecord& record);
// Adds to the record what its own run learnt (the images' size), only while the file under its
// name still holds exactly the text written: rewritten in place through a handle that no one
// else may share, so that a record another run removed or replaced meanwhile is never made
// again. Returns 0, ERROR_FILE_NOT_FOUND when the record is gone, ERROR_FILE_INVALID when it
// holds another text, or the system's error code.
[[nodiscard]] uint32_t UpdateResumeRecord(const std::string& folder, const ResumeRecord& written,
                                          const ResumeRecord& updated);
// Removes a record file, waiting a moment while another process holds it (win/RemoveFile.h); one
// that is not there is no failure. Returns 0 or the system's error.
[[nodiscard]] uint32_t RemoveResumeRecord(const std::string& folder, const std::string& name);
