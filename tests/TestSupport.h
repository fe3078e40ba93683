// Helpers shared by the test programs: scratch files, the PPM
// format written out independently of the writer, and waits that cannot hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A fresh directory below the working directory, named after the running test so that test
// processes running side by side never share one; removed with its contents afterwards.
class ScratchDir {
public:
    ScratchDir() {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::string("scratch_") + test->test_suite_name() + "_" + test->name();
        for (char& c : path_)
            if (c == '/')
                c = '_';
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
    }
    ~ScratchDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

// width x height RGBA cells whose bytes all differ from their neighbours, alpha included.
inline std::vector<uint8_t> PatternCells(uint32_t width, uint32_t height, unsigned seed = 0) {
    std::vector<uint8_t> cells(size_t(width) * height * 4);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = uint8_t((i * 7 + i / 4 * 13 + seed * 31) % 251);
    return cells;
}

// A P6 file as the format defines it: text header, then R, G, B of every cell, alpha dropped.
inline std::string PpmBytes(uint32_t width, uint32_t height, const std::vector<uint8_t>& cells) {
    std::string file = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (size_t cell = 0; cell + 3 < cells.size(); cell += 4)
        file.append(reinterpret_cast<const char*>(&cells[cell]), 3);
    return file;
}

// Runs work on a new thread and waits for it, but not forever: a hang ends the test program.
inline void RunOnFreshThread(const std::function<void()>& work,
                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread thread([&] {
        work();
        done.set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "a test thread did not finish within %lld s\n",
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    thread.join();
}

} // namespace testsupport
