#include "driver/Driver.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <objbase.h>
#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "driver/ClipInfo.h"
#include "driver/ClipPosition.h"
#include "driver/ClipsRun.h"
#include "driver/CommandLine.h"
#include "driver/CtrlC.h"
#include "driver/ExitStatus.h"
#include "driver/Library.h"
#include "driver/RunSettings.h"
#include "output/SameFile.h"
#include "output/Utf16.h"
#include "run/FileOutput.h"
#include "run/FrameCallback.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/StreamOutput.h"
#include "run/Submission.h"

namespace {

// Once WaitForJobs has returned every frame should have ended: slots still held then belong to a
// library that returned early, whose frames get this long to end.
constexpr std::chrono::seconds kSlotsBackWithin{60};
static_assert(kSlotsBackWithin.count() == 60, "the message below names 60 s");

FileNaming NamingOf(const RunSettings& settings) {
    return {settings.clipMode,    settings.outputPath, settings.framesDir, settings.name,
            settings.startNumber, settings.resume,     settings.inputPath};
}

std::unique_ptr<RunOutput> MakeOutput(const RunSettings& settings, const FileNaming& naming,
                                      FrameWindow& window, Report& report) {
    if (settings.toStdout)
        return std::make_unique<StreamOutput>(GetStdHandle(STD_OUTPUT_HANDLE),
                                              settings.clipMode ? 1 : 0, window, report);
    return std::make_unique<FileOutput>(naming, window, report);
}

// Starts the run's read jobs from startFrame; returns how many output numbers were given out.
uint64_t Submit(const RunSettings& settings, uint64_t startFrame, const Submission& submission) {
    if (settings.clipMode && settings.count > 0)
        return SubmitSpreadJobs(submission, {startFrame, settings.count});
    if (settings.clipMode)
        return SubmitClipJobs(submission, {startFrame, settings.fps, settings.seconds});
    submission.listener->Planned(1);
    return StartReadJob(submission, startFrame, 0) == StartResult::Started ? 1 : 0;
}

// Everything between COM initialisation and its end. Declared in the order they must outlive
// each other: the window and the output outlive the callback, which outlives the codec.
ExitStatus DecodeWithLibrary(const RunSettings& settings) {
    Report report(settings.verbose, settings.progress);
    FrameWindow window(DefaultWindowSlots());
    const FileNaming naming = NamingOf(settings);
    std::unique_ptr<RunOutput> output = MakeOutput(settings, naming, window, report);
    FrameCallback callback(*output);
    CtrlCStop ctrlC(window);
    Library run;
    if (const char* failed = StartLibrary(run))
        return Fail(failed);
    const ComRef<IRawClip> clip = OpenClipAt(*run.codec.Get(), settings.inputPath);
    if (!clip)
        return Fail("OpenClip failed\n");
    const std::optional<uint64_t> startFrame = PlaceInClip(settings.start, *clip.Get());
    if (!startFrame)
        return Fail(CannotPlace("--start", settings.start).c_str());
    if (run.codec->SetCallback(&callback) != S_OK)
        return Fail("SetCallback failed\n");
    const uint64_t numbers =
        Submit(settings, *startFrame, {run.codec.Get(), clip.Get(), &window, output.get()});
    // What the library's wait reports adds nothing: the slots say whether every chain ended.
    (void)run.codec->WaitForJobs();
    WaitForEveryChain(window, report);
    output->Finish();
    const uint64_t kept = output->KeptCount();
    report.Finish(output->Written(), numbers, output->Where(),
                  settings.resume ? std::optional<uint64_t>(kept) : std::nullopt);
    // A kept file counts like one written now.
    const uint64_t got = output->Written() + kept;
    const uint64_t planned = output->PlannedNumbers();
    const bool missing = settings.strict && got > 0 && got < planned;
    if (missing) {
        const std::optional<uint64_t> first = output->FirstMissing();
        report.Missing(std::string(), planned - got, planned,
                       first ? output->Label(*first) : std::string());
    }
    if (ctrlC.Requested())
        return ExitStatus::ControlC;
    if (got < 1)
        return ExitStatus::Failed;
    return missing ? ExitStatus::MissingFrames : ExitStatus::Written;
}

// Every run that uses the library runs in the process's multithreaded apartment.
template <typename Run> ExitStatus InApartment(Run run) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fputs("CoInitializeEx failed\n", stderr);
        return ExitStatus::NoCom;
    }
    const ExitStatus status = run();
    CoUninitialize();
    return status;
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
        std::fputs("standard output is a console: redirect it to a file or a program\n", stderr);
        return ExitStatus::Usage;
    }
    if (!settings.toStdout && WouldReplaceInput(settings))
        return Fail("output would replace the input clip\n");
    return std::nullopt;
}

} // namespace

// Every notification a library thread may still run touches the output, the window and the
// callback, which this run is about to destroy: if they do not end, the process ends instead.
void WaitForEveryChain(FrameWindow& window, Report& report) {
    if (window.AllBack(kSlotsBackWithin))
        return;
    report.Problem("the decoder library still holds frames 60 s after its wait returned: "
                   "ending without clean-up");
    (void)std::fflush(nullptr);
    // A process that cannot end itself goes on to tear down, as it would have without this.
    (void)TerminateProcess(GetCurrentProcess(), UINT(ExitStatus::Failed));
}

ExitStatus RunDriver(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "raw2ppm";
    ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
        std::fputs(HelpText(program).c_str(), stdout);
        return ExitStatus::Written;
    case ParsedCommandLine::Action::Version:
        std::fputs(VersionText().c_str(), stdout);
        return ExitStatus::Written;
    case ParsedCommandLine::Action::Usage:
        std::fputs((parsed.problem + UsageText(program)).c_str(), stderr);
        return ExitStatus::Usage;
    case ParsedCommandLine::Action::Info:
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
