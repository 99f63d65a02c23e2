// Real peers of the codec tests: python3 and node run a script over lines of input in a file
// and answer one line per input line.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace rure::app::ipc::testing {

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs `program` with the script text and a file holding `lines`; the output lines, or nothing
// when the program fails.
inline std::optional<std::vector<std::string>> run_peer(const std::string& program, const std::string& script,
                                                        const std::vector<std::string>& lines) {
    static int counter = 0;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("rure-ipc-peer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    const auto script_path = dir / "script";
    const auto input_path = dir / "input";
    std::ofstream(script_path) << script;
    {
        std::ofstream in(input_path, std::ios::binary);
        for (const std::string& line : lines) in << line << '\n';
    }
    const std::string cmd = program + " '" + script_path.string() + "' '" + input_path.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    std::optional<std::vector<std::string>> out;
    if (pipe != nullptr) {
        std::string text;
        char buf[65536];
        std::size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
        if (::pclose(pipe) == 0) {
            std::vector<std::string> result;
            std::istringstream stream(text);
            for (std::string line; std::getline(stream, line);) result.push_back(line);
            out = std::move(result);
        }
    }
    std::filesystem::remove_all(dir);
    return out;
}

inline std::string to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

inline std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
}

}  // namespace rure::app::ipc::testing
