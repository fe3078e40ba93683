#include "run/ClipRouter.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

ClipRouter::ClipRouter(Report& report, FrameWindow& window, RunOutput* stream, uint64_t clips)
    : RunOutput(window, report), stream_(stream), clipsGiven_(clips) {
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

std::vector<size_t> ClipRouter::TakeFinished(bool all) {
    std::vector<size_t> finished;
    std::vector<std::shared_ptr<RunOutput>> outputs; // finished outside the lock
    {
        Lock lock(mutex_);
        for (size_t id = 0; id < clips_.size(); ++id) {
            Clip& clip = *clips_[id];
            if (clip.retired || clip.submitting || (!all && (clip.outstanding || clip.calls)))
                continue;
            clip.retired = true;
            finished.push_back(id);
            outputs.push_back(clip.output);
        }
    }
    // No chain of these clips runs any more: their outputs settle their numbers.
    for (const std::shared_ptr<RunOutput>& output : outputs)
        if (output)
            output->Finish();
    Lock lock(mutex_);
    for (size_t id : finished) {
        Clip& clip = *clips_[id];
        if (!clip.output)
            continue;
        clip.tally.written = clip.output->Written();
        clip.tally.kept = clip.output->KeptCount();
        if (const std::optional<uint64_t> first = clip.output->FirstMissing())
            clip.tally.firstMissing = clip.output->Label(*first);
        clip.output.reset();
    }
    return finished;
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

std::string ClipRouter::Label(uint64_t outputNumber) const {
    return stream_ ? stream_->Label(outputNumber) : std::string();
}

ClipRouter::Clip* ClipRouter::Find(uint64_t outputNumber) {
    if (outputNumber == 0)
        return nullptr;
    // The last clip whose numbers begin below this one; a clip of no numbers gives way to the
    // next, which shares its base.
    auto after = std::upper_bound(
        clips_.begin(), clips_.end(), outputNumber - 1,
        [](uint64_t number, const std::unique_ptr<Clip>& clip) { return number < clip->base; });
    if (after == clips_.begin())
        return nullptr;
    Clip* clip = std::prev(after)->get();
    const bool inside = clip->submitting || outputNumber - clip->base <= clip->tally.numbers;
    return inside && !clip->retired ? clip : nullptr;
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
    if (clip->outstanding)
        --clip->outstanding;
}

void ClipRouter::Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                       const uint8_t* cells) noexcept {
    Clip* clip = Enter(outputNumber);
    if (stream_)
        stream_->Image(outputNumber, width, height, cells);
    else if (clip)
        clip->output->Image(outputNumber - clip->base, width, height, cells);
    else
        EndChain(false); // its clip's output names the lost number at the end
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
        EndChain(false); // its clip's output names the lost number at the end
    if (clip)
        Leave(clip);
}

void ClipRouter::Wrote(uint64_t outputNumber) noexcept {
    Lock lock(mutex_);
    auto after = std::upper_bound(
        clips_.begin(), clips_.end(), outputNumber - 1,
        [](uint64_t number, const std::unique_ptr<Clip>& clip) { return number < clip->base; });
    if (after == clips_.begin())
        return;
    Clip& clip = *std::prev(after)->get();
    ++clip.tally.written;
    if (clip.firstGap == 0 && outputNumber == clip.base + clip.unbroken + 1)
        ++clip.unbroken;
    else if (clip.firstGap == 0)
        clip.firstGap = clip.base + clip.unbroken + 1;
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
    Clip* clip = nullptr;
    {
        Lock lock(mutex_);
        clip = clips_.back().get();
        ++clip->outstanding;
    }
    if (stream_)
        stream_->Starting(outputNumber);
    else
        clip->output->Starting(outputNumber - clip->base);
}

void ClipRouter::Withdrawn(uint64_t outputNumber) {
    Clip* clip = nullptr;
    {
        Lock lock(mutex_);
        clip = clips_.back().get();
        --clip->outstanding;
    }
    if (stream_)
        stream_->Withdrawn(outputNumber);
    else
        clip->output->Withdrawn(outputNumber - clip->base);
}

bool ClipRouter::Kept(uint64_t outputNumber) {
    if (stream_)
        return false;
    Clip* clip = nullptr;
    {
        Lock lock(mutex_);
        clip = clips_.back().get();
    }
    return clip->output->Kept(outputNumber - clip->base);
}

uint64_t ClipRouter::Written() const {
    Lock lock(mutex_);
    uint64_t written = 0;
    for (const std::unique_ptr<Clip>& clip : clips_)
        written += clip->output ? clip->output->Written() : clip->tally.written;
    return written;
}

uint64_t ClipRouter::KeptCount() const {
    Lock lock(mutex_);
    uint64_t kept = 0;
    for (const std::unique_ptr<Clip>& clip : clips_)
        kept += clip->output ? clip->output->KeptCount() : clip->tally.kept;
    return kept;
}
