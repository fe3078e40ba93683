#include "decoder/ExecutableDirectory.h"

#include "win/GrowToFit.h"

std::optional<std::wstring> ModuleDirectory(HMODULE module, detail::ModulePathReader read) {
    // A reader that fills the whole buffer may have cut the path short: it fits with room to spare.
    std::optional<std::wstring> path =
        GrowToFit([&](wchar_t* buffer, DWORD size) { return read(module, buffer, size); });
    if (!path)
        return std::nullopt;
    const size_t separator = path->find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return std::nullopt;
    path->resize(separator + 1);
    return path;
}
