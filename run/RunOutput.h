// Where a run's images go: numbered files, one file, or the ordered stream on standard output.
// Each kind sees the submission (SubmitListener) and the end of every chain (FrameSink), counts
// what it wrote completely and gives every window slot back.
#pragma once

#include <cstdint>
#include <string>

#include "run/FrameSink.h"
#include "run/Report.h"
#include "run/Submission.h"

class RunOutput : public FrameSink, public SubmitListener {
public:
    virtual ~RunOutput() = default;
    // Images written completely so far; final once WaitForJobs has returned.
    [[nodiscard]] virtual uint64_t Written() const = 0;
    // Where the images went, for the last line of --verbose.
    [[nodiscard]] virtual std::string Where() const = 0;

    void Planned(uint64_t readJobs) override { report_.Planned(readJobs); }
    // A source frame without a read job gets no output number: --verbose names it by its index.
    void Skipped(uint64_t frameIndex, const ChainFailure& why) override;

protected:
    explicit RunOutput(Report& report) : report_(report) {}

    // How --verbose names a chain whose number the library lost.
    static constexpr char kNoNumber[] = "a frame without its output number";

    Report& report_;
};

// "read failed (0x80004005)".
[[nodiscard]] std::string Describe(const ChainFailure& why);
