/*
 * Joins a folder and a name for narrow and wide strings through one template.
 */
#include "win/JoinPath.h"

namespace {

template <typename Text> Text Join(const Text& folder, const Text& name) {
    if (folder.empty())
        return name;
    const auto last = folder.back();
    // Either separator is kept as it stands: "a/" and "b" give "a/b", while "a" gives "a\b".
    if (last == '\\' || last == '/')
        return folder + name;
    Text joined = folder;
    joined += '\\';
    return joined + name;
}

} // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
    return Join(folder, name);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    return Join(folder, name);
}
