#include "run/WaitForEveryChain.h"

#include <chrono>
#include <cstdio>

#include <windows.h>

namespace {

static_assert(kChainsEndWithin.count() == 60, "the message below names 60 s");

// The driver's status for a run that failed (ExitStatus::Failed); run/ does not include driver/.
constexpr UINT kFailedStatus = 1;

} // namespace

void WaitForEveryChain(FrameWindow& window, Notifications& notifications, Report& report) {
    const auto deadline = std::chrono::steady_clock::now() + kChainsEndWithin;
    if (window.AllBack(kChainsEndWithin) && notifications.NoneBy(deadline))
        return;
    EndWhileTheLibraryHoldsOn(report);
}

void EndWhileTheLibraryHoldsOn(Report& report) noexcept {
    report.Problem("the decoder library still holds frames 60 s after its wait returned: "
                   "ending without clean-up");
    (void)std::fflush(nullptr);
    // A process that cannot end itself goes on to tear down, as it would have without this.
    (void)TerminateProcess(GetCurrentProcess(), kFailedStatus);
}
