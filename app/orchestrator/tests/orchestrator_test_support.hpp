// Shared by the orchestrator tests: a private temp folder per test, a real store file in it,
// and the UTC instants the cases are written in.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <rure/storage/store.hpp>

namespace rure::app::orchestrator::testing {

namespace fs = std::filesystem;
using core::time::UtcDateTime;

inline UtcDateTime utc(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s).value();
}

// Runs a shell command; its standard output without the final line breaks, and its status.
inline int run_command(const std::string& command, std::string* out = nullptr) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    const int status = ::pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (out != nullptr) *out = std::move(text);
    return status;
}

inline bool have_program(const std::string& name) { return run_command("command -v " + name + " >/dev/null 2>&1") == 0; }

// The sqlite3 shell's answer to one statement on a database file.
inline std::string sqlite_shell(const fs::path& database, const std::string& statement) {
    std::string out;
    run_command("sqlite3 -batch '" + database.string() + "' \"" + statement + "\"", &out);
    return out;
}

// A fresh, empty folder per test.
class TempFolder : public ::testing::Test {
public:
    void SetUp() override {
        // A parameterised test's name holds a '/': one folder, not a folder left behind around it.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("rure-orchestrator-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// The folder with "rure.sqlite" opened in it (times in UTC).
class TempStore : public TempFolder {
public:
    void SetUp() override {
        TempFolder::SetUp();
        auto opened = storage::Store::open(dir_ / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        store_ = std::make_unique<storage::Store>(std::move(opened->store));
    }
    void TearDown() override {
        store_.reset();
        TempFolder::TearDown();
    }

    // The sqlite3 shell's answer to one statement on the store file.
    std::string sqlite(const std::string& statement) const { return sqlite_shell(dir_ / "rure.sqlite", statement); }

    std::unique_ptr<storage::Store> store_;
};

}  // namespace rure::app::orchestrator::testing
