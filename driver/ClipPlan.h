// Which source frames a clip's passes take, from the run's settings and what the open clip says
// of itself: sampled at fps, spread with --count, or a frame every so often with --every.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decoder/RawApi.h"
#include "driver/ExitStatus.h"
#include "driver/RunSettings.h"
#include "run/Submission.h"

struct ClipPlan {
    std::optional<PlanFacts> plan;
    // Without a plan: the one line to print (ending in a line feed) and the status to end with.
    std::string problem;
    ExitStatus status = ExitStatus::Failed;
};

// The plan from startFrame on, asked of the clip on the main thread before its first job. A
// duration in time needs the clip's rate: without one there is no plan.
[[nodiscard]] ClipPlan PlanClip(const RunSettings& settings, uint64_t startFrame, IRawClip& clip);
