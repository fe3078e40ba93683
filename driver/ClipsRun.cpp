#include "driver/ClipsRun.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/ClipPlan.h"
#include "driver/ClipPosition.h"
#include "driver/Driver.h"
#include "driver/Fail.h"
#include "driver/FramesFolder.h"
#include "driver/Library.h"
#include "driver/LibraryRun.h"
#include "driver/LookAhead.h"
#include "output/ResumeRecord.h"
#include "output/WorkFolder.h"
#include "run/ClipRouter.h"
#include "run/FileOutput.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/StreamOutput.h"
#include "run/Submission.h"
#include "win/JoinPath.h"
#include "win/LongPath.h"
#include "win/MakeFolder.h"
#include "win/SystemText.h"
#include "win/Utf16.h"
#include "win/WriteText.h"

namespace {

struct OpenedClip {
    size_t input;
    ComRef<IRawClip> clip;
};

// The outputs of a many-clips run: the one stream, or none when each clip has files of its own,
// and the router that hands each chain's end to its clip. The stream outlives the router.
class RoutedOutputs final : public RunTarget {
public:
    RoutedOutputs(const RunSettings& settings, size_t clips, RunParts& parts)
        : stream(settings.toStdout ? std::make_unique<StreamOutput>(GetStdHandle(STD_OUTPUT_HANDLE),
                                                                    1, parts.window, parts.report)
                                   : nullptr),
          router(parts.report, parts.window, stream.get(), clips, parts.notifications) {
        if (stream)
            stream->ScaleTo(settings.image.width);
    }
    FrameSink& Sink() override { return router; }
    NotificationCount& Count() override { return router; }

    const std::unique_ptr<StreamOutput> stream;
    ClipRouter router;
};

// What one run shares between its clips; the library's lifetime is the run's (LibraryRun).
struct ClipsRun {
    ClipsRun(const RunSettings& given, const std::vector<ClipInput>& inputs, LibraryRun& run)
        : settings(given), clips(inputs), library(run), report(run.Parts().report),
          window(run.Parts().window),
          outputs(run.Serve(std::make_unique<RoutedOutputs>(given, inputs.size(), run.Parts()))),
          stream(outputs.stream.get()), router(outputs.router) {}

    const RunSettings& settings;
    const std::vector<ClipInput>& clips;
    LibraryRun& library;
    Report& report;
    FrameWindow& window;
    RoutedOutputs& outputs;
    StreamOutput* const stream;
    ClipRouter& router;
    // --resume into folders: the library's stamp, taken once it is loaded, and the clips'
    // folders looked at ahead of their plans.
    std::optional<LibraryStamp> libraryStamp;
    std::unique_ptr<LookAhead> lookAhead;
    size_t next = 0;     // the next input to open
    size_t notClips = 0; // inputs that failed by themselves: not there, not a clip, a device
    std::vector<std::string> madeFolders; // by clip id: the folder this run made, or empty
};

// Opens the inputs from run.next on until one opens; each that does not gets its line.
std::optional<OpenedClip> OpenNext(ClipsRun& run) {
    while (run.next < run.clips.size() && !run.window.Stopped()) {
        const size_t input = run.next++;
        const ClipInput& clip = run.clips[input];
        if (std::string device = DeviceInputProblem(clip.name); !device.empty()) {
            device.pop_back(); // its line feed
            run.report.Problem(device);
            ++run.notClips;
            continue;
        }
        if (!clip.found) {
            run.report.Problem(clip.name + ": no such clip");
            ++run.notClips;
            continue;
        }
        ComRef<IRawClip> opened = run.library.Open(clip.name);
        if (opened)
            return OpenedClip{input, std::move(opened)};
        run.report.Problem(clip.name + ": OpenClip failed");
        ++run.notClips;
    }
    return std::nullopt;
}

// The clip's own folder under the root; its parents are the user's to make. made says whether
// this run made it.
bool MakeClipFolder(ClipsRun& run, const ClipInput& clip, std::string& folder, bool& made) {
    folder = ClipFolder(run.settings.framesDir, clip.stem);
    const MadeFolder result = MakeFolderIn(run.settings.framesDir, clip.stem);
    made = result.madeNow;
    const uint32_t error = result.error;
    if (error == 0)
        return true;
    run.report.Problem(clip.name + ": cannot make " + folder + ": " + SystemMessage(error));
    return false;
}

std::shared_ptr<RunOutput> MakeClipOutput(ClipsRun& run, size_t input, const std::string& folder) {
    if (run.stream)
        return nullptr;
    const ClipInput& clip = run.clips[input];
    const RunSettings& settings = run.settings;
    FileNaming naming{true,
                      std::string(),
                      folder,
                      settings.name,
                      settings.startNumber,
                      settings.resume,
                      settings.resume ? StampClip(clip.name) : std::nullopt,
                      run.libraryStamp,
                      clip.name,
                      ManifestPath(settings, folder),
                      settings.image};
    std::optional<FolderLook> look;
    if (run.lookAhead)
        look = run.lookAhead->Take(input);
    return std::make_shared<FileOutput>(std::move(naming), run.window, run.report, std::move(look));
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
    std::string cannot = !startFrame ? CannotPlace("--start", start)
                                     : PastTheEnd("--start", start, *startFrame, frameCount);
    if (!cannot.empty()) {
        cannot.pop_back(); // its line feed
        run.report.Problem(clip.name + ": " + cannot);
        return;
    }
    ClipPlan planned = PlanClip(run.settings, *startFrame, *opened.clip.Get());
    if (!planned.plan) {
        planned.problem.pop_back(); // its line feed
        run.report.Problem(clip.name + ": " + planned.problem);
        return;
    }
    if (!run.stream && clip.stem.empty()) {
        run.report.Problem(clip.name + ": no folder name in the clip's name");
        return;
    }
    std::string folder;
    bool made = false;
    if (!run.stream && !MakeClipFolder(run, clip, folder, made))
        return;
    run.report.SetClip(clip.name);
    const ClipRouter::Begun begun =
        run.router.BeginClip(clip.name, MakeClipOutput(run, opened.input, folder));
    run.madeFolders.resize(begun.clip + 1);
    if (made)
        run.madeFolders[begun.clip] = folder;
    // Held before its first job: the clip is released only once its jobs have ended.
    IRawClip& held = run.library.Hold(begun.clip, std::move(opened.clip));
    Submission submission = run.library.Submitting(held, run.router);
    submission.firstNumber = begun.firstNumber;
    submission.numbersFollowPasses = NumbersFollowPasses(run.settings);
    run.router.EndClip(SubmitPlan(submission, *planned.plan));
}

// By input, the folder its clip writes into; none for an input not found.
std::vector<std::string> ClipFolders(const RunSettings& settings,
                                     const std::vector<ClipInput>& clips) {
    std::vector<std::string> folders;
    folders.reserve(clips.size());
    for (const ClipInput& clip : clips)
        folders.push_back(clip.found && !clip.stem.empty()
                              ? ClipFolder(settings.framesDir, clip.stem)
                              : std::string());
    return folders;
}

// A folder this run made for a clip that got nothing goes again. Only an empty folder can be
// removed: with the hidden folder of temporaries and records, if that is empty, and with nothing
// else in it.
void RemoveIfEmpty(const std::string& folder) {
    const std::wstring path = LongPath(folder);
    RemoveWorkFolderIfEmpty(path);
    (void)RemoveDirectoryW(path.c_str()); // fails unless empty
}

// The clip lines at the end, in the order given, and the status over every clip.
ExitStatus Conclude(ClipsRun& run) {
    uint64_t written = 0;
    size_t clipsWithFrames = 0;
    bool missing = false; // --strict: a clip missed some planned frame
    // A reader that closed the stream ends the run as in clip mode: the clips it cut short are
    // not to blame, and the status says only what was written.
    const bool closed = run.stream && run.stream->Broken();
    // A stop, or the reader's going, cuts short the clip begun last: its line counts what it
    // planned.
    const bool stopped = run.library.Stopped();
    const std::vector<ClipRouter::Tally> tallies = run.router.Tallies();
    for (size_t id = 0; id < tallies.size(); ++id) {
        const ClipRouter::Tally& tally = tallies[id];
        const uint64_t got = tally.written + tally.kept;
        written += got;
        const bool cut = (stopped || closed) && id + 1 == tallies.size();
        run.report.Wrote(tally.written, cut ? tally.planned : tally.numbers, tally.where,
                         run.settings.resume ? std::optional<uint64_t>(tally.kept) : std::nullopt,
                         cut);
        if (got == 0 && id < run.madeFolders.size() && !run.madeFolders[id].empty())
            RemoveIfEmpty(run.madeFolders[id]);
        if (got == 0 && !closed) {
            run.report.Problem(tally.name + ": no frame written");
            continue;
        }
        if (got > 0)
            ++clipsWithFrames;
        if (run.settings.strict && got < tally.planned) {
            missing = true;
            run.report.Missing(tally.name, tally.planned - got, tally.planned, tally.firstMissing);
        }
    }
    run.report.FinishProgress(written, stopped || closed);
    if (stopped)
        return ExitStatus::ControlC;
    if (clipsWithFrames == 0)
        return run.notClips == run.clips.size() ? ExitStatus::NotClips : ExitStatus::Failed;
    if (clipsWithFrames != run.clips.size() && !closed)
        return ExitStatus::SomeClips;
    return missing ? ExitStatus::MissingFrames : ExitStatus::Done;
}

} // namespace

std::optional<ExitStatus> CheckClips(const RunSettings& settings, std::vector<ClipInput>& clips) {
    ClipInputList inputs = ExpandClipInputs(settings.clipInputs);
    if (!inputs.problem.empty()) {
        (void)WriteText(stderr, inputs.problem);
        return inputs.failed ? ExitStatus::Failed : ExitStatus::Usage;
    }
    if (!settings.toStdout) {
        const std::string clash = FindClash(inputs.clips, settings.framesDir);
        if (!clash.empty()) {
            (void)WriteText(stderr, clash);
            return ExitStatus::Usage;
        }
        const std::string problem = FolderProblem(settings.framesDir);
        if (!problem.empty())
            return Fail(problem.c_str());
    }
    if (!settings.toStdout) {
        const std::string replaced =
            FindReplacedInput(inputs.clips, settings.framesDir, settings.name);
        if (!replaced.empty()) {
            (void)WriteText(stderr, replaced + ": output would replace the input clip\n");
            return ExitStatus::Failed;
        }
    }
    if (inputs.clips.empty()) {
        (void)WriteText(stderr, "no clip given\n"); // an empty list: nothing to write
        return ExitStatus::Failed;
    }
    // The whole card was checked above: a clash across two slices is the card's fault too.
    const SliceBounds slice =
        SliceOf(inputs.clips.size(), settings.slice.index, settings.slice.count);
    if (slice.first == slice.end) {
        (void)WriteText(stderr, EmptySlice(settings.slice, inputs.clips.size()));
        return ExitStatus::Done; // the other slices take every clip
    }
    clips.assign(std::make_move_iterator(inputs.clips.begin() + std::ptrdiff_t(slice.first)),
                 std::make_move_iterator(inputs.clips.begin() + std::ptrdiff_t(slice.end)));
    return std::nullopt;
}

std::string EmptySlice(const InputSlice& slice, size_t inputs) {
    return "--slice " + std::to_string(slice.index) + "/" + std::to_string(slice.count) +
           " takes no clip: the inputs name " + std::to_string(inputs) + "\n";
}

ExitStatus ListClips(const RunSettings& settings) {
    const ClipInputList inputs = ExpandClipInputs(settings.clipInputs);
    if (!inputs.problem.empty()) {
        (void)WriteText(stderr, inputs.problem);
        return inputs.failed ? ExitStatus::Failed : ExitStatus::Usage;
    }
    if (inputs.clips.empty())
        return Fail("no clip given\n");
    const SliceBounds slice =
        SliceOf(inputs.clips.size(), settings.slice.index, settings.slice.count);
    std::string text;
    for (size_t i = slice.first; i < slice.end; ++i)
        text += inputs.clips[i].name + "\n";
    if (text.empty())
        (void)WriteText(stderr, EmptySlice(settings.slice, inputs.clips.size()));
    return ShowOnStdout(text);
}

ExitStatus DecodeClips(const RunSettings& settings, const std::vector<ClipInput>& clips) {
    LibraryRun library(settings);
    if (!library.InApartment())
        return NoApartment();
    ClipsRun run(settings, clips, library);
    if (const char* failed = library.Start())
        return Fail(failed);
    if (settings.resume && !settings.toStdout) {
        run.libraryStamp = StampLibraryNextToExe();
        run.lookAhead = std::make_unique<LookAhead>(ClipFolders(settings, clips));
    }
    std::optional<OpenedClip> current = OpenNext(run);
    if (!current)
        return Conclude(run);
    if (!library.Listen())
        return Fail("SetCallback failed\n");
    library.Submit([&] {
        while (current && !run.window.Stopped()) {
            // The next clip is opened while the library still works on the last one's frames, so
            // that its first jobs follow them at once.
            std::optional<OpenedClip> ahead = OpenNext(run);
            SubmitClip(run, *current);
            library.Release(run.router.TakeFinished());
            current = std::move(ahead);
        }
    });
    current.reset();
    run.lookAhead.reset(); // every plan has been made
    library.Drain();
    library.Release(run.router.TakeRest());
    if (run.stream)
        run.stream->Finish();
    return Conclude(run);
}
