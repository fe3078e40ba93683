/*
 * Gets a factory, then a codec from it, and opens clips on that codec, with UTF-8 paths converted
 * to BSTRs on the way.
 */
#include "driver/Library.h"

#include "decoder/Loader.h"
#include "win/Utf16.h"

const char* StartLibrary(Library& library) {
    library.factory = ComRef<IRawFactory>(CreateFactoryNextToExe(nullptr));
    if (!library.factory)
        return "no factory (DLLs not found next to exe?)\n";
    // Success without a codec counts as failure too, so a null return guarantees both references.
    if (library.factory->CreateCodec(library.codec.Put()) != S_OK || !library.codec)
        return "CreateCodec failed\n";
    return nullptr;
}

ComRef<IRawClip> OpenClipAt(IRawCodec& codec, const std::string& path) {
    ComRef<IRawClip> clip;
    const HRESULT result = codec.OpenClip(ToBstr(path.c_str()).Get(), clip.Put());
    // Any result but S_OK, even another success code, yields an empty reference.
    if (result != S_OK)
        clip.Reset();
    return clip;
}

Bstr ToBstr(const char* utf8) {
    const std::wstring wide = ToUtf16(utf8);
    return Bstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

std::optional<LibraryStamp> StampLibraryNextToExe() {
    const std::optional<std::wstring> path = LibraryPathNextToExe();
    return path ? StampLibrary(*path) : std::nullopt;
}
