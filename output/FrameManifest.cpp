/*
 * Gathers what is known of each numbered image and writes it out as one table. Plan sizes two
 * arrays indexed by number minus one, Source and Got fill a number's cells, and Text turns the
 * marked ones into rows through Row. WriteManifest then writes the finished text, through a
 * temporary for a file or straight into a device.
 */
#include "output/FrameManifest.h"

#include <windows.h>

#include "output/SourceTime.h"
#include "output/TemporaryFile.h"
#include "output/WorkFolder.h"
#include "win/LongPath.h"

namespace {

WriteResult WriteDevice(const std::wstring& path, const std::string& text) {
    // OPEN_EXISTING, because a device is already there and nothing may be created under its name.
    HANDLE device = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return WriteResult::Failure(GetLastError());
    WriteResult result =
        WriteAll(device, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The close is checked too: the system may report a lost write only there.
    if (!CloseHandle(device) && result.complete)
        return WriteResult::Failure(GetLastError());
    return result;
}

} // namespace

void FrameManifest::Plan(uint64_t numbers, std::optional<float> rate) {
    rate_ = rate;
    // Both arrays get the same size, which Text relies on when it walks one and indexes the other.
    sources_.assign(numbers, 0);
    got_.assign(numbers, 0);
}

void FrameManifest::Source(uint64_t number, uint64_t frame) {
    // Numbers start at 1, so 0 and those past the plan are dropped here instead of landing outside
    // the array.
    if (number >= 1 && number <= sources_.size())
        sources_[number - 1] = frame;
}

void FrameManifest::Got(uint64_t number) noexcept {
    if (number >= 1 && number <= got_.size())
        got_[number - 1] = 1;
}

// Without a rate the last two fields stay empty, as in "f_00001.ppm,1,0,,", so that the row still
// has the header's five columns.
std::string FrameManifest::Row(const std::string& file, uint64_t number, uint64_t frame) const {
    std::string row = CsvField(file) + "," + std::to_string(number) + "," + std::to_string(frame);
    if (rate_)
        row += "," + SecondsText(MillisecondsOf(frame, *rate_)) + "," + Timecode(frame, *rate_);
    else
        row += ",,"; // no rate, no time
    return row + "\r\n";
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // For example, a"b,c becomes "a""b,c".
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

WriteResult WriteManifest(const std::string& path, const std::string& text) {
    const std::wstring verbatim = LongPath(path);
    if (verbatim.empty())
        return WriteResult::Failure(ERROR_INVALID_NAME);
    if (IsDevicePath(verbatim))
        return WriteDevice(verbatim, text);
    const size_t separator = verbatim.find_last_of(L'\\');
    const std::wstring folder = verbatim.substr(0, separator);
    const std::wstring name = verbatim.substr(separator + 1);
    const WriteResult result =
        WriteThroughTemporary(folder, name, verbatim, text.size(), [&text](HANDLE file) {
            return WriteAll(file, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        });
    RemoveWorkFolderIfEmpty(folder); // the temporary's, unless another run's files are in it
    return result;
}
