#include "driver/CtrlC.h"

#include <atomic>
#include <mutex>

#include <windows.h>

namespace {

// A console handler runs on a thread of its own, outside any object: it finds the run here. The
// lock keeps the window from being given up while the handler stops it.
std::mutex guard;
FrameWindow* stoppable = nullptr;
std::atomic<int> presses{0};

BOOL WINAPI Handler(DWORD event) {
    switch (detail::OnConsoleEvent(event)) {
    case detail::Press::NotOurs:
        return FALSE;
    case detail::Press::Stopped:
    case detail::Press::Ignored:
        return TRUE;
    case detail::Press::EndProcess:
        // At once: library threads may hold any lock, so nothing is flushed or torn down.
        // Should it fail, the press is still taken: the run goes on ending as after the first.
        (void)TerminateProcess(GetCurrentProcess(), UINT(kControlCExit));
        return TRUE;
    }
    return FALSE;
}

} // namespace

detail::Press detail::OnConsoleEvent(unsigned long event) {
    // Only a service hears a logoff, of any user: a run it started goes on. Taken here, so that
    // the default handler does not end the process either.
    if (event == CTRL_LOGOFF_EVENT)
        return Press::Ignored;
    // The console is going away, or the system: Windows ends the process soon after the handler
    // returns, and its default handler would run DLL teardown while library threads hold locks.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_SHUTDOWN_EVENT)
        return Press::EndProcess;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return Press::NotOurs;
    if (presses.fetch_add(1) > 0)
        return Press::EndProcess;
    std::lock_guard<std::mutex> lock(guard);
    if (stoppable)
        stoppable->Stop();
    return Press::Stopped;
}

CtrlCStop::CtrlCStop(FrameWindow& window) {
    presses = 0;
    {
        std::lock_guard<std::mutex> lock(guard);
        stoppable = &window;
    }
    // Without the handler Ctrl+C ends the run at once, as it always did: nothing to undo.
    (void)SetConsoleCtrlHandler(Handler, TRUE);
}

CtrlCStop::~CtrlCStop() {
    // A handler that was not installed is not there to remove.
    (void)SetConsoleCtrlHandler(Handler, FALSE);
    std::lock_guard<std::mutex> lock(guard);
    stoppable = nullptr;
}

bool CtrlCStop::Requested() const { return presses.load() > 0; }
