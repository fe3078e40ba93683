// The end of a run's jobs: once WaitForJobs has returned, every slot must come back and every
// notification return before anything a notification touches is destroyed.
#pragma once

#include <chrono>

#include "run/FrameWindow.h"
#include "run/Notifications.h"
#include "run/Report.h"

// Once WaitForJobs has returned every frame should have ended: slots still held then belong to a
// library that returned early, whose frames get this long to end.
inline constexpr std::chrono::seconds kChainsEndWithin{60};

// The end of a run whose library holds frames kChainsEndWithin after its wait returned: one line
// on standard error, and the process ends at once with status 1, without tearing anything down
// (a process that cannot end itself returns and goes on to tear down).
void EndWhileTheLibraryHoldsOn(Report& report) noexcept;

// Waits for both, at most 60 s together. A library that still runs notifications then gets one
// line on standard error and the process ends at once with status 1, without tearing anything
// down.
void WaitForEveryChain(FrameWindow& window, Notifications& notifications, Report& report);
