/*
 * Drives the loader's public entries against fixture libraries put in a scenario folder, and
 * checks which copy answered and which events the fixtures recorded. A typical test places files,
 * sometimes moves the current directory or PATH, asks for a factory, releases it to get the name
 * of the library it came from ("none" for no factory), then reads the event list. A loaded library
 * stays loaded and answers later calls, so the order of calls within a test matters and the
 * scenarios cannot share a process. Paths in expectations are relative to the scenario folder, in
 * the form the events use.
 */
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <filesystem>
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

// The events of one successful call whose factory came from file.
Strings LoadedAndReleased(const std::wstring& file) {
    // The order is fixed by the fixture: DllMain records attach, the entry point records itself
    // before it builds the factory, the constructor records make, and dropping the last reference
    // records free. There is no detach, since the library stays loaded after its factory is gone.
    return {L"attach " + file, L"entry " + file, L"make " + file, L"free " + file};
}

// Works on its own copy of the path, so the caller's string keeps its backslashes.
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
    // Relative path of the copy that must answer, or "none" when no factory may come back.
    std::wstring expected;
};

class NextToExeSubdir : public testing::TestWithParam<SubdirCase> {};

TEST_P(NextToExeSubdir, LoadsTheCopyItNames) {
    // False means that the scenario does not run in this process, so the body must stop before it
    // places files or touches the loader, whose loaded library would carry over into whatever runs
    // next.
    if (!RunsInFreshProcess())
        return;
    // Both copies are in place in every case, so a subdirectory that is dropped or misread shows
    // up as the other copy's name instead of as a plain miss.
    Place(Fixture::Good, kLibrary);
    Place(Fixture::Good, kSdkWinLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(GetParam().subdir)), GetParam().expected);
    // One attach for a hit and an empty list for "none": this also catches a loader that opens the
    // wrong copy first and then settles on the right one.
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

    // A library without the entry point is loaded, found useless and unloaded again, hence the
    // attach and detach pair below.
    Place(Fixture::NoEntry, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), L"none");
    EXPECT_EQ(Events(), (Strings{L"attach " + kLibrary, L"detach " + kLibrary}));

    // Replaces the file under the same name. The unload just checked is what allows this, as
    // Windows does not let a DLL be overwritten while it is mapped.
    Place(Fixture::Good, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), kLibrary);
    // The same path attaches twice, first as the copy without an entry point and then as the good
    // one; only the second can record an entry.
    EXPECT_EQ(EventsOf(L"attach"), (Strings{kLibrary, kLibrary}));
    EXPECT_EQ(EventsOf(L"entry"), (Strings{kLibrary}));
}

// A null factory is not a miss: the library has its entry point, so it is kept, and the search
// does not move on to another copy.
TEST(Loader, EntryGivingNullKeepsTheLibraryAndCallsItAgain) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::NullEntry, kLibrary);
    // These three good copies are bait. Any call that searched again instead of using the loaded
    // library would return a factory from one of them.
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
    // One entry per call. With the library already loaded, the prefer-subfolder call asks it once,
    // unlike the SubfolderEntryGivesNull case further down, where that call does the loading
    // itself and asks twice.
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
    // Makes the current directory hold a good copy as well, so a lookup through it would be
    // noticed.
    SetCurrentDirectoryW(ScenarioPath(L"other").c_str());

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(L"sdk")), kLibrary);
    // This folder does not hold a library and would give "none" in a new process; here the loaded
    // library answers before the place matters.
    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(L"absent")), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(ScenarioPath(L"other").c_str())), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), kLibrary);

    EXPECT_EQ(EventsOf(L"attach"), (Strings{kLibrary}));
    EXPECT_EQ(EventsOf(L"entry"), Strings(7, kLibrary));
}

// The loaded library is shared in this direction too: one that came from a named directory wins
// over the copies in both places where the later calls would look.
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
    // Starting gate: each thread counts itself in and yields until all eight have arrived, so that
    // their first calls reach the loader close together.
    std::atomic<size_t> ready{0};
    // One list per thread, sized before any thread starts. A thread appends only to its own list,
    // so no lock is needed, and the lists are read after the joins.
    std::vector<Strings> names(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            for (size_t call = 0; call < kCallsEach; ++call) {
                // Rotates the entries: calls 0 and 3 look next to the executable, 1 and 4 prefer
                // the subfolder, 2 and 5 pass a null directory. The null one must not be a
                // thread's first call, because it cannot load a library itself and could then give
                // "none".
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
    // 8 threads with 6 calls each make 48 entries. Only the count is compared.
    EXPECT_EQ(EventsOf(L"entry").size(), kThreads * kCallsEach);
}

// --- CreateFactoryFromDirectory ---

TEST(FromDirectory, NullDirLoadsNothingButServesALoadedLibrary) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    Place(Fixture::Good, L"cwd\\" + kLibrary);
    // With a copy in the current directory, a null directory treated as a relative or empty path
    // would be caught.
    SetCurrentDirectoryW(ScenarioPath(L"cwd").c_str());

    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), L"none");
    // Not even a trial load took place; an attach followed by a detach would show here.
    EXPECT_EQ(Events(), Strings{});

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(nullptr)), kLibrary);
}

TEST(FromDirectory, EmptyDirFindsTheLibraryBesideTheExecutable) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, kLibrary);
    // Unlike null, an empty directory can load the library as the first call in a process.
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), kLibrary);
}

// The bare name is looked for beside the executable and in System32 only: a copy in the current
// directory or on PATH is planted, not installed.
TEST(FromDirectory, EmptyDirIgnoresTheCurrentDirectoryAndPath) {
    if (!RunsInFreshProcess())
        return;
    Place(Fixture::Good, L"cwd\\" + kLibrary);
    Place(Fixture::Good, L"path\\" + kLibrary);
    ASSERT_TRUE(SetCurrentDirectoryW(ScenarioPath(L"cwd").c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", ScenarioPath(L"path").c_str()));

    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), L"none");
    EXPECT_EQ(Events(), Strings{});

    // The same call succeeds once a copy lies beside the executable, so the miss above came from
    // where the copies were and not from the call itself.
    Place(Fixture::Good, kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"")), kLibrary);
}

// A directory that the caller names relative to the current directory is taken from there, and
// its library's companion beside it.
TEST(FromDirectory, RelativeDirIsTakenFromTheCurrentDirectory) {
    if (!RunsInFreshProcess())
        return;
    // Bait beside the executable: if the relative directory were resolved from there or fell back
    // to it, this name would come back.
    Place(Fixture::Good, kLibrary);
    Place(Fixture::NeedsCompanion, L"cwd\\lib\\" + kLibrary);
    Place(Fixture::Companion, std::wstring(L"cwd\\lib\\") + kCompanion);
    ASSERT_TRUE(SetCurrentDirectoryW(ScenarioPath(L"cwd").c_str()));
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(L"lib")), L"cwd\\lib\\" + kLibrary);
}

TEST(FromDirectory, DriveLetterPathWithSlashes) {
    if (!RunsInFreshProcess())
        return;
    const std::wstring dir = WithForwardSlashes(ScenarioPath(L"lib"));
    // Characters 1 and 2 must be the colon and a slash, as in "D:/work/lib"; on a network share
    // the test would not cover drive letters.
    ASSERT_EQ(dir.substr(1, 2), L":/") << "the scenario folder has no drive letter";
    Place(Fixture::Good, kLibrary);

    // The named directory has no library yet, and the copy beside the executable is not used in
    // its place. This miss is not remembered, so the next call finds the new copy.
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(dir.c_str())), L"none");
    Place(Fixture::Good, L"lib\\" + kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory(dir.c_str())), L"lib\\" + kLibrary);
    EXPECT_EQ(ReleaseAndName(CreateFactoryFromDirectory((dir + L"/").c_str())),
              L"lib\\" + kLibrary);
    EXPECT_EQ(EventsOf(L"attach"), (Strings{L"lib\\" + kLibrary}));
}

// --- Companion DLLs that the library imports by name ---

enum class Entry { NextToExe, PreferSubfolder, FromOtherDirectory };

struct CompanionCase {
    const char* name;
    std::wstring library;   // where the library that needs the companion lies
    std::wstring companion; // the folder of the companion ("" for the scenario folder)
    Entry entry;
    std::wstring expected;
};

// Each enumerator returns from the switch; the null at the end only gives a value outside the
// enumeration a defined result. The directory passed for FromOtherDirectory is the one that
// kOtherLibrary lies in.
IRawFactory* CreateFactoryBy(Entry entry) {
    switch (entry) {
    case Entry::NextToExe:
        return CreateFactoryNextToExe(nullptr);
    case Entry::PreferSubfolder:
        return CreateFactoryPreferSubfolder();
    case Entry::FromOtherDirectory:
        return CreateFactoryFromDirectory(ScenarioPath(L"other").c_str());
    }
    return nullptr;
}

class Companion : public testing::TestWithParam<CompanionCase> {};

// The current directory is cwd\ and PATH names path\: a companion found only there would be a
// planted one.
TEST_P(Companion, IsFoundBesideTheLibraryOrTheExecutableOnly) {
    if (!RunsInFreshProcess())
        return;
    const CompanionCase& c = GetParam();
    Place(Fixture::NeedsCompanion, c.library);
    // An empty folder gives the bare file name, directly in the scenario folder; "other" gives the
    // companion inside other\.
    Place(Fixture::Companion, (c.companion.empty() ? L"" : c.companion + L"\\") + kCompanion);
    std::filesystem::create_directories(ScenarioPath(L"cwd"));
    std::filesystem::create_directories(ScenarioPath(L"path"));
    ASSERT_TRUE(SetCurrentDirectoryW(ScenarioPath(L"cwd").c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", ScenarioPath(L"path").c_str()));

    EXPECT_EQ(ReleaseAndName(CreateFactoryBy(c.entry)), c.expected);
    // Windows resolves a DLL's imports before it runs DllMain, so a library whose companion is not
    // found fails to load without recording even an attach.
    if (c.expected == L"none")
        EXPECT_EQ(Events(), Strings{});
    else
        EXPECT_EQ(Events(), LoadedAndReleased(c.expected));
}

// Must stay below kLibrary: constants in one source file are initialized in the order of their
// definitions, and this one is built from it.
const std::wstring kOtherLibrary = L"other\\" + kLibrary;

// The first four cases put the companion where it may be found, the last four where it may not.
// Each places a single companion, so a success shows which folder supplied it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Companion,
    testing::Values(CompanionCase{"BesideTheExecutable", kLibrary, L"", Entry::NextToExe, kLibrary},
                    CompanionCase{"InTheSubfolder", kSubfolderLibrary, L"BlackmagicRawAPI",
                                  Entry::PreferSubfolder, kSubfolderLibrary},
                    CompanionCase{"SubfolderLibraryCompanionBesideTheExecutable", kSubfolderLibrary,
                                  L"", Entry::PreferSubfolder, kSubfolderLibrary},
                    CompanionCase{"InANamedDirectory", kOtherLibrary, L"other",
                                  Entry::FromOtherDirectory, kOtherLibrary},
                    CompanionCase{"OnlyInTheCurrentDirectory", kLibrary, L"cwd", Entry::NextToExe,
                                  L"none"},
                    CompanionCase{"OnlyOnPath", kLibrary, L"path", Entry::NextToExe, L"none"},
                    CompanionCase{"SubfolderLibraryCompanionOnlyInTheCurrentDirectory",
                                  kSubfolderLibrary, L"cwd", Entry::PreferSubfolder, L"none"},
                    CompanionCase{"NamedDirectoryCompanionOnlyOnPath", kOtherLibrary, L"path",
                                  Entry::FromOtherDirectory, L"none"}),
    [](const testing::TestParamInfo<CompanionCase>& info) { return std::string(info.param.name); });

// --- CreateFactoryPreferSubfolder: which copy wins ---

struct PreferCase {
    const char* name;
    // An empty optional means that no file is placed there.
    std::optional<Fixture> inSubfolder;
    std::optional<Fixture> besideExe;
    std::wstring expected;
    // The whole record in order, so an extra load, unload or entry call fails the case even when
    // the right copy answers.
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

// In CopiesInBoth no event names the copy beside the executable, which shows that it was not even
// opened. In OnlyBesideExe the absent subfolder copy leaves no trace.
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

// --- Where the executable lies ---

// On another drive than the executable's, a path that lost its drive letter names nothing.
TEST(ExecutableDirectory, KeepsItsDriveWhenTheCurrentDirectoryIsOnAnother) {
    if (!RunsInFreshProcess())
        return;
    // The test needs two drives. Upper-casing the letter makes a path that begins with "c:" count
    // as drive C: too.
    ASSERT_NE(towupper(ScenarioPath()[0]), L'C') << "the scenario folder is on drive C:";
    Place(Fixture::Good, kLibrary);
    // A path such as \folder\file.dll, without its drive, would now be looked up on C:, where the
    // library was not placed.
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), kLibrary);
}

// Reads the executable's path as if it lay in anc\ below a name longer than any buffer: every
// read is cut short inside that name, so its directory part would be anc\, an ancestor.
DWORD WINAPI ReadPathCutShort(HMODULE, LPWSTR buffer, DWORD size) {
    const std::wstring path = ScenarioPath(L"anc\\") + std::wstring(40000, L'd') + L"\\t.exe";
    // Keeps one unit for the terminator, so size must be at least 1. For a size of 260 it copies
    // 259 characters, ends them at index 259 and returns 260, which is how GetModuleFileNameW
    // reports a path that was cut.
    const size_t copied = std::min<size_t>(path.size(), size - 1);
    path.copy(buffer, copied);
    buffer[copied] = L'\0';
    return size;
}

TEST(ExecutableDirectory, PathCutShortGivesNoFactory) {
    if (!RunsInFreshProcess())
        return;
    // A good copy waits in the ancestor folder, so a loader that trusted the cut path would return
    // a factory instead of "none".
    Place(Fixture::Good, L"anc\\" + kLibrary);
    EXPECT_EQ(ReleaseAndName(detail::CreateFactoryNextToExe(nullptr, ReadPathCutShort)), L"none");
    EXPECT_EQ(Events(), Strings{});
}

// A Windows program cannot start another from a path this long, so this runs only from the
// layouts that LongExePath.cmake makes on the host side.
TEST(LongExePath, LoadsTheLibraryBesideIt) {
    if (!IsScenarioProcess())
        GTEST_SKIP() << "runs from the layouts LongExePath.cmake makes";
    const std::wstring exe = ExecutablePath();
    // 259 characters and their terminator exactly fill a buffer of MAX_PATH, which is 260; a
    // shorter path would not exercise the long case.
    ASSERT_GE(exe.size(), 259u);
    const std::wstring exeDir = exe.substr(0, exe.rfind(L'\\') + 1);
    const std::wstring library = exeDir.substr(ScenarioPath().size() + 1) + kLibrary;
    Place(Fixture::Good, library);

    EXPECT_EQ(ReleaseAndName(CreateFactoryNextToExe(nullptr)), library);
    EXPECT_EQ(ReleaseAndName(CreateFactoryPreferSubfolder()), library);
    // The second call was answered by the library the first one loaded, so there is one attach for
    // both.
    EXPECT_EQ(EventsOf(L"attach"), (Strings{library}));
}

} // namespace
