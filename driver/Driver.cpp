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
#include "driver/ClipPosition.h"
#include "driver/ClipsRun.h"
#include "driver/ComApartment.h"
#include "driver/CommandLine.h"
#include "driver/CtrlC.h"
#include "driver/ExitStatus.h"
#include "driver/Fail.h"
#include "driver/FramesFolder.h"
#include "driver/Library.h"
#include "driver/RunSettings.h"
#include "output/ResumeRecord.h"
#include "run/FileOutput.h"
#include "run/FrameCallback.h"
#include "run/FrameWindow.h"
#include "run/Notifications.h"
#include "run/Report.h"
#include "run/StreamOutput.h"
#include "run/Submission.h"
#include "run/WaitForEveryChain.h"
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
            settings.inputPath};
}

std::unique_ptr<RunOutput> MakeOutput(const RunSettings& settings, FileNaming naming,
                                      FrameWindow& window, Report& report) {
    if (settings.toStdout)
        return std::make_unique<StreamOutput>(GetStdHandle(STD_OUTPUT_HANDLE),
                                              settings.clipMode ? 1 : 0, window, report);
    return std::make_unique<FileOutput>(std::move(naming), window, report);
}

// Starts the run's read jobs from startFrame; returns how many output numbers were given out.
uint64_t Submit(const RunSettings& settings, uint64_t startFrame, const Submission& submission) {
    if (settings.clipMode)
        return SubmitClipPlan(settings, startFrame, submission);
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

// Everything between COM initialisation and its end. Declared in the order they must outlive
// each other: the window, the output and the notifications' count outlive the callback, which
// outlives the codec.
ExitStatus DecodeWithLibrary(const RunSettings& settings) {
    Report report(settings.verbose, settings.progress);
    FrameWindow window(DefaultWindowSlots());
    std::unique_ptr<RunOutput> output = MakeOutput(settings, NamingOf(settings), window, report);
    Notifications notifications;
    FrameCallback callback(*output, notifications);
    CtrlCStop ctrlC(window);
    Library library;
    if (const char* failed = StartLibrary(library))
        return Fail(failed);
    const ComRef<IRawClip> clip = OpenClipAt(*library.codec.Get(), settings.inputPath);
    if (!clip)
        return Fail("OpenClip failed\n");
    const std::optional<uint64_t> startFrame = PlaceInClip(settings.start, *clip.Get());
    if (!startFrame)
        return Fail(CannotPlace("--start", settings.start).c_str());
    if (const std::string past = StartPastTheEnd(settings.start, *startFrame, *clip.Get());
        !past.empty())
        return Fail(past.c_str());
    if (library.codec->SetCallback(&callback) != S_OK)
        return Fail("SetCallback failed\n");
    Submission submission{library.codec.Get(), clip.Get(), &window, output.get()};
    submission.numbersFollowPasses = settings.resume;
    uint64_t numbers = 0;
    try {
        numbers = Submit(settings, *startFrame, submission);
    } catch (...) {
        DrainThenRethrow(*library.codec.Get(), window, notifications, report);
    }
    // What the library's wait reports adds nothing: the slots say whether every chain ended.
    (void)library.codec->WaitForJobs();
    WaitForEveryChain(window, notifications, report);
    output->Finish();
    const uint64_t kept = output->KeptCount();
    // A stopped run counts what it planned, not only the numbers it reached.
    const bool stopped = ctrlC.Requested();
    report.Finish(output->Written(), stopped ? output->Books().PlannedNumbers() : numbers,
                  output->Where(), settings.resume ? std::optional<uint64_t>(kept) : std::nullopt,
                  stopped);
    // A kept file counts like one written now.
    const uint64_t got = output->Written() + kept;
    const uint64_t planned = output->Books().PlannedNumbers();
    const bool missing = settings.strict && got > 0 && got < planned;
    if (missing) {
        const std::optional<uint64_t> first = output->Books().FirstMissing();
        report.Missing(std::string(), planned - got, planned,
                       first ? output->Label(*first) : std::string());
    }
    if (stopped)
        return ExitStatus::ControlC;
    if (got < 1)
        return ExitStatus::Failed;
    return missing ? ExitStatus::MissingFrames : ExitStatus::Done;
}

// Every run that uses the library runs in the process's multithreaded apartment.
template <typename Decode> ExitStatus InApartment(Decode decode) {
    const ComApartment apartment;
    if (!apartment.Entered()) {
        (void)WriteText(stderr, "CoInitializeEx failed\n");
        return ExitStatus::NoCom;
    }
    return decode(); // everything of the run is gone before the apartment is left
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
        return Fail(device.c_str());
    if (settings.clipMode && !settings.manyClips && !settings.toStdout) {
        const std::string problem = FolderProblem(settings.framesDir);
        if (!problem.empty())
            return Fail(problem.c_str());
    }
    if (!settings.toStdout && WouldReplaceInput(settings))
        return Fail("output would replace the input clip\n");
    return std::nullopt;
}

} // namespace

ExitStatus ShowOnStdout(const std::string& text) {
    if (!WriteText(stdout, text))
        return Fail("cannot write to standard output\n");
    return ExitStatus::Done;
}

uint64_t SubmitClipPlan(const RunSettings& settings, uint64_t startFrame,
                        const Submission& submission) {
    if (settings.count > 0)
        return SubmitSpreadJobs(submission, {startFrame, settings.count});
    return SubmitClipJobs(submission, {startFrame, settings.fps, settings.seconds});
}

void DrainThenRethrow(IRawCodec& codec, FrameWindow& window, Notifications& notifications,
                      Report& report) {
    window.Stop();
    (void)codec.WaitForJobs(); // as after a submission that ended: the slots say the rest
    WaitForEveryChain(window, notifications, report);
    throw;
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
        (void)WriteText(stderr, parsed.problem + UsageText(program));
        return ExitStatus::Usage;
    case ParsedCommandLine::Action::Info:
        if (const std::string device = DeviceInputProblem(parsed.settings.inputPath);
            !device.empty())
            return Fail(device.c_str());
        return InApartment([&] { return ShowClipInfo(parsed.settings.inputPath); });
    case ParsedCommandLine::Action::Run:
        break;
    }
    if (const std::optional<ExitStatus> refused = Check(parsed.settings))
        return *refused;
    std::vector<ClipInput> clips;
    if (parsed.settings.manyClips)
        if (const std::optional<ExitStatus> refused = CheckClips(parsed.settings, clips))
            return *refused;
    return InApartment([&] {
        return parsed.settings.manyClips ? DecodeClips(parsed.settings, clips)
                                         : DecodeWithLibrary(parsed.settings);
    });
}
