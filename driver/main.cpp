#include <string>
#include <vector>

#include <windows.h>

#include "driver/Driver.h"
#include "driver/LastResort.h"
#include "win/Utf16.h"

namespace {

// Converted once: everything inside holds UTF-8.
int RunWithUtf8(int argc, wchar_t** argv) {
    std::vector<std::string> utf8;
    for (int i = 0; i < argc; ++i)
        utf8.push_back(ToUtf8(argv[i]));
    std::vector<char*> narrow;
    for (std::string& arg : utf8)
        narrow.push_back(&arg[0]);
    narrow.push_back(nullptr);
    return ExitCode(RunDriver(argc, narrow.data()));
}

} // namespace

// The command line as UTF-16: narrow arguments come in the ANSI code page wherever Windows
// ignores the manifest's UTF-8, and lose every character that page lacks.
int wmain(int argc, wchar_t** argv) {
    InstallLastResort();
    // Before anything can load a DLL: only the executable's folder and System32 from now on, never
    // the current directory or PATH. Where this fails, the search stays as Windows has it.
    (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    try {
        return RunWithUtf8(argc, argv);
    } catch (...) {
        return ExitCode(ReportEscaped());
    }
}
