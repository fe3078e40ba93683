#include "decoder/ExecutableDirectory.h"

#include <algorithm>

namespace {

// The longest path Windows has, in UTF-16 units, and the buffer that holds it with its terminator.
constexpr DWORD kLongestPath = 32767;
constexpr DWORD kLargestBuffer = kLongestPath + 1;

// A reader that fills the whole buffer may have cut the path short, so the buffer grows until the
// path fits with room to spare.
std::optional<std::wstring> ModulePath(HMODULE module, detail::ModulePathReader read) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD offered = static_cast<DWORD>(path.size());
        const DWORD length = read(module, &path[0], offered);
        if (length == 0)
            return std::nullopt;
        if (length < offered) {
            path.resize(length);
            return path;
        }
        if (offered == kLargestBuffer)
            return std::nullopt;
        path.resize(std::min(offered * 2, kLargestBuffer));
    }
}

} // namespace

std::optional<std::wstring> ModuleDirectory(HMODULE module, detail::ModulePathReader read) {
    std::optional<std::wstring> path = ModulePath(module, read);
    if (!path)
        return std::nullopt;
    const size_t separator = path->find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return std::nullopt;
    path->resize(separator + 1);
    return path;
}
