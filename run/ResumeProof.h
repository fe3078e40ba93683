// What --resume may keep: an earlier file counts as this run's frame only when a record in the
// frames folder proves that a run of the same clip, library, plan and numbering made it. Every
// run that writes files into a folder first removes the records that vouch for names it may
// write, and stops before its first frame when one of them stays, so that no record outlives the
// files it speaks for. Main thread, before a clip's first job and after its last.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/ResumeRecord.h"
#include "run/Submission.h"

// The record a run of this plan leaves: file numbers firstNumber to firstNumber + passes - 1, one
// per pass (with --resume the numbers follow the passes).
[[nodiscard]] ResumeRecord ProofOf(const ClipStamp& clip, const PlanFacts& plan,
                                   const std::string& pattern, uint64_t firstNumber);

// Whether a run that writes record's numbers and names may overwrite files the other vouches
// for: the same pattern and numbers that meet, or two patterns that may make one name.
[[nodiscard]] bool MayShareNames(const ResumeRecord& record, const ResumeRecord& other);

// Whether an earlier record proves what this run would write: the same clip and library, the
// same facts from the library, the same plan, pattern and numbers. The image size is judged per
// file.
[[nodiscard]] bool SameProof(const ResumeRecord& earlier, const ResumeRecord& now);

// What a run does with a folder's records before its first frame (and once more after its last).
struct RecordSort {
    std::optional<ResumeRecord> same;   // --resume: the earlier record of this very proof
    std::vector<StoredRecord> inTheWay; // may prove names this run writes: removed first
};

// The records that may share names with mine, and every one that does not read back, are in the
// way. With keepSame (--resume) the record under my name that is SameProof with mine is kept,
// unless another record in the way stands beside it: each run removes those before it writes its
// own, so two of them at once were written by runs at once, either of which may have overwritten
// the other's files. Then neither proves anything.
[[nodiscard]] RecordSort SortRecords(const RecordListing& listing, const ResumeRecord& mine,
                                     bool keepSame);

// The records that may prove the single file name (UTF-8) in their folder: every one whose
// pattern makes it for one of its numbers, and every one that does not read back.
[[nodiscard]] std::vector<StoredRecord> RecordsOfName(const RecordListing& listing,
                                                      const std::string& name);

// Of names (UTF-8, a folder's files), those other proves and mine does not write: an earlier
// plan's frames, which --resume removes. None when other's pattern is not one this tool reads.
[[nodiscard]] std::vector<std::string> LeftBehind(const std::vector<std::string>& names,
                                                  const ResumeRecord& other,
                                                  const ResumeRecord& mine);

// Removes the records from folder. Empty when none stays; else the line that stops the run,
// naming the first that stays and the system's reason.
[[nodiscard]] std::string RemoveRecords(const std::string& folder,
                                        const std::vector<StoredRecord>& records);

// The line that stops a run whose listing of folder's records stopped short with error: a record
// it did not see may prove names the run would write.
[[nodiscard]] std::string ListingCutShort(const std::string& folder, uint32_t error);
