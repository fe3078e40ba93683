// The one form in which the tool names a file or folder to the system: the verbatim (\\?\) form
// of its absolute path, which the system takes as it stands, past MAX_PATH and with no device
// names (CON, NUL...) looked for in it, whatever LongPathsEnabled says.
#pragma once

#include <string>

// The absolute form of path as the system resolves it (GetFullPathNameW: relative to the current
// folder, "." and ".." gone, trailing dots and spaces of the last component dropped); empty when
// it cannot. The loader's and the writer's one full-path function.
[[nodiscard]] std::wstring FullPath(const std::wstring& path);

// A path (UTF-16, or UTF-8 as the command line gives it) in the verbatim form: forward slashes
// become backslashes, the path is made absolute (FullPath), then C:\x becomes \\?\C:\x and
// \\server\share\x becomes \\?\UNC\server\share\x. A path already in that form is left as it is;
// \\.\C:\x becomes \\?\C:\x. What resolves into the device namespace (\\.\pipe\x, a device name
// standing alone such as NUL) is given as the system resolves it, since it names no file. Empty
// for an empty path or one the system cannot resolve.
[[nodiscard]] std::wstring LongPath(const std::wstring& path);
[[nodiscard]] std::wstring LongPath(const std::string& path);

// A folder's path as the system reads it where nothing follows it (UTF-8): the trailing dots and
// blanks of its last component dropped ("frames. " is "frames"; "frames\..." is "frames\", and
// "..." alone "."). A last component "." or "..", and a path that ends in a separator, stay as
// they are. The system keeps them once a separator and a name follow ("frames \f_00001.ppm" is
// inside "frames "), so a folder given with them is trimmed here before any name is joined to it.
[[nodiscard]] std::string FolderAsSystemReadsIt(const std::string& folder);

// Whether a path as FullPath or LongPath give it names a device (\\.\NUL, \\.\pipe\x), not a
// disk file; \\.\C:\x is a disk path.
[[nodiscard]] bool IsDevicePath(const std::wstring& full);
