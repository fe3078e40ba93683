// Each loader test needs a process of its own, since the loader keeps the first library it loads
// until the process ends, and a folder of its own, since the loader looks next to the program.
// A test starts with RunsInFreshProcess(): run by the test runner, that call makes a fresh folder,
// copies this program and the fixture libraries into it, runs only this test in the copy and
// reports the copy's failures. The copy's call returns true and the test body goes on there,
// laying out fixtures with Place and calling the loader.
#pragma once

#include <string>
#include <vector>

#include "decoder/RawApi.h"

// The fixture builds: an entry point that gives a factory, one that gives null, no entry point;
// the first again, importing the companion DLL by name; and that companion DLL itself, which
// must be placed under its own name, kCompanion.
enum class Fixture { Good, NullEntry, NoEntry, NeedsCompanion, Companion };

extern const wchar_t kCompanion[];

// False in the test runner (after the copy has run this test), true in the copy.
bool RunsInFreshProcess();

// True when this process is such a copy.
bool IsScenarioProcess();

// The scenario folder, or a path below it given relative to it. The copy's executable sits in
// the folder itself, except where a test says otherwise.
std::wstring ScenarioPath(const std::wstring& relative = L"");

// The copy's own full path, however long.
std::wstring ExecutablePath();

// Copies a fixture build to a path relative to the scenario folder, making its directories.
void Place(Fixture fixture, const std::wstring& relative);

// Names the library file whose code made factory, relative to the scenario folder ("none" for a
// null factory), and releases the factory.
std::wstring ReleaseAndName(IRawFactory* factory);

// What the fixtures have reported so far, in order, as "<what> <file>", the file relative to the
// scenario folder. what: attach, detach (unloaded while the process runs), entry (entry point
// called), make and free (factory object made and destroyed), overlap (entry point entered while
// another call was inside it).
std::vector<std::wstring> Events();

// The files of the events of one kind, in order.
std::vector<std::wstring> EventsOf(const std::wstring& what);
