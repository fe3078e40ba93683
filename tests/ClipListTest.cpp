// The names of an @list from its bytes, in the encodings and layouts Windows tools write.
#include "driver/ClipList.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// UTF-16LE bytes with the BOM, as PowerShell 5 writes a file.
std::string Utf16Le(const std::u16string& text) {
    // The mark U+FEFF, low byte first. An empty text therefore still gives two bytes, the case of
    // a BOM alone.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Low byte first, then high: U+043A becomes 3A 04. A character beyond U+FFFF arrives here
        // as two units and so takes four bytes.
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

TEST(ReadListText, NamesFromEveryEncodingAndLayout) {
    struct Row {
        const char* what;
        std::string bytes;
        Names names;
    };
    // Blanks are cut at the end of a name but kept at its start, while a line whose first
    // character after blanks is # gives no name at all. In the UTF-16 rows U+1F600 comes in as the
    // surrogate pair D83D DE00 and must leave as the four UTF-8 bytes F0 9F 98 80.
    const Row rows[] = {
        {"UTF-8, LF", "a.braw\nb.braw", {"a.braw", "b.braw"}},
        {"UTF-8 with BOM, CR LF",
         "\xEF\xBB\xBF"
         "a.braw\r\nb.braw\r\n",
         {"a.braw", "b.braw"}},
        {"non-ASCII UTF-8", "\xC3\x9C_\xD0\xBA.braw\n", {"\xC3\x9C_\xD0\xBA.braw"}},
        {"blank lines", "\n \t\r\n\r\na.braw\n\t\n", {"a.braw"}},
        {"comments, indented too", "# x\n  # y\r\n\t#z\na.braw\n", {"a.braw"}},
        {"# inside a name", "a#1.braw\n", {"a#1.braw"}},
        {"blanks and tabs at the end",
         "a.braw \t\r\nb.braw\t\nc d.braw  \n",
         {"a.braw", "b.braw", "c d.braw"}},
        {"blanks at the start are the name's", "  a.braw\n", {"  a.braw"}},
        {"empty", "", {}},
        {"a BOM alone", "\xEF\xBB\xBF", {}},
        {"UTF-16LE", Utf16Le(u"a.braw\r\nb.braw\r\n"), {"a.braw", "b.braw"}},
        {"UTF-16LE non-ASCII, comment, trailing tab",
         Utf16Le(
             u"\u00dcn\u00ef_\u043a\u043b\u0438\u043f.braw\r\n  # day 1\r\n\U0001F600.braw\t\r\n"),
         {"\xC3\x9Cn\xC3\xAF_\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBF.braw", "\xF0\x9F\x98\x80.braw"}},
        {"UTF-16LE BOM alone", Utf16Le(u""), {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ListedNames listed = ReadListText(row.bytes);
        EXPECT_EQ(listed.problem, "");
        EXPECT_EQ(listed.names, row.names);
    }
}

TEST(ReadListText, WhatIsNotTextIsAProblem) {
    struct Row {
        const char* what;
        std::string bytes;
        const char* problem;
    };
    // The explicit lengths keep the NUL bytes, at which a string built from a bare pointer would
    // stop. Without its BOM, the UTF-16LE row is made of bytes that are each valid ASCII, so it is
    // the NULs that must get it refused. The bytes 00 D8 are the unit D800, a high surrogate with
    // no low one after it.
    const Row rows[] = {
        {"Latin-1", "caf\xE9.braw\n", "it is not UTF-8 text"},
        {"UTF-16LE without its BOM", std::string("a\0.\0b\0", 6), "it is not UTF-8 text"},
        {"UTF-16BE", "\xFE\xFF" + std::string("\0a", 2), "it is not UTF-8 text"},
        {"UTF-16LE, odd length", Utf16Le(u"a.braw") + "x", "it is not UTF-16 text"},
        {"UTF-16LE, lone surrogate", Utf16Le(u"a") + std::string("\x00\xD8", 2),
         "it is not UTF-16 text"},
        {"UTF-16LE, NUL", Utf16Le(std::u16string(u"a\0b", 3)), "it is not UTF-16 text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ListedNames listed = ReadListText(row.bytes);
        EXPECT_EQ(listed.problem, row.problem);
        // A problem leaves no partial list: the names must be empty even where good text comes
        // before the bad bytes.
        EXPECT_TRUE(listed.names.empty());
    }
}

} // namespace
