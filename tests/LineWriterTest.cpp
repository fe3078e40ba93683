// The one writer of standard error, against a pipe that nobody reads for a while.
#include "run/LineWriter.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// A pipe whose reader starts only when told: until then every write that does not fit blocks.
class StalledPipe {
public:
    StalledPipe() { EXPECT_TRUE(CreatePipe(&read_, &write_, nullptr, 4096)); }
    ~StalledPipe() {
        Close();
        if (reader_.joinable())
            reader_.join();
        CloseHandle(read_);
    }
    HANDLE Write() const { return write_; }
    // Starts reading everything; Text() once the write end is closed.
    void Read() {
        reader_ = std::thread([this] {
            char buffer[65536];
            DWORD got = 0;
            while (::ReadFile(read_, buffer, sizeof buffer, &got, nullptr) && got > 0)
                text_.append(buffer, got);
        });
    }
    void Close() {
        if (write_)
            CloseHandle(write_);
        write_ = nullptr;
    }
    std::string Text() {
        Close();
        reader_.join();
        return text_;
    }

private:
    HANDLE read_ = nullptr;
    HANDLE write_ = nullptr;
    std::thread reader_;
    std::string text_;
};

size_t Count(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++count;
    return count;
}

// Standard error stalls in the middle of a long line. The thread that made the writer waits for
// its own line only as long as the stall limit; another thread's thousand lines return at once,
// counted while the writer is stalled. Once standard error moves again, what was queued is
// written, and the last line counts exactly the lines left out.
TEST(LineWriter, AStalledStandardErrorHoldsUpNoThreadAndLosesNoLineUnsaid) {
    StalledPipe pipe;
    std::optional<LineWriter> lines;
    lines.emplace(pipe.Write(), false, false, nullptr, std::chrono::milliseconds(300));
    const std::string first(64 * 1024, 'x');
    lines->Line(first); // fills the pipe: the write stalls, and this call returns after 300 ms

    constexpr int kLines = 1000;
    std::future<void> others = std::async(std::launch::async, [&] {
        for (int n = 0; n < kLines; ++n)
            lines->Line("f_" + std::to_string(n) + ".ppm: decode failed");
        lines->Progress("12 of 1000 frames", false);
    });
    EXPECT_EQ(others.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a line of another thread waited for standard error";
    pipe.Read();
    others.wait();
    lines.reset();
    const std::string text = pipe.Text();

    ASSERT_EQ(text.rfind(first + "\n", 0), 0u) << text.substr(0, 300);
    const size_t written = Count(text, ".ppm: decode failed\n");
    EXPECT_LT(written, size_t(kLines));
    const std::string last = std::to_string(kLines - written) +
                             " lines left out: standard error did not take them in time\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // What was written came in the order it was said.
    size_t at = first.size();
    size_t seen = 0;
    for (int n = 0; n < kLines && seen < written; ++n) {
        const size_t found = text.find("f_" + std::to_string(n) + ".ppm:", at);
        if (found == std::string::npos)
            continue;
        EXPECT_GT(found, at);
        at = found;
        ++seen;
    }
    EXPECT_EQ(seen, written);
}

// Nothing stalls: every line of any thread is written, in order, and none is counted.
TEST(LineWriter, AFreeStandardErrorTakesEveryLine) {
    StalledPipe pipe;
    pipe.Read();
    {
        LineWriter lines(pipe.Write(), false, false, nullptr);
        std::thread([&] {
            for (int n = 0; n < 500; ++n)
                lines.Line("line " + std::to_string(n));
        }).join();
        lines.Line("last");
    }
    const std::string text = pipe.Text();
    std::string expected;
    for (int n = 0; n < 500; ++n)
        expected += "line " + std::to_string(n) + "\n";
    EXPECT_EQ(text, expected + "last\n");
}

TEST(LineWriter, FitsUtf8ToColumns) {
    EXPECT_EQ(FitToColumns("abcdef", 4), "abcd");
    EXPECT_EQ(FitToColumns("abc", 4), "abc");
    EXPECT_EQ(FitToColumns("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5", 3), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Columns("\xc3\xa9t\xc3\xa9 \xe6\x97\xa5"), 5u);
    EXPECT_EQ(FitToColumns("", 0), "");
}

} // namespace
