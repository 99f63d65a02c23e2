// Shared by the orchestrator tests: a private temp folder per test, a real store file in it,
// and the UTC instants the cases are written in.
#pragma once

#include <unistd.h>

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

// A fresh, empty folder per test.
class TempFolder : public ::testing::Test {
public:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rure-orchestrator-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    std::string sqlite(const std::string& statement) const {
        const std::string command = "sqlite3 -batch '" + (dir_ / "rure.sqlite").string() + "' \"" + statement + "\"";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    std::unique_ptr<storage::Store> store_;
};

}  // namespace rure::app::orchestrator::testing
