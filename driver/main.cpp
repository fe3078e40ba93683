#include "driver/Driver.h"
#include "driver/LastResort.h"

#include <windows.h>

int main(int argc, char** argv) {
    InstallLastResort();
    // Before anything can load a DLL: only the executable's folder and System32 from now on, never
    // the current directory or PATH. Where this fails, the search stays as Windows has it.
    (void)SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    try {
        return ExitCode(RunDriver(argc, argv));
    } catch (...) {
        return ExitCode(ReportEscaped());
    }
}
