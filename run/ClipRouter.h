// The output of a many-clips run. Output numbers run on over the whole run, clip after clip, so
// that one callback and one window serve every clip: each clip's numbers go to that clip's own
// output under its own numbers from 1 (numbered files in its folder), or all to the run's one
// stream, which writes them in the run's order. It also tells the main thread which clips the
// library is done with, so that they are released as the run goes and memory stays flat.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "run/FrameWindow.h"
#include "run/RunOutput.h"

class ClipRouter final : public RunOutput, private WriteObserver {
public:
    // stream: the run's one stream (outlives the router), or null when each clip has files.
    // clips: how many clips the run was given, for the progress line's estimate.
    ClipRouter(Report& report, FrameWindow& window, RunOutput* stream, uint64_t clips);

    // Main thread. The next clip: its numbers begin where the last clip's ended. output is the
    // clip's own (null with the stream); the router lets go of it once the clip is finished.
    // Returns the clip's id and its first output number.
    struct Begun {
        size_t clip;
        uint64_t firstNumber;
    };
    [[nodiscard]] Begun BeginClip(const std::string& name, std::shared_ptr<RunOutput> output);
    // Main thread: the clip's submission is over; it gave out this many numbers.
    void EndClip(uint64_t numbers);
    // Main thread: the clips whose chains have all ended, whose outputs are now finished
    // (RunOutput::Finish) and gone; every clip left once every slot is back after WaitForJobs
    // (all).
    [[nodiscard]] std::vector<size_t> TakeFinished(bool all = false);

    // What each clip wrote, in the order begun; final once TakeFinished(true) was called.
    struct Tally {
        std::string name;
        std::string where;
        uint64_t numbers = 0;
        uint64_t planned = 0; // at least numbers; more when the run stopped or a job failed
        uint64_t written = 0;
        uint64_t kept = 0;
        std::string firstMissing; // how messages name the first planned image it did not get
    };
    [[nodiscard]] std::vector<Tally> Tallies() const;

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    void Planned(uint64_t readJobs) override;
    void Starting(uint64_t outputNumber) override;
    void Withdrawn(uint64_t outputNumber) override;
    bool Kept(uint64_t outputNumber) override;

    uint64_t Written() const override;
    uint64_t KeptCount() const override;
    std::string Where() const override { return std::string(); }
    std::string Label(uint64_t outputNumber) const override;

private:
    struct Clip {
        Tally tally;
        uint64_t base = 0; // its numbers are base + 1 ... base + tally.numbers
        bool submitting = true;
        bool retired = false;
        uint64_t outstanding = 0; // read jobs started whose chain has not ended
        uint64_t calls = 0;       // library threads inside its output right now
        // The stream writes in order: the images written from the clip's first one on without a
        // gap, and the first number passed over.
        uint64_t unbroken = 0;
        uint64_t firstGap = 0; // 0: none yet
        std::shared_ptr<RunOutput> output;
    };
    using Lock = std::unique_lock<std::mutex>;

    // The clip an output number belongs to, or null; called with the lock held.
    Clip* Find(uint64_t outputNumber);
    // Enters the clip's output for a chain's end, or says which clip is none.
    Clip* Enter(uint64_t outputNumber);
    void Leave(Clip* clip);
    void Wrote(uint64_t outputNumber) noexcept override;

    RunOutput* const stream_;
    const uint64_t clipsGiven_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Clip>> clips_; // in the order begun, so by base
    uint64_t nextNumber_ = 1;
    uint64_t planned_ = 0;
};
