// The end of a run's jobs: once WaitForJobs has returned, every slot must come back and every
// notification return before anything a notification touches is destroyed.
#pragma once

#include "run/FrameWindow.h"
#include "run/Notifications.h"
#include "run/Report.h"

// Waits for both, at most 60 s together. A library that still runs notifications then gets one
// line on standard error and the process ends at once with status 1, without tearing anything
// down.
void WaitForEveryChain(FrameWindow& window, Notifications& notifications, Report& report);
