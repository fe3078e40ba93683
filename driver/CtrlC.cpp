#include "driver/CtrlC.h"

#include <atomic>

#include <windows.h>

namespace {

// A console handler runs on a thread of its own, outside any object: it finds the run here.
std::atomic<FrameWindow*> stoppable{nullptr};
std::atomic<int> presses{0};

BOOL WINAPI Handler(DWORD event) { return detail::OnConsoleEvent(event) ? TRUE : FALSE; }

} // namespace

bool detail::OnConsoleEvent(unsigned long event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return false;
    if (presses.fetch_add(1) > 0)
        return false; // the second press: the default handler ends the process
    if (FrameWindow* window = stoppable.load())
        window->Stop();
    return true;
}

CtrlCStop::CtrlCStop(FrameWindow& window) {
    presses = 0;
    stoppable = &window;
    SetConsoleCtrlHandler(Handler, TRUE);
}

CtrlCStop::~CtrlCStop() {
    SetConsoleCtrlHandler(Handler, FALSE);
    stoppable = nullptr;
}

bool CtrlCStop::Requested() const { return presses.load() > 0; }
