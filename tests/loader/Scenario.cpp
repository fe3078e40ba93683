/*
 * Runs the body of a loader test in a second process: the test runner copies its own program and
 * the fixture DLLs into a fresh folder, starts that copy and judges it by exit code. main tells
 * the two roles apart by a command-line flag. In the copy, RunScenario sets scenarioProcess and
 * scenarioRoot before gtest starts, so RunsInFreshProcess returns true at once and the path
 * helpers have their base. Events reported through RecordFixtureEvent collect in a list under a
 * mutex, and RunScenario balances its make and free entries once the test is over.
 */
#include "Scenario.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr char kScenarioFlag[] = "--loader-scenario";
constexpr DWORD kChildTimeoutMs = 60000;

bool scenarioProcess = false;

// Guards events in RecordFixtureEvent and Events, the two functions that touch the vector.
std::mutex eventsMutex;
std::vector<std::wstring> events;

// Empty in the runner; in the copy, the working directory that RunCopy gave it.
std::wstring scenarioRoot;

const wchar_t* FixtureFileName(Fixture fixture) {
    switch (fixture) {
    case Fixture::Good:
        return L"loader_fixture_good.dll";
    case Fixture::NullEntry:
        return L"loader_fixture_null_entry.dll";
    case Fixture::NoEntry:
        return L"loader_fixture_no_entry.dll";
    case Fixture::NeedsCompanion:
        return L"loader_fixture_needs_companion.dll";
    case Fixture::Companion:
        return kCompanion;
    }
    return L"";
}

std::wstring ModulePath(HMODULE module) {
    // 32768 characters hold the longest path the wide API knows, so one call is enough. A null
    // module means the running program, and a failed call returns 0 and leaves an empty path.
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

std::wstring RelativeToScenario(const std::wstring& path) {
    // The backslash belongs to the prefix so that a sibling folder does not match: with the root
    // C:\s, C:\s\a.dll becomes a.dll while C:\s2\a.dll stays whole. Case is ignored, as in Windows
    // file names.
    const std::wstring prefix = scenarioRoot + L"\\";
    if (path.size() > prefix.size() && _wcsnicmp(path.c_str(), prefix.c_str(), prefix.size()) == 0)
        return path.substr(prefix.size());
    return path;
}

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Valid only while a test runs, since gtest has no current test outside one.
std::string CurrentTestName() {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->test_suite_name()) + "." + test->name();
}

// A folder name for the current test, unique among parallel runs.
std::wstring FreshFolderName() {
    // Names of parameterised tests hold slashes, which would make nested folders: in process 1234,
    // "P/Suite.Name/Row" becomes "P-Suite.Name-Row-1234".
    std::wstring name = Widen(CurrentTestName());
    for (wchar_t& c : name)
        if (c == L'/')
            c = L'-';
    return name + L"-" + std::to_wstring(GetCurrentProcessId());
}

// Gives the path of the program's copy.
fs::path CopyProgramAndFixtures(const fs::path& root) {
    const fs::path self = ModulePath(nullptr);
    // This makes root as well. The calls here throw on failure, and copy_file also refuses a
    // target that exists, so the caller has to empty root first.
    fs::create_directories(root / L"fixtures");
    fs::copy_file(self, root / self.filename());
    for (Fixture fixture : {Fixture::Good, Fixture::NullEntry, Fixture::NoEntry,
                            Fixture::NeedsCompanion, Fixture::Companion})
        fs::copy_file(self.parent_path() / FixtureFileName(fixture),
                      root / L"fixtures" / FixtureFileName(fixture));
    return root / self.filename();
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the copy in root with only the current test selected; its output goes to output.
void RunCopy(const fs::path& copy, const fs::path& root, const fs::path& output) {
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    std::wstring commandLine = L"\"" + copy.wstring() + L"\" " + Widen(kScenarioFlag) +
                               L" --gtest_filter=" + Widen(CurrentTestName());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const auto start = [&] {
        return CreateProcessW(copy.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                              root.c_str(), &startup, &child);
    };
    BOOL started = start();
    // Wine now and then refuses a start with an internal error; the runners start again once.
    if (!started && GetLastError() == ERROR_INTERNAL_ERROR)
        started = start();
    CloseHandle(out);
    ASSERT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
    CloseHandle(child.hThread);
    // A child that hangs is ended after 60 seconds. TerminateProcess does not wait, so the exit
    // code read next may be 1 or STILL_ACTIVE; neither is 0, and the scenario counts as failed.
    DWORD waited = WaitForSingleObject(child.hProcess, kChildTimeoutMs);
    if (waited != WAIT_OBJECT_0)
        TerminateProcess(child.hProcess, 1);
    DWORD exitCode = 1;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the scenario did not end in time";
    EXPECT_EQ(exitCode, 0u) << "the scenario failed; its output:\n" << ReadFile(output);
}

// In the copy: runs the one selected test, then checks that every factory made was released.
int RunScenario() {
    scenarioProcess = true;
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), &cwd[0]));
    scenarioRoot = cwd;
    if (RUN_ALL_TESTS() != 0)
        return 1;
    // RUN_ALL_TESTS also returns 0 when the filter matches nothing or the test is skipped, so the
    // count of passes has to be checked too.
    if (testing::UnitTest::GetInstance()->successful_test_count() != 1) {
        std::printf("expected exactly one test to run and pass\n");
        return 1;
    }
    size_t made = EventsOf(L"make").size();
    size_t freed = EventsOf(L"free").size();
    if (made != freed) {
        std::printf("%zu factories made, %zu released\n", made, freed);
        return 1;
    }
    return 0;
}

} // namespace

const wchar_t kCompanion[] = L"raw2ppm_companion.dll";

extern "C" __declspec(dllexport) void RecordFixtureEvent(const wchar_t* what,
                                                         const wchar_t* modulePath) {
    std::lock_guard<std::mutex> lock(eventsMutex);
    events.push_back(std::wstring(what) + L" " + RelativeToScenario(modulePath));
}

bool IsScenarioProcess() { return scenarioProcess; }

bool RunsInFreshProcess() {
    if (scenarioProcess)
        return true;
    fs::path root = fs::current_path() / L"scenarios" / FreshFolderName();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    // A failed ASSERT inside RunCopy leaves only RunCopy; HasFailure below still sees it.
    RunCopy(CopyProgramAndFixtures(root), root, root / L"scenario-output.txt");
    // A failed scenario's folder stays for a look.
    if (!testing::Test::HasFailure())
        fs::remove_all(root, ignored);
    return false;
}

std::wstring ScenarioPath(const std::wstring& relative) {
    return relative.empty() ? scenarioRoot : scenarioRoot + L"\\" + relative;
}

std::wstring ExecutablePath() { return ModulePath(nullptr); }

void Place(Fixture fixture, const std::wstring& relative) {
    const fs::path target = ScenarioPath(relative);
    fs::create_directories(target.parent_path());
    const fs::path source = fs::path(ScenarioPath(L"fixtures")) / FixtureFileName(fixture);
    // FALSE lets the copy replace a file already at the target.
    ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE))
        << "cannot copy a fixture to " << target.wstring() << ": " << GetLastError();
}

// Takes over the caller's reference, so factory must not be used afterwards.
std::wstring ReleaseAndName(IRawFactory* factory) {
    if (!factory)
        return L"none";
    // The object's table of operations lies in the library that made it.
    HMODULE maker = nullptr;
    // The object's first pointer is the address of its table, which is looked up as an address
    // inside a module. The unchanged reference count keeps the lookup from holding the library
    // loaded.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *reinterpret_cast<LPCWSTR*>(factory), &maker);
    std::wstring name = maker ? RelativeToScenario(ModulePath(maker)) : L"unknown";
    factory->Release();
    return name;
}

// Returns a copy made under the lock, so EventsOf can walk it while new events come in.
std::vector<std::wstring> Events() {
    std::lock_guard<std::mutex> lock(eventsMutex);
    return events;
}

std::vector<std::wstring> EventsOf(const std::wstring& what) {
    std::vector<std::wstring> files;
    // The blank after the kind is part of the match and is cut off with it: for "make", the event
    // "make a.dll" gives "a.dll".
    for (const std::wstring& event : Events())
        if (event.compare(0, what.size() + 1, what + L" ") == 0)
            files.push_back(event.substr(what.size() + 1));
    return files;
}

int main(int argc, char** argv) {
    // Takes the gtest options it knows out of argv, so the copy is left with the program name and
    // the scenario flag, which is the argc of 2 tested next.
    testing::InitGoogleTest(&argc, argv);
    if (argc == 2 && std::strcmp(argv[1], kScenarioFlag) == 0)
        return RunScenario();
    return RUN_ALL_TESTS();
}
