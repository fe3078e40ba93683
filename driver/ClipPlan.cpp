/*
 * Picks one of three ways to plan a clip's frames, then vets the names those frames would get.
 * PlanFrames turns durations into frames by the clip's rate and passes the start frame to the
 * planner; CheckNames hands that result on or replaces it with a refusal. A result holds either a
 * plan or a problem line with a status, told apart by whether plan is set.
 */
#include "driver/ClipPlan.h"

#include <utility>

#include "driver/ClipFacts.h"
#include "driver/ClipPosition.h"
#include "output/SourceTime.h"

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

// Names that carry the source time need the clip's rate, and tell frames apart only when their
// times differ to the millisecond (or %d or %f does it): neighbours are the closest in time.
ClipPlan CheckNames(const RunSettings& settings, ClipPlan planned) {
    const FrameNamePattern& name = settings.name;
    // A refusal from PlanFrames leaves here with its own problem and status untouched.
    if (settings.toStdout || !planned.plan || !name.CarriesTime())
        return planned;
    const PlanFacts& plan = *planned.plan;
    // Tested ahead of the number check, since %t needs a rate even where %d already keeps the
    // names apart.
    if (!plan.clipRate)
        return Refused("cannot name frames by %t: the library gives no usable frame rate for this "
                       "clip\n");
    if (name.CarriesNumber() || name.CarriesFrame())
        return planned;
    for (uint64_t k = 1; k < plan.passes; ++k) {
        const uint64_t before = plan.frameOf(k - 1);
        const uint64_t frame = plan.frameOf(k);
        const uint64_t ms = MillisecondsOf(frame, *plan.clipRate);
        if (ms != MillisecondsOf(before, *plan.clipRate))
            continue;
        // The name carries no number at this point, so the 0 given to Format does not show in it.
        return Refused("--name " + name.Text() + " gives the source frames " +
                           std::to_string(before) + " and " + std::to_string(frame) +
                           " one name (" + name.Format(0, {frame, ms}) + "): add %d or %f\n",
                       ExitStatus::Usage);
    }
    return planned;
}

ClipPlan PlanFrames(const RunSettings& settings, uint64_t startFrame, IRawClip& clip) {
    // --for bounds the span in whole frames: those that begin within it.
    uint64_t most = UINT64_MAX;
    if (settings.within) {
        const std::optional<double> frames = DurationInFrames(*settings.within, RateOf(clip));
        if (!frames)
            return Refused(CannotPlace("--for", *settings.within));
        // A span of 50.25 frames gives 51, because frame 50 begins before the end.
        most = WholeFramesWithin(*frames);
    }
    const std::string within = settings.within ? settings.within->text : std::string();
    // A count takes precedence over --every when both are set.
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

} // namespace

bool NumbersFollowPasses(const RunSettings& settings) {
    const bool sourced = settings.name.CarriesFrame() || settings.name.CarriesTime();
    // Output to stdout has no file names to keep in step, so there only resume counts.
    return settings.resume || (sourced && !settings.toStdout);
}

ClipPlan PlanClip(const RunSettings& settings, uint64_t startFrame, IRawClip& clip) {
    return CheckNames(settings, PlanFrames(settings, startFrame, clip));
}
