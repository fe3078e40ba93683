// Where a run's files go and how each gets there: a temporary file of this run renamed into place
// through its handle, or a device written as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "output/FrameName.h"
#include "output/PpmWriter.h"

// Whether an earlier file still stands under a name after its removal was tried, and the
// system's reason why it could not be removed (0 when none stands there).
struct RemoveResult {
    bool remains = false;
    uint32_t error = 0;
};

// Where a run's files go, decided once before the first image: the absolute form of the frames
// folder (clip mode), or what the one output path is (single-frame mode). Made on the main thread
// before any job exists, then only read, from any thread at once. It holds no handle or other
// resource: nothing to release, and copies are independent.
//
// A disk file is written as a temporary file of its own in the hidden work folder of the folder
// that holds it and renamed into place once complete (TemporaryFile.h). An output path that is
// not a disk file (NUL, CON, a named pipe, under Wine a Unix FIFO) is written directly, and an
// existing folder there is refused.
class PpmTarget {
public:
    // Numbered files inside folder (UTF-8, as the command line gives it). An empty folder names
    // none: every write fails.
    [[nodiscard]] static PpmTarget Folder(const std::string& folder);
    // Exactly the file or device at path (UTF-8).
    [[nodiscard]] static PpmTarget File(const std::string& path);

    // Writes one image: as name inside a folder target (an empty name names no file); a file
    // target writes its own path and ignores name. Throws std::bad_alloc when memory runs out.
    [[nodiscard]] WriteResult Write(const std::string& name, uint32_t width, uint32_t height,
                                    const uint8_t* cells) const;
    // The same for a file already encoded in memory (PNG, JPEG, TIFF): size bytes at data.
    [[nodiscard]] WriteResult WriteEncoded(const std::string& name, const uint8_t* data,
                                           size_t size) const;

    // Removes an earlier regular file under name inside a folder target (a frame this run could
    // not make), waiting a moment while another process holds it (win/RemoveFile.h); a folder
    // there is left alone. A file target removes nothing.
    [[nodiscard]] RemoveResult RemoveEarlier(const std::string& name) const;

    // Before the first write: removes the temporary files that ended runs left here, those that
    // no process holds open (EndedTemporaries.h): any in the work folder, and beside the files
    // those of the final names this target writes (a name of frames in a folder, a file
    // target's own name), as release 1.2 made them. input (UTF-8), the run's clip, is never
    // removed, whatever its name. A device writes no temporary file and removes none.
    void RemoveEndedTemporaries(const FrameNamePattern& frames, const std::string& input) const;
    // Each half of it, for a caller whose listings show where one may be found.
    void RemoveEndedTemporariesInWorkFolder(const std::string& input) const;
    void RemoveEndedTemporariesBeside(const FrameNamePattern& frames,
                                      const std::string& input) const;

    // At the end of the run: the work folder goes when nothing is left in it.
    void RemoveWorkFolder() const;

private:
    enum class Kind { Folder, File, Device, Refused };

    // The file's folder and name for a write (empty name: none), or why there is none.
    [[nodiscard]] uint32_t Place(const std::string& name, std::wstring& file) const;

    // A disk file at a verbatim path, in the folder that holds it.
    static PpmTarget FileAt(const std::wstring& verbatim);

    PpmTarget(Kind kind, std::wstring folder, std::wstring path, uint32_t error)
        : kind_(kind), folder_(std::move(folder)), path_(std::move(path)), error_(error) {}

    Kind kind_;
    // Folder and File: the verbatim (\\?\) absolute form of the folder that holds the files,
    // without a trailing separator. Otherwise empty.
    std::wstring folder_;
    // File: the verbatim absolute path. Device: the path as the system resolves it.
    std::wstring path_;
    uint32_t error_; // Refused: why every write fails
};
