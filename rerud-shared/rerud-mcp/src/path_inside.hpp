// Whether one absolute path lies inside a folder, compared by whole components as text (no file
// access): "/a/bc" is not inside "/a/b".
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace rerud::mcp::detail {

// The components of a path without the root, empty and "." parts.
inline std::vector<std::string> path_components(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const std::string& text = part.native();
        if (text.empty() || text == "/" || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

// True when `path` is `folder` or lies below it.
inline bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto inner = path_components(path);
    const auto outer = path_components(folder);
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace rerud::mcp::detail
