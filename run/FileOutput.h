// Images as PPM files: numbered files in the frames folder, or the single output file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/CompletePpm.h"
#include "output/FolderLook.h"
#include "output/FrameManifest.h"
#include "output/FrameName.h"
#include "output/ImageFormat.h"
#include "output/PpmTarget.h"
#include "output/PpmWriter.h"
#include "output/ResumeRecord.h"
#include "output/StillWriter.h"
#include "run/ContactSheets.h"
#include "run/FirstFailure.h"
#include "run/FrameWindow.h"
#include "run/OutputBooks.h"
#include "run/Report.h"
#include "run/RunOutput.h"
#include "win/ListedFolder.h"

// Where the files go: the driver fills this from the run's settings.
struct FileNaming {
    bool clipMode = false;
    std::string outputPath; // single-frame mode: the output file
    std::string framesDir;  // clip mode: the folder of numbered files
    FrameNamePattern name;
    uint64_t startNumber = 1; // the file number of output number 1
    bool resume = false;      // --resume: an earlier file proven to be this run's frame is kept
    std::optional<ClipStamp> clip;       // --resume: the input clip's file, for the proof
    std::optional<LibraryStamp> library; // --resume: the decoder library's file, for the proof
    std::string inputPath;               // the clip: never taken for an ended run's temporary file
    // --manifest: where the list of the files goes (clip mode), or nothing.
    std::optional<std::string> manifest;
    ImageSettings image; // the files' format, --quality, --width, --sheet
};

// framesDir\<name of the file number and the source> in clip mode, outputPath otherwise and for
// the output number 0. An empty frames folder gives an empty path, which names no file.
[[nodiscard]] std::string MakeFramePath(const FileNaming& naming, uint64_t outputNumber,
                                        const FrameSource& source = {});

class FileOutput final : public RunOutput {
public:
    // Made on the main thread before any job exists: removes, where this output writes, the
    // temporary files that ended runs left. look, when given, is the frames folder as it was
    // just before (FolderLook.h): Plan decides by it instead of looking itself.
    FileOutput(FileNaming naming, FrameWindow& window, Report& report,
               std::optional<FolderLook> look = std::nullopt);

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    void Planned(uint64_t readJobs) override;
    void Starting(uint64_t outputNumber) override { books_.Starting(outputNumber); }
    void Taking(uint64_t outputNumber, uint64_t frameIndex) override {
        manifest_.Source(outputNumber, frameIndex);
    }
    void Withdrawn(uint64_t outputNumber) override { books_.Withdrawn(outputNumber); }
    void LeftOut(uint64_t outputNumber) override;
    // A source frame without a read job ranks as the number the next started job gets.
    void Skipped(uint64_t frameIndex, const ChainFailure& why) override;
    // Before the first job: removes the folder's records that vouch for names this run may write
    // (in single-frame mode, for the output file's name), and refuses the run when one of them
    // stays or they cannot all be listed. In clip mode with --resume it first removes the files
    // those records prove that this run will not write, then decides which earlier files are kept
    // (ResumeProof.h), removes every other earlier file under a planned name and writes this
    // plan's record.
    [[nodiscard]] bool Plan(const PlanFacts& plan) override;
    // Counts and reports a number decided kept by Plan.
    bool KeepEarlier(uint64_t outputNumber) override;

    uint64_t Written() const override { return written_.load(); }
    uint64_t KeptCount() const override { return kept_; }
    std::string Where() const override;
    // The file's name in clip mode, the output path otherwise.
    std::string Label(uint64_t outputNumber) const override;
    // In clip mode the run owns every number it planned: each that got no file of this run (its
    // chain failed, the library lost it, or, without --resume, no started job received it)
    // leaves no earlier file. The records written meanwhile that may prove its files go; with
    // --resume the record learns the images' size, unless another run removed or replaced it.
    // The work folder goes when this run and every other left nothing in it. With --manifest the
    // list of the files there (kept ones too) is written, also after a stop.
    void Finish() override;
    const OutputBooks& Books() const override { return books_; }
    // "cannot write f_00001.ppm: Access is denied.", "f_00002.ppm: decode failed (0x80004005)".
    std::string FirstReason() const override { return firstReason_.Line(); }

private:
    // Where the number's file goes: the frames folder, or the output path (single-frame mode and
    // the number 0), and its name there (empty for the output path).
    const PpmTarget& Target(uint64_t outputNumber) const;
    std::string Name(uint64_t outputNumber) const;
    std::string Path(uint64_t outputNumber) const {
        return MakeFramePath(naming_, outputNumber, SourceOf(outputNumber));
    }
    // Where the number's frame came from, for names that carry it: numbers follow the passes then.
    FrameSource SourceOf(uint64_t outputNumber) const;
    // A number of this run that gets no file: said with --verbose, noted as the first reason
    // (line, or "<label>: <why>" when empty), and no earlier file stays.
    void NoFile(uint64_t outputNumber, const std::string& why, const std::string& line = {});
    // Removes an earlier file under the number's name; one that stays is always reported.
    // Returns whether none stays.
    bool RemoveEarlier(uint64_t outputNumber);
    // --resume: marks the planned numbers whose earlier file the earlier record proves and
    // removes the earlier file of every other, as far as the folder's listing shows one there.
    // False when stopped or a file stays.
    bool SortEarlier(uint64_t passes, const std::optional<ResumeRecord>& earlier,
                     const ListedFolder& listing);
    // The image size of the earlier file the listing found under the number's name when it is
    // one the earlier record may prove: from the listing where it settles that, else from the
    // file itself. Nothing when it is no complete image.
    std::optional<PpmSize> EarlierSize(uint64_t outputNumber, const ListedFolder::Lookup& found,
                                       const ResumeRecord& earlier) const;
    // --resume: removes the files the earlier record proved past this run's last pass (a shorter
    // pass limit), so that none of them stands unproven once the record is this run's.
    void RemovePastTheEnd(uint64_t passes, const ResumeRecord& earlier,
                          const ListedFolder& listing);
    // --resume, at the end: the record learns the images' size, or goes when they disagree.
    void SettleRecord();
    // --manifest, at the end: the list of the files written or kept.
    void WriteList();
    // The look given at the start, or one taken now.
    [[nodiscard]] FolderLook TakeLook();
    // Says line; the run writes nothing.
    [[nodiscard]] bool Refuse(const std::string& line);
    // --resume: removes the files the records prove that this run will not write, as the
    // folder's listing names them. False (said) when one stays or the listing is not whole.
    [[nodiscard]] bool RemoveLeftBehind(const std::vector<StoredRecord>& records,
                                        const ResumeRecord& mine, const ListedFolder& listing);
    // Single-frame mode: removes the records that may prove the output file. False (said) when
    // one stays.
    [[nodiscard]] bool ClearRecordsOfSingle();
    // After the last frame of a run that wrote one: removes the records other runs wrote
    // meanwhile that may prove names this run has since written (said when one stays). Returns
    // whether this run's record still proves its frames.
    [[nodiscard]] bool ClearRecordsAfter();
    // Notes the image's size in the files (the first one's, or that they differ).
    void NoteSize(ImageSize size);
    // --sheet: writes a sheet whose frames have all ended, and counts its frames.
    void WriteSheet(const WholeSheet& sheet) noexcept;
    // --sheet, at the end: the sheets still open (FileOutput.cpp says which are written).
    void FinishSheets();
    // --sheet: a number's frame without an image, a black tile.
    void MissTile(uint64_t outputNumber) noexcept;

    const FileNaming naming_;
    FrameWindow& window_;
    Report& report_;
    OutputBooks books_;
    FirstFailure firstReason_;
    // Decided once, when the run makes the output on the main thread before any job exists.
    const PpmTarget frames_;
    const PpmTarget single_;
    const StillWriter writer_;
    const std::unique_ptr<ContactSheets> sheets_; // --sheet in clip mode; else none
    std::atomic<bool> sheetGaps_{false}; // a sheet was written with a tile its frame did not fill
    std::atomic<uint64_t> written_{0};
    uint64_t kept_ = 0; // main thread only
    // --resume, main thread only: per planned number, whether Plan kept its earlier file, the
    // size of those files, and the record this run wrote.
    std::vector<bool> keep_;
    std::optional<PpmSize> keptSize_;
    std::optional<ResumeRecord> record_;
    std::optional<FolderLook> look_; // until Plan takes it
    // The plan's source frames and the clip's rate, set by Plan before the first job and only
    // read after it.
    std::function<uint64_t(uint64_t)> frameOf_;
    std::optional<float> clipRate_;
    FrameManifest manifest_;           // --manifest: which files are there, and their sources
    std::optional<ResumeRecord> mine_; // the proof of this run's plan, once Plan let it go on
    // The size of the images written (width << 32 | height; 0 none yet), and whether they differ.
    std::atomic<uint64_t> imageSize_{0};
    std::atomic<bool> mixedSizes_{false};
};
