// Which image format a file is written in, chosen by its name's extension, and the settings that
// change its bytes (for --resume's record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class ImageFormat { Ppm, Png, Jpeg, Tiff };

// Contact sheets: frames laid in rows of columns, rows per sheet (0 x 0: one file per frame).
struct SheetGrid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    [[nodiscard]] uint64_t Tiles() const { return uint64_t(columns) * rows; }
};

// How every image of a run is turned into a file.
struct ImageSettings {
    ImageFormat format = ImageFormat::Ppm;
    uint32_t quality = 90; // JPEG only, 1 to 100
    uint32_t width = 0;    // --width: scaled to this many pixels wide when narrower; 0: as it is
    SheetGrid sheet;       // --sheet
};

// What a file name's extension asks for: a format, or the extension it refuses (an image format
// this tool does not write, which must not be given PPM bytes). Any other extension, or none, is
// PPM.
struct FormatChoice {
    std::optional<ImageFormat> format;
    std::string refused; // the extension as written, with its dot, when format is empty
};
[[nodiscard]] FormatChoice FormatOfName(const std::string& name);

// One line naming the formats there are, for a name whose extension was refused.
[[nodiscard]] std::string RefusedFormatProblem(const std::string& name, const std::string& ext);

// The settings in one line, the same for every run that writes the same bytes: "ppm",
// "jpeg quality 90 width 320 sheet 4x3".
[[nodiscard]] std::string SettingsLine(const ImageSettings& settings);
