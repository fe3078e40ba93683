// The settings of one run, from the command line; the run owns them and hands them on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/ClipPosition.h"
#include "output/FrameName.h"
#include "output/ImageFormat.h"

// --slice K/N: the K-th (from 1) of N runs into which --clips cuts its inputs, as even as they go.
struct InputSlice {
    uint32_t index = 1;
    uint32_t count = 1;
};

struct RunSettings {
    bool clipMode = false;
    bool manyClips = false; // --clips: framesDir is the root of one folder per clip
    std::string inputPath;
    std::vector<std::string> clipInputs; // --clips: names, patterns and @lists as given
    InputSlice slice;                    // --slice: the part of the inputs this run takes
    std::string outputPath;              // single-frame mode: the output file; empty with toStdout
    std::string framesDir; // clip mode: the folder of numbered files, as the system reads it
                           // (FolderAsSystemReadsIt); empty with toStdout
    bool toStdout = false; // "-" as the output or the frames folder
    int32_t fps = 0;       // atoi, as scripts have always passed it
    int32_t seconds = 0;
    uint32_t count = 0; // --count: frames spread over the clip, in place of fps and seconds
    std::optional<ClipPosition>
        every; // --every: a frame every so often, in place of fps and seconds
    std::optional<ClipPosition> within; // --for: at most this much clip time from the start
    ClipPosition start;                 // --start, frame 0 unless given
    uint64_t startNumber = 1;           // --start-number
    FrameNamePattern name;              // --name
    bool progress = false;              // --progress
    bool verbose = false;               // --verbose
    bool resume = false;                // --resume
    bool strict = false;                // --strict: a planned frame that got no file fails the run
    bool manifest = false;              // --manifest: frames.csv beside the frames, or manifestFile
    std::string manifestFile;           // --manifest FILE
    ImageSettings image;       // the format by the output's extension, --quality, --width, --sheet
    bool qualityGiven = false; // --quality, which only a JPEG takes
};
