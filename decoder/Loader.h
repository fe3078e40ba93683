// Finds and loads BlackmagicRawAPI.dll once per process and hands out factories from its entry
// point. Every failure gives null; the first library loaded serves the whole process. The DLLs
// the library imports are looked for beside it, in the executable's folder and in System32; never
// in the current directory or on PATH.
#pragma once

#include <optional>
#include <string>

#include "decoder/ExecutableDirectory.h"
#include "decoder/RawApi.h"

// Looks in the executable's directory, followed by subdir (slashes allowed) when it is non-null.
// raw2ppm calls only this one, with a null subdir.
[[nodiscard]] IRawFactory* CreateFactoryNextToExe(const wchar_t* subdir);

// The file CreateFactoryNextToExe(nullptr) loads, whether loaded or not; nothing when the
// executable's path cannot be read whole.
[[nodiscard]] std::optional<std::wstring> LibraryPathNextToExe();

// The two entries below are the loader's API for programs that keep the library elsewhere; raw2ppm
// never calls them, and its tests hold them to what they say here.

// Looks in dir (a relative one is taken from the current directory); with an empty dir, only in
// the executable's directory and System32; with a null dir it only serves a library that is
// already loaded.
[[nodiscard]] IRawFactory* CreateFactoryFromDirectory(const wchar_t* dir);

// Tries the subfolder "BlackmagicRawAPI" of the executable's directory, then the directory itself.
[[nodiscard]] IRawFactory* CreateFactoryPreferSubfolder();

namespace detail {

// CreateFactoryNextToExe with the executable's path read by readPath.
[[nodiscard]] IRawFactory* CreateFactoryNextToExe(const wchar_t* subdir, ModulePathReader readPath);

} // namespace detail
