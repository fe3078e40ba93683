// Finds and loads BlackmagicRawAPI.dll once per process and hands out factories from its entry
// point. Every failure gives null; the first library loaded serves the whole process.
#pragma once

#include "decoder/RawApi.h"

// Looks in the executable's directory, followed by subdir (slashes allowed) when it is non-null.
IRawFactory* CreateFactoryNextToExe(const wchar_t* subdir);

// Looks in dir; with a null dir it only serves a library that is already loaded.
IRawFactory* CreateFactoryFromDirectory(const wchar_t* dir);

// Tries the subfolder "BlackmagicRawAPI" of the executable's directory, then the directory itself.
IRawFactory* CreateFactoryPreferSubfolder();
