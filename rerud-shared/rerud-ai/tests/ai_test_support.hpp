// Shared helpers of the AI tool tests: private folders, files, environment changes that are
// undone, FIFOs in files' places, shell commands with input, fake AI tools on PATH and a look at
// /proc.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "read_past_fifo.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace rerud::ai::testing {

namespace fs = std::filesystem;

using ::rerud::support::testing::read_past_fifo;
using ::rerud::support::testing::TempDir;

inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline mode_t mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

using rerud::support::testing::ScopedEnv;

// The environment of AI tool runs in a test: fake tools in <root>/bin first on PATH, the home
// folder <root>/home, and private work folders below <root>/cache.
class ToolRunEnv : public ScopedEnv {
public:
    explicit ToolRunEnv(const fs::path& root)
        : ScopedEnv{{"PATH", (root / "bin").string() + ":/usr/bin:/bin"},
                    {"HOME", (root / "home").string()},
                    {"XDG_RUNTIME_DIR", std::nullopt},
                    {"XDG_CACHE_HOME", (root / "cache").string()},
                    {"CLAUDE_CONFIG_DIR", std::nullopt},
                    {"CODEX_HOME", std::nullopt}} {}
};

struct CommandResult {
    int status = -1;  // exit status, or -1 when the shell did not exit normally
    std::string out;
    std::string err;
};

// Runs a shell command line with `input` on its standard input.
inline CommandResult run_command(const std::string& command, const std::string& input = {}) {
    TempDir io("rerud-ai-cmd");
    write_file(io / "in", input);
    const std::string line = "( " + command + " ) <" + (io / "in").string() + " >" + (io / "out").string() + " 2>" +
                             (io / "err").string();
    const int rc = std::system(line.c_str());
    CommandResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(io / "out");
    r.err = read_file(io / "err");
    return r;
}

inline std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') {
            q += "'\\''";
        } else {
            q += c;
        }
    }
    return q + "'";
}

// The arguments a fake tool recorded (one NUL-terminated argument each).
inline std::vector<std::string> recorded_args(const fs::path& file) {
    const std::string bytes = read_file(file);
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find('\0', start);
        args.push_back(bytes.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return args;
}

// A fake AI tool in `bin`: a /bin/sh script that first records its process id, arguments,
// standard input and working folder in `log` ("pid", "argv", "stdin", "cwd"), then runs `body`.
// The process id of an earlier tool's run is removed, so `recorded_pid` waits for the new run.
inline fs::path write_fake_tool(const fs::path& bin, const std::string& name, const fs::path& log,
                                const std::string& body) {
    fs::create_directories(log);
    std::error_code ignored;
    fs::remove(log / "pid", ignored);
    const std::string l = shell_quoted(log.string());
    const std::string script = "#!/bin/sh\necho $$ >" + l + "/pid\nprintf '%s\\0' \"$@\" >" + l +
                               "/argv\ncat >" + l + "/stdin\npwd >" + l + "/cwd\n" + body + "\n";
    write_file(bin / name, script, 0755);
    return bin / name;
}

// Processes of the process group (running ones, not zombies), from /proc.
inline std::vector<int> live_group_members(int pgid) {
    std::vector<int> members;
    DIR* proc = ::opendir("/proc");
    if (!proc) return members;
    while (dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream in(fs::path("/proc") / e->d_name / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        int ppid = 0, group = 0;
        fields >> state >> ppid >> group;
        if (group == pgid && state != 'Z' && state != 'X') members.push_back(pid);
    }
    ::closedir(proc);
    return members;
}

// Succeeds when no running process is left in the group within a grace that a loaded machine
// needs too (SIGKILL is delivered asynchronously). A group id of 0 or less means that no process
// id was recorded: that is a failure, never a look at the processes without a group of their own.
inline ::testing::AssertionResult group_gone(int pgid) {
    if (pgid <= 0) return ::testing::AssertionFailure() << "no process group was recorded (" << pgid << ")";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<int> left;
    for (;;) {
        left = live_group_members(pgid);
        if (left.empty()) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto failure = ::testing::AssertionFailure() << "still running in group " << pgid << ":";
    for (int pid : left) failure << ' ' << pid;
    return failure;
}

inline bool process_exists(int pid) { return fs::exists(fs::path("/proc") / std::to_string(pid)); }

// The child processes of this process (zombies included: a child not reaped is left behind too),
// from the children lists of its threads in /proc.
inline std::vector<int> child_processes() {
    std::vector<int> children;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "children");
        int pid = 0;
        while (in >> pid) children.push_back(pid);
    }
    return children;
}

// The process id a fake tool recorded in `log`, once the whole line is there (the shell empties
// the file before it writes); 0 when none comes within a grace that a loaded machine needs too.
inline int recorded_pid(const fs::path& log) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::string text = read_file(log / "pid");
        if (!text.empty() && text.back() == '\n') return std::atoi(text.c_str());
        if (std::chrono::steady_clock::now() >= deadline) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace rerud::ai::testing
