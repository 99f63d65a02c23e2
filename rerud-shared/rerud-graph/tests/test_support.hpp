// Shared helpers of the graph tests: a private container folder per test, child processes,
// and the sqlite3 command-line tool.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace rerud::graph::testing {

namespace fs = std::filesystem;

using ::rerud::support::testing::TempDir;

// A small deterministic generator, the same on every platform.
class Dice {
public:
    explicit Dice(std::uint64_t seed = 20250314) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    std::size_t below(std::size_t n) { return next() % n; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[below(v.size())];
    }

private:
    std::uint64_t state_;
};

// A started child process; waits for it on destruction.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Own process group, so the whole tree can be stopped at once.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (::posix_spawnp(&pid_, args[0], nullptr, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return pid_ > 0; }
    int wait() {
        if (pid_ <= 0) return status_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a shell command and returns its standard output.
inline std::string run_capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The sqlite3 command-line tool's output for one SQL text.
inline std::string sqlite_cli(const fs::path& db, const std::string& sql) {
    return run_capture("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql) + " 2>&1");
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Waits until the file exists (a child process signalling that it holds its lock).
inline bool wait_for_file(const fs::path& p, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

using rerud::support::testing::ScopedEnv;

// Starts `flock <lockfile> sh -c 'touch <ready>; sleep <seconds>'` and waits until it holds the
// lock: the seconds count from then, however long a loaded machine took to start it.
class FlockHolder {
public:
    FlockHolder(const fs::path& lock_file, int seconds, const fs::path& ready)
        : child_({"flock", "-o", lock_file.string(), "sh", "-c", "touch " + shell_quote(ready.string()) + "; sleep " + std::to_string(seconds)}) {
        ready_ = wait_for_file(ready, std::chrono::seconds(30));
    }
    bool ready() const { return ready_ && child_.started(); }

private:
    Child child_;
    bool ready_ = false;
};

}  // namespace rerud::graph::testing
