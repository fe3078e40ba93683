#include "driver/ClipPlan.h"

#include <utility>

#include "driver/ClipFacts.h"
#include "driver/ClipPosition.h"

namespace {

ClipPlan Refused(std::string problem, ExitStatus status = ExitStatus::Failed) {
    ClipPlan refused;
    refused.problem = std::move(problem);
    refused.status = status;
    return refused;
}

ClipPlan Planned(PlanFacts plan) {
    ClipPlan planned;
    planned.plan = std::move(plan);
    return planned;
}

std::optional<float> RateOf(IRawClip& clip) { return QueryClipFacts(clip).frameRate; }

} // namespace

ClipPlan PlanClip(const RunSettings& settings, uint64_t startFrame, IRawClip& clip) {
    // --for bounds the span in whole frames: those that begin within it.
    uint64_t most = UINT64_MAX;
    if (settings.within) {
        const std::optional<double> frames = DurationInFrames(*settings.within, RateOf(clip));
        if (!frames)
            return Refused(CannotPlace("--for", *settings.within));
        most = WholeFramesWithin(*frames);
    }
    const std::string within = settings.within ? settings.within->text : std::string();
    if (settings.count > 0)
        return Planned(PlanSpread(clip, {startFrame, settings.count, most, within}));
    if (settings.every) {
        const std::optional<double> every = DurationInFrames(*settings.every, RateOf(clip));
        if (!every)
            return Refused(CannotPlace("--every", *settings.every));
        return Planned(PlanEvery(clip, {startFrame, *every, most, settings.every->text, within}));
    }
    return Planned(PlanSampling(clip, {startFrame, settings.fps, settings.seconds}));
}
