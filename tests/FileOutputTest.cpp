// Images as files: where each output number goes, what --verbose says when it gets no file, and
// that no earlier run's file survives under the name of a number this run could not make.
#include "run/FileOutput.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "output/ResumeRecord.h"
#include "run/FrameWindow.h"
#include "run/Report.h"
#include "run/ResumeProof.h"
#include "tests/TestSupport.h"
#include "win/SystemText.h"

namespace {

using testsupport::FileExists;
using testsupport::PatternCells;
using testsupport::PpmBytes;
using testsupport::ReadFile;

FileNaming ClipInto(const std::string& dir) {
    FileNaming settings;
    settings.clipMode = true;
    settings.framesDir = dir;
    return settings;
}

TEST(MakeFramePath, FollowsModeFolderPatternAndNumber) {
    struct Case {
        bool clipMode;
        const char* framesDir;
        const char* pattern; // null: the default
        uint64_t startNumber;
        uint64_t outputNumber;
        const char* path;
    };
    const Case cases[] = {
        {true, "frames", nullptr, 1, 1, "frames\\f_00001.ppm"},
        {true, "frames", nullptr, 1, 99999, "frames\\f_99999.ppm"},
        {true, "frames", nullptr, 1, 100000, "frames\\f_100000.ppm"},
        {true, "frames", nullptr, 1, (1ull << 32) + 5, "frames\\f_4294967301.ppm"},
        {true, "frames", nullptr, 1, ~0ull, "frames\\f_18446744073709551615.ppm"},
        {true, "frames\\", nullptr, 1, 2, "frames\\f_00002.ppm"}, // one separator
        {true, "D:/out/", nullptr, 1, 3, "D:/out/f_00003.ppm"},
        {true, "", nullptr, 1, 1, ""}, // an empty folder names no file
        {true, "Z\xC3\xBCrich", nullptr, 1, 7, "Z\xC3\xBCrich\\f_00007.ppm"},
        {false, "", nullptr, 1, ~0ull, "single.ppm"},
        {true, "frames", nullptr, 1, 0, "single.ppm"},
        {true, "frames", nullptr, 101, 1, "frames\\f_00101.ppm"},
        {true, "frames", nullptr, 0, 1, "frames\\f_00000.ppm"},
        {true, "frames", "shot-%d.ppm", 1, 42, "frames\\shot-42.ppm"},
        {true, "frames", "%08d_100%%.ppm", 7, 3, "frames\\00000009_100%.ppm"},
        {false, "", nullptr, 1, 0, "single.ppm"},
        {false, "", nullptr, 1, 5, "single.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileNaming settings;
        settings.clipMode = c.clipMode;
        settings.framesDir = c.framesDir;
        settings.outputPath = "single.ppm";
        settings.startNumber = c.startNumber;
        if (c.pattern) {
            auto pattern = FrameNamePattern::Parse(c.pattern).pattern;
            ASSERT_TRUE(pattern.has_value());
            settings.name = *pattern;
        }
        EXPECT_EQ(MakeFramePath(settings, c.outputNumber), c.path);
    }
}

// --verbose goes to a scratch file instead of standard error.
class FileOutputTest : public testing::Test {
protected:
    FileOutputTest() : settings(ClipInto(dir.Path())) {}
    ~FileOutputTest() override {
        if (log)
            std::fclose(log);
    }
    std::string Log() {
        std::fflush(log);
        return ReadFile(dir.File("log.txt"));
    }
    std::string Frame(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "f_%05d.ppm", n);
        return dir.File(name);
    }
    void Plant(const std::string& path) { std::ofstream(path, std::ios::binary) << "earlier run"; }
    // Starts the numbers 1 to count as the submission would: a slot each, then Starting.
    void Start(FileOutput& output, int count) {
        for (int n = 1; n <= count; ++n) {
            ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
            output.Starting(uint64_t(n));
        }
    }
    void Plan(FileOutput& output, int count) {
        output.Planned(uint64_t(count));
        Start(output, count);
    }
    testing::AssertionResult AllSlotsBack() {
        if (window.AllBack(std::chrono::milliseconds(0)))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "slots still held";
    }

    testsupport::ScratchDir dir;
    FileNaming settings;
    FrameWindow window{100};
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    Report report{true, false, log};
};

// The folder the last line names, with one separator at its end however it was given.
TEST_F(FileOutputTest, WhereNamesTheFolderWithOneSeparator) {
    const struct {
        bool clipMode;
        const char* framesDir;
        const char* where;
    } cases[] = {
        {true, "f2", "f2\\"},   {true, "f2\\", "f2\\"},    {true, "D:/out/", "D:/out/"},
        {true, "C:\\", "C:\\"}, {false, "", "single.ppm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.framesDir);
        FileNaming naming;
        naming.clipMode = c.clipMode;
        naming.framesDir = c.framesDir;
        naming.outputPath = "single.ppm";
        const FileOutput output(naming, window, report);
        EXPECT_EQ(output.Where(), c.where);
    }
}

// --resume, before the first job: a file is kept only when the folder's record of this plan proves
// it and it holds a complete image of the recorded size; every other earlier file under a planned
// name goes, then the run's record is written.
class ResumeTest : public FileOutputTest {
protected:
    ResumeTest() {
        settings.resume = true;
        settings.clip = ClipStamp{1234, 5678};
        settings.library = LibraryStamp{{4321, 8765}, std::nullopt};
        plan.frameCount = 100;
        plan.rate = 24.0f;
        plan.step = 5;
        plan.passLimit = 4;
        plan.passes = 4;
    }
    ResumeRecord Proof() const {
        ResumeRecord record = ProofOf(*settings.clip, plan, settings.name.Text(), 1);
        record.library = *settings.library;
        record.width = 5;
        record.height = 3;
        return record;
    }
    void PlantImage(int n, uint32_t width, uint32_t height) {
        std::ofstream(Frame(n), std::ios::binary)
            << PpmBytes(width, height, PatternCells(width, height));
    }
    std::vector<std::string> Records() const {
        std::vector<std::string> names;
        for (const StoredRecord& stored : ReadResumeRecords(dir.Path()).records)
            names.push_back(stored.name + (stored.record ? "" : " (unreadable)"));
        return names;
    }

    PlanFacts plan;
};

TEST_F(ResumeTest, KeepsWhatTheRecordProvesAndRemovesTheRest) {
    ASSERT_EQ(WriteResumeRecord(dir.Path(), Proof()), 0u);
    PlantImage(1, 5, 3);
    PlantImage(2, 2, 2); // complete, but not of the recorded size
    Plant(Frame(3));
    PlantImage(5, 2, 2); // past the plan: left alone
    const std::string first = ReadFile(Frame(1));
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    EXPECT_EQ(ReadFile(Frame(1)), first);
    EXPECT_FALSE(FileExists(Frame(2)));
    EXPECT_FALSE(FileExists(Frame(3)));
    EXPECT_TRUE(FileExists(Frame(5)));
    for (uint64_t n = 1; n <= 4; ++n)
        EXPECT_EQ(output.KeepEarlier(n), n == 1) << n;
    EXPECT_EQ(output.KeptCount(), 1u);
    EXPECT_EQ(Records(), std::vector<std::string>{ResumeRecordName(Proof())});
    EXPECT_EQ(Log(), "");
}

TEST_F(ResumeTest, WithoutTheRecordNothingIsKept) {
    ResumeRecord other = Proof();
    other.clip.written += 1; // a new clip under the old name
    ASSERT_EQ(WriteResumeRecord(dir.Path(), other), 0u);
    PlantImage(1, 5, 3);
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    EXPECT_FALSE(FileExists(Frame(1)));
    EXPECT_FALSE(output.KeepEarlier(1));
    const std::vector<StoredRecord> records = ReadResumeRecords(dir.Path()).records;
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].record);
    EXPECT_TRUE(SameProof(*records[0].record, Proof()));
    EXPECT_EQ(records[0].record->width, 0u); // no image written yet
}

// One listing of the folder settles a file the record proves when the record knows the images'
// size: a file of exactly that size is kept without being opened (here one that nobody else may
// open); one of another size goes. Until a run has written an image the file itself says.
TEST_F(ResumeTest, TheListingSettlesWhatTheRecordsSizeAllows) {
    struct Row {
        const char* name;
        bool sizeKnown;
        uint32_t width, height; // the planted image; 0 x 0: the 5 x 3 one cut short
        bool held;              // open without sharing while the run looks
        bool kept;
    };
    const Row rows[] = {
        {"the recorded size, held", true, 5, 3, true, true},
        {"the recorded size", true, 5, 3, false, true},
        {"another size", true, 2, 2, false, false},
        {"cut short", true, 0, 0, false, false},
        {"no size recorded yet, read", false, 5, 3, false, true},
        {"no size recorded yet, cut short", false, 0, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResumeRecord record = Proof();
        if (!row.sizeKnown)
            record.width = record.height = 0;
        ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
        if (row.width != 0) {
            PlantImage(2, row.width, row.height);
        } else {
            const std::string image = PpmBytes(5, 3, PatternCells(5, 3));
            std::ofstream(Frame(2), std::ios::binary) << image.substr(0, image.size() - 1);
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (row.held)
            held = CreateFileA(Frame(2).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_EQ(held != INVALID_HANDLE_VALUE, row.held);
        FileOutput output(settings, window, report);
        ASSERT_TRUE(output.Plan(plan));
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        EXPECT_EQ(output.KeepEarlier(2), row.kept);
        EXPECT_EQ(FileExists(Frame(2)), row.kept);
        EXPECT_FALSE(output.KeepEarlier(1)); // nothing there
        std::remove(Frame(2).c_str());
    }
    EXPECT_EQ(Log(), "");
}

// A record of the same passes with another pass limit (seconds changed) proves the passes both
// take: a shorter limit keeps them and removes what the record proved past its end; a longer one
// keeps them and removes what no record proved. Either way the record then ends where the run
// does and keeps the size it knew.
TEST_F(ResumeTest, AnotherPassLimitKeepsThePassesBothTake) {
    struct Row {
        int passes;
        std::vector<int> kept, gone;
    };
    const Row rows[] = {{2, {1, 2}, {3, 4}}, {6, {1, 2, 3, 4}, {5, 6}}, {4, {1, 2, 3, 4}, {5, 6}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.passes);
        ASSERT_EQ(WriteResumeRecord(dir.Path(), Proof()), 0u); // passes 1 to 4
        for (int n = 1; n <= 6; ++n)
            PlantImage(n, 5, 3); // 5 and 6 by hand
        PlanFacts now = plan;
        now.passLimit = row.passes;
        now.passes = uint64_t(row.passes);
        FileOutput output(settings, window, report);
        ASSERT_TRUE(output.Plan(now));
        for (int n : row.kept) {
            EXPECT_TRUE(output.KeepEarlier(uint64_t(n))) << n;
            EXPECT_TRUE(FileExists(Frame(n))) << n;
        }
        for (int n : row.gone) {
            EXPECT_FALSE(output.KeepEarlier(uint64_t(n))) << n;
            EXPECT_EQ(FileExists(Frame(n)), row.passes == 4) << n; // past this plan: left alone
        }
        const std::vector<StoredRecord> records = ReadResumeRecords(dir.Path()).records;
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(records[0].record);
        EXPECT_EQ(records[0].record->lastNumber, uint64_t(row.passes));
        EXPECT_EQ(records[0].record->width, 5u);
        EXPECT_EQ(records[0].record->height, 3u);
        EXPECT_TRUE(SamePasses(*records[0].record, Proof()));
        for (int n = 1; n <= 6; ++n)
            std::remove(Frame(n).c_str());
    }
    EXPECT_EQ(Log(), "");
}

// A record of the same passes whose last number lies past any pass of the clip (written by hand,
// or damaged) costs no more than the clip's frames: the files past this run's end go, and the run
// goes on.
TEST_F(ResumeTest, ARecordPastTheClipsEndIsBoundedByIt) {
    ResumeRecord endless = Proof();
    endless.lastNumber = UINT64_MAX;
    ASSERT_EQ(WriteResumeRecord(dir.Path(), endless), 0u);
    for (int n = 1; n <= 6; ++n)
        PlantImage(n, 5, 3);
    PlanFacts now = plan;
    now.passLimit = 2;
    now.passes = 2;
    FileOutput output(settings, window, report);
    ASSERT_TRUE(output.Plan(now));
    EXPECT_TRUE(output.KeepEarlier(1));
    EXPECT_TRUE(output.KeepEarlier(2));
    for (int n = 3; n <= 6; ++n)
        EXPECT_FALSE(FileExists(Frame(n))) << n;
    const std::vector<StoredRecord> records = ReadResumeRecords(dir.Path()).records;
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].record);
    EXPECT_EQ(records[0].record->lastNumber, 2u);
}

// The record learns the images' size at the end of the run that wrote one.
TEST_F(ResumeTest, TheRecordLearnsTheImageSize) {
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    Start(output, 1);
    const std::vector<uint8_t> cells = PatternCells(7, 2);
    output.Image(1, 7, 2, cells.data());
    output.Finish();
    const std::vector<StoredRecord> records = ReadResumeRecords(dir.Path()).records;
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].record);
    EXPECT_EQ(records[0].record->width, 7u);
    EXPECT_EQ(records[0].record->height, 2u);
}

// Kept frames of one size and a written image of another: the record goes, since a later run
// could prove neither, and the work folder it was in goes with it once empty.
TEST_F(ResumeTest, ImagesThatDisagreeLeaveNoRecordAndNoWorkFolder) {
    ResumeRecord unsized = Proof();
    unsized.width = unsized.height = 0; // the earlier run ended before its first image
    ASSERT_EQ(WriteResumeRecord(dir.Path(), unsized), 0u);
    PlantImage(1, 5, 3);
    FileOutput output(settings, window, report);
    ASSERT_TRUE(output.Plan(plan));
    ASSERT_TRUE(output.KeepEarlier(1));
    ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
    output.Starting(2);
    const std::vector<uint8_t> cells = PatternCells(7, 2);
    output.Image(2, 7, 2, cells.data());
    output.Finish();
    EXPECT_EQ(Records(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(dir.File(".raw2ppm")));
}

// A stop while the earlier files are looked at ends it there: nothing more is removed, and no
// record says that the planned names hold this plan's frames.
TEST_F(ResumeTest, AStopEndsTheLookAtEarlierFiles) {
    Plant(Frame(1));
    window.Stop();
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    EXPECT_EQ(ReadFile(Frame(1)), "earlier run");
    EXPECT_FALSE(output.KeepEarlier(1));
    EXPECT_EQ(Records(), std::vector<std::string>{});
}

// Without --resume no record is written, and the records of names this run may write go: here
// the same plan's and one that does not read back; another range's stays.
TEST_F(ResumeTest, ARunWithoutResumeDiscardsTheRecordsOfItsNames) {
    ResumeRecord otherRange = Proof();
    otherRange.plan = "every 5 limit 4 from 20";
    otherRange.firstNumber = 5;
    otherRange.lastNumber = 8;
    ASSERT_EQ(WriteResumeRecord(dir.Path(), Proof()), 0u);
    ASSERT_EQ(WriteResumeRecord(dir.Path(), otherRange), 0u);
    std::ofstream(dir.File(".raw2ppm\\0123456789abcdef.resume"), std::ios::binary) << "cut";
    settings.resume = false;
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    EXPECT_EQ(Records(), std::vector<std::string>{ResumeRecordName(otherRange)});
}

// Another library next to the executable: no earlier frame is proven.
TEST_F(ResumeTest, AnotherLibraryKeepsNothing) {
    ASSERT_EQ(WriteResumeRecord(dir.Path(), Proof()), 0u);
    PlantImage(1, 5, 3);
    settings.library->version = 0x0001000000000000ull;
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    EXPECT_FALSE(output.KeepEarlier(1));
    EXPECT_FALSE(FileExists(Frame(1)));
}

// A record in the way that cannot be removed (held open without delete sharing) refuses the run
// before its first frame: one line, and the folder as it was.
TEST_F(ResumeTest, ARecordThatStaysRefusesTheRun) {
    ResumeRecord other = Proof();
    other.plan = "every 2 limit 4 from 0";
    ASSERT_EQ(WriteResumeRecord(dir.Path(), other), 0u);
    PlantImage(1, 5, 3);
    const std::string path = dir.File(".raw2ppm\\" + ResumeRecordName(other));
    const std::string line = dir.Path() + "\\.raw2ppm\\" + ResumeRecordName(other) +
                             ": an earlier run's record could not be removed: " +
                             SystemMessage(ERROR_SHARING_VIOLATION) + "\n";
    std::string lines;
    for (bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "--resume" : "without --resume");
        settings.resume = resume;
        HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
        FileOutput output(settings, window, report);
        const bool planned = output.Plan(plan);
        EXPECT_TRUE(CloseHandle(holder));
        EXPECT_FALSE(planned);
        lines += line;
        EXPECT_EQ(Log(), lines);
        EXPECT_TRUE(FileExists(Frame(1)));
        EXPECT_EQ(Records(), std::vector<std::string>{ResumeRecordName(other)});
    }
}

// --resume after a longer plan (or a longer clip under the same name): the earlier record's files
// past this plan go before the first frame; a file no record proves stays.
TEST_F(ResumeTest, AnEarlierPlansFilesThisRunDoesNotWriteGo) {
    ResumeRecord longer = Proof();
    longer.plan = "every 5 limit 8 from 0";
    longer.lastNumber = 8;
    ASSERT_EQ(WriteResumeRecord(dir.Path(), longer), 0u);
    for (int n = 1; n <= 8; ++n)
        PlantImage(n, 5, 3);
    Plant(Frame(9)); // no record proves it
    FileOutput output(settings, window, report);
    EXPECT_TRUE(output.Plan(plan));
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(FileExists(Frame(n)), n == 9) << n;
    EXPECT_EQ(Records(), std::vector<std::string>{ResumeRecordName(Proof())});
    EXPECT_EQ(Log(), "");
}

// Another run of another plan removed this run's record while it ran: its end does not make the
// record again, and drops one that run left where this run has since written.
TEST_F(ResumeTest, TheRecordIsNeverMadeAgain) {
    for (bool othersRecord : {false, true}) {
        SCOPED_TRACE(othersRecord ? "the other run left its record" : "the other left none");
        FileOutput output(settings, window, report);
        ASSERT_TRUE(output.Plan(plan));
        ASSERT_EQ(RemoveResumeRecord(dir.Path(), ResumeRecordName(Proof())), 0u);
        ResumeRecord other = Proof();
        other.plan = "every 2 limit 4 from 0";
        if (othersRecord) {
            ASSERT_EQ(WriteResumeRecord(dir.Path(), other), 0u);
        }
        Start(output, 1);
        const std::vector<uint8_t> cells = PatternCells(5, 3);
        output.Image(1, 5, 3, cells.data());
        output.Finish();
        EXPECT_EQ(Records(), std::vector<std::string>{});
    }
}

// Single-frame mode writes a file that a record of its folder may prove: that record goes before
// the image does, and one that stays refuses the run.
TEST_F(ResumeTest, ASingleFileRemovesTheRecordsOfItsName) {
    ResumeRecord otherPattern = Proof();
    otherPattern.pattern = "g_%d.ppm";
    ASSERT_EQ(WriteResumeRecord(dir.Path(), Proof()), 0u);
    ASSERT_EQ(WriteResumeRecord(dir.Path(), otherPattern), 0u);
    FileNaming single;
    single.outputPath = Frame(3);
    {
        FileOutput output(single, window, report);
        EXPECT_TRUE(output.Plan(PlanFacts{}));
        EXPECT_EQ(Records(), std::vector<std::string>{ResumeRecordName(otherPattern)});
    }
    single.outputPath = dir.File("g_3.ppm");
    const std::string path = dir.File(".raw2ppm\\" + ResumeRecordName(otherPattern));
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    FileOutput output(single, window, report);
    const bool planned = output.Plan(PlanFacts{});
    EXPECT_TRUE(CloseHandle(holder));
    EXPECT_FALSE(planned);
    EXPECT_EQ(Log(), dir.Path() + "\\.raw2ppm\\" + ResumeRecordName(otherPattern) +
                         ": an earlier run's record could not be removed: " +
                         SystemMessage(ERROR_SHARING_VIOLATION) + "\n");
}

TEST_F(FileOutputTest, NumberWithoutImageRemovesAnEarlierFileOfItsName) {
    FileOutput output(settings, window, report);
    Plan(output, 4);
    Plant(Frame(3));
    Plant(Frame(4));
    Plant(Frame(9)); // past this run's numbers: left alone
    output.Failed(3, {"decode failed", true, E_FAIL});
    output.Failed(4, {"read gave no frame", false, S_OK});
    EXPECT_FALSE(FileExists(Frame(3)));
    EXPECT_FALSE(FileExists(Frame(4)));
    EXPECT_EQ(ReadFile(Frame(9)), "earlier run");
    EXPECT_EQ(Log(), "f_00003.ppm: decode failed (0x80004005)\n"
                     "f_00004.ppm: read gave no frame\n");
    EXPECT_EQ(output.Written(), 0u);
}

// The library lost the numbers of two chains (they come as 0): which ones is known only when
// every other number has come back, at the end of the run. Their earlier files go then, and
// --verbose names them; the image without a number is written nowhere.
TEST_F(FileOutputTest, LostNumbersAreNamedAndClearedAtTheEnd) {
    FileOutput output(settings, window, report);
    Plan(output, 5);
    for (int n : {1, 2, 3, 4, 5, 9})
        Plant(Frame(n));
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Image(1, 2, 2, cells.data());
    output.Failed(0, {"decode failed", true, E_FAIL}); // it was 2
    output.Image(3, 2, 2, cells.data());
    output.Image(0, 2, 2, cells.data()); // it was 4
    output.Image(5, 2, 2, cells.data());
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(AllSlotsBack());
    output.Finish();
    EXPECT_FALSE(FileExists(Frame(2)));
    EXPECT_FALSE(FileExists(Frame(4)));
    for (int n : {1, 3, 5})
        EXPECT_TRUE(ReadFile(Frame(n)) == PpmBytes(2, 2, cells)) << n;
    EXPECT_EQ(ReadFile(Frame(9)), "earlier run");
    EXPECT_EQ(Log(), "f_00002.ppm: the library lost this frame's output number\n"
                     "f_00004.ppm: the library lost this frame's output number\n");
    EXPECT_EQ(output.Written(), 3u);
}

// Ten numbers planned, nine given out (a read job was not created): the tenth is still this
// run's, and an earlier file under it goes at the end; the eleventh is not.
TEST_F(FileOutputTest, PlannedNumberThatNoJobReceivedLeavesNoEarlierFile) {
    FileOutput output(settings, window, report);
    output.Planned(10);
    Start(output, 9);
    Plant(Frame(10));
    Plant(Frame(11));
    std::vector<uint8_t> cells = PatternCells(2, 2);
    for (int n = 1; n <= 9; ++n)
        output.Image(n, 2, 2, cells.data());
    output.Finish();
    EXPECT_FALSE(FileExists(Frame(10)));
    EXPECT_EQ(ReadFile(Frame(11)), "earlier run");
    EXPECT_EQ(output.Written(), 9u);
    EXPECT_EQ(Log(), "");
}

// A withdrawn number goes to the next job, which may fail too: the number is still given out.
TEST_F(FileOutputTest, WithdrawnNumberIsGivenToTheNextJob) {
    FileOutput output(settings, window, report);
    output.Planned(3);
    Start(output, 2);
    output.Withdrawn(2);
    window.Release();
    Plant(Frame(2));
    Plant(Frame(3));
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Image(1, 2, 2, cells.data());
    output.Finish(); // 2 and 3 were planned, and no job has them
    EXPECT_FALSE(FileExists(Frame(2)));
    EXPECT_FALSE(FileExists(Frame(3)));
}

// --verbose names the file as it is named on disk: by the file number, not the output number.
TEST_F(FileOutputTest, VerboseNameFollowsTheStartNumber) {
    settings.startNumber = 11;
    FileOutput output(settings, window, report);
    Plan(output, 1);
    Plant(Frame(11));
    output.Failed(1, {"decode failed", true, E_FAIL});
    EXPECT_EQ(Log(), "f_00011.ppm: decode failed (0x80004005)\n");
    EXPECT_FALSE(FileExists(Frame(11)));
}

// An earlier file that stays is said even without --verbose: the folder now holds a file that
// is not this run's under this run's name.
TEST_F(FileOutputTest, EarlierFileThatCannotBeRemovedIsAlwaysReported) {
    Report quiet(false, false, log);
    FileOutput output(settings, window, quiet);
    Plan(output, 3);
    Plant(Frame(3));
    ASSERT_TRUE(SetFileAttributesA(Frame(3).c_str(), FILE_ATTRIBUTE_READONLY));
    output.Failed(3, {"decode failed", true, E_FAIL});
    EXPECT_EQ(ReadFile(Frame(3)), "earlier run");
    EXPECT_EQ(Log(), settings.framesDir +
                         "\\f_00003.ppm: an earlier file stands under this "
                         "frame's name and could not be removed: " +
                         SystemMessage(ERROR_ACCESS_DENIED) + "\n");
    SetFileAttributesA(Frame(3).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileOutputTest, ImageReplacesAnEarlierFileAndCounts) {
    FileOutput output(settings, window, report);
    Plan(output, 2);
    Plant(Frame(2));
    std::vector<uint8_t> cells = PatternCells(3, 2);
    output.Image(2, 3, 2, cells.data());
    EXPECT_TRUE(ReadFile(Frame(2)) == PpmBytes(3, 2, cells));
    EXPECT_EQ(output.Written(), 1u);
    EXPECT_EQ(Log(), "");
}

TEST_F(FileOutputTest, FileThatCannotBeWrittenSaysWhyInTheSystemsWords) {
    settings.framesDir = dir.File("missing");
    FileOutput output(settings, window, report);
    Plan(output, 5);
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Image(5, 2, 2, cells.data());
    EXPECT_EQ(output.Written(), 0u);
    EXPECT_EQ(Log(), "f_00005.ppm: cannot write: " + SystemMessage(ERROR_PATH_NOT_FOUND) + "\n");
}

// The first reason is the lowest number's, whichever chain ended first, and a write's names the
// file; a source frame without a job ranks as the number it would have had.
TEST_F(FileOutputTest, FirstReasonIsTheLowestNumbers) {
    settings.framesDir = dir.File("missing");
    FileOutput output(settings, window, report);
    EXPECT_EQ(output.FirstReason(), "");
    Plan(output, 5);
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Failed(4, {"decode failed", true, E_FAIL});
    EXPECT_EQ(output.FirstReason(), "f_00004.ppm: decode failed (0x80004005)");
    output.Image(3, 2, 2, cells.data());
    output.Failed(5, {"read failed", true, E_FAIL});
    EXPECT_EQ(output.FirstReason(),
              "cannot write f_00003.ppm: " + SystemMessage(ERROR_PATH_NOT_FOUND));
    output.Skipped(30, {"read job not created", true, E_FAIL}); // would have been number 6
    EXPECT_EQ(output.FirstReason(),
              "cannot write f_00003.ppm: " + SystemMessage(ERROR_PATH_NOT_FOUND));

    FileOutput first(settings, window, report);
    first.Skipped(0, {"read job not created", true, E_FAIL});
    EXPECT_EQ(first.FirstReason(), "source frame 0: read job not created (0x80004005)");
}

TEST_F(FileOutputTest, EmptyFramesFolderWritesNothing) {
    settings.framesDir.clear();
    FileOutput output(settings, window, report);
    Plan(output, 1);
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Image(1, 2, 2, cells.data());
    EXPECT_EQ(output.Written(), 0u);
    EXPECT_FALSE(FileExists("\\f_00001.ppm"));
}

TEST_F(FileOutputTest, SkippedSourceFrameIsNamedByItsIndex) {
    FileOutput output(settings, window, report);
    output.Skipped(30, {"read job not created", true, E_FAIL});
    EXPECT_EQ(Log(), "source frame 30: read job not created (0x80004005)\n");
}

// Written, failed, lost: every end gives its slot back.
TEST_F(FileOutputTest, EveryEndGivesItsSlotBack) {
    FileOutput output(settings, window, report);
    Plan(output, 3);
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Image(1, 2, 2, cells.data());
    output.Failed(2, {"decode failed", true, E_FAIL});
    output.Failed(0, {"decode failed", true, E_FAIL});
    EXPECT_TRUE(AllSlotsBack());
}

// The library notifies a number twice: the file is written once, the second notification is
// named with --verbose and gives no slot back, and the number stays no lost one at the end.
TEST_F(FileOutputTest, NumberNotifiedAgainIsNamedAndGivesNoSlotBack) {
    FileOutput output(settings, window, report);
    Plan(output, 2);
    std::vector<uint8_t> cells = PatternCells(2, 2);
    output.Image(1, 2, 2, cells.data());
    output.Image(1, 2, 2, cells.data());
    output.Failed(1, {"decode failed", true, E_FAIL});
    EXPECT_EQ(ReadFile(Frame(1)), testsupport::PpmBytes(2, 2, cells));
    EXPECT_FALSE(AllSlotsBack()); // number 2 holds its slot
    output.Image(2, 2, 2, cells.data());
    output.Finish();
    EXPECT_TRUE(FileExists(Frame(1)));
    EXPECT_EQ(output.Written(), 2u);
    EXPECT_EQ(Log(), "f_00001.ppm: the library notified this frame again\n"
                     "f_00001.ppm: the library notified this frame again\n");
    for (int n = 0; n < 100; ++n)
        ASSERT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::Slot);
    EXPECT_EQ(window.Acquire(std::chrono::milliseconds(0)), FrameWindow::Wait::TimedOut)
        << "more slots came back than were taken";
}

TEST(Report, VerboseLastLineSaysWhatWentWhere) {
    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report quiet(false, false, log);
        quiet.VerboseProblem("f_00001.ppm", "decode failed (0x80004005)");
        quiet.Finish(7, 10, "frames\\");
        Report verbose(true, false, log);
        verbose.Finish(7, 10, "frames\\");
    }
    std::fclose(log);
    EXPECT_EQ(ReadFile(dir.File("log.txt")), "wrote 7 of 10 frames to frames\\\n");
}

// --resume: the frames kept from an earlier run are named after what was written.
TEST(Report, VerboseLastLineWithResumeSaysWhatWasKept) {
    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report verbose(true, false, log);
        verbose.Finish(5, 10, "frames\\", 5);
        verbose.Finish(0, 3, "thumbs\\A001\\", 0);
    }
    std::fclose(log);
    EXPECT_EQ(ReadFile(dir.File("log.txt")), "wrote 5 of 10 frames to frames\\, kept 5\n"
                                             "wrote 0 of 3 frames to thumbs\\A001\\, kept 0\n");
}

// A stopped run says so after the count of what it planned; --strict's line names the first
// missing frame.
TEST(Report, StoppedAndMissingLines) {
    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report verbose(true, false, log);
        verbose.Finish(68, 200, "frames\\", std::nullopt, true);
        verbose.Finish(60, 200, "frames\\", 8, true);
        Report quiet(false, false, log);
        quiet.Finish(68, 200, "frames\\", std::nullopt, true);
        quiet.Missing("", 2, 24, "f_00004.ppm");
        quiet.Missing("A001.braw", 1, 5, "image 3");
        quiet.Missing("", 1, 5, "");
    }
    std::fclose(log);
    EXPECT_EQ(ReadFile(dir.File("log.txt")),
              "wrote 68 of 200 frames to frames\\ (stopped)\n"
              "wrote 60 of 200 frames to frames\\, kept 8 (stopped)\n"
              "missing 2 of 24 frames (first f_00004.ppm)\n"
              "A001.braw: missing 1 of 5 frames (first image 3)\n"
              "missing 1 of 5 frames\n");
}

// Many clips: the progress line names the clip being written, and the last line none.
TEST(Report, ProgressNamesTheClipBeingWritten) {
    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report progress(false, true, log);
        progress.Planned(24);
        progress.SetClip("B002.braw");
        progress.FrameDone(true);
        progress.Problem("C003.braw: OpenClip failed");
        progress.FinishProgress(20);
    }
    std::fclose(log);
    const std::string text = ReadFile(dir.File("log.txt"));
    const size_t first = text.find('\n');
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.rfind("1 of 24 frames, ", 0), 0u) << text;
    EXPECT_EQ(text.substr(first - 11, 11), ", B002.braw") << text;
    const std::string rest = text.substr(first + 1);
    EXPECT_EQ(rest.rfind("C003.braw: OpenClip failed\n20 of 24 frames, ", 0), 0u) << text;
    EXPECT_EQ(rest.find("B002"), std::string::npos) << text;
}

TEST(Report, ProgressToAFileEndsWithTheFinalCount) {
    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report progress(false, true, log);
        progress.Planned(3);
        progress.FrameDone(true); // the first line comes at once
        progress.FrameDone(false);
        progress.FrameDone(true); // within the second: no line
        progress.Finish(2, 3, "frames\\");
    }
    std::fclose(log);
    const std::string text = ReadFile(dir.File("log.txt"));
    ASSERT_EQ(text.rfind("1 of 3 frames, ", 0), 0u) << text;
    const size_t last = text.rfind("\n", text.size() - 2);
    ASSERT_NE(last, std::string::npos) << text;
    const std::string final = text.substr(last + 1);
    EXPECT_EQ(final.rfind("2 of 3 frames, ", 0), 0u) << text;
    EXPECT_NE(final.find(" fps, done in "), std::string::npos) << text;
    EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// Standard error a pipe that nobody reads: a line stalls in its write. The threads that count
// frames for --progress are not held up by it; their lines are left out meanwhile.
TEST(Report, StalledStandardErrorHoldsUpNoFrame) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 4096));
    std::FILE* out = _fdopen(_open_osfhandle(intptr_t(write), _O_WRONLY | _O_BINARY), "wb");
    ASSERT_NE(out, nullptr);
    auto ticks = std::make_shared<std::atomic<int>>(0); // two seconds on at every reading
    Report report(true, true, out, false, [ticks] {
        return Report::Clock::time_point(std::chrono::seconds(2 * ticks->fetch_add(1)));
    });
    report.Planned(1000);
    std::thread stalled([&] { report.Problem(std::string(4 << 20, 'x')); });
    DWORD waiting = 0;
    for (int n = 0; n < 2000 && waiting == 0; ++n) {
        Sleep(10);
        ASSERT_TRUE(PeekNamedPipe(read, nullptr, 0, nullptr, &waiting, nullptr));
    }
    ASSERT_GT(waiting, 0u) << "the long line never began";
    std::future<void> counted = std::async(std::launch::async, [&] {
        for (int n = 0; n < 100; ++n)
            report.FrameDone(true);
    });
    EXPECT_EQ(counted.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "counting a frame waited for standard error";
    std::thread drain([read] {
        char buffer[65536];
        DWORD got = 0;
        while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
    });
    stalled.join();
    counted.wait();
    std::fclose(out);
    drain.join();
    CloseHandle(read);
}

// On a console the progress line is rewritten in place: each update starts with a carriage
// return and is padded over a longer earlier one; a --verbose line first ends it; the last line
// ends with a line feed.
TEST(Report, ProgressOnAConsoleRewritesOneLine) {
    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    ASSERT_NE(log, nullptr);
    {
        Report progress(true, true, log, true);
        progress.Planned(12);
        progress.FrameDone(true); // the first update comes at once
        progress.VerboseProblem("f_00002.ppm", "decode failed (0x80004005)");
        progress.Finish(11, 12, "frames\\");
    }
    std::fclose(log);
    const std::string text = ReadFile(dir.File("log.txt"));
    ASSERT_EQ(text.rfind("\r1 of 12 frames, ", 0), 0u) << text;
    const std::string failed = "\nf_00002.ppm: decode failed (0x80004005)\n";
    const size_t failure = text.find(failed);
    ASSERT_NE(failure, std::string::npos) << text;
    const std::string last = text.substr(failure + failed.size());
    EXPECT_EQ(last.rfind("\r11 of 12 frames, ", 0), 0u) << text;
    EXPECT_NE(last.find(" fps, done in "), std::string::npos) << text;
    const std::string wrote = "\nwrote 11 of 12 frames to frames\\\n";
    ASSERT_GT(last.size(), wrote.size()) << text;
    EXPECT_EQ(last.substr(last.size() - wrote.size()), wrote) << text;
    EXPECT_EQ(std::count(last.begin(), last.end(), '\r'), 1) << text;
}

// --- --progress against a clock the test moves by hand ---

class ProgressTest : public testing::Test {
protected:
    ~ProgressTest() override {
        if (log)
            std::fclose(log);
    }
    Report::Now Clock() {
        return [this] { return now; };
    }
    void At(std::chrono::milliseconds since, bool written = true) {
        now = start + since;
        report->FrameDone(written);
    }
    std::string Text() {
        report.reset();
        std::fclose(log);
        log = nullptr;
        return ReadFile(dir.File("log.txt"));
    }
    std::vector<std::string> Lines(char end) {
        std::vector<std::string> lines;
        std::string text = Text(), line;
        for (char c : text) {
            if (c == end || c == '\n' || c == '\r') {
                if (!line.empty())
                    lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (!line.empty())
            lines.push_back(line);
        return lines;
    }
    void Make(
        bool console, uint64_t planned, Report::Width width = [] { return size_t(0); }) {
        report = std::make_unique<Report>(false, true, log, console, Clock(), std::move(width));
        report->Planned(planned);
    }
    // The seconds left that the last progress line before the final one says.
    double LastTimeLeft() {
        const std::vector<std::string> lines = Lines('\n');
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            const size_t fps = line->find(" fps, ");
            if (fps != std::string::npos && line->find(" s left") != std::string::npos)
                return std::stod(line->substr(fps + 6));
        }
        ADD_FAILURE() << "no line says the time left";
        return -1;
    }

    testsupport::ScratchDir dir;
    std::FILE* log = std::fopen(dir.File("log.txt").c_str(), "wb");
    const Report::Clock::time_point start = Report::Clock::time_point(std::chrono::hours(1));
    Report::Clock::time_point now = start;
    std::unique_ptr<Report> report;
};

using std::chrono::milliseconds;
using std::chrono::seconds;

// A frame a second, every other one failing: the count is of written frames, the time left of
// the frames still to do at the rate frames are done.
TEST_F(ProgressTest, CountsWrittenFramesAndTimeLeftFromDoneFrames) {
    Make(false, 10);
    At(seconds(1), true);
    At(seconds(2), false);
    At(seconds(3), true);
    At(seconds(4), false);
    report->Finish(2, 10, "frames\\");
    EXPECT_EQ(Lines('\n'), (std::vector<std::string>{
                               "1 of 10 frames, 1.0 fps, 9 s left",
                               "1 of 10 frames, 0.5 fps, 8 s left",
                               "2 of 10 frames, 0.7 fps, 7 s left",
                               "2 of 10 frames, 0.5 fps, 6 s left",
                               "2 of 10 frames, 0.5 fps, done in 4.0 s",
                           }));
}

// A file or pipe gets a line a second at most, a console ten a second.
TEST_F(ProgressTest, FileGetsALineASecondConsoleTenASecond) {
    struct Case {
        bool console;
        std::vector<int> frameAtMs;
        size_t lines;
    };
    const Case cases[] = {
        {false, {0, 200, 400, 900}, 1},
        {false, {0, 200, 1000}, 2},
        {true, {0, 50, 99}, 1},
        {true, {0, 50, 100, 150, 200}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.console ? "console" : "file") + ", " +
                     std::to_string(c.frameAtMs.size()) + " frames");
        if (!log)
            log = std::fopen(dir.File("log.txt").c_str(), "wb");
        Make(c.console, 100);
        for (int ms : c.frameAtMs)
            At(milliseconds(ms));
        EXPECT_EQ(Lines('\r').size(), c.lines);
    }
}

// Ten frames a second for ten seconds, then one a second: the time left follows the recent
// rate. The average since the start (4 frames a second after 30 s) would say 220 s.
TEST_F(ProgressTest, TimeLeftFollowsTheRecentRate) {
    Make(false, 1000);
    int ms = 0;
    for (int i = 0; i < 100; ++i)
        At(milliseconds(ms += 100));
    for (int i = 0; i < 20; ++i)
        At(milliseconds(ms += 1000));
    const std::vector<std::string> lines = Lines('\n');
    ASSERT_FALSE(lines.empty());
    const std::string& last = lines.back();
    ASSERT_EQ(last.rfind("120 of 1000 frames, 4.0 fps, ", 0), 0u) << last;
    const double left = std::stod(last.substr(std::string("120 of 1000 frames, 4.0 fps, ").size()));
    EXPECT_GT(left, 600) << last;
    EXPECT_LT(left, 900) << last;
}

// A slow start (the first frames, a cold cache), then ten frames a second: five seconds on the
// time left is that of the rate of now. The average since the start (3 a second after 26 s) would
// say 300 s, a rate weighted over five seconds still 125 s.
TEST_F(ProgressTest, TimeLeftCatchesUpWithARateThatRises) {
    Make(false, 1000);
    int ms = 0;
    for (int i = 0; i < 20; ++i)
        At(milliseconds(ms += 1000));
    for (int i = 0; i < 60; ++i)
        At(milliseconds(ms += 100));
    const double left = LastTimeLeft(); // 920 frames at 10 a second
    EXPECT_GT(left, 85);
    EXPECT_LT(left, 100);
}

// A console narrower than the line: each update is cut to one column less than the console is
// wide, so that it never wraps (a wrapped line scrolls a new copy at every update), and the blanks
// over a longer line before it stay within the width too. The width is asked at every line.
TEST_F(ProgressTest, ConsoleLineFitsTheConsoleWidth) {
    auto columns = std::make_shared<size_t>(30);
    Make(true, 100000, [columns] { return *columns; });
    report->SetClip("A001_C002_0101XY.braw");
    At(seconds(1000)); // "1 of 100000 frames, 0.0 fps, 99999000 s left, A001_C002_0101XY.braw"
    *columns = 24;
    At(milliseconds(1000100));
    *columns = 0; // no console width known: the whole line
    At(milliseconds(1000200));
    const std::string text = Text();
    std::vector<std::string> updates;
    for (size_t at = text.find('\r'); at != std::string::npos;) {
        const size_t next = text.find_first_of("\r\n", at + 1);
        updates.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next == std::string::npos ? next : text.find('\r', next);
    }
    ASSERT_EQ(updates.size(), 3u) << text;
    EXPECT_EQ(updates[0], "1 of 100000 frames, 0.0 fps, "); // 29 columns
    EXPECT_EQ(updates[1], "2 of 100000 frames, 0.0");       // 23
    EXPECT_EQ(updates[2].rfind("3 of 100000 frames, 0.0 fps, ", 0), 0u) << updates[2];
    EXPECT_NE(updates[2].find(", A001_C002_0101XY.braw"), std::string::npos) << updates[2];
}

// On a console a shorter line is padded with blanks over the tail of the longer one before it.
TEST_F(ProgressTest, ShorterConsoleLineBlanksTheLongerOnesTail) {
    Make(true, 100000);
    At(seconds(1000));         // 0.001 frames a second: "99999000 s left"
    At(milliseconds(1000100)); // the rate jumps: far fewer seconds left
    const std::string text = Text();
    ASSERT_EQ(std::count(text.begin(), text.end(), '\r'), 2) << text;
    const size_t second = text.find('\r', 1);
    const std::string first = text.substr(1, second - 1);
    const std::string next = text.substr(second + 1);
    const std::string shown = next.substr(0, next.find_last_not_of(' ') + 1);
    ASSERT_LT(shown.size(), first.size()) << text;
    EXPECT_EQ(next.size(), first.size()) << text;
    EXPECT_EQ(next.substr(shown.size()), std::string(first.size() - shown.size(), ' ')) << text;
}

} // namespace
