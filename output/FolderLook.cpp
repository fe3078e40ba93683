/*
 * Stamps the time before either read begins, then reads the records and, if asked, the listing.
 */
#include "output/FolderLook.h"

#include "win/LongPath.h"

FolderLook LookAtFolder(const std::string& folder, bool listFiles) {
    FolderLook look;
    look.takenAt = std::chrono::steady_clock::now();
    look.records = ReadResumeRecords(folder);
    if (listFiles)
        look.files = ListedFolder::Of(LongPath(folder));
    return look;
}
