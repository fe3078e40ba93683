// Temporary files that runs which have ended left behind (a run killed outright), found by the
// tool's own naming, <final name>.<digits>-<digits>.part. One is removed only when it has surely
// ended: no process is seen holding it open, and it is older than kEndedAfter by the clock of the
// file system it lies on. Share modes show only the holders on this computer (under Wine, of this
// wineserver); a run of another machine writing into the same folder is told by its temporary's
// age, which the file system stamps whichever node writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Ten minutes, in the file system's 100 ns units: far longer than any run takes to write one file,
// so a temporary that old which nobody here holds is no live run's anywhere.
constexpr uint64_t kEndedAfter = 10ull * 60 * 10000000;

// The final name inside a temporary file's name (UTF-8), when name has exactly that form; empty
// otherwise ("notes.part", "f_00001.ppm.part", "f_00001.ppm.12-x.part").
[[nodiscard]] std::string FinalNameOfTemporary(const std::string& name);

// The file system's time now in folder (the verbatim form), as it stamps what is written there:
// the last-write time of a file made there for the purpose, gone as it closes. Nothing when no
// file can be made there. Nodes' own clocks differ; the one file system's stamps are one clock.
[[nodiscard]] std::optional<uint64_t> FileSystemNow(const std::wstring& folder);

// Removes, in folder (the verbatim form, without a separator at its end), every regular file of a
// temporary's name whose final name `ours` accepts, unless it is the file input (UTF-8; empty:
// none) under whatever name, is held open, or was last written less than kEndedAfter before the
// file system's time now. Each is opened with read sharing only, its age read through that
// handle, and it is deleted through it: a run still writing holds its temporary file open for
// writing, and that refuses the open, as does a reader that does not share delete access. Returns
// how many were removed.
size_t RemoveEndedTemporaries(const std::wstring& folder,
                              const std::function<bool(const std::string& finalName)>& ours,
                              const std::string& input);

namespace detail {

// The same, judging age by now(), asked once at the first temporary that nobody holds (nothing:
// none is removed). The tool passes FileSystemNow of folder; tests pass a clock of their own.
size_t RemoveEndedTemporaries(const std::wstring& folder,
                              const std::function<bool(const std::string& finalName)>& ours,
                              const std::string& input,
                              const std::function<std::optional<uint64_t>()>& now);

} // namespace detail
