#include "run/FileOutput.h"

#include <new>

#include "output/PpmWriter.h"

std::string MakeFramePath(const FileNaming& settings, uint64_t outputNumber) {
    if (!settings.clipMode || outputNumber == 0)
        return settings.outputPath;
    if (settings.framesDir.empty())
        return std::string();
    return settings.framesDir + '\\' +
           settings.name.Format(settings.startNumber - 1 + outputNumber);
}

void FileOutput::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                       const uint8_t* cells) noexcept {
    bool written = false;
    try {
        WriteResult result = Target(outputNumber).Write(Name(outputNumber), width, height, cells);
        written = result.complete;
        if (written)
            written_.fetch_add(1);
        else
            Lost(outputNumber, "cannot write: " + SystemMessage(result.error));
    } catch (const std::bad_alloc&) {
    }
    Done(written);
}

void FileOutput::Failed(uint64_t outputNumber, const ChainFailure& why) noexcept {
    try {
        Lost(outputNumber, Describe(why));
    } catch (const std::bad_alloc&) {
    }
    Done(false);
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
    if (outputNumber == 0)
        return kNoNumber;
    return settings_.name.Format(settings_.startNumber - 1 + outputNumber);
}

void FileOutput::Lost(uint64_t outputNumber, const std::string& why) {
    const bool stale = frames_.RemoveEarlier(Name(outputNumber)).remains;
    report_.Failed(Label(outputNumber),
                   stale ? why + "; an earlier file of that name could not be removed" : why);
}

void FileOutput::Done(bool written) {
    report_.FrameDone(written);
    window_.Release();
}
