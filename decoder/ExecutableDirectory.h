// Where a module's file lies, read whole however deep its folder is.
#pragma once

#include <optional>
#include <string>

#include <windows.h>

namespace detail {

// GetModuleFileNameW's shape, so that tests can stand in a reader that cuts paths short.
using ModulePathReader = DWORD(WINAPI*)(HMODULE module, LPWSTR buffer, DWORD size);

} // namespace detail

// The folder of module's file with its drive or share, ending in a separator. Nothing when the
// path cannot be read whole: the folder of a path cut short may be an ancestor of the real one.
[[nodiscard]] std::optional<std::wstring>
ModuleDirectory(HMODULE module, detail::ModulePathReader read = GetModuleFileNameW);
