/*
 * Carries one run from opening its clip to the end of its last chain. StartWithClip opens and
 * holds the clip, Submitting ties it to the shared window, jobs and report, and Listen registers
 * the callback. Drain then waits until the chains have ended.
 */
#include "driver/LibraryRun.h"

#include <cstdio>
#include <utility>

#include "driver/Fail.h"
#include "run/WaitForEveryChain.h"
#include "win/WriteText.h"

// jobs is sized from window, which must therefore stay declared before it in RunParts.
RunParts::RunParts(const RunSettings& settings)
    : report(settings.verbose, settings.progress), window(DefaultWindowSlots()),
      jobs(window.Slots()) {}

Submission LibraryRun::Submitting(IRawClip& clip, SubmitListener& listener) {
    Submission submission{&Codec(), &clip, &parts_.window, &listener};
    submission.jobs = &parts_.jobs;
    submission.report = &parts_.report;
    return submission;
}

IRawClip& LibraryRun::Hold(size_t id, ComRef<IRawClip> clip) {
    clips_.push_back({id, std::move(clip)});
    return *clips_.back().clip.Get();
}

LibraryRun::OneClip LibraryRun::StartWithClip(const std::string& path) {
    if (const char* failed = Start())
        return {nullptr, Fail(failed)};
    ComRef<IRawClip> opened = Open(path);
    if (!opened)
        return {nullptr, Fail("OpenClip failed\n", ExitStatus::NotClips)};
    return {&Hold(0, std::move(opened)), ExitStatus::Done};
}

void LibraryRun::Release(const std::vector<size_t>& ids) {
    for (size_t id : ids)
        for (HeldClip& held : clips_)
            if (held.id == id)
                held.clip.Reset();
    // Only emptied entries at the front are dropped: with clips 0, 1 and 2 held, releasing 1
    // leaves its empty entry until 0 is released, and then both go.
    while (!clips_.empty() && !clips_.front().clip)
        clips_.pop_front();
}

bool LibraryRun::Listen() {
    if (!callback_) // nothing served: there is nothing to call back
        return false;
    return Codec().SetCallback(&*callback_) == S_OK;
}

void LibraryRun::Drain() {
    // What the library's wait reports adds nothing: the slots say whether every chain ended.
    (void)Codec().WaitForJobs();
    WaitForEveryChain(parts_.window, parts_.notifications, parts_.report);
}

ExitStatus NoApartment() {
    (void)WriteText(stderr, "CoInitializeEx failed\n");
    return ExitStatus::NoCom;
}
