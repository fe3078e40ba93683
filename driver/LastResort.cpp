#include "driver/LastResort.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include <windows.h>

namespace {

[[noreturn]] void EndProcess() {
    (void)std::fputs(detail::EscapedLine(), stderr);
    (void)std::fflush(stderr);
    // At once: other threads may hold any lock, and the library may still run.
    (void)TerminateProcess(GetCurrentProcess(), UINT(ExitStatus::Failed));
    std::_Exit(ExitCode(ExitStatus::Failed)); // should even that fail
}

} // namespace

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

void InstallLastResort() { (void)std::set_terminate(EndProcess); }

ExitStatus ReportEscaped() noexcept {
    (void)std::fputs(detail::EscapedLine(), stderr); // standard error is all there is
    return ExitStatus::Failed;
}
