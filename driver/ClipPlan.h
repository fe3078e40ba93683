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
// duration in time, or names that carry the source time, need the clip's rate: without one there
// is no plan; nor is there when two of its frames would get one name (a usage error).
[[nodiscard]] ClipPlan PlanClip(const RunSettings& settings, uint64_t startFrame, IRawClip& clip);

// Whether a pass that gets no job keeps its number for a later run instead of giving it to the
// next job: under --resume, and when names carry the source, so that a number's name follows
// from its pass.
[[nodiscard]] bool NumbersFollowPasses(const RunSettings& settings);
