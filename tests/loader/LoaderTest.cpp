#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Scenario.h"
#include "decoder/Loader.h"

namespace {

using Strings = std::vector<std::wstring>;

const std::wstring kLibrary = L"BlackmagicRawAPI.dll";
const std::wstring kSubfolderLibrary = L"BlackmagicRawAPI\\BlackmagicRawAPI.dll";
const std::wstring kSdkWinLibrary = L"sdk\\win\\BlackmagicRawAPI.dll";

std::wstring WithForwardSlashes(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'\\')
            c = L'/';
    return path;
}

// --- CreateFactoryNextToExe: where the subdirectory leads ---

struct SubdirCase {
    const char* name;
    const wchar_t* subdir;
    std::wstring expected;
};

class NextToExeSubdir : public testing::TestWithParam<SubdirCase> {};

TEST_P(NextToExeSubdir, LoadsTheCopyItNames) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    Place(Fixture::Good, kSdkWinLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(GetParam().subdir)), GetParam().expected);
    Strings loaded;
    if (GetParam().expected != L"none")
        loaded.push_back(GetParam().expected);
    EXPECT_EQ(EventsOf(L"attach"), loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NextToExeSubdir,
    testing::Values(SubdirCase{"Null", nullptr, kLibrary}, SubdirCase{"Empty", L"", kLibrary},
                    SubdirCase{"Slashes", L"sdk/win", kSdkWinLibrary},
                    SubdirCase{"Backslashes", L"sdk\\win", kSdkWinLibrary},
                    SubdirCase{"EndsInBackslash", L"sdk\\win\\", kSdkWinLibrary},
                    SubdirCase{"EndsInSlash", L"sdk/win/", kSdkWinLibrary},
                    // No fallback to the executable's own directory.
                    SubdirCase{"WithoutLibrary", L"absent", L"none"}),
    [](const testing::TestParamInfo<SubdirCase>& info) { return std::string(info.param.name); });

// --- Misses are not remembered; a loaded library is ---

TEST(Loader, SearchesAgainAfterEachMiss) {
    if (!RunsInFreshProcess())
        return;
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), L"none");

    Place(Fixture::NoEntry, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), L"none");
    EXPECT_EQ(Events(), (Strings{L"attach " + kLibrary, L"detach " + kLibrary}));

    Place(Fixture::Good, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), kLibrary);
    EXPECT_EQ(EventsOf(L"attach"), (Strings{kLibrary, kLibrary}));
    EXPECT_EQ(EventsOf(L"entry"), (Strings{kLibrary}));
}

TEST(Loader, EntryGivingNullKeepsTheLibraryAndCallsItAgain) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::NullEntry, kLibrary);
    Place(Fixture::Good, L"sdk\\" + kLibrary);
    Place(Fixture::Good, kSubfolderLibrary);
    Place(Fixture::Good, L"other\\" + kLibrary);

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), L"none");
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(L"sdk")), L"none");
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(ScenarioPath(L"other").c_str())), L"none");
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), L"none");
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), L"none");

    EXPECT_EQ(EventsOf(L"attach"), (Strings{kLibrary}));
    EXPECT_EQ(EventsOf(L"detach"), Strings{});
    EXPECT_EQ(EventsOf(L"entry"), Strings(5, kLibrary));
}

// Once loaded, every entry calls the cached entry point, whatever place it is pointed at; the
// other copies are never loaded.
TEST(Loader, FirstLoadedLibraryServesEveryEntry) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    Place(Fixture::Good, L"sdk\\" + kLibrary);
    Place(Fixture::Good, kSubfolderLibrary);
    Place(Fixture::Good, L"other\\" + kLibrary);
    SetCurrentDirectoryW(ScenarioPath(L"other").c_str());

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(L"sdk")), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(L"absent")), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(ScenarioPath(L"other").c_str())), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), kLibrary);

    EXPECT_EQ(EventsOf(L"attach"), (Strings{kLibrary}));
    EXPECT_EQ(EventsOf(L"entry"), Strings(7, kLibrary));
}

TEST(Loader, LibraryLoadedFromDirectoryServesNextToExe) {
    if (!RunsInFreshProcess())
        return;
    const std::wstring otherLibrary = L"other\\" + kLibrary;
    Place(Fixture::Good, kLibrary);
    Place(Fixture::Good, kSubfolderLibrary);
    Place(Fixture::Good, otherLibrary);

    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(ScenarioPath(L"other").c_str())),
              otherLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), otherLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), otherLibrary);
    EXPECT_EQ(EventsOf(L"attach"), (Strings{otherLibrary}));
}

// Threads racing into the loader load one library and never run its entry point side by side.
TEST(Loader, EntryPointRunsForOneCallerAtATime) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    constexpr size_t kThreads = 8;
    constexpr size_t kCallsEach = 6;
    std::atomic<size_t> ready{0};
    std::vector<Strings> names(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (size_t call = 0; call < kCallsEach; ++call) {
                IRawFactory* factory = call % 3 == 0   ? CreateFactoryNextToExe(nullptr)
                                       : call % 3 == 1 ? CreateFactoryPreferSubfolder()
                                                       : CreateFactoryFromDirectory(nullptr);
                names[t].push_back(ReleaseAndName(factory));
            }
        });
    for (std::thread& thread : threads)
        thread.join();

    // Each thread's first call loads the library or finds it loaded, so every call gets one.
    for (const Strings& threadNames : names)
        EXPECT_EQ(threadNames, Strings(kCallsEach, kLibrary));
    EXPECT_EQ(EventsOf(L"overlap"), Strings{});
    EXPECT_EQ(EventsOf(L"attach"), (Strings{kLibrary}));
    EXPECT_EQ(EventsOf(L"entry").size(), kThreads * kCallsEach);
}

// --- CreateFactoryFromDirectory ---

TEST(FromDirectory, NullDirLoadsNothingButServesALoadedLibrary) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    Place(Fixture::Good, L"cwd\\" + kLibrary);
    SetCurrentDirectoryW(ScenarioPath(L"cwd").c_str());

    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), L"none");
    EXPECT_EQ(Events(), Strings{});

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), kLibrary);
}

TEST(FromDirectory, EmptyDirFindsTheLibraryBesideTheExecutable) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), kLibrary);
}

TEST(FromDirectory, EmptyDirFindsTheLibraryInTheCurrentDirectory) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, L"cwd\\" + kLibrary);
    ASSERT_TRUE(SetCurrentDirectoryW(ScenarioPath(L"cwd").c_str()));
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), L"cwd\\" + kLibrary);
}

TEST(FromDirectory, DriveLetterPathWithSlashes) {
    if (!RunsInFreshProcess())
        return;
    const std::wstring dir = WithForwardSlashes(ScenarioPath(L"lib"));
    ASSERT_EQ(dir.substr(1, 2), L":/") << "the scenario folder has no drive letter";
    Place(Fixture::Good, kLibrary);

    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(dir.c_str())), L"none");
    Place(Fixture::Good, L"lib\\" + kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(dir.c_str())), L"lib\\" + kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory((dir + L"/").c_str())),
              L"lib\\" + kLibrary);
    EXPECT_EQ(EventsOf(L"attach"), (Strings{L"lib\\" + kLibrary}));
}

// --- CreateFactoryPreferSubfolder: which copy wins ---

// The events of one successful call whose factory came from file.
Strings LoadedAndReleased(const std::wstring& file) {
    return {L"attach " + file, L"entry " + file, L"make " + file, L"free " + file};
}

struct PreferCase {
    const char* name;
    std::optional<Fixture> inSubfolder;
    std::optional<Fixture> besideExe;
    std::wstring expected;
    Strings events;
};

class PreferSubfolder : public testing::TestWithParam<PreferCase> {};

TEST_P(PreferSubfolder, TriesTheSubfolderFirst) {
    if (!RunsInFreshProcess())
        return;
    if (GetParam().inSubfolder)
        Place(*GetParam().inSubfolder, kSubfolderLibrary);
    if (GetParam().besideExe)
        Place(*GetParam().besideExe, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), GetParam().expected);
    EXPECT_EQ(Events(), GetParam().events);
}

const std::wstring kSub = kSubfolderLibrary;

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferSubfolder,
    testing::Values(
        PreferCase{"CopiesInBoth", Fixture::Good, Fixture::Good, kSub, LoadedAndReleased(kSub)},
        PreferCase{"OnlyBesideExe", std::nullopt, Fixture::Good, kLibrary,
                   LoadedAndReleased(kLibrary)},
        PreferCase{"Neither", std::nullopt, std::nullopt, L"none", {}},
        // The subfolder copy loaded, so the other is never tried; its entry runs once more.
        PreferCase{"SubfolderEntryGivesNull",
                   Fixture::NullEntry,
                   Fixture::Good,
                   L"none",
                   {L"attach " + kSub, L"entry " + kSub, L"entry " + kSub}},
        // Without an entry point the subfolder copy counts as not loaded.
        PreferCase{"SubfolderWithoutEntry",
                   Fixture::NoEntry,
                   Fixture::Good,
                   kLibrary,
                   {L"attach " + kSub, L"detach " + kSub, L"attach " + kLibrary,
                    L"entry " + kLibrary, L"make " + kLibrary, L"free " + kLibrary}}),
    [](const testing::TestParamInfo<PreferCase>& info) { return std::string(info.param.name); });

// --- An executable path longer than the loader reads ---
// A Windows program cannot start another from a path this long, so these run only from the
// layouts that LongExePath.cmake makes on the host side.

// Drive and directory part as the loader splits them, or nothing when they do not fit.
std::optional<std::wstring> SplitDirectory(const std::wstring& path) {
    wchar_t drive[3];
    wchar_t dir[256];
    if (_wsplitpath_s(path.c_str(), drive, 3, dir, 256, nullptr, 0, nullptr, 0) != 0)
        return std::nullopt;
    return std::wstring(drive) + dir;
}

TEST(LongExePath, CutShortPathGivesNoFactory) {
    if (!IsScenarioProcess())
        GTEST_SKIP() << "runs from the layout LongExePath.cmake makes";
    // The executable sits in anc\<long name>\, so its path cut to 260 characters ends inside
    // the long name, and the directory part of what is left is anc\, an ancestor.
    const std::wstring exe = ExecutablePath();
    ASSERT_GT(exe.size(), 260u);
    // That part fits the loader's buffers: only the length rule can refuse it.
    ASSERT_EQ(SplitDirectory(exe.substr(0, 260)), ScenarioPath(L"anc\\"));
    Place(Fixture::Good, L"anc\\" + kLibrary);

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), L"none");
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), L"none");
    EXPECT_EQ(Events(), Strings{});
}

TEST(LongExePath, DirectoryTooLongToSplitGivesNoFactory) {
    if (!IsScenarioProcess())
        GTEST_SKIP() << "runs from the layout LongExePath.cmake makes";
    // The whole path fits in 260 characters, so the length rule cannot refuse it; its
    // directory part alone (after the drive) does not fit in 256.
    const std::wstring exe = ExecutablePath();
    ASSERT_LT(exe.size(), 260u);
    ASSERT_EQ(SplitDirectory(exe), std::nullopt);
    const std::wstring exeDir = exe.substr(0, exe.rfind(L'\\') + 1);
    Place(Fixture::Good, exeDir.substr(ScenarioPath().size() + 1) + kLibrary);

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), L"none");
    EXPECT_EQ(Events(), Strings{});
}

} // namespace
