// What a plan reads of a frames folder before it decides anything: the records in its work
// folder and, for --resume, one listing of the folder itself. A look only reads, so a run of many
// clips may take the next clips' looks ahead of their plans, on other threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "output/ResumeRecord.h"
#include "win/ListedFolder.h"

struct FolderLook {
    RecordListing records;
    std::optional<ListedFolder> files;             // listFiles only
    std::chrono::steady_clock::time_point takenAt; // when the look began
};

// The look at folder (UTF-8): its records, then, with listFiles, its entries.
[[nodiscard]] FolderLook LookAtFolder(const std::string& folder, bool listFiles);
