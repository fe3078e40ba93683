#include "run/ResumeProof.h"

#include <algorithm>
#include <cstring>

#include "output/FrameName.h"
#include "run/Report.h"
#include "win/SystemText.h"

namespace {

uint32_t BitsOf(float value) {
    static_assert(sizeof(float) == sizeof(uint32_t), "a rate is 32 bits");
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Which source frame each pass takes, in one line. A sampling's pass limit is not in it: it
// decides only how many passes there are, which the record's numbers say, so that a run of
// another length finds the same pass under the same name.
std::string PlanLine(const PlanFacts& plan) {
    const std::string from = (plan.within.empty() ? std::string() : " for " + plan.within) +
                             " from " + std::to_string(plan.startFrame);
    if (plan.count > 0)
        return "spread " + std::to_string(plan.count) + from;
    if (!plan.every.empty())
        return "every-time " + plan.every + from;
    return "every " + std::to_string(plan.step) + from;
}

// A pattern's canonical text (FrameNamePattern::Text) split at its one number; nothing for a text
// of another form.
struct PatternParts {
    std::string prefix;
    std::string suffix;
};

std::optional<PatternParts> PartsOf(const std::string& text) {
    PatternParts parts;
    bool number = false;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string& part = number ? parts.suffix : parts.prefix;
        if (text[i] != '%') {
            part += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            part += '%';
            ++i;
        } else {
            const size_t end = text.find('d', i);
            if (number || end == std::string::npos ||
                text.find_first_not_of("0123456789", i + 1) != end)
                return std::nullopt;
            number = true;
            i = end;
        }
    }
    if (!number)
        return std::nullopt;
    return parts;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether two characters of names surely differ, as Windows compares names: only ASCII is judged.
bool SurelyDiffer(char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return (uint8_t(a) < 0x80 && uint8_t(b) < 0x80) && lower(a) != lower(b);
}

// Whether texts a and b, each followed (read from its start) by digits, can begin one name: they
// agree where both have text, and past the shorter one the longer has only what may be a digit.
bool StartsMayMeet(const std::string& a, const std::string& b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i)
        if (SurelyDiffer(a[i], b[i]))
            return false;
    const std::string& longer = a.size() > b.size() ? a : b;
    return longer.size() == common || IsDigit(longer[common]);
}

// Whether two patterns may make one name for some numbers; true for a form not known here.
bool PatternsMayMeet(const std::string& a, const std::string& b) {
    const std::optional<PatternParts> first = PartsOf(a);
    const std::optional<PatternParts> second = PartsOf(b);
    if (!first || !second)
        return true;
    const std::string endA(first->suffix.rbegin(), first->suffix.rend());
    const std::string endB(second->suffix.rbegin(), second->suffix.rend());
    return StartsMayMeet(first->prefix, second->prefix) && StartsMayMeet(endA, endB);
}

bool InRange(const std::optional<uint64_t>& number, const ResumeRecord& record) {
    return number && *number >= record.firstNumber && *number <= record.lastNumber;
}

// Whether the record's plan may have a file under name. A name without a number (only the source
// frame or time) tells no range: any name the pattern makes may be the plan's.
bool MayProve(const FrameNamePattern& pattern, const std::string& name,
              const ResumeRecord& record) {
    if (!pattern.CarriesNumber())
        return pattern.Matches(name);
    return InRange(pattern.NumberIn(name), record);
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
    if (record.pattern != other.pattern)
        return PatternsMayMeet(record.pattern, other.pattern);
    return record.firstNumber <= other.lastNumber && other.firstNumber <= record.lastNumber;
}

bool SamePasses(const ResumeRecord& earlier, const ResumeRecord& now) {
    return earlier.clip == now.clip && earlier.library == now.library &&
           earlier.frameCount == now.frameCount && earlier.rateBits == now.rateBits &&
           earlier.plan == now.plan && earlier.pattern == now.pattern &&
           earlier.firstNumber == now.firstNumber && earlier.output == now.output;
}

bool SameProof(const ResumeRecord& earlier, const ResumeRecord& now) {
    return SamePasses(earlier, now) && earlier.lastNumber == now.lastNumber;
}

RecordSort SortRecords(const RecordListing& listing, const ResumeRecord& mine, bool keepSame) {
    RecordSort sort;
    const std::string myName = ResumeRecordName(mine);
    std::optional<StoredRecord> same;
    for (const StoredRecord& stored : listing.records) {
        if (stored.record && !MayShareNames(*stored.record, mine))
            continue;
        if (keepSame && stored.record && stored.name == myName && SamePasses(*stored.record, mine))
            same = stored;
        else
            sort.inTheWay.push_back(stored);
    }
    if (same && sort.inTheWay.empty())
        sort.same = same->record;
    else if (same)
        sort.inTheWay.push_back(*same);
    return sort;
}

std::vector<StoredRecord> RecordsOfName(const RecordListing& listing, const std::string& name) {
    std::vector<StoredRecord> found;
    for (const StoredRecord& stored : listing.records) {
        const std::optional<FrameNamePattern> pattern =
            stored.record ? FrameNamePattern::Parse(stored.record->pattern).pattern : std::nullopt;
        if (!pattern || MayProve(*pattern, name, *stored.record))
            found.push_back(stored);
    }
    return found;
}

std::vector<std::string> LeftBehind(const std::vector<std::string>& names,
                                    const ResumeRecord& other, const ResumeRecord& mine) {
    const std::optional<FrameNamePattern> proven = FrameNamePattern::Parse(other.pattern).pattern;
    const std::optional<FrameNamePattern> written = FrameNamePattern::Parse(mine.pattern).pattern;
    std::vector<std::string> left;
    if (!proven || !written)
        return left;
    for (const std::string& name : names)
        if (MayProve(*proven, name, other) && !MayProve(*written, name, mine))
            left.push_back(name);
    return left;
}

std::string RemoveRecords(const std::string& folder, const std::vector<StoredRecord>& records) {
    for (const StoredRecord& stored : records)
        if (const uint32_t error = RemoveResumeRecord(folder, stored.name); error != 0)
            return folder + "\\.raw2ppm\\" + stored.name +
                   ": an earlier run's record could not be removed: " + SystemMessage(error);
    return std::string();
}

std::string ListingCutShort(const std::string& folder, uint32_t error) {
    return folder +
           "\\.raw2ppm: cannot list the records --resume keeps frames by: " + SystemMessage(error);
}
