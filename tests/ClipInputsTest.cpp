// The inputs of a many-clips run: names, patterns, @lists, stems and clashes, on real folders.
#include "driver/ClipInputs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "run/Report.h"
#include "tests/TestSupport.h"
#include "win/LongPath.h"
#include "win/SystemText.h"

namespace {

using testsupport::ScratchDir;

void Touch(const std::string& path, const std::string& text = "clip") {
    std::ofstream(path, std::ios::binary) << text;
}

// "name" or "!name" for a clip that was not found.
std::vector<std::string> Names(const ClipInputList& list) {
    std::vector<std::string> names;
    for (const ClipInput& clip : list.clips)
        names.push_back((clip.found ? "" : "!") + clip.name);
    return names;
}

TEST(StemOf, DropsTheLastExtensionAndWhatWindowsWouldDrop) {
    struct Row {
        const char* name;
        const char* stem;
    };
    const Row rows[] = {
        {"A001.braw", "A001"},
        {"E:\\DCIM\\B002.braw", "B002"},
        {"cards/day1/a.b.braw", "a.b"},
        {"noextension", "noextension"},
        {".braw", ".braw"},
        {"clip .braw", "clip"},
        {"clip..braw", "clip"},
        {"dir.x\\clip", "clip"},
        {"C:clip.braw", "clip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StemOf(row.name), row.stem);
    }
}

// The device rule of --name, applied to the input's last component only.
TEST(DeviceInputProblem, NamesAnInputThatIsADevice) {
    for (const char* device : {"COM1.braw", "aux.x.braw", "cards\\NUL.braw", "D:/x/lpt9",
                               "Con .braw", "C:prn", "COM\xC2\xB9.braw", "LPT\xC2\xB3.mov"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(DeviceInputProblem(device),
                  std::string(device) + ": a device name, not a clip\n");
    }
    for (const char* name : {"A001.braw", "COM10.braw", "COM0.braw", "CON\\A001.braw", "xaux.braw",
                             "COM\xC2\xB4.braw", "console.braw", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DeviceInputProblem(name), "");
    }
}

TEST(ClipFolder, OneSeparatorBetweenRootAndStem) {
    EXPECT_EQ(ClipFolder("thumbs", "A001"), "thumbs\\A001");
    EXPECT_EQ(ClipFolder("thumbs\\", "A001"), "thumbs\\A001");
    EXPECT_EQ(ClipFolder("thumbs/", "A001"), "thumbs/A001");
}

// Slices as even as they go, the longer first; a slice past the inputs is empty.
TEST(SliceOf, EvenSlicesInOrderTheLongerFirst) {
    struct Row {
        size_t inputs;
        uint32_t slices;
        std::vector<std::pair<size_t, size_t>> bounds; // of slice 1, 2, ...
    };
    const Row rows[] = {
        {20, 4, {{0, 5}, {5, 10}, {10, 15}, {15, 20}}},
        {10, 3, {{0, 4}, {4, 7}, {7, 10}}},
        {21, 5, {{0, 5}, {5, 9}, {9, 13}, {13, 17}, {17, 21}}},
        {3, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {3, 3}}},
        {1, 1, {{0, 1}}},
        {7, 1, {{0, 7}}},
    };
    for (const Row& row : rows) {
        for (uint32_t k = 1; k <= row.slices; ++k) {
            SCOPED_TRACE(std::to_string(row.inputs) + " inputs, slice " + std::to_string(k) + "/" +
                         std::to_string(row.slices));
            const SliceBounds got = SliceOf(row.inputs, k, row.slices);
            EXPECT_EQ(got.first, row.bounds[k - 1].first);
            EXPECT_EQ(got.end, row.bounds[k - 1].second);
        }
    }
    // The last of a million slices of the most inputs a card may have ends at the last.
    EXPECT_EQ(SliceOf(size_t(3000000), 1000000, 1000000).first, size_t(2999997));
    EXPECT_EQ(SliceOf(size_t(3000000), 1000000, 1000000).end, size_t(3000000));
}

class ClipInputsTest : public testing::Test {
protected:
    ClipInputsTest() {
        std::filesystem::create_directory(dir.File("card"));
        std::filesystem::create_directory(dir.File("card\\folder.braw"));
        for (const char* name : {"b.braw", "A.braw", "C.BRAW", "a_1.braw", "x.txt", "ab.braw"})
            Touch(dir.File("card\\") + name);
    }
    std::string In(const std::string& name) const { return dir.File(name); }
    ScratchDir dir;
};

TEST_F(ClipInputsTest, PatternsExpandInOrdinalCaseInsensitiveOrderWithoutFolders) {
    struct Row {
        const char* pattern;
        std::vector<std::string> matches; // below card\, "!" for the pattern itself not found
    };
    const Row rows[] = {
        // Compared in upper case, as the file system does: B (0x42) comes before _ (0x5F).
        {"*.braw", {"A.braw", "ab.braw", "a_1.braw", "b.braw", "C.BRAW"}},
        {"?.braw", {"A.braw", "b.braw", "C.BRAW"}},
        {"a*", {"A.braw", "ab.braw", "a_1.braw"}},
        {"*.mov", {"!*.mov"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        ClipInputList list = ExpandClipInputs({In("card\\") + row.pattern});
        EXPECT_EQ(list.problem, "");
        std::vector<std::string> expected;
        for (const std::string& match : row.matches)
            expected.push_back(match[0] == '!' ? "!" + In("card\\") + match.substr(1)
                                               : In("card\\") + match);
        EXPECT_EQ(Names(list), expected);
    }
}

TEST_F(ClipInputsTest, NamesStayInTheOrderGivenAndMissingOnesAreNotFound) {
    ClipInputList list =
        ExpandClipInputs({In("card\\b.braw"), In("card\\gone.braw"), In("card\\A.braw")});
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{In("card\\b.braw"), "!" + In("card\\gone.braw"),
                                        In("card\\A.braw")}));
    EXPECT_EQ(list.clips[0].stem, "b");
}

TEST_F(ClipInputsTest, ListsTakeOneNamePerLineRelativeToTheListsFolder) {
    const std::string absolute = std::filesystem::absolute(In("card\\C.BRAW")).string();
    Touch(In("card\\list.txt"), "\xEF\xBB\xBF"
                                "b.braw\r\n"
                                "\r\n"
                                "# a comment\r\n"
                                "  \r\n" +
                                    absolute +
                                    "\n"
                                    "*.braw\n"
                                    "@other.txt\n"
                                    "ab.braw");
    ClipInputList list = ExpandClipInputs({"@" + In("card\\list.txt"), In("card\\A.braw")});
    EXPECT_EQ(list.problem, "");
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{In("card\\b.braw"), absolute, "!" + In("card\\*.braw"),
                                        "!" + In("card\\@other.txt"), In("card\\ab.braw"),
                                        In("card\\A.braw")}));
}

TEST_F(ClipInputsTest, AListThatCannotBeReadIsOneLine) {
    struct Row {
        const char* name;
        const char* text; // null: no such file
        const char* why;
    };
    const Row rows[] = {
        {"missing.txt", nullptr, ": cannot read the list: "},
        {"latin1.txt", "caf\xE9.braw\n", ": cannot read the list: it is not UTF-8 text\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.text)
            Touch(In(row.name), row.text);
        ClipInputList list = ExpandClipInputs({In("card\\A.braw"), "@" + In(row.name)});
        EXPECT_EQ(list.problem.rfind(In(row.name) + row.why, 0), 0u) << list.problem;
        EXPECT_EQ(list.problem.find('\n'), list.problem.size() - 1) << list.problem;
    }
}

TEST(MatchesPattern, TheToolsOwnRuleOnLongNames) {
    struct Row {
        const wchar_t* pattern;
        const wchar_t* name;
        bool matches;
    };
    const Row rows[] = {
        {L"*.braw", L"A001.braw", true},
        {L"*.braw", L"A001.BRAW", true}, // ignoring case
        {L"*.BRAW", L"\u00E9t\u00E9.braw", true},
        {L"*.braw", L"A001.braw.part", false},
        {L"*.braw", L".braw", true},
        {L"*.bra", L"x.braw", false}, // what a short name X~1.BRA lists on Windows
        {L"*.braw", L"CLIP~1.BRA", false},
        {L"clip?.braw", L"clip.braw", false}, // DOS: ? at the end of a part matches nothing
        {L"clip?.braw", L"clip1.braw", true},
        {L"clip?.braw", L"clip12.braw", false},
        {L"?.braw", L"\U0001F3A5.braw", true}, // one character, two UTF-16 units
        {L"*.*", L"readme", false},            // DOS: *.* matches names without a dot
        {L"*.*", L"a.b", true},
        {L"*", L"anything", true},
        {L"A*1*.braw", L"A0011x.braw", true},
        {L"A*1*.braw", L"A000.braw", false},
        {L"**a", L"bba", true},
        {L"*a*b", L"xaybzb", true},
        {L"a*", L"", false},
        {L"*", L"", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::wstring(row.pattern) << " " << row.name);
        EXPECT_EQ(MatchesPattern(row.pattern, row.name), row.matches);
    }
}

// A listing that the test writes: the names and the error it ends with, and what it was asked.
struct FakeListing {
    FolderListing result;
    std::vector<std::wstring> asked;
    ListPattern Seam() {
        return [this](const std::wstring& pattern) {
            asked.push_back(pattern);
            return result;
        };
    }
};

// Short names and DOS rules match on Windows but not under Wine: the listing's names are matched
// again, so whatever the system lists beyond the tool's rule adds no clip.
TEST(ExpandClipInputs, NamesTheListingGivesBeyondTheToolsRuleAreDropped) {
    struct Row {
        const char* pattern;
        std::vector<ListedName> listed;
        std::vector<std::string> clips; // "!" for the pattern itself, matching nothing
    };
    const Row rows[] = {
        {"card\\*.bra", {{L"x.braw"}, {L"y.bra"}}, {"card\\y.bra"}},
        {"card\\clip?.braw", {{L"clip.braw"}, {L"clip2.braw"}}, {"card\\clip2.braw"}},
        {"card\\*.braw",
         {{L"CLIP~1.BRA"}, {L"B.braw"}, {L"a.BRAW"}},
         {"card\\a.BRAW", "card\\B.braw"}},
        {"card\\*.*", {{L"README"}, {L"A001.braw"}}, {"card\\A001.braw"}},
        {"card\\*.braw", {{L"sub.braw", true}, {L"x.bra"}}, {"!card\\*.braw"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        FakeListing fake;
        fake.result.names = row.listed;
        const ClipInputList list = ExpandClipInputs({row.pattern}, fake.Seam());
        EXPECT_EQ(list.problem, "");
        EXPECT_FALSE(list.failed);
        EXPECT_EQ(Names(list), row.clips);
        // The listing is asked for the whole folder, in its long form.
        ASSERT_EQ(fake.asked.size(), 1u);
        EXPECT_EQ(fake.asked[0], LongPath(std::string("card\\*")));
        EXPECT_EQ(fake.asked[0].rfind(L"\\\\?\\", 0), 0u);
    }
}

// The system's wildcards never choose: the folder is listed whole and every name is matched by
// the tool's rule, so a ? stands for a dot too, and a pattern's trailing dots and blanks are
// dropped as the system drops them. The fake lists only a whole folder, as "card\*" lists it.
TEST(ExpandClipInputs, TheFolderIsListedWholeAndMatchedByTheToolsRule) {
    const std::wstring folder = LongPath(std::string("card\\*"));
    const ListPattern wholeFolder = [&](const std::wstring& pattern) {
        FolderListing listing;
        if (pattern != folder) {
            listing.error = ERROR_FILE_NOT_FOUND; // what DOS rules would say of A00??braw
            return listing;
        }
        listing.names = {{L".", true},     {L"..", true},  {L"A001.braw"},
                         {L"A002.x.braw"}, {L"B001.braw"}, {L"A00.braw", true}};
        return listing;
    };
    struct Row {
        const char* pattern;
        std::vector<std::string> clips;
    };
    const Row rows[] = {
        {"card\\A00??braw", {"card\\A001.braw"}},
        {"card\\*.braw. ", {"card\\A001.braw", "card\\A002.x.braw", "card\\B001.braw"}},
        {"card\\?001?braw", {"card\\A001.braw", "card\\B001.braw"}},
        {"card\\A00?.braw", {"card\\A001.braw"}}, // A00.braw is a folder
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        const ClipInputList list = ExpandClipInputs({row.pattern}, wholeFolder);
        EXPECT_EQ(list.problem, "");
        EXPECT_EQ(Names(list), row.clips);
    }
}

// Only "no such file" and "no such folder" mean that nothing matched; any other end of a listing,
// at its start or part way, refuses the run with one line before anything is loaded.
TEST(ExpandClipInputs, AListingThatFailsIsOneLineWithTheSystemsReason) {
    struct Row {
        std::vector<ListedName> listed;
        uint32_t error;
        bool fails;
    };
    const Row rows[] = {
        {{}, ERROR_FILE_NOT_FOUND, false},
        {{}, ERROR_PATH_NOT_FOUND, false},
        {{}, ERROR_ACCESS_DENIED, true},
        {{}, ERROR_BAD_NETPATH, true},
        {{{L"A001.braw"}, {L"A002.braw"}}, ERROR_NETNAME_DELETED, true}, // cut short part way
        {{{L"A001.braw"}}, ERROR_FILE_NOT_FOUND, true},
        {{{L"A001.braw"}}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        FakeListing fake;
        fake.result = {row.listed, row.error};
        const ClipInputList list =
            ExpandClipInputs({"A000.braw", "\\\\nas\\cards\\day1\\*.braw", "Z.braw"}, fake.Seam());
        EXPECT_EQ(list.failed, row.fails);
        if (row.fails) {
            EXPECT_EQ(list.problem, "\\\\nas\\cards\\day1\\*.braw: cannot list the folder: " +
                                        SystemMessage(row.error) + "\n");
            EXPECT_NE(SystemMessage(row.error), "");
        } else {
            EXPECT_EQ(list.problem, "");
            EXPECT_EQ(Names(list).back(), "!Z.braw");
            EXPECT_EQ(list.clips[1].found, !row.listed.empty());
        }
    }
}

// The system's own listing: to its end, and no match as no such file.
TEST_F(ClipInputsTest, TheSystemsListingEndsCleanly) {
    const FolderListing all = ListWithSystem(LongPath(In("card\\*")));
    EXPECT_EQ(all.error, 0u);
    std::vector<std::wstring> files;
    for (const ListedName& listed : all.names)
        if (!listed.folder)
            files.push_back(listed.name);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::wstring>{L"A.braw", L"C.BRAW", L"a_1.braw", L"ab.braw",
                                                L"b.braw", L"x.txt"}));
    EXPECT_EQ(ListWithSystem(LongPath(In("card\\*.mov"))).error, uint32_t(ERROR_FILE_NOT_FOUND));
    const FolderListing missing = ListWithSystem(LongPath(In("nosuchdir\\*.braw")));
    EXPECT_TRUE(missing.error == ERROR_PATH_NOT_FOUND || missing.error == ERROR_FILE_NOT_FOUND)
        << missing.error;
}

TEST_F(ClipInputsTest, ClashesNameBothClipsAndTheFolder) {
    std::filesystem::create_directory(In("other"));
    Touch(In("other\\a.BRAW"));
    struct Row {
        std::vector<std::string> inputs;
        std::string clash; // empty: none
    };
    const Row rows[] = {
        {{In("card\\A.braw"), In("other\\a.BRAW")},
         In("card\\A.braw") + " and " + In("other\\a.BRAW") +
             " would both write into thumbs\\A\\\n"},
        {{In("card\\b.braw"), In("card\\*.braw")},
         In("card\\b.braw") + " and " + In("card\\b.braw") +
             " would both write into thumbs\\b\\\n"},
        {{In("card\\ab.braw"), In("card\\a_1.braw")}, ""},
        // A clip that is not there writes nothing, so it takes no folder.
        {{In("card\\A.braw"), In("other\\A.mov")}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.clash);
        ClipInputList list = ExpandClipInputs(row.inputs);
        EXPECT_EQ(FindClash(list.clips, "thumbs"), row.clash);
    }
}

// A card of many clips, looked at by several threads: the first input given that lies in some
// clip's folder under a name of the pattern is named, wherever it stands among the others.
TEST_F(ClipInputsTest, AnInputInAClipsFolderIsFoundAmongMany) {
    std::filesystem::create_directory(In("many"));
    std::filesystem::create_directory(In("thumbs"));
    std::vector<std::string> card;
    for (int n = 1; n <= 60; ++n) {
        const std::string stem = "C" + std::to_string(1000 + n);
        Touch(In("many\\" + stem + ".braw"));
        std::filesystem::create_directory(In("thumbs\\" + stem));
        card.push_back(In("many\\" + stem + ".braw"));
    }
    Touch(In("thumbs\\C1050\\f_00003.ppm"));
    Touch(In("thumbs\\C1041\\F_00002.PPM"));
    Touch(In("thumbs\\C1042\\notes.txt"));
    const auto with = [&card](std::vector<std::pair<size_t, std::string>> extra) {
        std::vector<std::string> inputs = card;
        for (auto at = extra.rbegin(); at != extra.rend(); ++at)
            inputs.insert(inputs.begin() + std::ptrdiff_t(at->first), at->second);
        return inputs;
    };
    struct Row {
        std::vector<std::string> inputs;
        std::string replaced; // empty: none
    };
    const Row rows[] = {
        {card, ""},
        {with({{30, In("thumbs\\C1050\\f_00003.ppm")}, {55, In("thumbs\\C1041\\F_00002.PPM")}}),
         In("thumbs\\C1050\\f_00003.ppm")},
        {with({{2, In("thumbs\\C1042\\notes.txt")}, {59, In("thumbs\\C1041\\F_00002.PPM")}}),
         In("thumbs\\C1041\\F_00002.PPM")},
        {with({{40, In("thumbs\\C1042\\notes.txt")}}), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.replaced);
        const ClipInputList list = ExpandClipInputs(row.inputs);
        EXPECT_EQ(FindReplacedInput(list.clips, In("thumbs"), FrameNamePattern()), row.replaced);
    }
}

} // namespace
