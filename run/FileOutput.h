// Images as PPM files: numbered files in the frames folder, or the single output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "output/FrameName.h"
#include "output/PpmTarget.h"
#include "run/FrameWindow.h"
#include "run/RunOutput.h"

// Where the files go: the driver fills this from the run's settings; it outlives the output.
struct FileNaming {
    bool clipMode = false;
    std::string outputPath; // single-frame mode: the output file
    std::string framesDir;  // clip mode: the folder of numbered files
    FrameNamePattern name;
    uint64_t startNumber = 1; // the file number of output number 1
    bool resume = false;      // --resume: a complete image under a final name is kept
    std::string inputPath;    // the clip: never taken for an ended run's temporary file
};

// framesDir\<name of the file number> in clip mode, outputPath otherwise and for the output
// number 0. An empty frames folder gives an empty path, which names no file.
[[nodiscard]] std::string MakeFramePath(const FileNaming& naming, uint64_t outputNumber);

class FileOutput final : public RunOutput {
public:
    // Made on the main thread before any job exists: removes, where this output writes, the
    // temporary files that ended runs left.
    FileOutput(const FileNaming& settings, FrameWindow& window, Report& report);

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    bool Kept(uint64_t outputNumber) override;

    uint64_t Written() const override { return written_.load(); }
    uint64_t KeptCount() const override { return kept_; }
    std::string Where() const override;
    // The file's name in clip mode, the output path otherwise.
    std::string Label(uint64_t outputNumber) const override;
    // In clip mode the run owns every number it planned: each that got no file of this run (its
    // chain failed, the library lost it, or no started job received it) leaves no earlier file.
    // The work folder goes when this run and every other left nothing in it.
    void Finish() override;

private:
    // Where the number's file goes: the frames folder, or the output path (single-frame mode and
    // the number 0), and its name there (empty for the output path).
    const PpmTarget& Target(uint64_t outputNumber) const;
    std::string Name(uint64_t outputNumber) const;
    // A number of this run that gets no file: said with --verbose, and no earlier file stays.
    void NoFile(uint64_t outputNumber, const std::string& why);
    // Removes an earlier file under the number's name; one that stays is always reported.
    void RemoveEarlier(uint64_t outputNumber);

    const FileNaming& settings_;
    // Decided once, when the run makes the output on the main thread before any job exists.
    const PpmTarget frames_;
    const PpmTarget single_;
    std::atomic<uint64_t> written_{0};
    uint64_t kept_ = 0; // main thread only
};
