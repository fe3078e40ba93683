// Ctrl+C and Ctrl+Break during a run: no new frames are started, the frames in flight are
// finished and written, and the run ends with the status Windows gives a console program ended
// by Ctrl+C. A second press ends the process at once with that status, from this handler: the
// default one gives another status under some hosts. Closing the console and shutting down end
// it at once the same way. A logoff, which only services hear (of any user), changes nothing.
#pragma once

#include "driver/ExitStatus.h"
#include "run/FrameWindow.h"

// STATUS_CONTROL_C_EXIT, without pulling in the NT status headers.
constexpr unsigned long kControlCExit = static_cast<unsigned long>(ExitStatus::ControlC);

// Installs the handler for its lifetime; one at a time. The window must outlive it: once the
// destructor has returned, the handler no longer touches the window.
class CtrlCStop {
public:
    explicit CtrlCStop(FrameWindow& window);
    ~CtrlCStop();
    CtrlCStop(const CtrlCStop&) = delete;
    CtrlCStop& operator=(const CtrlCStop&) = delete;

    [[nodiscard]] bool Requested() const;
};

namespace detail {
// What the handler does with a console event.
enum class Press { NotOurs, Stopped, Ignored, EndProcess };
// The handler itself, reachable by the tests; it ends nothing itself.
[[nodiscard]] Press OnConsoleEvent(unsigned long event);
} // namespace detail
