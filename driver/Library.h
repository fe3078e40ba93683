// The decoder library as every kind of run starts it: its factory and codec, and clips opened on
// that codec by path.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

#include <oleauto.h>

#include "decoder/Bstr.h"
#include "decoder/ComRef.h"
#include "decoder/RawApi.h"
#include "output/ResumeRecord.h"

// One reference each, released codec first when the owner goes. A clip opened on the codec must
// be released before it: declare its owner after this one.
struct Library {
    ComRef<IRawFactory> factory;
    ComRef<IRawCodec> codec;
};

// Loads the library next to the executable and creates a codec. Null when both are there, else
// the line the run prints: "no factory (DLLs not found next to exe?)\n" or "CreateCodec failed\n".
[[nodiscard]] const char* StartLibrary(Library& library);

// The library file StartLibrary loads, as --resume's records name it; nothing when it cannot be
// read.
[[nodiscard]] std::optional<LibraryStamp> StampLibraryNextToExe();

// The clip at path (UTF-8) opened on codec; empty when it does not open. A clip handed back with
// a failing result is released here.
[[nodiscard]] ComRef<IRawClip> OpenClipAt(IRawCodec& codec, const std::string& path);

// The UTF-8 path as a BSTR; null when it cannot be allocated, which COM reads as empty.
[[nodiscard]] Bstr ToBstr(const char* utf8);
