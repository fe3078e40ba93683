#include "run/LastResort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include <windows.h>

namespace {

// The driver's status for a run that failed (ExitStatus::Failed); run/ does not include driver/.
constexpr UINT kFailedStatus = 1;

// The code Microsoft's runtime raises a C++ exception with.
constexpr DWORD kMicrosoftCppException = 0xE06D7363;

[[noreturn]] void EndWith(const char* line) {
    WriteToStandardError(line);
    // At once: other threads may hold any lock, and the library may still run.
    (void)TerminateProcess(GetCurrentProcess(), kFailedStatus);
    std::_Exit(int(kFailedStatus)); // should even that fail
}

[[noreturn]] void EndProcess() { EndWith(detail::EscapedLine()); }

LPTOP_LEVEL_EXCEPTION_FILTER earlierFilter = nullptr;

// Only a C++ exception is this tool's to end: a crash goes on to whatever handled it before.
LONG WINAPI EndOnEscapedException(EXCEPTION_POINTERS* exception) {
    if (exception && exception->ExceptionRecord &&
        exception->ExceptionRecord->ExceptionCode == kMicrosoftCppException)
        EndWith("unexpected error\n");
    return earlierFilter ? earlierFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

void WriteToStandardError(const char* text) noexcept {
    const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    size_t left = std::strlen(text);
    while (left > 0) {
        DWORD wrote = 0;
        const DWORD part = left > 65536 ? 65536 : DWORD(left);
        if (!WriteFile(out, text, part, &wrote, nullptr) || wrote == 0)
            return;
        text += wrote;
        left -= wrote;
    }
}

const char* detail::EscapedLine() noexcept {
    thread_local char line[512];
    const std::exception_ptr escaped = std::current_exception();
    if (!escaped)
        return "unexpected error\n";
    try {
        std::rethrow_exception(escaped);
    } catch (const std::bad_alloc&) {
        return "out of memory\n";
    } catch (const std::exception& error) {
        (void)std::snprintf(line, sizeof line, "unexpected error: %s\n", error.what());
        return line;
    } catch (...) {
    }
    return "unexpected error\n";
}

void InstallLastResort() {
    ArmLastResortOnThisThread();
    earlierFilter = SetUnhandledExceptionFilter(EndOnEscapedException);
}

void ArmLastResortOnThisThread() noexcept { (void)std::set_terminate(EndProcess); }
