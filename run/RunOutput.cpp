/*
 * Ends chains and words their failures alike for every kind of output.
 */
#include "run/RunOutput.h"

#include "win/SystemText.h"

void EndChain(FrameWindow& window, Report& report, bool written) noexcept {
    // Counted before the slot is free, so a thread that waits for slots finds the count current.
    report.FrameDone(written);
    window.Release();
}

void SaySkipped(Report& report, uint64_t frameIndex, const ChainFailure& why) {
    if (report.Verbose())
        report.VerboseProblem("source frame " + std::to_string(frameIndex), Describe(why));
}

std::string Describe(const ChainFailure& why) {
    return why.hasResult ? std::string(why.step) + " (" + HexResult(why.result) + ")" : why.step;
}
