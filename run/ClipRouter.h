// The output of a many-clips run. Output numbers run on over the whole run, clip after clip, so
// that one callback and one window serve every clip: each clip's numbers go to that clip's own
// output under its own numbers from 1 (numbered files in its folder), or all to the run's one
// stream, which writes them in the run's order. It also tells the main thread which clips the
// library is done with, so that they are released as the run goes and memory stays flat. It keeps
// no books of its own: the clips' outputs (or the stream) do, and it asks them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/FrameWindow.h"
#include "run/Notifications.h"
#include "run/RunOutput.h"
#include "run/SlimLock.h"
#include "run/StreamOutput.h"

// Counts each clip's notifications in progress, as the callback's count (and the run's through
// notifications): a clip's jobs may still be inside the library's Release once its chains have
// ended.
class ClipRouter final : public FrameSink,
                         public SubmitListener,
                         public NotificationCount,
                         private WriteObserver {
public:
    // stream: the run's one stream (outlives the router), or null when each clip has files.
    // clips: how many clips the run was given, for the progress line's estimate. notifications
    // outlives the router.
    ClipRouter(Report& report, FrameWindow& window, StreamOutput* stream, uint64_t clips,
               Notifications& notifications);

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
    // Main thread: the clips whose chains have all ended and none of whose notifications is in
    // progress (nor one whose clip is not known); their outputs are now finished
    // (RunOutput::Finish) and gone.
    [[nodiscard]] std::vector<size_t> TakeFinished();
    // Main thread, once every slot is back and every notification has returned after
    // WaitForJobs: every clip left, finished the same way.
    [[nodiscard]] std::vector<size_t> TakeRest();

    // What each clip wrote, in the order begun; final once TakeRest was called.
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

    size_t Begins(uint64_t outputNumber) noexcept override;
    void Ends(size_t begun) noexcept override;

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    // The submission's calls go to the clip being submitted, under its own numbers.
    [[nodiscard]] bool Plan(const PlanFacts& plan) override;
    void Planned(uint64_t readJobs) override;
    void Starting(uint64_t outputNumber) override;
    void Withdrawn(uint64_t outputNumber) override;
    void LeftOut(uint64_t outputNumber) override;
    void Skipped(uint64_t frameIndex, const ChainFailure& why) override;
    bool KeepEarlier(uint64_t outputNumber) override;

private:
    struct Clip {
        Tally tally;
        size_t id = 0;     // its place in clips_
        uint64_t base = 0; // its numbers are base + 1 ... base + tally.numbers
        bool submitting = true;
        bool retired = false;
        uint64_t calls = 0;     // library threads inside its output right now
        uint64_t notifying = 0; // its notifications in progress
        // The stream writes in order: the images written from the clip's first one on without a
        // gap, and the first number passed over.
        uint64_t unbroken = 0;
        uint64_t firstGap = 0; // 0: none yet
        std::shared_ptr<RunOutput> output;
    };
    using Lock = std::unique_lock<SlimMutex>;

    // The clip whose numbers an output number falls among (a retired one too), or null; called
    // with the lock held.
    Clip* Owner(uint64_t outputNumber);
    // The clip an output number belongs to, or null; called with the lock held.
    Clip* Find(uint64_t outputNumber);
    // The clip being submitted: the submission's calls are about it.
    Clip& Current();
    // Marks the clips whose submission is over and that are finished(clip) retired, under the
    // one lock that chooses them, then finishes their outputs and keeps their tallies. Returns
    // their ids.
    template <class Finished> std::vector<size_t> Retire(Finished finished);
    // Whether a number of the clip is still on its way (its output's books, or the stream's);
    // called with the lock held.
    bool ChainsRunning(const Clip& clip) const;
    // A chain's end that reached no clip: a lost number's slot comes back (its clip's output
    // names it at the end), a number notified again has had its chain.
    void NoClip(uint64_t outputNumber) noexcept;
    // Enters the clip's output for a chain's end, or says which clip is none.
    Clip* Enter(uint64_t outputNumber);
    void Leave(Clip* clip);
    void Wrote(uint64_t outputNumber) noexcept override;

    Report& report_;
    FrameWindow& window_;
    StreamOutput* const stream_;
    const uint64_t clipsGiven_;
    Notifications& notifications_;
    mutable SlimMutex mutex_;
    std::vector<std::unique_ptr<Clip>> clips_; // in the order begun, so by base
    uint64_t nextNumber_ = 1;
    uint64_t planned_ = 0;
    uint64_t unplaced_ = 0; // notifications in progress whose number is of no clip
};
