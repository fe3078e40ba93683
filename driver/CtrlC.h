// Ctrl+C and Ctrl+Break during a run: no new frames are started, the frames in flight are
// finished and written, and the run ends with the status Windows gives a console program ended
// by Ctrl+C. A second press ends the process at once, as if the handler were not there.
#pragma once

#include "run/FrameWindow.h"

// STATUS_CONTROL_C_EXIT, without pulling in the NT status headers.
constexpr unsigned long kControlCExit = 0xC000013AUL;

// Installs the handler for its lifetime; one at a time.
class CtrlCStop {
public:
    explicit CtrlCStop(FrameWindow& window);
    ~CtrlCStop();
    CtrlCStop(const CtrlCStop&) = delete;
    CtrlCStop& operator=(const CtrlCStop&) = delete;

    [[nodiscard]] bool Requested() const;
};

namespace detail {
// The handler itself, reachable by the tests: true when it took the event.
bool OnConsoleEvent(unsigned long event);
} // namespace detail
