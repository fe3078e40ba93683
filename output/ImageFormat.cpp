/*
 * Chooses an image format from a file name and puts a run's settings into words. Extensions are
 * compared in lower case: the known ones give their format, those of a fixed list are refused, and
 * everything else becomes PPM.
 */
#include "output/ImageFormat.h"

#include <algorithm>
#include <iterator>

namespace {

// Changes only A to Z, whatever the locale; bytes of UTF-8 sequences pass through untouched.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

// Image formats that other programs read by their extension and that this tool does not write.
constexpr const char* kRefused[] = {".bmp", ".dib", ".gif", ".webp", ".avif", ".heic", ".heif",
                                    ".jxl", ".jp2", ".j2k", ".jpx",  ".tga",  ".ico",  ".psd",
                                    ".exr", ".hdr", ".dds", ".pcx",  ".jfif", ".qoi"};

} // namespace

FormatChoice FormatOfName(const std::string& name) {
    // Searching for dots and separators together keeps a folder's dot from counting: in
    // "out.png/frame" the last hit is the slash, so the name has no extension.
    const size_t dot = name.find_last_of(".\\/");
    if (dot == std::string::npos || name[dot] != '.')
        return {ImageFormat::Ppm, {}};
    const std::string ext = Lower(name.substr(dot));
    if (ext == ".png")
        return {ImageFormat::Png, {}};
    if (ext == ".jpg" || ext == ".jpeg")
        return {ImageFormat::Jpeg, {}};
    if (ext == ".tif" || ext == ".tiff")
        return {ImageFormat::Tiff, {}};
    if (std::find(std::begin(kRefused), std::end(kRefused), ext) != std::end(kRefused))
        return {std::nullopt, name.substr(dot)};
    return {ImageFormat::Ppm, {}};
}

std::string RefusedFormatProblem(const std::string& name, const std::string& ext) {
    return name + ": raw2ppm writes .ppm, .png, .jpg or .jpeg, and .tif or .tiff, not " + ext +
           "\n";
}

// Quality appears only for JPEG, and width and sheet only when set, so a setting without effect
// does not make two lines differ. A PNG run with 4 by 3 sheets gives "png sheet 4x3".
std::string SettingsLine(const ImageSettings& settings) {
    std::string line;
    switch (settings.format) {
    case ImageFormat::Ppm:
        line = "ppm";
        break;
    case ImageFormat::Png:
        line = "png";
        break;
    case ImageFormat::Jpeg:
        line = "jpeg quality " + std::to_string(settings.quality);
        break;
    case ImageFormat::Tiff:
        line = "tiff";
        break;
    }
    if (settings.width != 0)
        line += " width " + std::to_string(settings.width);
    if (settings.sheet.Tiles() != 0)
        line += " sheet " + std::to_string(settings.sheet.columns) + "x" +
                std::to_string(settings.sheet.rows);
    return line;
}
