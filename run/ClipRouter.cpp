#include "run/ClipRouter.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

ClipRouter::ClipRouter(Report& report, FrameWindow& window, StreamOutput* stream, uint64_t clips,
                       Notifications& notifications)
    : report_(report), window_(window), stream_(stream), clipsGiven_(clips),
      notifications_(notifications) {
    if (stream_)
        stream_->Observe(this);
}

ClipRouter::Begun ClipRouter::BeginClip(const std::string& name,
                                        std::shared_ptr<RunOutput> output) {
    auto clip = std::make_unique<Clip>();
    clip->tally.name = name;
    clip->tally.where = output ? output->Where() : "standard output";
    clip->output = std::move(output);
    Lock lock(mutex_);
    clip->base = nextNumber_ - 1;
    clip->id = clips_.size();
    clips_.push_back(std::move(clip));
    return {clips_.size() - 1, nextNumber_};
}

void ClipRouter::EndClip(uint64_t numbers) {
    Lock lock(mutex_);
    Clip& clip = *clips_.back();
    clip.tally.numbers = numbers;
    clip.submitting = false;
    nextNumber_ += numbers;
}

// Chosen and marked retired under one lock: a notification that comes after finds no clip, so
// none enters an output that is being finished and let go.
std::vector<size_t> ClipRouter::TakeFinished() {
    return Retire([this](const Clip& clip) {
        return !clip.calls && !clip.notifying && !unplaced_ && !ChainsRunning(clip);
    });
}

std::vector<size_t> ClipRouter::TakeRest() {
    return Retire([](const Clip&) { return true; });
}

template <class Finished> std::vector<size_t> ClipRouter::Retire(Finished finished) {
    std::vector<size_t> ids;
    std::vector<std::shared_ptr<RunOutput>> outputs; // finished outside the lock
    {
        Lock lock(mutex_);
        ids.reserve(clips_.size());
        outputs.reserve(clips_.size());
        for (const std::unique_ptr<Clip>& clip : clips_) {
            if (clip->retired || clip->submitting || !finished(*clip))
                continue;
            clip->retired = true;
            ids.push_back(clip->id);
            outputs.push_back(clip->output);
        }
    }
    // No chain of these clips runs any more: their outputs settle their numbers.
    for (const std::shared_ptr<RunOutput>& output : outputs)
        if (output)
            output->Finish();
    Lock lock(mutex_);
    for (size_t id : ids) {
        Clip& clip = *clips_[id];
        if (!clip.output)
            continue;
        clip.tally.written = clip.output->Written();
        clip.tally.kept = clip.output->KeptCount();
        if (const std::optional<uint64_t> first = clip.output->Books().FirstMissing())
            clip.tally.firstMissing = clip.output->Label(*first);
        clip.output.reset();
    }
    return ids;
}

std::vector<ClipRouter::Tally> ClipRouter::Tallies() const {
    std::vector<Tally> tallies;
    Lock lock(mutex_);
    for (const std::unique_ptr<Clip>& clip : clips_) {
        tallies.push_back(clip->tally);
        Tally& tally = tallies.back();
        if (stream_ && tally.written < tally.planned)
            tally.firstMissing =
                stream_->Label(clip->firstGap ? clip->firstGap : clip->base + clip->unbroken + 1);
    }
    return tallies;
}

// The last clip whose numbers begin below this one; a clip of no numbers gives way to the next,
// which shares its base.
ClipRouter::Clip* ClipRouter::Owner(uint64_t outputNumber) {
    auto after = std::upper_bound(
        clips_.begin(), clips_.end(), outputNumber - 1,
        [](uint64_t number, const std::unique_ptr<Clip>& clip) { return number < clip->base; });
    return after == clips_.begin() ? nullptr : std::prev(after)->get();
}

ClipRouter::Clip* ClipRouter::Find(uint64_t outputNumber) {
    if (outputNumber == 0)
        return nullptr;
    Clip* clip = Owner(outputNumber);
    if (!clip)
        return nullptr;
    const bool inside = clip->submitting || outputNumber - clip->base <= clip->tally.numbers;
    return inside && !clip->retired ? clip : nullptr;
}

bool ClipRouter::ChainsRunning(const Clip& clip) const {
    const uint64_t numbers = clip.tally.numbers;
    if (numbers == 0)
        return false;
    return stream_ ? stream_->Books().AnyOnItsWay(clip.base + 1, clip.base + numbers)
                   : clip.output->Books().AnyOnItsWay(1, numbers);
}

// The count goes up before the notification can end its chain, under the lock that TakeFinished
// holds while it looks at the books.
size_t ClipRouter::Begins(uint64_t outputNumber) noexcept {
    size_t begun = 0; // 0: no clip; else the clip's id + 1
    {
        Lock lock(mutex_);
        if (Clip* clip = Find(outputNumber)) {
            ++clip->notifying;
            begun = clip->id + 1;
        } else {
            ++unplaced_;
        }
    }
    (void)notifications_.Begins(outputNumber);
    return begun;
}

// The run's count last: once it is down, the run may destroy the router.
void ClipRouter::Ends(size_t begun) noexcept {
    {
        Lock lock(mutex_);
        if (begun)
            --clips_[begun - 1]->notifying;
        else
            --unplaced_;
    }
    notifications_.Ends(0);
}

ClipRouter::Clip* ClipRouter::Enter(uint64_t outputNumber) {
    Lock lock(mutex_);
    Clip* clip = Find(outputNumber);
    if (clip)
        ++clip->calls;
    return clip;
}

void ClipRouter::Leave(Clip* clip) {
    Lock lock(mutex_);
    --clip->calls;
}

void ClipRouter::NoClip(uint64_t outputNumber) noexcept {
    if (outputNumber != 0)
        return NotifiedAgain(report_,
                             [outputNumber] { return "image " + std::to_string(outputNumber); });
    EndChain(window_, report_, false);
}

void ClipRouter::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                       const uint8_t* cells) noexcept {
    Clip* clip = Enter(outputNumber);
    if (stream_)
        stream_->Image(outputNumber, width, height, cells);
    else if (clip)
        clip->output->Image(outputNumber - clip->base, width, height, cells);
    else
        NoClip(outputNumber);
    if (clip)
        Leave(clip);
}

void ClipRouter::Failed(uint64_t outputNumber, const ChainFailure& why) noexcept {
    Clip* clip = Enter(outputNumber);
    if (stream_)
        stream_->Failed(outputNumber, why);
    else if (clip)
        clip->output->Failed(outputNumber - clip->base, why);
    else
        NoClip(outputNumber);
    if (clip)
        Leave(clip);
}

ClipRouter::Clip& ClipRouter::Current() {
    Lock lock(mutex_);
    return *clips_.back();
}

// Only the stream tells this: its numbers run over the whole run.
void ClipRouter::Wrote(uint64_t outputNumber) noexcept {
    Lock lock(mutex_);
    Clip* owner = Owner(outputNumber);
    if (!owner)
        return;
    Clip& clip = *owner;
    ++clip.tally.written;
    if (clip.firstGap == 0 && outputNumber == clip.base + clip.unbroken + 1)
        ++clip.unbroken;
    else if (clip.firstGap == 0)
        clip.firstGap = clip.base + clip.unbroken + 1;
}

bool ClipRouter::Plan(const PlanFacts& plan) {
    const std::shared_ptr<RunOutput> output = Current().output;
    return !output || output->Plan(plan);
}

// The whole run's frames are not known before every clip is open: the clips still to come are
// taken to be like the ones so far.
void ClipRouter::Planned(uint64_t readJobs) {
    uint64_t estimate = 0;
    std::shared_ptr<RunOutput> output;
    {
        Lock lock(mutex_);
        output = clips_.back()->output;
        clips_.back()->tally.planned = readJobs;
        planned_ += readJobs;
        const uint64_t begun = clips_.size();
        estimate = planned_;
        if (begun && clipsGiven_ > begun)
            estimate += planned_ / begun * (clipsGiven_ - begun);
    }
    // The clip's own output keeps its planned numbers for its end; the line shows the run's.
    if (output)
        output->Planned(readJobs);
    report_.Planned(estimate);
}

void ClipRouter::Starting(uint64_t outputNumber) {
    if (stream_)
        return stream_->Starting(outputNumber);
    Clip& clip = Current();
    clip.output->Starting(outputNumber - clip.base);
}

void ClipRouter::Withdrawn(uint64_t outputNumber) {
    if (stream_)
        return stream_->Withdrawn(outputNumber);
    Clip& clip = Current();
    clip.output->Withdrawn(outputNumber - clip.base);
}

void ClipRouter::LeftOut(uint64_t outputNumber) {
    if (stream_)
        return stream_->LeftOut(outputNumber);
    Clip& clip = Current();
    clip.output->LeftOut(outputNumber - clip.base);
}

bool ClipRouter::KeepEarlier(uint64_t outputNumber) {
    if (stream_)
        return false;
    Clip& clip = Current();
    return clip.output->KeepEarlier(outputNumber - clip.base);
}

void ClipRouter::Skipped(uint64_t frameIndex, const ChainFailure& why) {
    RunOutput* output = stream_ ? stream_ : Current().output.get();
    output->Skipped(frameIndex, why);
}
