// Shared helpers of the MCP setup and suite-action tests: private folders, files, environment
// changes that are undone, and Python as an independent reader of JSON and TOML.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace rerud::mcp::testing {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "rerud-mcp-test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) std::abort();
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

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

// Sets (or with nullopt unsets) one variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs a shell command and returns its standard output; the exit status goes to `status`.
inline std::string run_output(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

// Python reads the file with json or tomllib and prints the value of the expression `expr`
// over the parsed document `d` (as JSON); "ERROR" when the file does not parse.
inline std::string python_read(const fs::path& file, bool toml, const std::string& expr) {
    const std::string script = std::string("import json,sys,tomllib\n") +
                               "p=sys.argv[1]\n"
                               "try:\n" +
                               (toml ? "  d=tomllib.load(open(p,'rb'))\n" : "  d=json.load(open(p,encoding='utf-8'))\n") +
                               "except Exception:\n  print('ERROR'); sys.exit(0)\n"
                               "print(json.dumps(" + expr + ", sort_keys=True))\n";
    const fs::path script_file = fs::temp_directory_path() / ("rerud-mcp-py-" + std::to_string(::getpid()) + ".py");
    write_file(script_file, script);
    std::string out = run_output("python3 '" + script_file.string() + "' '" + file.string() + "'");
    fs::remove(script_file);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace rerud::mcp::testing
