/*
 * Asks the clip both questions independently; a failed query, or a rate unfit to divide by, leaves
 * its field empty.
 */
#include "driver/ClipFacts.h"

#include <cmath>

ClipFacts QueryClipFacts(IRawClip& clip) {
    ClipFacts facts;
    uint64_t frameCount = 0;
    if (clip.QueryFrameCount(&frameCount) == S_OK)
        facts.frameCount = frameCount;
    float rate = 0.0f;
    if (clip.QueryFrameRate(&rate) == S_OK && std::isfinite(rate) && rate > 0.0f)
        facts.frameRate = rate;
    return facts;
}
