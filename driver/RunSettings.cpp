/*
 * Process-wide mutable state: a mode flag, two paths and an atomic counter.
 */
#include "driver/RunSettings.h"

bool clipMode = false;
std::string outputPath;
std::string framesDir;
std::atomic<int32_t> writtenFrames{0};
