#include "driver/ClipsRun.h"

#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/ClipPosition.h"
#include "driver/CtrlC.h"
#include "driver/Driver.h"
#include "driver/Library.h"
#include "output/Utf16.h"
#include "run/ClipRouter.h"
#include "run/FileOutput.h"
#include "run/FrameCallback.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/StreamOutput.h"
#include "run/Submission.h"

namespace {

// A clip's numbered files and the naming they are made by, owned together.
struct ClipFiles {
    ClipFiles(FileNaming naming, FrameWindow& window, Report& report)
        : naming(std::move(naming)), output(this->naming, window, report) {}
    const FileNaming naming;
    FileOutput output;
};

struct OpenedClip {
    size_t input;
    ComRef<IRawClip> clip;
};

// A clip whose jobs may still run: released once the router says its chains have all ended.
struct LiveClip {
    size_t id;
    ComRef<IRawClip> clip;
};

// Everything one run shares between its clips. Declared in the order they must outlive each
// other: the window and the outputs outlive the callback, which outlives the codec.
struct ClipsRun {
    ClipsRun(const RunSettings& settings, const std::vector<ClipInput>& clips)
        : settings(settings), clips(clips), report(settings.verbose, settings.progress),
          window(DefaultWindowSlots()),
          stream(settings.toStdout ? std::make_unique<StreamOutput>(GetStdHandle(STD_OUTPUT_HANDLE),
                                                                    1, window, report)
                                   : nullptr),
          router(report, window, stream.get(), clips.size()), callback(router), ctrlC(window) {}

    const RunSettings& settings;
    const std::vector<ClipInput>& clips;
    Report report;
    FrameWindow window;
    std::unique_ptr<StreamOutput> stream;
    ClipRouter router;
    FrameCallback callback;
    CtrlCStop ctrlC;
    Library library;
    std::deque<LiveClip> live;
    size_t next = 0; // the next input to open
};

// Opens the inputs from run.next on until one opens; each that does not gets its line.
std::optional<OpenedClip> OpenNext(ClipsRun& run) {
    while (run.next < run.clips.size() && !run.window.Stopped()) {
        const size_t input = run.next++;
        const ClipInput& clip = run.clips[input];
        if (!clip.found) {
            run.report.Problem(clip.name + ": no such clip");
            continue;
        }
        ComRef<IRawClip> opened = OpenClipAt(*run.library.codec.Get(), clip.name);
        if (opened)
            return OpenedClip{input, std::move(opened)};
        run.report.Problem(clip.name + ": OpenClip failed");
    }
    return std::nullopt;
}

// The clip's own folder under the root; its parents are the user's to make.
bool MakeClipFolder(ClipsRun& run, const ClipInput& clip, std::string& folder) {
    folder = ClipFolder(run.settings.framesDir, clip.stem);
    if (CreateDirectoryW(ToUtf16(folder).c_str(), nullptr))
        return true;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(ToUtf16(folder).c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    run.report.Problem(clip.name + ": cannot make " + folder + ": " + SystemMessage(error));
    return false;
}

std::shared_ptr<RunOutput> MakeClipOutput(ClipsRun& run, const std::string& folder,
                                          const std::string& input) {
    if (run.stream)
        return nullptr;
    const RunSettings& settings = run.settings;
    auto files =
        std::make_shared<ClipFiles>(FileNaming{true, std::string(), folder, settings.name,
                                               settings.startNumber, settings.resume, input},
                                    run.window, run.report);
    return std::shared_ptr<RunOutput>(files, &files->output);
}

// Starts one clip's read jobs through the run's window. A clip that fails before its first
// job gets its line and no tally.
void SubmitClip(ClipsRun& run, OpenedClip& opened) {
    const ClipInput& clip = run.clips[opened.input];
    uint64_t frameCount = 0;
    if (opened.clip->QueryFrameCount(&frameCount) != S_OK) {
        run.report.Problem(clip.name + ": QueryFrameCount failed");
        return;
    }
    // Each clip places a time or a share of --start by its own rate and length.
    const ClipPosition& start = run.settings.start;
    const std::optional<uint64_t> startFrame = PlaceInClip(start, *opened.clip.Get());
    if (!startFrame) {
        std::string line = clip.name + ": " + CannotPlace("--start", start);
        line.pop_back(); // its line feed
        run.report.Problem(line);
        return;
    }
    if (!run.stream && clip.stem.empty()) {
        run.report.Problem(clip.name + ": no folder name in the clip's name");
        return;
    }
    std::string folder;
    if (!run.stream && !MakeClipFolder(run, clip, folder))
        return;
    run.report.SetClip(clip.name);
    const ClipRouter::Begun begun =
        run.router.BeginClip(clip.name, MakeClipOutput(run, folder, clip.name));
    Submission submission{run.library.codec.Get(), opened.clip.Get(), &run.window, &run.router};
    submission.firstNumber = begun.firstNumber;
    const RunSettings& settings = run.settings;
    run.router.EndClip(
        settings.count > 0
            ? SubmitSpreadJobs(submission, {*startFrame, settings.count})
            : SubmitClipJobs(submission, {*startFrame, settings.fps, settings.seconds}));
    run.live.push_back({begun.clip, std::move(opened.clip)});
}

void ReleaseFinished(ClipsRun& run, bool all) {
    for (size_t id : run.router.TakeFinished(all))
        for (LiveClip& clip : run.live)
            if (clip.id == id)
                clip.clip.Reset();
    while (!run.live.empty() && !run.live.front().clip)
        run.live.pop_front();
}

// The clip lines at the end, in the order given, and the status over every clip.
ExitStatus Conclude(ClipsRun& run) {
    uint64_t written = 0;
    size_t clipsWithFrames = 0;
    bool missing = false; // --strict: a clip that wrote frames missed some planned one
    for (const ClipRouter::Tally& tally : run.router.Tallies()) {
        const uint64_t got = tally.written + tally.kept;
        written += got;
        run.report.Wrote(tally.written, tally.numbers, tally.where,
                         run.settings.resume ? std::optional<uint64_t>(tally.kept) : std::nullopt);
        if (got == 0) {
            run.report.Problem(tally.name + ": no frame written");
            continue;
        }
        ++clipsWithFrames;
        if (run.settings.strict && got < tally.planned) {
            missing = true;
            run.report.Missing(tally.name, tally.planned - got, tally.planned, tally.firstMissing);
        }
    }
    run.report.FinishProgress(written);
    if (run.ctrlC.Requested())
        return ExitStatus::ControlC;
    if (clipsWithFrames == 0)
        return ExitStatus::Failed;
    if (clipsWithFrames != run.clips.size())
        return ExitStatus::SomeClips;
    return missing ? ExitStatus::MissingFrames : ExitStatus::Written;
}

} // namespace

std::optional<ExitStatus> CheckClips(const RunSettings& settings, std::vector<ClipInput>& clips) {
    ClipInputList inputs = ExpandClipInputs(settings.clipInputs);
    if (!inputs.problem.empty()) {
        std::fputs(inputs.problem.c_str(), stderr);
        return ExitStatus::Usage;
    }
    if (!settings.toStdout) {
        const std::string clash = FindClash(inputs.clips, settings.framesDir);
        if (!clash.empty()) {
            std::fputs(clash.c_str(), stderr);
            return ExitStatus::Usage;
        }
        const DWORD attributes = GetFileAttributesW(ToUtf16(settings.framesDir).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::fputs((settings.framesDir + ": no such folder\n").c_str(), stderr);
            return ExitStatus::Failed;
        }
    }
    if (!settings.toStdout) {
        const std::string replaced =
            FindReplacedInput(inputs.clips, settings.framesDir, settings.name);
        if (!replaced.empty()) {
            std::fputs((replaced + ": output would replace the input clip\n").c_str(), stderr);
            return ExitStatus::Failed;
        }
    }
    if (inputs.clips.empty()) {
        std::fputs("no clip given\n", stderr); // an empty list: nothing to write
        return ExitStatus::Failed;
    }
    clips = std::move(inputs.clips);
    return std::nullopt;
}

ExitStatus DecodeClips(const RunSettings& settings, const std::vector<ClipInput>& clips) {
    ClipsRun run(settings, clips);
    if (const char* failed = StartLibrary(run.library))
        return Fail(failed);
    std::optional<OpenedClip> current = OpenNext(run);
    if (!current)
        return Conclude(run);
    if (run.library.codec->SetCallback(&run.callback) != S_OK)
        return Fail("SetCallback failed\n");
    while (current && !run.window.Stopped()) {
        // The next clip is opened while the library still works on the last one's frames, so
        // that its first jobs follow them at once.
        std::optional<OpenedClip> ahead = OpenNext(run);
        SubmitClip(run, *current);
        ReleaseFinished(run, false);
        current = std::move(ahead);
    }
    current.reset();
    // What the library's wait reports adds nothing: the slots say whether every chain ended.
    (void)run.library.codec->WaitForJobs();
    WaitForEveryChain(run.window, run.report);
    ReleaseFinished(run, true);
    if (run.stream)
        run.stream->Finish();
    return Conclude(run);
}
