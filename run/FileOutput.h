// Images as PPM files: numbered files in the frames folder, or the single output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "output/FrameName.h"
#include "output/PpmWriter.h"
#include "run/FrameWindow.h"
#include "run/RunOutput.h"

// Where the files go: the driver fills this from the run's settings; it outlives the output.
struct FileNaming {
    bool clipMode = false;
    std::string outputPath; // single-frame mode: the output file
    std::string framesDir;  // clip mode: the folder of numbered files
    FrameNamePattern name;
    uint64_t startNumber = 1; // the file number of output number 1
};

// framesDir\<name of the file number> in clip mode, outputPath otherwise and for the output
// number 0. An empty frames folder gives an empty path, which names no file.
[[nodiscard]] std::string MakeFramePath(const FileNaming& naming, uint64_t outputNumber);

class FileOutput final : public RunOutput {
public:
    FileOutput(const FileNaming& settings, FrameWindow& window, Report& report)
        : RunOutput(report), settings_(settings), window_(window),
          frames_(PpmTarget::Folder(settings.clipMode ? settings.framesDir : std::string())),
          single_(PpmTarget::File(settings.outputPath)) {}

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    void Starting(uint64_t) override {}
    void Withdrawn(uint64_t) override {}

    uint64_t Written() const override { return written_.load(); }
    std::string Where() const override;

private:
    // Where the number's file goes: the frames folder, or the output path (single-frame mode and
    // the number 0), and its name there (empty for the output path).
    const PpmTarget& Target(uint64_t outputNumber) const;
    std::string Name(uint64_t outputNumber) const;
    // The name in messages: the file's name in clip mode, the output path otherwise.
    std::string Label(uint64_t outputNumber) const;
    // An output number without a file leaves no earlier run's file under its name.
    void Lost(uint64_t outputNumber, const std::string& why);
    void Done(bool written);

    const FileNaming& settings_;
    FrameWindow& window_;
    // Decided once, when the run makes the output on the main thread before any job exists.
    const PpmTarget frames_;
    const PpmTarget single_;
    std::atomic<uint64_t> written_{0};
};
