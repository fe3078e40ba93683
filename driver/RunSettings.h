// The settings of one run, from the command line; the run owns them and hands them on.
#pragma once

#include <cstdint>
#include <string>

#include "output/FrameName.h"

struct RunSettings {
    bool clipMode = false;
    std::string inputPath;
    std::string outputPath; // single-frame mode: the output file; empty with toStdout
    std::string framesDir;  // clip mode: the folder of numbered files; empty with toStdout
    bool toStdout = false;  // "-" as the output or the frames folder
    int32_t fps = 0;        // atoi, as scripts have always passed it
    int32_t seconds = 0;
    uint64_t startFrame = 0;  // --start
    uint64_t startNumber = 1; // --start-number
    FrameNamePattern name;    // --name
    bool progress = false;    // --progress
    bool verbose = false;     // --verbose
};
