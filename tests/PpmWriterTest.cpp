#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "output/PackRgb.h"
#include "output/PpmTarget.h"
#include "output/ReusedBuffers.h"
#include "output/TemporaryFile.h"
#include "tests/TestSupport.h"
#include "win/SameFile.h"
#include "win/Utf16.h"

namespace {

using testsupport::FileExists;
using testsupport::PatternCells;
using testsupport::PpmBytes;
using testsupport::ReadFile;
using testsupport::ScratchDir;

// The two ways the tool writes a file: as a numbered file in the frames folder (clip mode) and as
// the one output path (single-frame mode).
WriteResult WriteIn(const std::string& folder, const std::string& name, uint32_t width,
                    uint32_t height, const uint8_t* cells) {
    return PpmTarget::Folder(folder).Write(name, width, height, cells);
}

WriteResult WriteAt(const std::string& path, uint32_t width, uint32_t height,
                    const uint8_t* cells) {
    return PpmTarget::File(path).Write(std::string(), width, height, cells);
}

// Every name in folder (UTF-8): a temporary file left behind shows here whatever it is called.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(folder)))
        names.insert(entry.path().filename().u8string());
    return names;
}

// The names in folder once the run that wrote there has ended: its work folder goes when empty.
std::set<std::string> NamesAtTheEnd(const std::string& folder) {
    PpmTarget::Folder(folder).RemoveWorkFolder();
    return Names(folder);
}

TEST(PpmWriter, OnePixelFileHasExactBytes) {
    ScratchDir dir;
    const uint8_t cell[] = {10, 20, 30, 255};
    const std::string expected("P6\n1 1\n255\n\x0a\x14\x1e", 14);
    EXPECT_TRUE(WriteIn(dir.Path(), "f_00001.ppm", 1, 1, cell).complete);
    EXPECT_EQ(ReadFile(dir.File("f_00001.ppm")), expected);
    EXPECT_TRUE(WriteAt(dir.File("one_pixel.ppm"), 1, 1, cell).complete);
    EXPECT_EQ(ReadFile(dir.File("one_pixel.ppm")), expected);
    EXPECT_EQ(NamesAtTheEnd(dir.Path()), (std::set<std::string>{"f_00001.ppm", "one_pixel.ppm"}));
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
        EXPECT_TRUE(
            WriteIn(dir.Path(), "image.ppm", size.width, size.height, cells.data()).complete);
        std::string expected = PpmBytes(size.width, size.height, cells);
        std::string written = ReadFile(dir.File("image.ppm"));
        EXPECT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
}

TEST(PpmWriter, HeaderOf640x480Is15Bytes) {
    ScratchDir dir;
    std::vector<uint8_t> cells = PatternCells(640, 480);
    const std::string path = dir.File("vga.ppm");
    EXPECT_TRUE(WriteAt(path, 640, 480, cells.data()).complete);
    std::string written = ReadFile(path);
    ASSERT_EQ(written.size(), 15u + 3u * 640u * 480u);
    EXPECT_EQ(written.substr(0, 15), "P6\n640 480\n255\n");
}

TEST(PpmWriter, ExistingFileIsReplaced) {
    ScratchDir dir;
    const uint8_t cell[] = {1, 2, 3, 4};
    for (bool inFolder : {true, false}) {
        SCOPED_TRACE(inFolder ? "frames folder" : "output path");
        const std::string path = dir.File("old.ppm");
        std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
        WriteResult result =
            inFolder ? WriteIn(dir.Path(), "old.ppm", 1, 1, cell) : WriteAt(path, 1, 1, cell);
        EXPECT_TRUE(result.complete) << result.error;
        EXPECT_EQ(ReadFile(path), std::string("P6\n1 1\n255\n\x01\x02\x03", 14));
        EXPECT_EQ(NamesAtTheEnd(dir.Path()), std::set<std::string>{"old.ppm"});
    }
}

// A frames folder however it is spelt: with a separator behind it, relative or absolute.
TEST(PpmWriter, FolderIsTakenAsItIsSpelt) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File("frames"));
    char absolute[MAX_PATH];
    ASSERT_NE(GetFullPathNameA(dir.File("frames").c_str(), MAX_PATH, absolute, nullptr), 0u);
    const uint8_t cell[] = {1, 2, 3, 4};
    // Trailing blanks and dots are the system's to drop: frames, not a folder "frames ".
    const std::string folders[] = {dir.File("frames"),
                                   dir.File("frames\\"),
                                   dir.Path() + "/frames/",
                                   dir.File("x\\..\\frames"),
                                   absolute,
                                   dir.File("frames "),
                                   dir.File("frames. ."),
                                   std::string(absolute) + "."};
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        WriteResult result = WriteIn(folder, "f_00001.ppm", 1, 1, cell);
        EXPECT_TRUE(result.complete) << result.error;
        EXPECT_EQ(NamesAtTheEnd(dir.File("frames")), std::set<std::string>{"f_00001.ppm"});
        std::filesystem::remove(dir.File("frames\\f_00001.ppm"));
        EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"frames"});
    }
}

// UTF-8, as the command line gives paths, both in the folder and in the name.
TEST(PpmWriter, NonAsciiFolderAndNameAreUtf8) {
    ScratchDir dir;
    const std::string folder = dir.File("bilder_\xC3\xBC\xE2\x82\xAC_\xE6\x97\xA5\xE6\x9C\xAC");
    ASSERT_TRUE(CreateDirectoryW(ToUtf16(folder).c_str(), nullptr)) << GetLastError();
    const uint8_t cell[] = {1, 2, 3, 4};
    const std::string name = "f_\xC3\x84\xC3\xB6_00001.ppm"; // f_Äö_00001.ppm
    WriteResult result = WriteIn(folder, name, 1, 1, cell);
    EXPECT_TRUE(result.complete) << result.error;
    const std::wstring wide = L"bilder_\u00FC\u20AC_\u65E5\u672C\\f_\u00C4\u00F6_00001.ppm";
    EXPECT_NE(GetFileAttributesW((ToUtf16(dir.Path()) + L"\\" + wide).c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(NamesAtTheEnd(folder), std::set<std::string>{name});
}

// What a lease leaves is what the next one gets, storage and all (no page of it faults again);
// leases out at once never share a buffer.
TEST(ReusedBuffers, ALeaseGetsWhatTheLastLeftAndLeasesAtOnceGetTheirOwn) {
    ReusedBuffers pool;
    const uint8_t* kept = nullptr;
    {
        ReusedBuffers::Lease first(pool);
        EXPECT_TRUE(first.Bytes().empty());
        first.Bytes().assign(1 << 20, 7);
        kept = first.Bytes().data();
    }
    ReusedBuffers::Lease again(pool);
    ASSERT_EQ(again.Bytes().size(), size_t(1) << 20);
    EXPECT_EQ(again.Bytes().data(), kept);
    EXPECT_EQ(again.Bytes()[12345], 7);
    ReusedBuffers::Lease other(pool);
    EXPECT_TRUE(other.Bytes().empty());
    other.Bytes().assign(16, 1);
    EXPECT_NE(other.Bytes().data(), again.Bytes().data());
}

TEST(Utf16, ConvertsUtf8AndMarksWhatIsNot) {
    EXPECT_EQ(ToUtf16(""), L"");
    EXPECT_EQ(ToUtf16("frames\\f_00001.ppm"), L"frames\\f_00001.ppm");
    EXPECT_EQ(ToUtf16("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x8E\xA5"),
              L"Z\u00FCrich \u20AC \U0001F3A5");
    EXPECT_EQ(ToUtf16("a\xFF"
                      "b"),
              L"a\uFFFDb");
}

TEST(Utf16, ConvertsBackToUtf8) {
    EXPECT_EQ(ToUtf8(L""), "");
    EXPECT_EQ(ToUtf8(L"Z\u00FCrich \u20AC \U0001F3A5"),
              "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x8E\xA5");
}

// The same file named with a non-ASCII letter in the other case: both names widen alike.
TEST(Utf16, SameFileUnderANonAsciiNameInAnotherCase) {
    ScratchDir dir;
    const std::string upper = dir.File("\xC3\x84RGER.braw"); // ÄRGER.braw
    const std::string lower = dir.File("\xC3\xA4rger.braw"); // ärger.braw
    HANDLE file = CreateFileW(ToUtf16(upper).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_TRUE(NamesSameFile(upper, lower));
    EXPECT_FALSE(NamesSameFile(upper, dir.File("\xC3\xA4rger2.braw")));
}

TEST(PpmWriter, DeviceIsWrittenDirectly) {
    std::vector<uint8_t> cells = PatternCells(300, 300);
    for (const char* device : {"NUL", "nul", "NUL.ppm"}) {
        SCOPED_TRACE(device);
        WriteResult result = WriteAt(device, 300, 300, cells.data());
        EXPECT_TRUE(result.complete) << result.error;
    }
    // Other tests come and go in the working folder; a temporary file would begin like this.
    for (const std::string& name : Names("."))
        EXPECT_NE(_strnicmp(name.c_str(), "nul.", 4), 0) << "made for a device: " << name;
}

// An earlier file under a frame's name is removed; what cannot be removed says why.
TEST(PpmWriter, EarlierFileIsRemovedOrTheReasonGiven) {
    ScratchDir dir;
    const PpmTarget frames = PpmTarget::Folder(dir.Path());
    std::ofstream(dir.File("f_00003.ppm"), std::ios::binary) << "an earlier run's frame";
    std::filesystem::create_directory(dir.File("f_00004.ppm"));
    std::ofstream(dir.File("f_00005.ppm"), std::ios::binary) << "held by a viewer";

    RemoveResult removed = frames.RemoveEarlier("f_00003.ppm");
    EXPECT_FALSE(removed.remains);
    EXPECT_FALSE(FileExists(dir.File("f_00003.ppm")));
    EXPECT_FALSE(frames.RemoveEarlier("f_00003.ppm").remains) << "nothing there is fine";
    EXPECT_FALSE(PpmTarget::Folder(dir.File("missing")).RemoveEarlier("f_00001.ppm").remains);
    EXPECT_FALSE(frames.RemoveEarlier("f_00004.ppm").remains);
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("f_00004.ppm"))) << "a folder is left alone";

    // Opened for reading without delete sharing, as a viewer may hold it.
    HANDLE viewer = CreateFileA(dir.File("f_00005.ppm").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE) << GetLastError();
    RemoveResult held = frames.RemoveEarlier("f_00005.ppm");
    EXPECT_TRUE(CloseHandle(viewer));
    EXPECT_TRUE(held.remains);
    EXPECT_EQ(held.error, uint32_t(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(ReadFile(dir.File("f_00005.ppm")), "held by a viewer");

    // The one output path is never an earlier frame.
    EXPECT_FALSE(PpmTarget::File(dir.File("f_00005.ppm")).RemoveEarlier("f_00005.ppm").remains);
    EXPECT_FALSE(PpmTarget::File("NUL").RemoveEarlier("").remains);
    EXPECT_TRUE(FileExists(dir.File("f_00005.ppm")));
}

TEST(PpmWriter, ExistingFileThatCannotBeReplacedStaysAndNoPartIsLeft) {
    ScratchDir dir;
    const std::string path = dir.File("f_00001.ppm");
    std::ofstream(path, std::ios::binary) << "kept";
    // Opened without sharing delete access, the file cannot be renamed over.
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    const uint8_t cell[] = {1, 2, 3, 4};
    WriteResult result = WriteIn(dir.Path(), "f_00001.ppm", 1, 1, cell);
    CloseHandle(holder);
    EXPECT_FALSE(result.complete);
    EXPECT_NE(result.error, 0u);
    EXPECT_EQ(ReadFile(path), "kept");
    EXPECT_EQ(NamesAtTheEnd(dir.Path()), std::set<std::string>{"f_00001.ppm"});
}

// Another run's temporary files may stand in the work folder under the names this process would
// choose (its process id reused, or planted): each is passed over and left as it is, and so is
// the work folder that holds them. Under CTest each test runs in a process of its own, whose
// counter starts at the first name.
TEST(PpmWriter, TemporaryNamesThatExistAreLeftAlone) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.File(".raw2ppm"));
    const std::string stem =
        dir.File(".raw2ppm\\f_00001.ppm.") + std::to_string(GetCurrentProcessId()) + "-";
    std::set<std::string> names;
    for (int n = 1; n <= 20; ++n) {
        std::ofstream(stem + std::to_string(n) + ".part", std::ios::binary) << "another run's";
        names.insert(std::filesystem::path(stem + std::to_string(n) + ".part").filename().string());
    }
    std::vector<uint8_t> cells = PatternCells(40, 30);
    WriteResult result = WriteIn(dir.Path(), "f_00001.ppm", 40, 30, cells.data());
    EXPECT_TRUE(result.complete) << result.error;
    EXPECT_TRUE(ReadFile(dir.File("f_00001.ppm")) == PpmBytes(40, 30, cells));
    EXPECT_EQ(NamesAtTheEnd(dir.Path()), (std::set<std::string>{".raw2ppm", "f_00001.ppm"}));
    EXPECT_EQ(Names(dir.File(".raw2ppm")), names);
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(ReadFile(stem + std::to_string(n) + ".part"), "another run's") << n;
}

// Two runs into one folder write the same names at once. A file stands under its final name
// while still open, which refuses the other writers' renames for that moment, and a rename is
// tried again for a while only: how many pass depends on the machine's load. What must hold
// whatever the load: each write either completes or says it did not with the refused rename's
// reason, none leaves anything behind, and the name holds one writer's whole file.
TEST(PpmWriter, OneNameFromManyWritersAtOnce) {
    ScratchDir dir;
    const PpmTarget frames = PpmTarget::Folder(dir.Path());
    const int threads = 8, rounds = 40;
    const uint32_t width = 64, height = 48;
    std::vector<std::vector<uint8_t>> cells;
    for (int t = 0; t < threads; ++t)
        cells.push_back(PatternCells(width, height, unsigned(t)));
    std::atomic<int> complete{0};
    std::atomic<int> refused{0};
    std::atomic<uint32_t> otherError{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                WriteResult result = frames.Write("f_00035.ppm", width, height, cells[t].data());
                if (result.complete)
                    complete.fetch_add(1);
                else if (result.error == ERROR_ACCESS_DENIED ||
                         result.error == ERROR_SHARING_VIOLATION)
                    refused.fetch_add(1);
                else
                    otherError = result.error ? result.error : 0xFFFFFFFFu;
            }
        });
    testsupport::RunOnFreshThread([&] {
        for (std::thread& writer : writers)
            writer.join();
    });
    EXPECT_EQ(otherError.load(), 0u) << "a write failed for another reason than a held name";
    EXPECT_EQ(complete.load() + refused.load(), threads * rounds);
    EXPECT_GT(complete.load(), 0);
    const std::string written = ReadFile(dir.File("f_00035.ppm"));
    EXPECT_TRUE(std::any_of(
        cells.begin(), cells.end(),
        [&](const std::vector<uint8_t>& c) { return written == PpmBytes(width, height, c); }))
        << complete.load() << " of " << threads * rounds << " complete";
    EXPECT_EQ(NamesAtTheEnd(dir.Path()), std::set<std::string>{"f_00035.ppm"});
    // Nothing any writer left holds the name: the next write, alone, completes.
    WriteResult alone = frames.Write("f_00035.ppm", width, height, cells[0].data());
    EXPECT_TRUE(alone.complete) << alone.error;
    EXPECT_TRUE(ReadFile(dir.File("f_00035.ppm")) == PpmBytes(width, height, cells[0]));
}

// The close comes after the rename: a close that fails takes the file away again.
TEST(PpmWriter, FailingCloseRemovesTheRenamedFile) {
    ScratchDir dir;
    const std::string path = dir.File("f_00001.ppm");
    const std::wstring wide = ToUtf16(path);
    std::ofstream(path, std::ios::binary) << "renamed into place";
    // A value no handle table holds: closing it fails, as a close that reports a lost write does.
    const HANDLE none = reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFFF0));
    WriteResult failed = CloseRenamed(none, wide);
    EXPECT_FALSE(failed.complete);
    EXPECT_NE(failed.error, 0u);
    EXPECT_FALSE(FileExists(path));

    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseRenamed(file, wide).complete);
    EXPECT_TRUE(FileExists(path));
}

TEST(PpmWriter, PathThatCannotBeOpenedWritesAndCountsNothing) {
    ScratchDir dir;
    const uint8_t cell[] = {1, 2, 3, 4};
    struct Case {
        const char* what;
        PpmTarget target;
        const char* name;
        uint32_t error; // 0: any
    };
    const Case cases[] = {
        {"missing folder", PpmTarget::Folder(dir.File("missing")), "f_00001.ppm",
         ERROR_PATH_NOT_FOUND},
        {"empty folder", PpmTarget::Folder(""), "f_00001.ppm", ERROR_INVALID_NAME},
        {"no name in the folder", PpmTarget::Folder(dir.Path()), "", ERROR_INVALID_NAME},
        {"missing folder of the output", PpmTarget::File(dir.File("missing\\out.ppm")), "", 0},
        {"empty output path", PpmTarget::File(""), "", ERROR_INVALID_NAME},
        // A folder as the output is refused before any temporary file is made beside it.
        {"a folder as the output", PpmTarget::File(dir.Path()), "", ERROR_ACCESS_DENIED},
        {"output ending in a separator", PpmTarget::File(dir.Path() + "\\"), "",
         ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteResult result = c.target.Write(c.name, 1, 1, cell);
        EXPECT_FALSE(result.complete);
        EXPECT_NE(result.error, 0u);
        if (c.error) {
            EXPECT_EQ(result.error, c.error);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << "a file was left";
    EXPECT_EQ(Names(".").count(dir.Path() + ".part"), 0u);
}

// A pipe whose reader has gone gives its own reason, never a full disk.
bool ReaderHasGone(uint32_t error) {
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
           error == ERROR_PIPE_NOT_CONNECTED;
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
    WriteResult result = WriteAt(pipe.Name(), width, height, cells.data());
    std::string received = pipe.Received();

    EXPECT_FALSE(result.complete);
    EXPECT_TRUE(ReaderHasGone(result.error)) << result.error;
    EXPECT_EQ(received.size(), limit); // the writer did reach the pipe and wrote past the header
    EXPECT_LT(received.size(), expected.size());
    EXPECT_TRUE(expected.compare(0, received.size(), received) == 0)
        << "what arrived is not the start of the file";
}

TEST(PpmWriter, PipeThatClosesAtOnceFailsTheFirstWrite) {
    // The first write, header and first chunk together, is far larger than the pipe's buffer.
    // In one chunk the header's write is the only one, so its failure alone must show.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1024, 512}, {200, 200}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        std::vector<uint8_t> cells = PatternCells(width, height);
        ShortPipe pipe(0);
        ASSERT_TRUE(pipe.Valid()) << GetLastError();
        WriteResult result = WriteAt(pipe.Name(), width, height, cells.data());
        EXPECT_FALSE(result.complete);
        EXPECT_TRUE(ReaderHasGone(result.error)) << result.error;
        EXPECT_EQ(pipe.Received(), "");
    }
}

TEST(PpmWriter, PipeIsNotOpenedBeforeItIsWritten) {
    const uint32_t width = 200, height = 200;
    std::vector<uint8_t> cells = PatternCells(width, height);
    ShortPipe pipe(1 << 20);
    ASSERT_TRUE(pipe.Valid()) << GetLastError();
    const PpmTarget target = PpmTarget::File(pipe.Name());
    EXPECT_FALSE(target.RemoveEarlier("").remains);
    // The pipe has one instance: a probe that had opened it would make this open fail.
    WriteResult result = target.Write("", width, height, cells.data());
    EXPECT_TRUE(result.complete) << result.error;
    EXPECT_TRUE(pipe.Received() == PpmBytes(width, height, cells));
}

TEST(PpmWriter, CountIsExactWithManyWritersAtOnce) {
    ScratchDir dir;
    const PpmTarget frames = PpmTarget::Folder(dir.Path());
    const int threads = 8, filesEach = 25;
    const uint32_t width = 33, height = 17;
    std::atomic<int> complete{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int f = 0; f < filesEach; ++f) {
                std::vector<uint8_t> cells = PatternCells(width, height, unsigned(t * 100 + f));
                std::string name = "t" + std::to_string(t) + "_" + std::to_string(f) + ".ppm";
                if (frames.Write(name, width, height, cells.data()).complete)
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

struct PathCase {
    packing::Path path;
    const char* name;
    void (*pack)(const uint8_t*, uint8_t*, size_t);
};

const PathCase kPathCases[] = {
    {packing::Path::Sse2, "Sse2", packing::PackSse2},
    {packing::Path::Ssse3, "Ssse3", packing::PackSsse3},
    {packing::Path::Avx2, "Avx2", packing::PackAvx2},
};

// Every test runs once per packing path, with PackRgb forced onto it.
class PackingPath : public testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        if (!packing::Available(GetParam().path))
            GTEST_SKIP() << GetParam().name << " packing is not available on this processor";
        ASSERT_TRUE(packing::Force(GetParam().path));
    }
    void TearDown() override {
        for (packing::Path widest : {packing::Path::Avx2, packing::Path::Ssse3})
            if (packing::Force(widest))
                return;
        ASSERT_TRUE(packing::Force(packing::Path::Sse2));
    }

    // Packs pixels cells with the path's own function and through PackRgb; both must give the
    // RGB bytes and stay within the slack.
    void ExpectPacked(const uint8_t* cells, size_t pixels) {
        const std::vector<uint8_t> source(cells, cells + pixels * 4);
        const std::string expected =
            PpmBytes(uint32_t(pixels), 1, source).substr(PpmBytes(uint32_t(pixels), 1, {}).size());
        const size_t guard = 16;
        for (bool dispatched : {false, true}) {
            std::vector<uint8_t> out(pixels * 3 + kPackSlack + guard, 0xA5);
            if (dispatched)
                PackRgb(cells, out.data(), pixels);
            else
                GetParam().pack(cells, out.data(), pixels);
            EXPECT_TRUE(std::string(out.begin(), out.begin() + pixels * 3) == expected)
                << pixels << " pixels, " << (dispatched ? "PackRgb" : GetParam().name);
            EXPECT_TRUE(
                std::all_of(out.end() - guard, out.end(), [](uint8_t b) { return b == 0xA5; }))
                << pixels << " pixels: written past the slack";
        }
    }
};

std::string PathName(const testing::TestParamInfo<PathCase>& info) { return info.param.name; }

void PrintTo(const PathCase& path, std::ostream* out) { *out << path.name; }

INSTANTIATE_TEST_SUITE_P(EachPath, PackingPath, testing::ValuesIn(kPathCases), PathName);

// Up to 100 pixels: both sides of every step of 4, 8 and 16 and of their multiples.
TEST_P(PackingPath, PacksEveryCountOfPixels) {
    std::vector<uint8_t> cells = PatternCells(100, 1);
    for (size_t pixels = 0; pixels <= 100; ++pixels)
        ExpectPacked(cells.data(), pixels);
}

TEST_P(PackingPath, FilesHaveExactBytesAroundStepsAndChunks) {
    const uint32_t chunk = uint32_t(ppm::kChunkPixels);
    struct Size {
        uint32_t width, height;
    };
    const Size sizes[] = {{1, 1},
                          {3, 1},
                          {4, 1},
                          {5, 1},
                          {7, 1},
                          {8, 1},
                          {9, 1},
                          {15, 1},
                          {16, 1},
                          {17, 1},
                          {33, 3},
                          {chunk - 1, 1},
                          {chunk, 1},
                          {chunk + 1, 1},
                          {chunk / 2, 2},
                          {chunk / 2 + 1, 2},
                          {2 * chunk - 1, 1},
                          {2 * chunk + 1, 1},
                          {2 * chunk + 13, 1},
                          {1536, 810}};
    ScratchDir dir;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<uint8_t> cells = PatternCells(size.width, size.height);
        const std::string expected = PpmBytes(size.width, size.height, cells);
        const std::string path = dir.File("image.ppm");
        WriteResult result =
            WriteIn(dir.Path(), "image.ppm", size.width, size.height, cells.data());
        EXPECT_TRUE(result.complete) << result.error;
        EXPECT_TRUE(ReadFile(path) == expected);
        EXPECT_EQ(NamesAtTheEnd(dir.Path()), std::set<std::string>{"image.ppm"});
        std::vector<uint8_t> encoded;
        EncodePpm(size.width, size.height, cells.data(), encoded);
        EXPECT_TRUE(std::string(encoded.begin(), encoded.end()) == expected);
    }
}

// A read past the last cell would fault on the page behind it.
TEST_P(PackingPath, LastCellBeforeAnInaccessiblePage) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    uint8_t* pages = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
    struct Size {
        uint32_t width, height;
    };
    const Size sizes[] = {{1, 1}, {3, 1}, {4, 1}, {5, 3}, {8, 2}, {17, 1}, {31, 1}, {37, 3}};
    ScratchDir dir;
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::vector<uint8_t> pattern = PatternCells(size.width, size.height);
        uint8_t* cells = pages + page - pattern.size();
        std::copy(pattern.begin(), pattern.end(), cells);
        ExpectPacked(cells, pattern.size() / 4);
        const std::string path = dir.File("edge.ppm");
        EXPECT_TRUE(WriteIn(dir.Path(), "edge.ppm", size.width, size.height, cells).complete);
        EXPECT_TRUE(ReadFile(path) == PpmBytes(size.width, size.height, pattern));
        std::vector<uint8_t> encoded;
        EncodePpm(size.width, size.height, cells, encoded);
        EXPECT_TRUE(std::string(encoded.begin(), encoded.end()) ==
                    PpmBytes(size.width, size.height, pattern));
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(Packing, Sse2IsAlwaysThereAndAMissingPathIsNotForced) {
    EXPECT_TRUE(packing::Available(packing::Path::Sse2));
    for (packing::Path path : {packing::Path::Ssse3, packing::Path::Avx2})
        if (!packing::Available(path)) {
            EXPECT_FALSE(packing::Force(path));
        }
}

// A small tmpfs that CTest mounts around this program (tools/tmpfs.sh), named by
// --full-disk=<Unix path>; Wine shows it under Z:.
constexpr uint64_t kFullDiskBytes = 2 << 20; // as tests/CMakeLists.txt mounts it
constexpr uint64_t kPage = 4096;

std::string FullDiskFolder() {
    const std::string flag = "--full-disk=";
    for (int i = 1; i < __argc; ++i) {
        std::string arg = __argv[i];
        if (arg.compare(0, flag.size(), flag) != 0)
            continue;
        std::string path = "Z:" + arg.substr(flag.size());
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    return "";
}

class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        folder_ = FullDiskFolder();
        if (folder_.empty())
            GTEST_SKIP() << "no --full-disk=<folder> given: run through ctest";
        Clear();
        ULARGE_INTEGER available, total, free;
        if (!GetDiskFreeSpaceExA(folder_.c_str(), &available, &total, &free) ||
            total.QuadPart != kFullDiskBytes)
            GTEST_SKIP() << "no tmpfs of " << kFullDiskBytes << " bytes at " << folder_
                         << " (was mounting refused?)";
    }
    void TearDown() override { Clear(); }

    uint64_t FreeBytes() const {
        ULARGE_INTEGER available, total, free;
        EXPECT_TRUE(GetDiskFreeSpaceExA(folder_.c_str(), &available, &total, &free));
        return available.QuadPart;
    }

    // Fills the disk with zeros until exactly bytes are left.
    void LeaveFree(uint64_t bytes) {
        const uint64_t fill = FreeBytes() - bytes;
        HANDLE file = CreateFileA(File("filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> zeros(kPage * 16);
        for (uint64_t done = 0; done < fill;) {
            DWORD want = DWORD(std::min<uint64_t>(zeros.size(), fill - done)), wrote = 0;
            ASSERT_TRUE(WriteFile(file, zeros.data(), want, &wrote, nullptr) && wrote == want);
            done += want;
        }
        ASSERT_TRUE(CloseHandle(file));
        ASSERT_EQ(FreeBytes(), bytes);
    }

    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    void Clear() {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
            std::filesystem::remove_all(entry.path(), error);
    }

    std::string File(const std::string& name) const { return folder_ + "\\" + name; }

    std::string folder_;
};

uint64_t Pages(uint64_t bytes) { return (bytes + kPage - 1) / kPage; }

struct DiskCase {
    const char* what;
    uint32_t width, height;
    int64_t freePages; // when relative: added to the pages the file needs
    bool relative;
    bool fits;

    uint64_t FreeBytes() const {
        const int64_t needed = int64_t(Pages(ppm::FileSize(width, height)));
        return uint64_t(relative ? needed + freePages : freePages) * kPage;
    }
};

const uint32_t kChunk = uint32_t(ppm::kChunkPixels);
const DiskCase kDiskCases[] = {
    {"full from the first byte", 10, 10, 0, false, false},
    {"the last 5 bytes do not fit", 17746, 1, -1, true, false},
    {"a whole chunk does not fit", kChunk, 3, 100, false, false},
    {"the final remainder does not fit", kChunk + 5000, 1, -1, true, false},
    {"fits exactly in one write", 17746, 1, 0, true, true},
    {"fits exactly in three writes", 2 * kChunk + 100, 1, 0, true, true},
};

// Each image either stands complete under its name or is absent, leaving an earlier frame of
// that name as it was; nothing is ever left under the temporary name.
TEST_F(FullDisk, ImageIsCompleteOrAbsent) {
    const std::string earlier = "an earlier run's frame";
    for (const DiskCase& c : kDiskCases) {
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", over an earlier frame" : ""));
            Clear();
            const std::string path = File("f_00001.ppm");
            if (existing)
                std::ofstream(path, std::ios::binary) << earlier;
            ASSERT_NO_FATAL_FAILURE(LeaveFree(c.FreeBytes()));

            std::vector<uint8_t> cells = PatternCells(c.width, c.height);
            WriteResult result = WriteIn(folder_, "f_00001.ppm", c.width, c.height, cells.data());

            EXPECT_EQ(result.complete, c.fits);
            EXPECT_EQ(result.error, c.fits ? 0u : uint32_t(ERROR_DISK_FULL));
            std::set<std::string> names = {"filler"};
            if (c.fits || existing)
                names.insert("f_00001.ppm");
            PpmTarget::Folder(folder_).RemoveWorkFolder(); // the end of the run
            EXPECT_EQ(Names(), names);
            if (c.fits) {
                EXPECT_TRUE(ReadFile(path) == PpmBytes(c.width, c.height, cells));
            } else if (existing) {
                EXPECT_EQ(ReadFile(path), earlier);
            }
        }
    }
}

// The stream redirected into a file: no size check follows, so the writer itself must see a
// short or failed write, the header's included.
TEST_F(FullDisk, StreamIntoAFileFailsAtTheFirstShortWrite) {
    for (const DiskCase& c : kDiskCases) {
        SCOPED_TRACE(c.what);
        Clear();
        ASSERT_NO_FATAL_FAILURE(LeaveFree(c.FreeBytes()));
        const std::string path = File("stream.ppm");
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        std::vector<uint8_t> cells = PatternCells(c.width, c.height);
        WriteResult result = WritePpm(file, c.width, c.height, cells.data());
        CloseHandle(file);

        EXPECT_EQ(result.complete, c.fits);
        EXPECT_EQ(result.error, c.fits ? 0u : uint32_t(ERROR_DISK_FULL));
        const std::string expected = PpmBytes(c.width, c.height, cells);
        const std::string written = ReadFile(path);
        EXPECT_EQ(written.size() == expected.size(), c.fits);
        EXPECT_TRUE(expected.compare(0, written.size(), written) == 0);
    }
}

} // namespace
