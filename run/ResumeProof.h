// What --resume may keep: an earlier file counts as this run's frame only when a record in the
// frames folder proves that a run of the same clip, plan and numbering made it. Every run that
// writes files into a folder first discards the records that vouch for names it may write, so
// that no record outlives the files it speaks for. Main thread, before a clip's first job.
#pragma once

#include <optional>
#include <string>

#include "output/ResumeRecord.h"
#include "run/Submission.h"

// The record a run of this plan leaves: file numbers firstNumber to firstNumber + passes - 1, one
// per pass (with --resume the numbers follow the passes).
[[nodiscard]] ResumeRecord ProofOf(const ClipStamp& clip, const PlanFacts& plan,
                                   const std::string& pattern, uint64_t firstNumber);

// Whether a run that writes record's numbers and names may overwrite files the other vouches
// for: their numbers meet, or their patterns differ (two patterns may make one name).
[[nodiscard]] bool MayShareNames(const ResumeRecord& record, const ResumeRecord& other);

// Whether an earlier record's files are this run's under the same names, as far as both reach:
// the same clip, the same facts from the library, the same source frame for each pass, the same
// pattern and first number. The last numbers may differ (another pass limit, as a change of
// seconds gives): each proves the passes up to its own. The image size is judged per file.
[[nodiscard]] bool SamePasses(const ResumeRecord& earlier, const ResumeRecord& now);
// SamePasses, and the same last number: the earlier record is this run's record.
[[nodiscard]] bool SameProof(const ResumeRecord& earlier, const ResumeRecord& now);

// Removes from folder every record of the listing whose files this run may overwrite: each that
// may share names with mine and every record that does not read back. With keepSame (--resume) a
// record that is SamePasses with mine stays and is returned, unless the listing stopped short:
// then nothing is proven, as a record it missed may speak for files another run has since
// rewritten. The first problem is named in *problem (a listing cut short, or a record that cannot
// be removed), and the run goes on: its files are rewritten all the same.
[[nodiscard]] std::optional<ResumeRecord> DiscardOtherProofs(const std::string& folder,
                                                             const RecordListing& listing,
                                                             const ResumeRecord& mine,
                                                             bool keepSame, std::string* problem);
