// One run with the decoder library, from COM's apartment to the release of its last object: the
// order in which a run's parts are made, drained and released, written once for single-frame,
// clip and many-clips runs and for --info.
//
// Made in this order, released in the reverse one, each by this owner:
//   1. the calling thread in COM's multithreaded apartment (the constructor);
//   2. the parts every output is made from: the report, the window of frames in flight and the
//      count of notifications in progress (the constructor);
//   3. the run's target, its output or outputs (Serve), then the callback that hands the target
//      each chain's end, and the Ctrl+C stop;
//   4. the library's factory and codec (Start);
//   5. the clips opened on the codec (Open), held from their submission on (Hold).
// Read jobs start only inside Submit, which drains the library when the submission throws.
// Drain comes after the submission: once it has returned, no chain runs and no notification is
// in progress, so the clips, the codec, the callback and the target may go. A run that returns
// before its first job started needs no drain.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/ComApartment.h"
#include "driver/CtrlC.h"
#include "driver/ExitStatus.h"
#include "driver/Library.h"
#include "driver/RunSettings.h"
#include "run/ChainJobs.h"
#include "run/FrameCallback.h"
#include "run/FrameSink.h"
#include "run/FrameWindow.h"
#include "run/Notifications.h"
#include "run/Report.h"
#include "run/Submission.h"

// What a run's callback serves: where each chain ends, and what counts its notifications. Both
// live as long as the target.
class RunTarget {
public:
    virtual ~RunTarget() = default;
    [[nodiscard]] virtual FrameSink& Sink() = 0;
    [[nodiscard]] virtual NotificationCount& Count() = 0;
};

// The parts a run's target is made from, made before it and released after it.
struct RunParts {
    explicit RunParts(const RunSettings& settings);

    Report report;
    FrameWindow window;
    Notifications notifications;
    ChainJobs jobs; // the started jobs not yet notified, one room a slot
};

class LibraryRun {
public:
    explicit LibraryRun(const RunSettings& settings) : parts_(settings) {}
    LibraryRun(const LibraryRun&) = delete;
    LibraryRun& operator=(const LibraryRun&) = delete;

    // Whether the apartment was entered; a run that was not prints NoApartment's line.
    [[nodiscard]] bool InApartment() const { return apartment_.Entered(); }
    [[nodiscard]] RunParts& Parts() { return parts_; }

    // Takes the run's target, made from Parts(), and makes the callback that serves it and the
    // Ctrl+C stop. Once, before Start. Returns the target, which lives as long as this owner.
    template <class Target> Target& Serve(std::unique_ptr<Target> target) {
        Target& served = *target;
        callback_.emplace(served.Sink(), served.Count(), &parts_.jobs);
        target_ = std::move(target);
        ctrlC_.emplace(parts_.window);
        return served;
    }

    // Loads the library next to the executable and creates a codec. Null when both are there,
    // else the line the run prints.
    [[nodiscard]] const char* Start() { return StartLibrary(library_); }
    // Once Start succeeded.
    [[nodiscard]] IRawCodec& Codec() { return *library_.codec.Get(); }
    // The clip at path (UTF-8) opened on the codec; empty when it does not open. It must go
    // before this owner does: hold it here or in a local made after it.
    [[nodiscard]] ComRef<IRawClip> Open(const std::string& path) {
        return OpenClipAt(Codec(), path);
    }
    // Holds a clip whose jobs may run until Release names its id, or until this owner goes.
    IRawClip& Hold(size_t id, ComRef<IRawClip> clip);

    // A run of one clip: Start, then the clip at path opened and held as clip 0.
    struct OneClip {
        IRawClip* clip = nullptr;               // held by this owner; null when it failed
        ExitStatus failed = ExitStatus::Failed; // when clip is null, its line said
    };
    [[nodiscard]] OneClip StartWithClip(const std::string& path);
    // Releases the held clips of these ids.
    void Release(const std::vector<size_t>& ids);

    // The submission of a held clip's jobs through this run's codec, window and callback.
    [[nodiscard]] Submission Submitting(IRawClip& clip, SubmitListener& listener);

    // Registers the callback with the codec; false when the codec refuses it.
    [[nodiscard]] bool Listen();

    // Runs submit, which starts the read jobs. Should it throw, the window is stopped and the
    // library drained before the exception goes on, so that unwinding destroys nothing a library
    // thread still touches.
    template <class Jobs> auto Submit(Jobs submit) -> decltype(submit()) {
        try {
            return submit();
        } catch (...) {
            parts_.window.Stop();
            Drain();
            throw;
        }
    }
    // After the submission: WaitForJobs, then every slot back and every notification returned
    // (WaitForEveryChain, which ends the process when the library holds on).
    void Drain();

    // Whether Ctrl+C stopped the run.
    [[nodiscard]] bool Stopped() const { return ctrlC_ && ctrlC_->Requested(); }

private:
    struct HeldClip {
        size_t id;
        ComRef<IRawClip> clip;
    };

    const ComApartment apartment_;
    RunParts parts_;
    std::unique_ptr<RunTarget> target_;
    std::optional<FrameCallback> callback_;
    std::optional<CtrlCStop> ctrlC_;
    Library library_;
    std::deque<HeldClip> clips_;
};

// The line and status of a run whose thread could not enter the apartment.
[[nodiscard]] ExitStatus NoApartment();
