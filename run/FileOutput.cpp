#include "run/FileOutput.h"

#include <new>
#include <vector>

#include "output/CompletePpm.h"
#include "output/PpmWriter.h"

std::string MakeFramePath(const FileNaming& settings, uint64_t outputNumber) {
    if (!settings.clipMode || outputNumber == 0)
        return settings.outputPath;
    if (settings.framesDir.empty())
        return std::string();
    return settings.framesDir + '\\' +
           settings.name.Format(settings.startNumber - 1 + outputNumber);
}

FileOutput::FileOutput(const FileNaming& settings, FrameWindow& window, Report& report)
    : RunOutput(window, report), settings_(settings),
      frames_(PpmTarget::Folder(settings.clipMode ? settings.framesDir : std::string())),
      single_(PpmTarget::File(settings.outputPath)) {
    (settings.clipMode ? frames_ : single_)
        .RemoveEndedTemporaries(settings.name, settings.inputPath);
}

// A number of another run, or none (the library lost it), is not written: its name is not known.
// It is named once the run has ended.
void FileOutput::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                       const uint8_t* cells) noexcept {
    if (!Arrived(outputNumber)) {
        EndChain(false);
        return;
    }
    bool written = false;
    try {
        WriteResult result = Target(outputNumber).Write(Name(outputNumber), width, height, cells);
        written = result.complete;
        if (written)
            written_.fetch_add(1);
        else
            NoFile(outputNumber, "cannot write: " + SystemMessage(result.error));
    } catch (const std::bad_alloc&) {
        if (!written)
            Unsettled(outputNumber); // the end of the run removes its earlier file
    }
    EndChain(written);
}

bool FileOutput::Kept(uint64_t outputNumber) {
    if (!settings_.resume || !settings_.clipMode || outputNumber == 0 ||
        !IsCompletePpm(MakeFramePath(settings_, outputNumber)))
        return false;
    ++kept_;
    KeptNumber(outputNumber); // so that the end of the run leaves its file alone
    report_.FrameDone(true);
    return true;
}

void FileOutput::Failed(uint64_t outputNumber, const ChainFailure& why) noexcept {
    if (Arrived(outputNumber)) {
        try {
            NoFile(outputNumber, Describe(why));
        } catch (const std::bad_alloc&) {
            Unsettled(outputNumber);
        }
    }
    EndChain(false);
}

void FileOutput::Finish() {
    if (!settings_.clipMode) {
        single_.RemoveWorkFolder();
        return;
    }
    try {
        std::vector<uint64_t> lost;
        lost.reserve(window_.Slots());
        TakeRemaining([&lost](uint64_t number) { lost.push_back(number); });
        for (uint64_t number : lost)
            NoFile(number, kLostNumber);
        const uint64_t planned = PlannedNumbers();
        for (uint64_t number = GivenOut() + 1; number <= planned; ++number)
            RemoveEarlier(number);
    } catch (const std::bad_alloc&) {
        report_.Problem("out of memory: earlier files may stand under this run's names");
    }
    frames_.RemoveWorkFolder();
}

std::string FileOutput::Where() const {
    return settings_.clipMode ? settings_.framesDir + '\\' : settings_.outputPath;
}

const PpmTarget& FileOutput::Target(uint64_t outputNumber) const {
    return settings_.clipMode && outputNumber != 0 ? frames_ : single_;
}

std::string FileOutput::Name(uint64_t outputNumber) const {
    if (!settings_.clipMode || outputNumber == 0)
        return std::string();
    return settings_.name.Format(settings_.startNumber - 1 + outputNumber);
}

std::string FileOutput::Label(uint64_t outputNumber) const {
    if (!settings_.clipMode)
        return settings_.outputPath;
    return settings_.name.Format(settings_.startNumber - 1 + outputNumber);
}

void FileOutput::NoFile(uint64_t outputNumber, const std::string& why) {
    NoteMissing(outputNumber);
    report_.Failed(Label(outputNumber), why);
    if (settings_.clipMode)
        RemoveEarlier(outputNumber);
}

void FileOutput::RemoveEarlier(uint64_t outputNumber) {
    const RemoveResult removed = frames_.RemoveEarlier(Name(outputNumber));
    if (!removed.remains)
        return;
    report_.Problem(MakeFramePath(settings_, outputNumber) +
                    ": an earlier file stands under this frame's name and could not be "
                    "removed: " +
                    SystemMessage(removed.error));
}
