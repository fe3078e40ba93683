// Where a run's images go: numbered files, one file, or the ordered stream on standard output.
// Each kind sees the submission (SubmitListener) and the end of every chain (FrameSink), counts
// what it wrote completely and gives every window slot back.
#pragma once

#include <cstdint>
#include <string>

#include "driver/FrameSink.h"
#include "driver/Submission.h"

class RunOutput : public FrameSink, public SubmitListener {
public:
    virtual ~RunOutput() = default;
    // Images written completely so far; final once WaitForJobs has returned.
    [[nodiscard]] virtual uint64_t Written() const = 0;
    // Where the images went, for the last line of --verbose.
    [[nodiscard]] virtual std::string Where() const = 0;
};
