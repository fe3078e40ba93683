// A folder and a name inside it, joined by exactly one separator.
#pragma once

#include <string>

// folder\name, with no second separator when folder already ends in one (\ or /): "f2\" and
// "f_00001.ppm" give "f2\f_00001.ppm". An empty name gives the folder with a separator at its
// end ("f2\"), as messages show a folder; an empty folder gives the name alone.
[[nodiscard]] std::string JoinPath(const std::string& folder, const std::string& name);
[[nodiscard]] std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);
