// The record --resume keeps frames by: its text, its file, and which records a run discards.
#include "output/ResumeRecord.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <windows.h>

#include "raw2ppm_version.h"
#include "run/ResumeProof.h"
#include "tests/TestSupport.h"
#include "win/SystemText.h"
#include "win/Utf16.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::ScratchDir;

ResumeRecord Sample() {
    ResumeRecord record;
    record.clip = {123456789, 133456789012345678ull};
    record.library = {{4567890, 133456789012345999ull}, 0x0004000200000007ull};
    record.frameCount = 240;
    record.rateBits = 0x41bfced9u; // 23.976
    record.plan = "every 5 limit 10 from 0";
    record.pattern = "shot %% %04d.ppm";
    record.firstNumber = 11;
    record.lastNumber = 20;
    record.width = 240;
    record.height = 135;
    return record;
}

void ExpectSame(const ResumeRecord& a, const ResumeRecord& b) {
    EXPECT_TRUE(SameProof(a, b));
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
}

std::string Subfolder(const ScratchDir& dir) { return dir.File(".raw2ppm"); }

TEST(ResumeRecord, ReadsBackWhatItWrites) {
    ResumeRecord spread = Sample();
    spread.rateBits.reset();
    spread.library.version.reset(); // a library without a version resource
    spread.plan = "spread 12 from 20";
    spread.width = 0;
    spread.height = 0;
    for (const ResumeRecord& record : {Sample(), spread}) {
        SCOPED_TRACE(record.plan);
        const std::optional<ResumeRecord> back = ParseResumeRecord(FormatResumeRecord(record));
        ASSERT_TRUE(back);
        ExpectSame(*back, record);
        EXPECT_EQ(back->rateBits, record.rateBits);
        EXPECT_EQ(back->library.version, record.library.version);
    }
}

TEST(ResumeRecord, AnythingButTheExactTextIsNoRecord) {
    const std::string text = FormatResumeRecord(Sample());
    auto replaced = [&text](const std::string& from, const std::string& to) {
        std::string changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"empty", ""},
        {"without its last line feed", text.substr(0, text.size() - 1)},
        {"without its end line", replaced("end\n", "")},
        {"a line more", text + "more\n"},
        {"another version", replaced("resume 2", "resume 3")},
        {"the version before the library", replaced("resume 2", "resume 1")},
        {"no library line", replaced("library 4567890 133456789012345999 0004000200000007\n", "")},
        {"a short library version", replaced("0004000200000007", "4000200000007")},
        {"an upper-case library version", replaced("0004000200000007", "000400020000000A")},
        {"another tool's", replaced("raw2ppm", "ffmpeg")},
        {"carriage returns", replaced("\n", "\r\n")},
        {"a leading zero", replaced("frames 240", "frames 0240")},
        {"a sign", replaced("frames 240", "frames +240")},
        {"a missing number", replaced("numbers 11 20", "numbers 11")},
        {"a number too many", replaced("clip 123456789 ", "clip 1 123456789 ")},
        {"a number past 64 bits", replaced("frames 240", "frames 18446744073709551616")},
        {"an upper-case rate", replaced("41bfced9", "41BFCED9")},
        {"a short rate", replaced("41bfced9", "41bfced")},
        {"a width past 32 bits", replaced("image 240", "image 4294967296")},
        {"lines out of order", replaced("frames 240\nrate 41bfced9", "rate 41bfced9\nframes 240")},
        {"two spaces", replaced("numbers 11 20", "numbers 11  20")},
        {"no plan", replaced("plan every 5 limit 10 from 0", "plan ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ParseResumeRecord(row.text));
    }
    // Every shorter prefix, as a write cut short would leave it.
    for (size_t length = 0; length < text.size(); ++length)
        EXPECT_FALSE(ParseResumeRecord(text.substr(0, length))) << length;
}

TEST(ResumeRecord, NamedByPlanPatternAndFirstNumber) {
    const ResumeRecord record = Sample();
    const std::string name = ResumeRecordName(record);
    EXPECT_EQ(name.size(), 16 + std::string(".resume").size());
    EXPECT_EQ(name.substr(16), ".resume");
    ResumeRecord otherClip = record; // the same plan on another clip: the same record file
    otherClip.clip.bytes += 1;
    otherClip.frameCount = 100;
    otherClip.lastNumber = 30;
    EXPECT_EQ(ResumeRecordName(otherClip), name);
    ResumeRecord plan = record;
    plan.plan = "every 6 limit 10 from 0";
    ResumeRecord pattern = record;
    pattern.pattern = "f_%05d.ppm";
    ResumeRecord first = record;
    first.firstNumber = 12;
    for (const ResumeRecord& other : {plan, pattern, first})
        EXPECT_NE(ResumeRecordName(other), name);
}

TEST(ResumeRecord, WrittenIntoTheHiddenSubfolderAndFoundThere) {
    ScratchDir dir;
    const RecordListing none = ReadResumeRecords(dir.Path()); // no subfolder yet
    EXPECT_TRUE(none.records.empty());
    EXPECT_EQ(none.error, 0u);
    ResumeRecord record = Sample();
    ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
    const std::string path = Subfolder(dir) + "\\" + ResumeRecordName(record);
    EXPECT_EQ(ReadFile(path), FormatResumeRecord(record));
    // Written again (the size learned), it replaces the first, and no temporary stays.
    record.width = 8;
    ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
    EXPECT_EQ(ReadFile(path), FormatResumeRecord(record));
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Subfolder(dir))) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // A corrupt record is found as no record; other files there are not records.
    std::ofstream(Subfolder(dir) + "\\0000000000000000.resume", std::ios::binary) << "garbage";
    std::ofstream(Subfolder(dir) + "\\f_00001.ppm.12-1.part", std::ios::binary) << "temporary";
    const RecordListing listing = ReadResumeRecords(dir.Path());
    EXPECT_EQ(listing.error, 0u);
    const std::vector<StoredRecord>& found = listing.records;
    ASSERT_EQ(found.size(), 2u);
    for (const StoredRecord& stored : found) {
        SCOPED_TRACE(stored.name);
        if (stored.name == ResumeRecordName(record)) {
            ASSERT_TRUE(stored.record);
            ExpectSame(*stored.record, record);
        } else {
            EXPECT_EQ(stored.name, "0000000000000000.resume");
            EXPECT_FALSE(stored.record);
        }
    }
    EXPECT_EQ(RemoveResumeRecord(dir.Path(), ResumeRecordName(record)), 0u);
    EXPECT_FALSE(FileExists(path));
    EXPECT_EQ(RemoveResumeRecord(dir.Path(), ResumeRecordName(record)), 0u); // gone already
}

// A record is replaced as a frame is: another program that holds the earlier record open for a
// moment (a run reading the records at its start) delays the rename, and fails nothing.
TEST(ResumeRecord, ReplacedOnceAReaderHoldingItLetsGo) {
    ScratchDir dir;
    ResumeRecord record = Sample();
    ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
    const std::string path = Subfolder(dir) + "\\" + ResumeRecordName(record);
    HANDLE reader = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    std::thread letGo([reader] {
        Sleep(200);
        CloseHandle(reader);
    });
    record.width = 8;
    uint32_t error = 0;
    testsupport::RunOnFreshThread([&] { error = WriteResumeRecord(dir.Path(), record); });
    letGo.join();
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(ReadFile(path), FormatResumeRecord(record));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Subfolder(dir)),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary stays";
}

// A record renamed into place is still open for writing until its writer closes it: a run that
// lists the records at that moment reads it all the same, and does not take it for one that does
// not read back (which it would discard).
TEST(ResumeRecord, ReadWhileItsWriterStillHoldsIt) {
    ScratchDir dir;
    const ResumeRecord record = Sample();
    ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
    const std::string path = Subfolder(dir) + "\\" + ResumeRecordName(record);
    // As the writer holds its file from the rename to the close.
    HANDLE writer = CreateFileW(ToUtf16(path).c_str(), GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
    const RecordListing listing = ReadResumeRecords(dir.Path());
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_EQ(listing.error, 0u);
    ASSERT_EQ(listing.records.size(), 1u);
    ASSERT_TRUE(listing.records[0].record) << "did not read back while its writer holds it";
    ExpectSame(*listing.records[0].record, record);
}

// A run adding the images' size to its record holds it alone for that moment: another run listing
// the records then waits, and reads it, instead of taking it for one that does not read back
// (which it would remove, and which would cost the other run its proof).
TEST(ResumeRecord, ReadOnceItsRunLetsGoOfItAfterAMoment) {
    ScratchDir dir;
    const ResumeRecord record = Sample();
    ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
    const std::string path = Subfolder(dir) + "\\" + ResumeRecordName(record);
    HANDLE updater = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(updater, INVALID_HANDLE_VALUE) << GetLastError();
    std::thread letGo([updater] {
        Sleep(200);
        CloseHandle(updater);
    });
    const RecordListing listing = ReadResumeRecords(dir.Path());
    letGo.join();
    ASSERT_EQ(listing.records.size(), 1u);
    ASSERT_TRUE(listing.records[0].record) << "taken for a record that does not read back";
    ExpectSame(*listing.records[0].record, record);
}

TEST(ResumeRecord, AFolderInTheWayIsAFailure) {
    ScratchDir dir;
    std::ofstream(Subfolder(dir), std::ios::binary) << "a file, not a folder";
    EXPECT_NE(WriteResumeRecord(dir.Path(), Sample()), 0u);
    const RecordListing listing = ReadResumeRecords(dir.Path());
    EXPECT_TRUE(listing.records.empty());
    EXPECT_EQ(listing.error, 0u); // no folder there: no records, not a listing cut short
}

TEST(StampClip, SizeAndLastWriteTime) {
    ScratchDir dir;
    const std::string path = dir.File("clip.braw");
    std::ofstream(path, std::ios::binary) << "twelve bytes";
    const std::optional<ClipStamp> stamp = StampClip(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->bytes, 12u);
    EXPECT_NE(stamp->written, 0u);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) -
                                               std::chrono::hours(24));
    const std::optional<ClipStamp> dayBefore = StampClip(path);
    ASSERT_TRUE(dayBefore);
    EXPECT_FALSE(*dayBefore == *stamp);
    EXPECT_FALSE(StampClip(dir.File("missing.braw")));
    EXPECT_FALSE(StampClip(dir.Path()));
}

TEST(ResumeProof, SameProofNeedsEveryFactButTheImageSize) {
    const ResumeRecord record = Sample();
    struct Row {
        const char* name;
        void (*change)(ResumeRecord&);
    };
    const Row rows[] = {
        {"clip size", [](ResumeRecord& r) { r.clip.bytes += 1; }},
        {"clip time", [](ResumeRecord& r) { r.clip.written += 1; }},
        {"library size", [](ResumeRecord& r) { r.library.file.bytes += 1; }},
        {"library time", [](ResumeRecord& r) { r.library.file.written += 1; }},
        {"library version", [](ResumeRecord& r) { r.library.version = 0x0004000200000008ull; }},
        {"library without version", [](ResumeRecord& r) { r.library.version.reset(); }},
        {"frame count", [](ResumeRecord& r) { r.frameCount += 1; }},
        {"rate", [](ResumeRecord& r) { r.rateBits = 0x41c00000u; }},
        {"no rate", [](ResumeRecord& r) { r.rateBits.reset(); }},
        {"plan", [](ResumeRecord& r) { r.plan = "every 5 limit 20 from 0"; }},
        {"pattern", [](ResumeRecord& r) { r.pattern = "f_%05d.ppm"; }},
        {"first number", [](ResumeRecord& r) { r.firstNumber = 1; }},
        {"last number", [](ResumeRecord& r) { r.lastNumber = 21; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResumeRecord other = record;
        row.change(other);
        EXPECT_FALSE(SameProof(other, record));
    }
    ResumeRecord sized = record;
    sized.width = 0;
    EXPECT_TRUE(SameProof(sized, record));
}

TEST(ResumeProof, RecordsShareNamesWhenNumbersMeetOrPatternsDiffer) {
    ResumeRecord a = Sample(); // 11 to 20
    struct Row {
        uint64_t first, last;
        const char* pattern;
        bool share;
    };
    const Row rows[] = {
        {1, 10, nullptr, false},
        {21, 30, nullptr, false},
        {1, 11, nullptr, true},
        {20, 30, nullptr, true},
        {12, 13, nullptr, true},
        {1, 100, nullptr, true},
        {1, 10, "shot %% %d.ppm", true}, // may make shot % 0001.ppm too
        {1, 10, "SHOT %% %04d.PPM", true},
        {1, 10, "shot %% 1%d.ppm", true},
        {1, 10, "f_%d.ppm", false},
        {1, 10, "shot %% %04d.png", false},
        {1, 10, "shot %% x%04d.ppm", false},
        {1, 10, "shot %% %04dx.ppm", false},
        {1, 10, "shot %% %04d%s.ppm", true}, // a form not known here may make any name
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.first) + "-" + std::to_string(row.last));
        ResumeRecord b = a;
        b.firstNumber = row.first;
        b.lastNumber = row.last;
        if (row.pattern)
            b.pattern = row.pattern;
        EXPECT_EQ(MayShareNames(a, b), row.share);
        EXPECT_EQ(MayShareNames(b, a), row.share);
    }
}

TEST(ResumeProof, ARunSortsOutEveryRecordOfNamesItMayWrite) {
    const ResumeRecord mine = Sample(); // 11 to 20
    ResumeRecord before = mine;         // another range of the clip: 1 to 10
    before.plan = "every 5 limit 10 from 250";
    before.firstNumber = 1;
    before.lastNumber = 10;
    ResumeRecord overlapping = before; // 15 to 24
    overlapping.plan = "every 5 limit 10 from 300";
    overlapping.firstNumber = 15;
    overlapping.lastNumber = 24;
    ResumeRecord newClip = mine; // the same plan on a new clip under the old name
    newClip.clip.written += 864000000000ull;
    ResumeRecord newLibrary = mine;
    newLibrary.library.file.bytes += 512;
    const StoredRecord unreadable{"ffffffffffffffff.resume", std::nullopt};
    auto stored = [](const ResumeRecord& record) {
        return StoredRecord{ResumeRecordName(record), record};
    };
    struct Row {
        const char* name;
        std::vector<StoredRecord> records;
        const ResumeRecord* now;
        bool keepSame;
        bool kept;
        std::vector<std::string> inTheWay;
    };
    const Row rows[] = {
        {"its own record and another range's",
         {stored(before), stored(mine)},
         &mine,
         true,
         true,
         {}},
        {"without --resume even its own goes",
         {stored(before), stored(mine)},
         &mine,
         false,
         false,
         {ResumeRecordName(mine)}},
        {"a new clip under the old name",
         {stored(mine)},
         &newClip,
         true,
         false,
         {ResumeRecordName(mine)}},
        {"another library", {stored(mine)}, &newLibrary, true, false, {ResumeRecordName(mine)}},
        // Each run removes the records in its way before it writes its own: two together were
        // written at once, and neither proves its files.
        {"beside an overlapping plan's",
         {stored(overlapping), stored(mine)},
         &mine,
         true,
         false,
         {ResumeRecordName(overlapping), ResumeRecordName(mine)}},
        {"beside one that does not read back",
         {unreadable, stored(mine)},
         &mine,
         true,
         false,
         {unreadable.name, ResumeRecordName(mine)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RecordSort sort = SortRecords({row.records, 0}, *row.now, row.keepSame);
        EXPECT_EQ(sort.same.has_value(), row.kept);
        if (sort.same)
            ExpectSame(*sort.same, mine);
        std::vector<std::string> names;
        for (const StoredRecord& record : sort.inTheWay)
            names.push_back(record.name);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = row.inTheWay;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
}

// A record that stays where a run would write (held open without delete sharing, as a viewer or
// another run reading it without that sharing does) gives the line that stops the run.
TEST(ResumeProof, ARecordThatStaysStopsTheRun) {
    ScratchDir dir;
    const ResumeRecord record = Sample();
    ASSERT_EQ(WriteResumeRecord(dir.Path(), record), 0u);
    const std::string path = Subfolder(dir) + "\\" + ResumeRecordName(record);
    HANDLE holder = CreateFileW(ToUtf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();
    const RecordListing listing = ReadResumeRecords(dir.Path());
    ASSERT_EQ(listing.records.size(), 1u);
    ASSERT_TRUE(listing.records[0].record) << "reading is refused by the holder";
    const std::string line = RemoveRecords(dir.Path(), listing.records);
    EXPECT_TRUE(CloseHandle(holder));
    EXPECT_EQ(line, dir.Path() + "\\.raw2ppm\\" + ResumeRecordName(record) +
                        ": an earlier run's record could not be removed: " +
                        SystemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(RemoveRecords(dir.Path(), listing.records), "");
    EXPECT_FALSE(FileExists(path));
}

TEST(ResumeProof, AListingCutShortIsNamed) {
    EXPECT_EQ(ListingCutShort("f", ERROR_NETNAME_DELETED),
              "f\\.raw2ppm: cannot list the records --resume keeps frames by: " +
                  SystemMessage(ERROR_NETNAME_DELETED));
}

// The files of an earlier plan that this run will not write: those its record proves, past or
// before this run's numbers, or under its other pattern; never another plan's beyond its record,
// nor a file no pattern of the two makes.
TEST(ResumeProof, LeftBehindAreTheEarlierPlansFilesThisRunDoesNotWrite) {
    ResumeRecord mine = Sample(); // shot %% %04d.ppm, 11 to 20
    mine.pattern = "f_%05d.ppm";
    mine.firstNumber = 1;
    mine.lastNumber = 12;
    ResumeRecord larger = mine;
    larger.lastNumber = 24;
    ResumeRecord later = mine;
    later.firstNumber = 10;
    later.lastNumber = 14;
    ResumeRecord otherName = mine;
    otherName.pattern = "f_%d.ppm";
    otherName.lastNumber = 3;
    ResumeRecord unknown = mine;
    unknown.pattern = "f_%q.ppm";
    const std::vector<std::string> folder = {"f_00001.ppm", "f_00012.ppm", "f_00013.ppm",
                                             "F_00024.PPM", "f_00025.ppm", "f_1.ppm",
                                             "f_3.ppm",     "f_4.ppm",     "notes.txt"};
    struct Row {
        const char* name;
        const ResumeRecord* other;
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"a longer plan", &larger, {"f_00013.ppm", "F_00024.PPM"}},
        {"an overlapping range", &later, {"f_00013.ppm"}},
        {"another pattern", &otherName, {"f_1.ppm", "f_3.ppm"}},
        {"the same plan", &mine, {}},
        {"a pattern of no form known here", &unknown, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LeftBehind(folder, *row.other, mine), row.left);
    }
}

TEST(ResumeProof, TheRecordsOfASingleFileName) {
    ResumeRecord a = Sample(); // shot %% %04d.ppm, 11 to 20
    ResumeRecord b = a;
    b.pattern = "f_%05d.ppm";
    b.firstNumber = 1;
    b.lastNumber = 10;
    const RecordListing listing = {{{ResumeRecordName(a), a},
                                    {ResumeRecordName(b), b},
                                    {"ffffffffffffffff.resume", std::nullopt}},
                                   0};
    struct Row {
        const char* name;
        std::vector<std::string> records;
    };
    const Row rows[] = {
        {"f_00003.ppm", {ResumeRecordName(b), "ffffffffffffffff.resume"}},
        {"F_00010.PPM", {ResumeRecordName(b), "ffffffffffffffff.resume"}},
        {"f_00011.ppm", {"ffffffffffffffff.resume"}},
        {"shot % 0011.ppm", {ResumeRecordName(a), "ffffffffffffffff.resume"}},
        {"out.ppm", {"ffffffffffffffff.resume"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> names;
        for (const StoredRecord& stored : RecordsOfName(listing, row.name))
            names.push_back(stored.name);
        EXPECT_EQ(names, row.records);
    }
}

// A run adds the images' size only to the record it wrote, while it is there unchanged: one that
// another run removed is not made again, one another run replaced is left as it is.
TEST(ResumeRecord, UpdatedOnlyWhileItIsTheOneWritten) {
    ScratchDir dir;
    const ResumeRecord written = Sample();
    ResumeRecord sized = written;
    sized.width = 640;
    sized.height = 480;
    const std::string path = Subfolder(dir) + "\\" + ResumeRecordName(written);

    EXPECT_EQ(UpdateResumeRecord(dir.Path(), written, sized), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(FileExists(path)) << "a record removed came back";

    ASSERT_EQ(WriteResumeRecord(dir.Path(), written), 0u);
    ASSERT_EQ(RemoveResumeRecord(dir.Path(), ResumeRecordName(written)), 0u);
    EXPECT_EQ(UpdateResumeRecord(dir.Path(), written, sized), uint32_t(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(FileExists(path)) << "a record removed came back";

    ResumeRecord replaced = written; // the same plan on a new clip, by another run
    replaced.clip.written += 1;
    ASSERT_EQ(WriteResumeRecord(dir.Path(), replaced), 0u);
    EXPECT_EQ(UpdateResumeRecord(dir.Path(), written, sized), uint32_t(ERROR_FILE_INVALID));
    EXPECT_EQ(ReadFile(path), FormatResumeRecord(replaced));

    ASSERT_EQ(WriteResumeRecord(dir.Path(), written), 0u);
    EXPECT_EQ(UpdateResumeRecord(dir.Path(), written, sized), 0u);
    EXPECT_EQ(ReadFile(path), FormatResumeRecord(sized));
    sized.width = 6; // shorter than before: nothing of the longer text stays
    ResumeRecord before = written;
    before.width = 640;
    before.height = 480;
    EXPECT_EQ(UpdateResumeRecord(dir.Path(), before, sized), 0u);
    EXPECT_EQ(ReadFile(path), FormatResumeRecord(sized));
}

TEST(StampLibrary, SizeTimeAndVersion) {
    wchar_t exe[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
    ScratchDir dir;
    const std::string plain = dir.File("plain.dll");
    std::ofstream(plain, std::ios::binary) << "no version resource";
    const std::optional<LibraryStamp> stamp = StampLibrary(ToUtf16(plain));
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->file.bytes, 19u);
    EXPECT_NE(stamp->file.written, 0u);
    EXPECT_FALSE(stamp->version);
    EXPECT_FALSE(StampLibrary(ToUtf16(dir.File("missing.dll"))));
    // The tool's own build carries a version resource; this test program's stamp comes from the
    // raw2ppm.exe beside it.
    const std::wstring tool = std::filesystem::path(exe).parent_path() / L"raw2ppm.exe";
    const std::optional<LibraryStamp> versioned = StampLibrary(tool);
    ASSERT_TRUE(versioned);
    ASSERT_TRUE(versioned->version);
    EXPECT_EQ(*versioned->version, uint64_t(RAW2PPM_VERSION_MAJOR) << 48 |
                                       uint64_t(RAW2PPM_VERSION_MINOR) << 32 |
                                       uint64_t(RAW2PPM_VERSION_PATCH) << 16);
}

} // namespace
