// Where a run's images go: numbered files, one file, or the ordered stream on standard output.
// Each kind sees the submission (SubmitListener) and the end of every chain (FrameSink), keeps
// the books of its output numbers (an OutputBooks of its own), counts what it wrote completely
// and gives every window slot back. RunOutput is what the run and the many-clips router ask of
// any kind; the free functions below are the steps every kind takes alike.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "run/FrameSink.h"
#include "run/FrameWindow.h"
#include "run/OutputBooks.h"
#include "run/Report.h"
#include "run/Submission.h"

class RunOutput : public FrameSink, public SubmitListener {
public:
    virtual ~RunOutput() = default;
    // Images written completely so far; final once WaitForJobs has returned.
    [[nodiscard]] virtual uint64_t Written() const = 0;
    // Images kept from an earlier run (--resume), which count like written ones.
    [[nodiscard]] virtual uint64_t KeptCount() const { return 0; }
    // Whether the output ended before the run did (the stream's reader went away): the run stopped
    // there, and its last lines count what it planned.
    [[nodiscard]] virtual bool Broken() const { return false; }
    // Where the images went, for the last line of --verbose.
    [[nodiscard]] virtual std::string Where() const = 0;
    // How messages name the image of a number: its file, or its place in the stream.
    [[nodiscard]] virtual std::string Label(uint64_t outputNumber) const = 0;
    // The end of the run: called once WaitForJobs has returned and every slot is back, when no
    // chain runs any more.
    virtual void Finish() {}
    // The books of its numbers, for what the run and the router ask of them.
    [[nodiscard]] virtual const OutputBooks& Books() const = 0;
    // Why the lowest number that got no image got none, one line without its "\n"; empty when
    // the output does not say. Final once the run has ended.
    [[nodiscard]] virtual std::string FirstReason() const { return {}; }
};

// The one place where a chain ends: counts it for --progress and gives its slot back.
void EndChain(FrameWindow& window, Report& report, bool written) noexcept;

// What --verbose says of a source frame without a read job: it has no output number, so it is
// named by its index.
void SaySkipped(Report& report, uint64_t frameIndex, const ChainFailure& why);

// What --verbose says of a number the library lost.
inline constexpr char kLostNumber[] = "the library lost this frame's output number";

// What --verbose says of a number the library notified again; label() names it as the output
// does.
template <class Label> void NotifiedAgain(Report& report, Label label) noexcept {
    if (!report.Verbose())
        return;
    try {
        report.VerboseProblem(label(), "the library notified this frame again");
    } catch (const std::bad_alloc&) {
    }
}

// "read failed (0x80004005)".
[[nodiscard]] std::string Describe(const ChainFailure& why);
