// Linked into every test program. Under Wine an unhandled exception starts the debugger, and the
// program then sometimes exits with status 0, so a test that crashed could pass. Ending the
// process here, with the exception's code, makes every crash a failure.
#include <windows.h>

namespace {

LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS* exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

const bool installed = (SetUnhandledExceptionFilter(EndWithExceptionCode), true);

} // namespace
