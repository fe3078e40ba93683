// One image as a run's files hold it: scaled to --width, then written in the run's format (PPM
// by today's writer, PNG, JPEG or TIFF through ImageEncoder) to its target.
#pragma once

#include <cstdint>
#include <string>

#include "output/ImageEncoder.h"
#include "output/ImageFormat.h"
#include "output/PpmTarget.h"
#include "output/PpmWriter.h"
#include "output/ReusedBuffers.h"
#include "output/Thumbnail.h"

class StillWriter {
public:
    // Made on the main thread inside the run's apartment (ImageEncoder.h).
    explicit StillWriter(const ImageSettings& settings);

    // Writes width x height RGBA cells as name in target (PpmTarget::Write); size is set to the
    // size of the image in the file. Any thread. Throws std::bad_alloc when memory runs out.
    [[nodiscard]] WriteResult Write(const PpmTarget& target, const std::string& name,
                                    uint32_t width, uint32_t height, const uint8_t* cells,
                                    ImageSize& size) const;

    // The same for an image already at its size (a contact sheet).
    [[nodiscard]] WriteResult WriteAsIs(const PpmTarget& target, const std::string& name,
                                        ImageSize size, const uint8_t* cells) const;

    [[nodiscard]] const ImageSettings& Settings() const { return settings_; }

private:
    const ImageSettings settings_;
    const ImageEncoder encoder_;
    mutable ReusedBuffers scaled_; // images scaled to --width
    mutable ReusedBuffers files_;  // encoded files
};

// cells scaled to ScaledSize(width, height, target) in scaled, or cells itself when that is its
// size already. Throws std::bad_alloc when memory runs out.
[[nodiscard]] const uint8_t* ScaledCells(const uint8_t* cells, uint32_t width, uint32_t height,
                                         uint32_t target, std::vector<uint8_t>& scaled,
                                         ImageSize& size);
