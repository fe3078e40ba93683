// The grow-the-buffer loop against calls that behave as the Win32 text calls do.
#include "win/GrowToFit.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class Kind {
    SaysWhatItNeeds, // GetFullPathNameW, GetFinalPathNameByHandleW: the size with the terminator
    CutsShort,       // GetModuleFileNameW: fills the buffer and returns its size
};

// A call that gives text of the given length the way kind says, recording each size offered.
struct FakeCall {
    Kind kind;
    std::wstring text;
    std::vector<DWORD> offered;

    DWORD operator()(wchar_t* buffer, DWORD size) {
        offered.push_back(size);
        const DWORD length = DWORD(text.size());
        if (length < size) {
            text.copy(buffer, length);
            buffer[length] = L'\0';
            return length;
        }
        if (kind == Kind::SaysWhatItNeeds)
            return length + 1;
        text.copy(buffer, size - 1);
        buffer[size - 1] = L'\0';
        return size;
    }
};

TEST(GrowToFit, TextOfEveryLengthComesWhole) {
    struct Row {
        Kind kind;
        size_t length;
        std::vector<DWORD> offered;
    };
    const Row rows[] = {
        {Kind::SaysWhatItNeeds, 259, {260}},
        {Kind::SaysWhatItNeeds, 260, {260, 261}},
        {Kind::SaysWhatItNeeds, 5000, {260, 5001}},
        {Kind::SaysWhatItNeeds, 32767, {260, 32768}},
        {Kind::CutsShort, 259, {260}},
        {Kind::CutsShort, 260, {260, 520}},
        {Kind::CutsShort, 1000, {260, 520, 1040}},
        {Kind::CutsShort, 32767, {260, 520, 1040, 2080, 4160, 8320, 16640, 32768}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(int(row.kind)) + " " + std::to_string(row.length));
        FakeCall call{row.kind, std::wstring(row.length, L'x'), {}};
        const std::optional<std::wstring> text =
            GrowToFit([&](wchar_t* buffer, DWORD size) { return call(buffer, size); });
        EXPECT_EQ(text, std::wstring(row.length, L'x'));
        EXPECT_EQ(call.offered, row.offered);
    }
}

TEST(GrowToFit, NothingWhenTheCallFailsOrTheTextIsTooLong) {
    EXPECT_EQ(GrowToFit([](wchar_t*, DWORD) { return DWORD(0); }), std::nullopt);
    for (Kind kind : {Kind::SaysWhatItNeeds, Kind::CutsShort}) {
        FakeCall call{kind, std::wstring(32768, L'x'), {}};
        EXPECT_EQ(GrowToFit([&](wchar_t* buffer, DWORD size) { return call(buffer, size); }),
                  std::nullopt);
        EXPECT_EQ(call.offered.back(), kLargestTextBuffer);
    }
    // A call whose text grows between calls (a current folder that changes) ends all the same.
    DWORD calls = 0;
    EXPECT_EQ(GrowToFit([&](wchar_t*, DWORD size) { return ++calls, size + 1; }), std::nullopt);
    EXPECT_LE(calls, DWORD(32768 - 260 + 1));
}

} // namespace
