// Where the chain of each output number ends: the callback hands every started read job's
// outcome to exactly one of these two calls. They run on library threads, several at once.
#pragma once

#include <cstdint>

#include <windows.h>

// Why an output number got no image: the step that failed and the library's result, if any.
struct ChainFailure {
    const char* step; // "decode failed", "read gave no frame", ...
    bool hasResult;   // whether result says more
    HRESULT result;
};

// Out of memory inside a notification: a frame whose image, path or message cannot be allocated
// fails like any other frame (no file, not counted, its slot given back); nothing throws out of
// either call, and what an output must note when a chain ends is made room for before the run
// or when the job is submitted, so that failing never needs memory.
class FrameSink {
public:
    // The image of an output number. cells is borrowed: width x height RGBA cells, valid only
    // during the call.
    virtual void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
                       const uint8_t* cells) noexcept = 0;
    // The chain of an output number ended without an image. A number that is not on its way
    // (in clip mode 0) means the library lost the number itself. Neither call may throw: the
    // output gives the number's slot back.
    virtual void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept = 0;

protected:
    ~FrameSink() = default;
};
