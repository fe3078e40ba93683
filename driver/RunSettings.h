// Settings of the one run, written by the driver before the first job exists and only read after.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

extern bool clipMode;
extern std::string outputPath; // single-frame mode: the output file
extern std::string framesDir;  // clip mode: the directory of the numbered files

// Complete PPM files written so far; the driver reads it once all work has finished.
extern std::atomic<int32_t> writtenFrames;
