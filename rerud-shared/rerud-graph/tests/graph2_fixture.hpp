// Test helpers: a temporary suite container per test, the sqlite3 command-line tool for
// fixture rows written by "another process", and shell commands.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/urn.hpp>

#include "test_support.hpp"

namespace rerud::graph::testing {

struct ShellResult {
    int status = -1;
    std::string output;
};

// Runs a command with /bin/sh; its standard output is returned.
inline ShellResult run_shell(const std::string& command) {
    ShellResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class TempContainer : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rerud-graph2-XXXXXX";
        char* made = ::mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        dir_ = made;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path core_path() const { return dir_ / "core.sqlite"; }
    std::filesystem::path projection_path(SuiteApp app) const {
        return dir_ / (std::string(suite_app_name(app)) + ".projection.sqlite");
    }

    // Runs SQL on a database through the sqlite3 tool, as another process would.
    ShellResult sql(const std::filesystem::path& db, const std::string& statements) {
        return run_shell("sqlite3 -batch " + shell_quote(db.string()) + " " + shell_quote(statements) + " 2>&1");
    }
    std::string sql_out(const std::filesystem::path& db, const std::string& statements) {
        auto r = sql(db, statements);
        EXPECT_EQ(r.status, 0) << r.output;
        while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
        return r.output;
    }

    // A core database with its schema.
    CoreStore open_core() {
        auto store = CoreStore::open(dir_);
        EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().to_string());
        return std::move(store).value();
    }

    // A projection database with its schema, created by this program; rows come through sqlite3.
    void create_projection(SuiteApp app) {
        auto store = ProjectionStore::open(dir_, app);
        ASSERT_TRUE(store.has_value()) << store.error().to_string();
    }

    // Inserts one node row through sqlite3.
    void insert_node(SuiteApp app, const std::string& type, const std::string& id, const std::string& title,
                     const std::string& props = "{}", const std::string& search_text = "",
                     const std::string& timestamp = "2025-01-01 00:00:00.000",
                     const std::string& subtitle_sql = "NULL") {
        const std::string urn = "rerud:" + std::string(suite_app_name(app)) + "/" + type + "/" + id;
        const std::string st = search_text.empty() ? title : search_text;
        auto q = [](const std::string& s) {
            std::string out = "'";
            for (char c : s) {
                out += c;
                if (c == '\'') out += '\'';
            }
            return out + "'";
        };
        const auto r = sql(projection_path(app),
                           "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, "
                           "updatedAt) VALUES (" +
                               q(urn) + "," + q(type) + "," + q(std::string(suite_app_name(app))) + "," + q(title) +
                               "," + subtitle_sql + "," + q(timestamp) + "," + q(props) + "," + q(st) +
                               ",'2025-01-01 00:00:00.000');");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    void write_file(const std::filesystem::path& path, const std::string& text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    std::filesystem::path dir_;
};

}  // namespace rerud::graph::testing
