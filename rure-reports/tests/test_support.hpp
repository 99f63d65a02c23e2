// Temporary folders, files and external tools (python3, poppler-utils) for the tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <rure/reports/fonts.hpp>
#include <rure/reports/locale.hpp>

#include "temp_dir.hpp"

namespace rure::reports::test_support {

using ::rerud::support::testing::TempDir;

// A display locale for `tag` with a 24-hour clock and two decimals.
inline DisplayLocale display_locale(std::string tag) { return DisplayLocale{std::move(tag), HourCycle::h23, 2}; }

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// The non-empty output lines of a tool, or nothing when it failed.
inline std::optional<std::vector<std::string>> tool(const std::string& program, std::vector<std::string> args) {
    return fonts::command_lines(program, args, fonts::ProcessLimits{std::chrono::seconds(60), 64 * 1024 * 1024});
}

inline std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace rure::reports::test_support
