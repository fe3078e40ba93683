/*
 * Keeps one process-wide table of file calls, built on first use; a swap overwrites it in place,
 * so references already held see the change.
 */
#include "win/FileCalls.h"

#include <utility>

namespace {

FileCalls& Table() {
    static FileCalls calls = {CreateFileW, CreateDirectoryW,           GetFileAttributesW,
                              DeleteFileW, SetFileInformationByHandle, FindFirstFileW};
    return calls;
}

} // namespace

const FileCalls& Calls() { return Table(); }

FileCalls detail::SwapFileCalls(const FileCalls& calls) { return std::exchange(Table(), calls); }
