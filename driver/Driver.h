// One run of raw2ppm, from the narrow argument vector to the exit status.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include "driver/ExitStatus.h"
#include "driver/RunSettings.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/Submission.h"

[[nodiscard]] ExitStatus RunDriver(int argc, char** argv);

// After WaitForJobs: waits until every slot is back before anything a notification touches is
// destroyed; a library that keeps frames past that ends the process.
void WaitForEveryChain(FrameWindow& window, Report& report);

// A clip's read jobs from startFrame: spread with --count, sampled otherwise. Returns how many
// output numbers were given out.
uint64_t SubmitClipPlan(const RunSettings& settings, uint64_t startFrame,
                        const Submission& submission);
