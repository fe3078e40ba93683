#include "run/ResumeProof.h"

#include <cstring>

#include "run/Report.h"
#include "win/SystemText.h"

namespace {

uint32_t BitsOf(float value) {
    static_assert(sizeof(float) == sizeof(uint32_t), "a rate is 32 bits");
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Which source frames the passes take, in one line.
std::string PlanLine(const PlanFacts& plan) {
    const std::string from = " from " + std::to_string(plan.startFrame);
    if (plan.count > 0)
        return "spread " + std::to_string(plan.count) + from;
    return "every " + std::to_string(plan.step) + " limit " + std::to_string(plan.passLimit) + from;
}

} // namespace

ResumeRecord ProofOf(const ClipStamp& clip, const PlanFacts& plan, const std::string& pattern,
                     uint64_t firstNumber) {
    ResumeRecord record;
    record.clip = clip;
    record.frameCount = plan.frameCount;
    if (plan.rate)
        record.rateBits = BitsOf(*plan.rate);
    record.plan = PlanLine(plan);
    record.pattern = pattern;
    record.firstNumber = firstNumber;
    record.lastNumber = firstNumber + plan.passes - 1;
    return record;
}

bool MayShareNames(const ResumeRecord& record, const ResumeRecord& other) {
    return record.pattern != other.pattern ||
           (record.firstNumber <= other.lastNumber && other.firstNumber <= record.lastNumber);
}

bool SameProof(const ResumeRecord& earlier, const ResumeRecord& now) {
    return earlier.clip == now.clip && earlier.frameCount == now.frameCount &&
           earlier.rateBits == now.rateBits && earlier.plan == now.plan &&
           earlier.pattern == now.pattern && earlier.firstNumber == now.firstNumber &&
           earlier.lastNumber == now.lastNumber && earlier.output == now.output;
}

std::optional<ResumeRecord> DiscardOtherProofs(const std::string& folder,
                                               const RecordListing& listing,
                                               const ResumeRecord& mine, bool keepSame,
                                               std::string* problem) {
    if (listing.error != 0 && problem && problem->empty())
        *problem = folder + "\\.raw2ppm: cannot list the records --resume keeps frames by: " +
                   SystemMessage(listing.error);
    const bool mayKeep = keepSame && listing.error == 0;
    std::optional<ResumeRecord> same;
    const std::string myName = ResumeRecordName(mine);
    for (const StoredRecord& stored : listing.records) {
        if (stored.record && !MayShareNames(*stored.record, mine))
            continue;
        if (mayKeep && stored.record && stored.name == myName && SameProof(*stored.record, mine)) {
            same = stored.record;
            continue;
        }
        const uint32_t error = RemoveResumeRecord(folder, stored.name);
        if (error != 0 && problem && problem->empty())
            *problem = folder + "\\.raw2ppm\\" + stored.name +
                       ": an earlier run's record could not be removed: " + SystemMessage(error);
    }
    return same;
}
