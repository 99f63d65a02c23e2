// The shell of the test peers: a command line run through /bin/sh, its exit status and output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>

namespace rerud::support::testing {

// Runs a shell command; its exit status (-1 when it did not end by itself), and its standard
// output as it came when asked.
inline int shell_verbatim(const std::string& command, std::string* out = nullptr) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (out != nullptr) *out = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a shell command; its exit status, and its standard output (without its final line
// breaks) when asked.
inline int shell(const std::string& command, std::string* out = nullptr) {
    const int status = shell_verbatim(command, out);
    while (out != nullptr && !out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    return status;
}

// The text as one word of a shell command line.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline bool have_program(const std::string& name) {
    return shell("command -v " + shell_quoted(name) + " >/dev/null 2>&1") == 0;
}

}  // namespace rerud::support::testing
