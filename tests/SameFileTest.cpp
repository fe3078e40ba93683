#include <optional>
#include <string>

#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "win/SameFile.h"

namespace {

using testsupport::ScratchDir;

// Makes a file by its UTF-16 name, so that its name on disk does not depend on a conversion
// under test.
void MakeFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot make the file: " << GetLastError();
    ASSERT_TRUE(CloseHandle(file));
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// "\xc3\x9c" and "\xc3\xbc" are U-umlaut and u-umlaut in UTF-8. Read in another code page they
// would be two other characters each, neither of which names the file.
TEST(NamesSameFile, FindsANonAsciiNameInAnotherCase) {
    const ScratchDir dir;
    MakeFile(Wide(dir.Path()) + L"\\\u00dcbung_\u00e9t\u00e9.braw");
    EXPECT_TRUE(NamesSameFile(dir.File("\xc3\x9c"
                                       "bung_\xc3\xa9t\xc3\xa9.braw"),
                              dir.File("\xc3\xbc"
                                       "bung_\xc3\x89T\xc3\x89.BRAW")));
    EXPECT_TRUE(NamesSameFile(dir.File("\xc3\xbc"
                                       "bung_\xc3\xa9t\xc3\xa9.braw"),
                              dir.File("sub\\..\\\xc3\x9c"
                                       "bung_\xc3\xa9t\xc3\xa9.braw")));
    EXPECT_FALSE(NamesSameFile(dir.File("\xc3\x9c"
                                        "bung_\xc3\xa9t\xc3\xa9.braw"),
                               dir.File("Ubung_ete.braw")));
    EXPECT_FALSE(NamesSameFile(dir.File("missing.braw"), dir.File("missing.braw")));
}

// The name under which a file lies in its folder, as the folder spells it, whatever spelling
// reached it; nothing for another folder or no file.
TEST(NameInFolder, GivesTheStoredNameOnlyForTheFolderThatHoldsIt) {
    const ScratchDir dir;
    ASSERT_TRUE(CreateDirectoryW((Wide(dir.Path()) + L"\\frames").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((Wide(dir.Path()) + L"\\other").c_str(), nullptr));
    MakeFile(Wide(dir.Path()) + L"\\frames\\F_0000\u00dc.PPM");
    const std::string stored = "F_0000\xc3\x9c.PPM";
    const std::string lower = dir.File("frames\\f_0000\xc3\xbc.ppm");
    EXPECT_EQ(NameInFolder(lower, dir.File("frames")), std::optional<std::string>(stored));
    EXPECT_EQ(NameInFolder(lower, dir.File("FRAMES\\")), std::optional<std::string>(stored));
    EXPECT_EQ(NameInFolder(lower, dir.File("other\\..\\frames")),
              std::optional<std::string>(stored));
    EXPECT_EQ(NameInFolder(lower, dir.File("other")), std::nullopt);
    EXPECT_EQ(NameInFolder(lower, dir.Path()), std::nullopt);
    EXPECT_EQ(NameInFolder(lower, ""), std::nullopt);
    EXPECT_EQ(NameInFolder(dir.File("frames\\missing.ppm"), dir.File("frames")), std::nullopt);
}

} // namespace
