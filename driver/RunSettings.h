// Settings of the one run, written by the driver before the first job exists and only read after.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "output/FrameName.h"

// The settings of one run, from the command line; the run owns them and hands them on.
struct RunSettings {
    bool clipMode = false;
    std::string inputPath;
    std::string outputPath;   // single-frame mode: the output file; empty with toStdout
    std::string framesDir;    // clip mode: the folder of numbered files; empty with toStdout
    bool toStdout = false;    // "-" as the output or the frames folder
    int32_t fps = 0;          // atoi, exactly as today
    int32_t seconds = 0;      // atoi, exactly as today
    uint64_t startFrame = 0;  // --start
    uint64_t startNumber = 1; // --start-number
    FrameNamePattern name;    // --name
    bool progress = false;    // --progress
    bool verbose = false;     // --verbose
};

extern bool clipMode;
extern std::string outputPath; // single-frame mode: the output file
extern std::string framesDir;  // clip mode: the directory of the numbered files

// Complete PPM files written so far; the driver reads it once all work has finished.
extern std::atomic<int32_t> writtenFrames;
