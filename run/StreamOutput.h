// Images as one PPM stream on standard output, in the order of their output numbers. Images
// finish out of order on the library's threads: each is packed and kept (with its slot in the
// window) until its turn, so at most the window's worth are held; a number whose chain ends
// without an image is passed over.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include "run/FrameWindow.h"
#include "run/RunOutput.h"

class StreamOutput final : public RunOutput {
public:
    // firstNumber: the output number of the first image (1 in clip mode, 0 for a single frame).
    StreamOutput(HANDLE out, uint64_t firstNumber, FrameWindow& window, Report& report)
        : RunOutput(report), out_(out), window_(window), next_(firstNumber) {}

    void Image(uint64_t outputNumber, uint32_t width, uint32_t height,
               const uint8_t* cells) noexcept override;
    void Failed(uint64_t outputNumber, const ChainFailure& why) noexcept override;

    void Starting(uint64_t outputNumber) override;
    void Withdrawn(uint64_t outputNumber) override;

    uint64_t Written() const override;
    std::string Where() const override { return "standard output"; }

private:
    struct Held {
        bool lost = false;
        std::vector<uint8_t> file; // the whole P6 file
    };
    using Lock = std::unique_lock<std::mutex>;

    // Writes what is due, in order, until the next number is still on its way. Only one thread
    // writes at a time; the others leave their images behind for it.
    void WriteDue(Lock& lock);
    // After a write: counts it, or stops the run when the reader has gone. Gives the slot back.
    void Wrote(uint64_t number, bool complete, unsigned long error);
    // A number that gets no image: passed over in its turn; its slot is given back now.
    void GiveUp(uint64_t number, const std::string& why);
    // Chains that ended without telling their number: once as many remain on their way as were
    // lost so, those are the lost ones.
    void PassOverUnknown();

    const HANDLE out_;
    FrameWindow& window_;
    mutable std::mutex mutex_;
    uint64_t next_;
    std::set<uint64_t> onTheirWay_; // started, no outcome yet
    std::map<uint64_t, Held> held_;
    std::vector<std::vector<uint8_t>> spare_; // written images' memory, for the next early one
    uint64_t lostUnknown_ = 0;
    bool writing_ = false;
    bool broken_ = false;
    std::atomic<uint64_t> written_{0};
};
