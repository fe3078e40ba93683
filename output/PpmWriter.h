// Binary PPM (P6, maxval 255) files from the library's RGBA images.
#pragma once

#include <cstdint>
#include <string>

// framesDir\f_NNNNN.ppm in clip mode, outputPath otherwise (and for output number 0).
std::string MakeFramePath(uint64_t outputNumber);

// Writes width x height RGBA cells as a P6 file at path, dropping alpha. Counts the file in
// writtenFrames only when every byte was accepted; a failed write leaves the partial file.
void WritePpmFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* pixels);
