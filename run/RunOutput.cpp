#include "run/RunOutput.h"

void RunOutput::Skipped(uint64_t frameIndex, const ChainFailure& why) {
    if (report_.Verbose())
        report_.Failed("source frame " + std::to_string(frameIndex), Describe(why));
}

std::string Describe(const ChainFailure& why) {
    return why.hasResult ? std::string(why.step) + " (" + HexResult(why.result) + ")" : why.step;
}
