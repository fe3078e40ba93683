// The looks (output/FolderLook.h) at the frames folders of the clips a --resume run plans next,
// taken on threads of its own a few clips ahead of the one being planned. Each look waits on the
// file system for most of its calls: a card of clips whose frames are all there then waits for
// two folders at once, and the main thread for neither.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "output/FolderLook.h"
#include "run/SlimLock.h"

class LookAhead {
public:
    using Look = std::function<FolderLook(const std::string& folder)>;
    // A look at a folder and its files, as a --resume plan takes it.
    [[nodiscard]] static FolderLook WithFiles(const std::string& folder);

    // folders: by input, the folder its clip writes into; an empty one is not looked at. A look
    // older than fresh is taken again: a plan decides by its folder as it was a moment ago at
    // most, as it would without looking ahead.
    explicit LookAhead(std::vector<std::string> folders, Look look = WithFiles,
                       std::chrono::milliseconds fresh = std::chrono::seconds(1));
    // Waits for the looks under way; the others are dropped.
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

    // The look at input's folder (input < the folders given): the threads' one when still fresh,
    // else one taken now. Inputs are taken in their order, some left out. While takes follow
    // each other within fresh the threads look up to kAhead inputs past the one taken; a take
    // after longer (the clip before had frames to decode) stops them until the next quick one,
    // so that no look is taken only to go stale.
    [[nodiscard]] FolderLook Take(size_t input);

    static constexpr size_t kAhead = 8;

private:
    void LookOnThread();

    const std::vector<std::string> folders_;
    const Look look_;
    const std::chrono::milliseconds fresh_;
    SlimMutex mutex_;
    SlimCondition changed_;
    // Under mutex_: by input, a look done, and whether a thread is taking it.
    std::vector<std::optional<FolderLook>> looks_;
    std::vector<bool> busy_;
    size_t next_ = 0;  // the next input a thread looks at
    size_t end_ = 0;   // the threads look at the inputs before this one
    size_t taken_ = 0; // one past the input taken last
    bool ending_ = false;
    std::chrono::steady_clock::time_point lastTake_; // main thread only
    std::vector<std::thread> threads_;
};
