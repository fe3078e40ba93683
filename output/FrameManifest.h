// The list that ties each image to its place in the clip: frames.csv, CSV as RFC 4180 has it
// (CR LF line ends, fields quoted where they hold a comma, a quote or a line end), in UTF-8, with
// the header "file,number,source_frame,seconds,timecode" and one row per file written or kept,
// or image of the stream written, in number order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/PpmWriter.h"

// The manifest's default name, beside the frames.
inline constexpr char kManifestName[] = "frames.csv";

class FrameManifest {
public:
    // On the main thread before the first job: how many numbers the run plans (1 to numbers) and
    // the clip's rate when the library gives a usable one (without it a row tells no seconds and
    // no timecode).
    void Plan(uint64_t numbers, std::optional<float> rate);
    // On the main thread, before the number's job starts or its file is kept: its source frame.
    void Source(uint64_t number, uint64_t frame);
    // From any thread, at most once a number: its file or image is there. Each number has a cell
    // of its own, made by Plan, so nothing here allocates or locks.
    void Got(uint64_t number) noexcept;

    // Once no chain runs: the text, the file and number columns of each row from name(number)
    // and fileNumber(number).
    template <class Name, class FileNumber>
    [[nodiscard]] std::string Text(Name name, FileNumber fileNumber) const {
        std::string text = "file,number,source_frame,seconds,timecode\r\n";
        for (uint64_t number = 1; number <= got_.size(); ++number)
            if (got_[number - 1])
                text += Row(name(number), fileNumber(number), sources_[number - 1]);
        return text;
    }

private:
    [[nodiscard]] std::string Row(const std::string& file, uint64_t number, uint64_t frame) const;

    std::optional<float> rate_;
    std::vector<uint64_t> sources_;
    std::vector<uint8_t> got_; // one byte a number: library threads write different ones
};

// A field as RFC 4180 writes it: as it is, or in quotes with each quote doubled.
[[nodiscard]] std::string CsvField(const std::string& text);

// Writes text to the file at path (UTF-8) as every file of the tool is written, through a
// temporary renamed into place (TemporaryFile.h); a device (NUL) is written as it is.
[[nodiscard]] WriteResult WriteManifest(const std::string& path, const std::string& text);
