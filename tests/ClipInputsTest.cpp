// The inputs of a many-clips run: names, patterns, @lists, stems and clashes, on real folders.
#include "driver/ClipInputs.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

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

} // namespace
