#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "output/PpmWriter.h"
#include "tests/TestSupport.h"

namespace {

using testsupport::FileExists;
using testsupport::PatternCells;
using testsupport::PpmBytes;
using testsupport::ReadFile;
using testsupport::ScratchDir;

TEST(PpmWriter, OnePixelFileHasExactBytes) {
    ScratchDir dir;
    const uint8_t cell[] = {10, 20, 30, 255};
    const std::string path = dir.File("one_pixel.ppm");
    EXPECT_TRUE(WritePpmFile(path, 1, 1, cell).complete);
    EXPECT_EQ(ReadFile(path), std::string("P6\n1 1\n255\n\x0a\x14\x1e", 14));
}

// Sizes around the writer's internal chunking as well as the usual frame size.
TEST(PpmWriter, RasterIsEveryCellWithoutAlpha) {
    struct Size {
        uint32_t width, height;
    };
    const Size sizes[] = {{640, 480}, {128, 128}, {16385, 1}, {1, 16383}, {3, 2}, {16384, 2}};
    ScratchDir dir;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<uint8_t> cells = PatternCells(size.width, size.height);
        const std::string path = dir.File("image.ppm");
        EXPECT_TRUE(WritePpmFile(path, size.width, size.height, cells.data()).complete);
        std::string expected = PpmBytes(size.width, size.height, cells);
        std::string written = ReadFile(path);
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
}

TEST(PpmWriter, HeaderOf640x480Is15Bytes) {
    ScratchDir dir;
    std::vector<uint8_t> cells = PatternCells(640, 480);
    const std::string path = dir.File("vga.ppm");
    EXPECT_TRUE(WritePpmFile(path, 640, 480, cells.data()).complete);
    std::string written = ReadFile(path);
    ASSERT_EQ(written.size(), 15u + 3u * 640u * 480u);
    EXPECT_EQ(written.substr(0, 15), "P6\n640 480\n255\n");
}

TEST(PpmWriter, ExistingFileIsTruncatedAndRewritten) {
    ScratchDir dir;
    const std::string path = dir.File("old.ppm");
    {
        std::ofstream old(path, std::ios::binary);
        old << std::string(5000, 'x');
    }
    const uint8_t cell[] = {1, 2, 3, 4};
    EXPECT_TRUE(WritePpmFile(path, 1, 1, cell).complete);
    EXPECT_EQ(ReadFile(path), std::string("P6\n1 1\n255\n\x01\x02\x03", 14));
}

TEST(PpmWriter, PathThatCannotBeOpenedWritesAndCountsNothing) {
    ScratchDir dir;
    const uint8_t cell[] = {1, 2, 3, 4};
    const std::string paths[] = {dir.File("missing\\f_00001.ppm"), "", dir.Path()};
    for (const std::string& path : paths) {
        SCOPED_TRACE("path \"" + path + "\"");
        WriteResult result = WritePpmFile(path, 1, 1, cell);
        EXPECT_FALSE(result.complete);
        EXPECT_NE(result.error, 0u);
    }
    EXPECT_FALSE(FileExists(dir.File("missing")));
}

// The server end of a named pipe that takes in a fixed number of bytes and then closes, so that
// the writer's later writes fail part way through the file.
class ShortPipe {
public:
    explicit ShortPipe(size_t limit) : limit_(limit) {
        name_ = "\\\\.\\pipe\\raw2ppm-units-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(GetTickCount64());
        std::wstring wide(name_.begin(), name_.end());
        pipe_ = CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                 nullptr);
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (Valid())
            server_ = std::thread([this] { Serve(); });
    }
    ~ShortPipe() {
        if (server_.joinable())
            server_.join();
        if (event_)
            CloseHandle(event_);
    }

    bool Valid() const { return pipe_ != INVALID_HANDLE_VALUE && event_; }
    const std::string& Name() const { return name_; }
    // Waits for the server and hands over what it received.
    std::string Received() {
        server_.join();
        return received_;
    }

private:
    static constexpr DWORD kWaitMs = 20000;

    // Every wait is bounded: a client that never comes or stalls ends the server.
    bool Wait(BOOL started) {
        if (started)
            return true;
        DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED)
            return true;
        if (error != ERROR_IO_PENDING)
            return false;
        if (WaitForSingleObject(event_, kWaitMs) != WAIT_OBJECT_0) {
            CancelIo(pipe_);
            return false;
        }
        return true;
    }

    void Serve() {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event_;
        DWORD count = 0;
        if (Wait(ConnectNamedPipe(pipe_, &overlapped))) {
            char buffer[4096];
            while (received_.size() < limit_) {
                ResetEvent(event_);
                overlapped = {};
                overlapped.hEvent = event_;
                DWORD want = DWORD(std::min(sizeof buffer, limit_ - received_.size()));
                if (!Wait(ReadFile(pipe_, buffer, want, nullptr, &overlapped)) ||
                    !GetOverlappedResult(pipe_, &overlapped, &count, FALSE) || count == 0)
                    break;
                received_.append(buffer, count);
            }
        }
        DisconnectNamedPipe(pipe_);
        CloseHandle(pipe_);
    }

    size_t limit_;
    std::string name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    std::string received_;
    std::thread server_;
};

TEST(PpmWriter, WriteFailingPartWayLeavesPrefixAndIsNotCounted) {
    // Far more than any buffer between the two ends, so the writer must still be writing when
    // the server goes away.
    const uint32_t width = 2048, height = 1024;
    const size_t limit = 100000;
    std::vector<uint8_t> cells = PatternCells(width, height);
    std::string expected = PpmBytes(width, height, cells);

    ShortPipe pipe(limit);
    ASSERT_TRUE(pipe.Valid()) << GetLastError();
    WriteResult result = WritePpmFile(pipe.Name(), width, height, cells.data());
    std::string received = pipe.Received();

    EXPECT_FALSE(result.complete);
    EXPECT_EQ(received.size(), limit); // the writer did reach the pipe and wrote past the header
    EXPECT_LT(received.size(), expected.size());
    EXPECT_TRUE(expected.compare(0, received.size(), received) == 0)
        << "what arrived is not the start of the file";
}

TEST(PpmWriter, CountIsExactWithManyWritersAtOnce) {
    ScratchDir dir;
    const int threads = 8, filesEach = 25;
    const uint32_t width = 33, height = 17;
    std::atomic<int> complete{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int f = 0; f < filesEach; ++f) {
                std::vector<uint8_t> cells = PatternCells(width, height, unsigned(t * 100 + f));
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(f) + ".ppm";
                if (WritePpmFile(dir.File(name), width, height, cells.data()).complete)
                    complete.fetch_add(1);
            }
        });
    testsupport::RunOnFreshThread([&] {
        for (std::thread& writer : writers)
            writer.join();
    });
    EXPECT_EQ(complete.load(), threads * filesEach);
    for (int t = 0; t < threads; ++t)
        for (int f = 0; f < filesEach; ++f) {
            std::string name = "t" + std::to_string(t) + "_" + std::to_string(f) + ".ppm";
            std::vector<uint8_t> cells = PatternCells(width, height, unsigned(t * 100 + f));
            EXPECT_TRUE(ReadFile(dir.File(name)) == PpmBytes(width, height, cells)) << name;
        }
}

} // namespace
