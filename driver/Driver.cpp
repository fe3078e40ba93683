#include "driver/Driver.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <objbase.h>
#include <windows.h>

#include "decoder/ComRef.h"
#include "decoder/Loader.h"
#include "decoder/RawApi.h"
#include "driver/CommandLine.h"
#include "driver/CtrlC.h"
#include "driver/RunSettings.h"
#include "output/SameFile.h"
#include "run/FileOutput.h"
#include "run/FrameCallback.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/StreamOutput.h"
#include "run/Submission.h"

namespace {

// The library objects of a run, released in the reverse order of creation.
struct RunObjects {
    ComRef<IRawFactory> factory;
    ComRef<IRawCodec> codec;
    ComRef<IRawClip> clip;
};

int Fail(const char* message) {
    std::fputs(message, stderr);
    return 1;
}

FileNaming NamingOf(const RunSettings& settings) {
    return {settings.clipMode, settings.outputPath, settings.framesDir, settings.name,
            settings.startNumber};
}

std::unique_ptr<RunOutput> MakeOutput(const RunSettings& settings, const FileNaming& naming,
                                      FrameWindow& window, Report& report) {
    if (settings.toStdout)
        return std::make_unique<StreamOutput>(GetStdHandle(STD_OUTPUT_HANDLE),
                                              settings.clipMode ? 1 : 0, window, report);
    return std::make_unique<FileOutput>(naming, window, report);
}

// Starts the run's read jobs; returns how many output numbers were given out.
uint64_t Submit(const RunSettings& settings, const Submission& submission) {
    if (settings.clipMode)
        return SubmitClipJobs(submission, {settings.startFrame, settings.fps, settings.seconds});
    submission.listener->Planned(1);
    return StartReadJob(submission, settings.startFrame, 0) == StartResult::Started ? 1 : 0;
}

// Everything between COM initialisation and its end. Declared in the order they must outlive
// each other: the window and the output outlive the callback, which outlives the codec.
int DecodeWithLibrary(const RunSettings& settings) {
    Report report(settings.verbose, settings.progress);
    FrameWindow window(DefaultWindowSlots());
    const FileNaming naming = NamingOf(settings);
    std::unique_ptr<RunOutput> output = MakeOutput(settings, naming, window, report);
    FrameCallback callback(*output);
    CtrlCStop ctrlC(window);
    RunObjects run;
    run.factory = ComRef<IRawFactory>(CreateFactoryNextToExe(nullptr));
    if (!run.factory)
        return Fail("no factory (DLLs not found next to exe?)\n");
    if (run.factory->CreateCodec(run.codec.Put()) != S_OK || !run.codec)
        return Fail("CreateCodec failed\n");
    BSTR path = ToBstr(settings.inputPath.c_str());
    HRESULT opened = run.codec->OpenClip(path, run.clip.Put());
    SysFreeString(path);
    if (opened != S_OK || !run.clip)
        return Fail("OpenClip failed\n");
    if (run.codec->SetCallback(&callback) != S_OK)
        return Fail("SetCallback failed\n");
    const uint64_t numbers =
        Submit(settings, {run.codec.Get(), run.clip.Get(), &window, output.get()});
    run.codec->WaitForJobs();
    report.Finish(output->Written(), numbers, output->Where());
    if (ctrlC.Requested())
        return int(kControlCExit);
    return output->Written() < 1 ? 1 : 0;
}

int Decode(const RunSettings& settings) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fputs("CoInitializeEx failed\n", stderr);
        return 3;
    }
    int status = DecodeWithLibrary(settings);
    CoUninitialize();
    return status;
}

// What can be refused before COM or the library is touched.
int Check(const RunSettings& settings) {
    if (settings.toStdout && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
        std::fputs("standard output is a console: redirect it to a file or a program\n", stderr);
        return 2;
    }
    if (!settings.clipMode && !settings.toStdout &&
        NamesSameFile(settings.inputPath, settings.outputPath))
        return Fail("output would replace the input clip\n");
    return 0;
}

} // namespace

BSTR ToBstr(const char* utf8) {
    int length = static_cast<int>(std::strlen(utf8));
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8, length, nullptr, 0);
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
    if (text)
        MultiByteToWideChar(CP_UTF8, 0, utf8, length, text, units);
    return text;
}

int RunDriver(int argc, char** argv) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "raw2ppm";
    ParsedCommandLine parsed = ParseCommandLine(argc, argv);
    switch (parsed.action) {
    case ParsedCommandLine::Action::Help:
        std::fputs(HelpText(program).c_str(), stdout);
        return 0;
    case ParsedCommandLine::Action::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case ParsedCommandLine::Action::Usage:
        std::fputs((parsed.problem + UsageText(program)).c_str(), stderr);
        return 2;
    case ParsedCommandLine::Action::Run:
        break;
    }
    if (int refused = Check(parsed.settings))
        return refused;
    return Decode(parsed.settings);
}
