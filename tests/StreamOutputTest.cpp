// The ordered stream: images that finish out of order leave in the order of their numbers, a
// number without an image is passed over, a reader that goes away stops the run, and every
// window slot comes back.
#include "run/StreamOutput.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run/FrameWindow.h"
#include "run/Report.h"
#include "tests/TestSupport.h"

namespace {

using testsupport::PatternCells;
using testsupport::PpmBytes;

struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> cells;
};

// A different small image for every number, so that order and content both show.
Picture PictureOf(uint64_t n) {
    uint32_t width = 1 + uint32_t(n % 5), height = 1 + uint32_t(n % 3);
    return {width, height, PatternCells(width, height, unsigned(n))};
}

std::string StreamOf(const std::vector<uint64_t>& numbers) {
    std::string stream;
    for (uint64_t n : numbers) {
        Picture p = PictureOf(n);
        stream += PpmBytes(p.width, p.height, p.cells);
    }
    return stream;
}

// The stream goes to a scratch file; the window has one slot for each number a test starts.
class StreamOutputTest : public testing::Test {
protected:
    StreamOutputTest()
        : file(CreateFileA(dir.File("stream.ppm").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~StreamOutputTest() override {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }

    // Starts the numbers as the submission would: a slot each, then Starting.
    void Start(StreamOutput& out, std::initializer_list<uint64_t> numbers) {
        for (uint64_t n : numbers) {
            ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
            out.Starting(n);
        }
    }
    static void Deliver(StreamOutput& out, uint64_t n) {
        Picture p = PictureOf(n);
        out.Image(n, p.width, p.height, p.cells.data());
    }
    std::string Written() { return testsupport::ReadFile(dir.File("stream.ppm")); }
    // Every slot that was taken came back.
    testing::AssertionResult AllSlotsBack() {
        for (size_t i = 0; i < kSlots; ++i)
            if (window.Acquire(std::chrono::milliseconds(0)) != FrameWindow::Wait::Slot)
                return testing::AssertionFailure() << kSlots - i << " slots still held";
        return testing::AssertionSuccess();
    }

    static constexpr size_t kSlots = 64;
    testsupport::ScratchDir dir;
    HANDLE file;
    FrameWindow window{kSlots};
    Report report{false, false};
};

TEST_F(StreamOutputTest, ImagesLeaveInTheOrderOfTheirNumbers) {
    const std::vector<std::vector<uint64_t>> orders = {
        {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1}, {3, 1, 2, 6, 5, 4}, {2, 4, 6, 1, 3, 5}};
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        StreamOutput out(file, 1, window, report);
        Start(out, {1, 2, 3, 4, 5, 6});
        for (uint64_t n : order)
            Deliver(out, n);
        EXPECT_TRUE(Written() == StreamOf({1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(out.Written(), 6u);
        EXPECT_TRUE(AllSlotsBack());
        for (size_t i = 0; i < kSlots; ++i)
            window.Release();
    }
}

TEST_F(StreamOutputTest, NumberWithoutImageDoesNotStallTheOthers) {
    StreamOutput out(file, 1, window, report);
    Start(out, {1, 2, 3, 4, 5});
    Deliver(out, 5);
    Deliver(out, 3);
    Deliver(out, 1);
    out.Failed(2, {"decode failed", true, E_FAIL});
    Deliver(out, 4);
    EXPECT_TRUE(Written() == StreamOf({1, 3, 4, 5}));
    EXPECT_EQ(out.Written(), 4u);
    EXPECT_TRUE(AllSlotsBack());
}

// A chain that lost its number (the library's user value failed): once every other number has
// come, the one still missing is known to be the lost one.
TEST_F(StreamOutputTest, ChainWithoutItsNumberIsPassedOverOnceTheRestHaveCome) {
    StreamOutput out(file, 1, window, report);
    Start(out, {1, 2, 3, 4});
    Deliver(out, 3);
    out.Failed(0, {"decode failed", true, E_FAIL}); // it was 2, but the stream cannot know yet
    Deliver(out, 1);
    EXPECT_TRUE(Written() == StreamOf({1}));
    Deliver(out, 4);
    EXPECT_TRUE(Written() == StreamOf({1, 3, 4}));
    EXPECT_TRUE(AllSlotsBack());
}

// After one number was passed over as lost, the count of lost chains starts again from none: two
// later images are both written, not taken for lost ones.
TEST_F(StreamOutputTest, PassOverDoesNotCountAgainstLaterNumbers) {
    StreamOutput out(file, 1, window, report);
    Start(out, {1, 2});
    Deliver(out, 1);
    out.Failed(0, {"decode failed", true, E_FAIL}); // it was 2
    EXPECT_TRUE(Written() == StreamOf({1}));
    Start(out, {3, 4});
    Deliver(out, 4);
    Deliver(out, 3);
    EXPECT_TRUE(Written() == StreamOf({1, 3, 4}));
    EXPECT_EQ(out.Written(), 3u);
    EXPECT_TRUE(AllSlotsBack());
}

// The library notifies a number twice, with an image and with a failure: the stream writes it
// once, gives no slot back for it again, and takes the second notification for no lost number
// (which would pass over numbers still on their way).
TEST_F(StreamOutputTest, NumberNotifiedAgainChangesNothing) {
    StreamOutput out(file, 1, window, report);
    Start(out, {1, 2, 3});
    Deliver(out, 1);
    Deliver(out, 1);
    out.Failed(1, {"decode failed", true, E_FAIL});
    for (size_t n = 0; n < kSlots - 2; ++n)
        ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
    EXPECT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::TimedOut)
        << "a slot came back for a number notified again";
    for (size_t n = 0; n < kSlots - 2; ++n)
        window.Release();
    Deliver(out, 3);
    Deliver(out, 2);
    Deliver(out, 3);
    EXPECT_TRUE(Written() == StreamOf({1, 2, 3}));
    EXPECT_EQ(out.Written(), 3u);
    EXPECT_TRUE(AllSlotsBack());
    EXPECT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::TimedOut);
}

// A number that ends without an image keeps its slot until it is passed over in its turn, so
// that what waits behind a slow number never outgrows the window.
TEST_F(StreamOutputTest, FailedNumberHoldsItsSlotUntilItsTurn) {
    FrameWindow two(2);
    StreamOutput out(file, 1, two, report);
    for (uint64_t n : {1, 2}) {
        ASSERT_EQ(two.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
        out.Starting(n);
    }
    out.Failed(2, {"decode failed", true, E_FAIL});
    EXPECT_EQ(two.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::TimedOut);
    Deliver(out, 1);
    EXPECT_TRUE(Written() == StreamOf({1}));
    EXPECT_TRUE(two.AllBack(std::chrono::milliseconds(0)));
}

// --verbose names a lost number as lost once it is known, and a failure by its reason.
TEST_F(StreamOutputTest, VerboseNamesFailedAndLostNumbers) {
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report verbose(true, false, log);
        StreamOutput out(file, 1, window, verbose);
        Start(out, {1, 2, 3});
        out.Failed(1, {"decode failed", true, E_FAIL});
        out.Failed(0, {"read failed", true, E_FAIL}); // it was 2
        Deliver(out, 3);
        EXPECT_TRUE(Written() == StreamOf({3}));
    }
    std::fclose(log);
    EXPECT_EQ(testsupport::ReadFile(dir.File("log.txt")),
              "image 1: decode failed (0x80004005)\n"
              "image 2: the library lost this frame's output number\n");
}

TEST_F(StreamOutputTest, WithdrawnNumberIsReusedByTheNextJob) {
    StreamOutput out(file, 1, window, report);
    Start(out, {1});
    out.Withdrawn(1);
    window.Release();
    Start(out, {1, 2});
    Deliver(out, 2);
    Deliver(out, 1);
    EXPECT_TRUE(Written() == StreamOf({1, 2}));
    EXPECT_TRUE(AllSlotsBack());
}

TEST_F(StreamOutputTest, SingleFrameIsNumberZero) {
    StreamOutput out(file, 0, window, report);
    Start(out, {0});
    Deliver(out, 0);
    EXPECT_TRUE(Written() == StreamOf({0}));
    EXPECT_EQ(out.Written(), 1u);
}

TEST_F(StreamOutputTest, ManyThreadsAtOnceStillInOrder) {
    const uint64_t count = 48;
    StreamOutput out(file, 1, window, report);
    std::vector<uint64_t> numbers;
    for (uint64_t n = 1; n <= count; ++n) {
        ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
        out.Starting(n);
        numbers.push_back(n);
    }
    std::vector<uint64_t> order = numbers;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    testsupport::RunOnFreshThread([&] {
        std::vector<std::thread> threads;
        for (uint64_t n : order)
            threads.emplace_back([&out, n] { Deliver(out, n); });
        for (std::thread& t : threads)
            t.join();
    });
    EXPECT_TRUE(Written() == StreamOf(numbers));
    EXPECT_EQ(out.Written(), count);
    EXPECT_TRUE(AllSlotsBack());
}

// The reader closed its end: the write fails, the run is stopped, later images are dropped and
// their slots still come back. One line says so, with --verbose or not, and names no disk.
TEST_F(StreamOutputTest, ReaderGoneStopsTheRun) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        FrameWindow slots(kSlots);
        std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
        ASSERT_NE(log, nullptr);
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
        CloseHandle(readEnd);
        {
            Report said(verbose, false, log);
            StreamOutput out(writeEnd, 1, slots, said);
            for (uint64_t n : {1, 2, 3, 4}) {
                ASSERT_EQ(slots.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
                out.Starting(n);
            }
            Deliver(out, 2);
            Deliver(out, 1);
            EXPECT_TRUE(slots.Stopped());
            Deliver(out, 3);
            out.Failed(4, {"decode failed", true, E_FAIL});
            EXPECT_EQ(out.Written(), 0u);
        }
        CloseHandle(writeEnd);
        std::fclose(log);
        EXPECT_EQ(slots.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Stopped);
        EXPECT_TRUE(slots.AllBack(std::chrono::milliseconds(0)));
        EXPECT_EQ(testsupport::ReadFile(dir.File("log.txt")), "standard output is closed\n");
    }
}

} // namespace
