// A store file in a temp folder filled through the sqlite3 shell, read by the fixture's
// sources.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sources_fixture.hpp"

namespace rure::app::snapshot::testing {

// A fresh store file per test, written through the sqlite3 shell.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rure-snapshot-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        db_ = dir_ / "rure.sqlite";
        reopen();
    }
    void TearDown() override {
        sources_.reset();
        store_.reset();
        fs::remove_all(dir_);
    }

    void reopen() {
        sources_.reset();
        store_.reset();
        auto opened = storage::Store::open(db_, berlin());
        ASSERT_TRUE(opened) << opened.error().text();
        store_ = std::make_unique<storage::Store>(std::move(opened->store));
        sources_ = std::make_unique<Sources>(*store_, dir_);
    }

    std::string sql(const std::string& text) {
        int status = 0;
        std::string out = run("sqlite3 -batch " + shell_quote(db_.string()) + " " + shell_quote(text) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    void client(const std::string& id, const std::string& name, const std::string& extra_cols = "",
                const std::string& extra_vals = "") {
        sql("INSERT INTO client (id, name" + extra_cols + ") VALUES ('" + id + "', '" + name + "'" + extra_vals +
            ");");
    }
    void project(const std::string& id, const std::string& client_id, const std::string& name,
                 const std::string& extra_cols = "", const std::string& extra_vals = "") {
        sql("INSERT INTO project (id, client_id, name" + extra_cols + ") VALUES ('" + id + "', '" + client_id +
            "', '" + name + "'" + extra_vals + ");");
    }
    // A finished entry: start and end as store texts ("2026-03-04 08:00:00.000"), minutes.
    void entry(const std::string& id, const std::string& project_id, const std::string& start,
               const std::string& end, int minutes, const std::string& extra_cols = "",
               const std::string& extra_vals = "") {
        const std::string project_value = project_id.empty() ? "NULL" : "'" + project_id + "'";
        sql("INSERT INTO time_entry (id, project_id, start_time, end_time, duration" + extra_cols + ") VALUES ('" +
            id + "', " + project_value + ", '" + start + "', '" + end + "', " + std::to_string(minutes) + extra_vals +
            ");");
    }
    void running(const std::string& id, const std::string& project_id, const std::string& start) {
        const std::string project_value = project_id.empty() ? "NULL" : "'" + project_id + "'";
        sql("INSERT INTO time_entry (id, project_id, start_time, is_running) VALUES ('" + id + "', " +
            project_value + ", '" + start + "', 1);");
    }

    // Whether a snapshot text equals the fresh build's byte for byte; a difference is told as
    // the JSON patch from the fresh text to the other.
    static ::testing::AssertionResult same_text(const std::string& fresh, const std::string& other) {
        if (other == fresh) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "differs from a fresh build: "
               << nlohmann::json::diff(nlohmann::json::parse(fresh), nlohmann::json::parse(other)).dump();
    }

    ipc::AppSnapshot build_now(std::uint64_t revision = 1, std::uint64_t data_revision = 1) {
        return build(*sources_, caches_, revision, data_revision);
    }

    fs::path dir_;
    fs::path db_;
    std::unique_ptr<storage::Store> store_;
    std::unique_ptr<Sources> sources_;
    BuilderCaches caches_;
};

}  // namespace rure::app::snapshot::testing
