// The file version in a module's version resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The fixed file version of the file at path (major, minor, build and revision, 16 bits each
// from the most significant); nothing when it has no version resource or it cannot be read.
[[nodiscard]] std::optional<uint64_t> FileVersion(const std::wstring& path);
