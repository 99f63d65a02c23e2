// A store file in a temp folder filled through the sqlite3 shell, and sources that read it
// with a fixed clock, state and zone; the UI texts of texts/en.json; Python as the oracle.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rure/app/snapshot/build.hpp"
#include "rure/app/snapshot/sources.hpp"
#include "rure/core/calc/calendar.hpp"
#include "rure/core/calc/l10n.hpp"
#include "rure/storage/store.hpp"

namespace rure::app::snapshot::testing {

namespace fs = std::filesystem;

inline std::string shell_quote(const std::string& s) {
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

inline std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (status != nullptr) *status = rc;
    return out;
}

inline core::calc::TextLookup english_texts() {
    auto table = std::make_shared<nlohmann::json>(nlohmann::json::parse(std::ifstream(RURE_TEXTS_EN)));
    return [table](std::string_view key) {
        const auto it = table->find(std::string(key));
        return it == table->end() ? std::string(key) : it->get<std::string>();
    };
}

inline const date::time_zone* berlin() {
    return core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin")->zone();
}

inline UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0, unsigned s = 0) {
    return UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s).value();
}

class Sources final : public SnapshotSources {
public:
    Sources(const storage::Store& store, fs::path data_dir) : store_(store), data_dir_(std::move(data_dir)) {}

    UtcDateTime clock = at(2026, 3, 4, 14, 30);
    StateCopy state_copy;
    bool bypass = false;
    BillingDefaults billing_defaults;
    const date::time_zone* zone = berlin();
    LocaleFacts locale_facts;
    std::set<std::string> agent_ids;
    bool fg_available = false;
    std::optional<ForegroundApp> fg_current;
    bool password_saved = false;
    int password_asks = 0;
    ipc::SuiteStatus suite;
    mutable int suite_asks = 0;
    std::optional<rerud::base::expected<ipc::DayTimeline, std::string>> timeline;
    std::optional<SurfaceFacts> surface_facts;
    double mono = 1000.0;

    UtcDateTime now() const override { return clock; }
    StateCopy state() const override { return state_copy; }
    bool panel_cache_bypassed() const override { return bypass; }
    BillingDefaults billing() const override { return billing_defaults; }
    const date::time_zone* time_zone() const override { return zone; }
    LocaleFacts locale() const override { return locale_facts; }
    fs::path data_dir() const override { return data_dir_; }
    const storage::Store& store() const override { return store_; }
    std::set<std::string> live_agent_entry_ids() const override { return agent_ids; }
    bool foreground_available() const override { return fg_available; }
    std::optional<ForegroundApp> foreground_current() const override { return fg_current; }
    std::optional<std::string> foreground_title_for(std::string_view key) const override {
        return "icon:" + std::string(key);
    }
    core::calc::TextLookup texts(const core::settings::AppSettings&) const override { return english_texts(); }
    bool backup_password_saved() const override {
        ++const_cast<Sources*>(this)->password_asks;
        return password_saved;
    }
    ipc::SuiteStatus suite_presence(const core::settings::AgentTrackingFlags&) const override {
        ++suite_asks;
        return suite;
    }
    rerud::base::expected<ipc::DayTimeline, std::string> day_timeline(const TimelineRequest& r) const override {
        if (timeline) return *timeline;
        return SnapshotSources::day_timeline(r);
    }
    std::optional<SurfaceFacts> surface() const override { return surface_facts; }
    double monotonic_seconds() const override { return mono; }

private:
    const storage::Store& store_;
    fs::path data_dir_;
};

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
