#include "driver/Driver.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <objbase.h>
#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/ClipInfo.h"
#include "driver/ClipInputs.h"
#include "driver/ClipPlan.h"
#include "driver/ClipPosition.h"
#include "driver/ClipsRun.h"
#include "driver/CommandLine.h"
#include "driver/ExitStatus.h"
#include "driver/Fail.h"
#include "driver/FramesFolder.h"
#include "driver/Library.h"
#include "driver/LibraryRun.h"
#include "driver/RunSettings.h"
#include "output/FrameManifest.h"
#include "output/ResumeRecord.h"
#include "run/FileOutput.h"
#include "run/Notifications.h"
#include "run/Report.h"
#include "run/StreamOutput.h"
#include "run/Submission.h"
#include "win/JoinPath.h"
#include "win/SameFile.h"
#include "win/SystemText.h"
#include "win/Utf16.h"
#include "win/WriteText.h"

namespace {

FileNaming NamingOf(const RunSettings& settings) {
    return {settings.clipMode,
            settings.outputPath,
            settings.framesDir,
            settings.name,
            settings.startNumber,
            settings.resume,
            settings.resume ? StampClip(settings.inputPath) : std::nullopt,
            settings.resume ? StampLibraryNextToExe() : std::nullopt,
            settings.inputPath,
            ManifestPath(settings, settings.framesDir),
            settings.image};
}

std::unique_ptr<RunOutput> MakeOutput(const RunSettings& settings, RunParts& parts) {
    if (settings.toStdout) {
        auto stream = std::make_unique<StreamOutput>(
            GetStdHandle(STD_OUTPUT_HANDLE), settings.clipMode ? 1 : 0, parts.window, parts.report);
        if (settings.manifest)
            stream->ListInto(settings.manifestFile);
        stream->ScaleTo(settings.image.width);
        return stream;
    }
    return std::make_unique<FileOutput>(NamingOf(settings), parts.window, parts.report);
}

// A run's one output (numbered files, one file or the stream), its notifications counted by the
// run's own count.
class OneOutput final : public RunTarget {
public:
    OneOutput(const RunSettings& settings, RunParts& parts)
        : output_(MakeOutput(settings, parts)), count_(parts.notifications) {}
    [[nodiscard]] RunOutput& Output() { return *output_; }
    FrameSink& Sink() override { return *output_; }
    NotificationCount& Count() override { return count_; }

private:
    const std::unique_ptr<RunOutput> output_;
    Notifications& count_;
};

// Starts the run's read jobs: the plan's passes, or the one frame from startFrame; returns how
// many output numbers were given out.
uint64_t Submit(const std::optional<PlanFacts>& plan, uint64_t startFrame,
                const Submission& submission) {
    if (plan)
        return SubmitPlan(submission, *plan);
    PlanFacts single;
    single.startFrame = startFrame;
    single.passes = 1;
    if (!submission.listener->Plan(single))
        return 0;
    submission.listener->Planned(1);
    return StartReadJob(submission, startFrame, 0) == StartResult::Started ? 1 : 0;
}

// A failed query says nothing: the run goes on and finds no frames.
std::string StartPastTheEnd(const ClipPosition& start, uint64_t startFrame, IRawClip& clip) {
    uint64_t frameCount = 0;
    if (start.text.empty() || clip.QueryFrameCount(&frameCount) != S_OK)
        return {};
    return PastTheEnd("--start", start, startFrame, frameCount);
}

// --strict's line for a run that wrote and kept nothing: why its first frame got no image.
std::string NothingWritten(const RunOutput& output, uint64_t planned) {
    if (planned == 0)
        return "nothing to write: the library gives the clip no frames";
    const std::string first = output.FirstReason();
    return first.empty() ? "no frame written" : first;
}

// The run's last lines and its status, once every chain has ended and the output is finished.
ExitStatus Conclude(const RunSettings& settings, Report& report, const RunOutput& output,
                    uint64_t numbers, bool stopped) {
    const uint64_t kept = output.KeptCount();
    // A stopped run counts what it planned, not only the numbers it reached; so does one whose
    // stream's reader went away, as --strict's line does, and both say they stopped.
    const bool cut = stopped || output.Broken();
    report.Finish(output.Written(), cut ? output.Books().PlannedNumbers() : numbers, output.Where(),
                  settings.resume ? std::optional<uint64_t>(kept) : std::nullopt, cut);
    // A kept file counts like one written now.
    const uint64_t got = output.Written() + kept;
    const uint64_t planned = output.Books().PlannedNumbers();
    const bool missing = settings.strict && got > 0 && got < planned;
    if (missing) {
        const std::optional<uint64_t> first = output.Books().FirstMissing();
        report.Missing(std::string(), planned - got, planned,
                       first ? output.Label(*first) : std::string());
    }
    if (stopped)
        return ExitStatus::ControlC;
    if (got < 1) {
        if (settings.strict)
            report.Problem(NothingWritten(output, planned));
        return ExitStatus::Failed;
    }
    return missing ? ExitStatus::MissingFrames : ExitStatus::Done;
}

// Everything between COM initialisation and its end; the run's parts come and go in the order
// LibraryRun gives them.
ExitStatus DecodeWithLibrary(const RunSettings& settings) {
    LibraryRun run(settings);
    if (!run.InApartment())
        return NoApartment();
    RunOutput& output = run.Serve(std::make_unique<OneOutput>(settings, run.Parts())).Output();
    const LibraryRun::OneClip one = run.StartWithClip(settings.inputPath);
    if (!one.clip)
        return one.failed;
    IRawClip& clip = *one.clip;
    const std::optional<uint64_t> startFrame = PlaceInClip(settings.start, clip);
    if (!startFrame)
        return Fail(CannotPlace("--start", settings.start).c_str());
    if (const std::string past = StartPastTheEnd(settings.start, *startFrame, clip); !past.empty())
        return Fail(past.c_str());
    std::optional<PlanFacts> plan;
    if (settings.clipMode) {
        ClipPlan planned = PlanClip(settings, *startFrame, clip);
        if (!planned.plan)
            return Fail(planned.problem.c_str(), planned.status);
        plan = std::move(planned.plan);
    }
    if (!run.Listen())
        return Fail("SetCallback failed\n");
    Submission submission = run.Submitting(clip, output);
    submission.numbersFollowPasses = NumbersFollowPasses(settings);
    const uint64_t numbers = run.Submit([&] { return Submit(plan, *startFrame, submission); });
    run.Drain();
    output.Finish();
    return Conclude(settings, run.Parts().report, output, numbers, run.Stopped());
}

// A clip run replaces or removes earlier files under the names its pattern makes. Any number
// counts, not only this run's: they are not known before the clip is open.
bool WouldReplaceInput(const RunSettings& settings) {
    if (!settings.clipMode)
        return NamesSameFile(settings.inputPath, settings.outputPath);
    const std::optional<std::string> name = NameInFolder(settings.inputPath, settings.framesDir);
    return name && settings.name.Matches(*name);
}

// What can be refused before COM or the library is touched; nothing when the run may go on.
std::optional<ExitStatus> Check(const RunSettings& settings) {
    if (settings.toStdout && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
        (void)WriteText(stderr,
                        "standard output is a console: redirect it to a file or a program\n");
        return ExitStatus::Usage;
    }
    if (const std::string device = DeviceInputProblem(settings.inputPath); !device.empty())
        return Fail(device.c_str(), ExitStatus::NotClips);
    if (settings.clipMode && !settings.manyClips && !settings.toStdout) {
        const std::string problem = FolderProblem(settings.framesDir);
        if (!problem.empty())
            return Fail(problem.c_str());
    }
    if (!settings.toStdout && WouldReplaceInput(settings))
        return Fail("output would replace the input clip\n");
    if (settings.manifest && !settings.manyClips &&
        NamesSameFile(settings.inputPath, *ManifestPath(settings, settings.framesDir)))
        return Fail("output would replace the input clip\n");
    return std::nullopt;
}

} // namespace

std::optional<std::string> ManifestPath(const RunSettings& settings, const std::string& folder) {
    if (!settings.manifest)
        return std::nullopt;
    if (!settings.manifestFile.empty())
        return settings.manifestFile;
    return JoinPath(folder, kManifestName);
}

ExitStatus ShowOnStdout(const std::string& text) {
    if (!WriteText(stdout, text))
        return Fail("cannot write to standard output\n");
    return ExitStatus::Done;
}

ExitStatus RunDriver(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "raw2ppm";
    ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
        return ShowOnStdout(HelpText(program));
    case ParsedCommandLine::Action::Version:
        return ShowOnStdout(VersionText());
    case ParsedCommandLine::Action::Usage:
        (void)WriteText(stderr, parsed.problem + (parsed.clipsUsage ? ClipsUsageText(program)
                                                                    : UsageText(program)));
        return ExitStatus::Usage;
    case ParsedCommandLine::Action::Info:
        if (const std::string device = DeviceInputProblem(parsed.settings.inputPath);
            !device.empty())
            return Fail(device.c_str(), ExitStatus::NotClips);
        return ShowClipInfo(parsed.settings);
    case ParsedCommandLine::Action::ListClips:
        return ListClips(parsed.settings);
    case ParsedCommandLine::Action::Run:
        break;
    }
    if (const std::optional<ExitStatus> refused = Check(parsed.settings))
        return *refused;
    std::vector<ClipInput> clips;
    if (parsed.settings.manyClips)
        if (const std::optional<ExitStatus> refused = CheckClips(parsed.settings, clips))
            return *refused;
    return parsed.settings.manyClips ? DecodeClips(parsed.settings, clips)
                                     : DecodeWithLibrary(parsed.settings);
}
