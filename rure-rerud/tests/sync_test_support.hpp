// Shared helpers of the suite sync tests: a temporary suite container beside a real app
// store, the sync's hosts over that store, a foreign suite app that writes the core database
// with the sqlite3 shell under the core writer lock, and readers of the graph files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/storage/store.hpp>

#include "store_host.hpp"
#include "store_test_support.hpp"
#include "temp_dir.hpp"

namespace rure::rerud::testing {

namespace fs = std::filesystem;
using core::Client;
using core::Project;
using core::TimeEntry;
using core::UtcDateTime;

using ::rerud::support::testing::TempDir;

inline UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0) {
    return *UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s);
}

// Runs a shell command; its standard output (and error), the exit status in `status`.
inline std::string run(const std::string& command, int* status = nullptr) {
    return storage::testing::run(command + " 2>&1", status);
}

using storage::testing::quote;
using storage::testing::read_file;
using storage::testing::write_file;

// One value per line of the sqlite3 shell's list output, the trailing line feed removed.
inline std::string sqlite3(const fs::path& db, const std::string& sql) {
    std::string out = run("sqlite3 -batch -cmd '.timeout 10000' " + quote(db.string()) + " " + quote(sql));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Python's json.dumps with sorted keys and compact separators of a Python expression.
inline std::string python_json(const std::string& expression) {
    std::string out = run("PYTHONIOENCODING=utf-8 python3 -c " +
                          quote("import json\nprint(json.dumps(" + expression +
                                ", sort_keys=True, separators=(',', ':'), ensure_ascii=False), end='')"));
    return out;
}

// Waits up to `timeout` for the condition, looking every 20 ms.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A real app store with its suite container and a sync service over them.
class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = storage::Store::open(dir.path() / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        store = std::make_unique<storage::Store>(std::move(opened->store));
        ASSERT_TRUE(store->attach_suite_container(container));
        host = std::make_shared<StoreHost>(*store, container);
        sync = make_sync();
    }

    void TearDown() override {
        sync->shutdown();
        EXPECT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
    }

    std::shared_ptr<sync::SuiteSync> make_sync(sync::SyncOptions options = fast_options()) {
        auto figures = std::make_shared<sync::CalcFigures>([] {
            return sync::BillingDefaults{"EUR", core::calc::RoundingRule{1, core::RoundingMode::nearest}};
        });
        return sync::SuiteSync::create(container, host, figures, options);
    }

    // The orchestrator's store listener: every finished write reaches the sync.
    void connect_store_listener() {
        std::weak_ptr<sync::SuiteSync> weak = sync;
        store->subscribe(storage::make_listener([weak](const storage::StoreChange& change) {
            if (auto s = weak.lock()) s->on_store_change(change);
        }));
    }
    // The full reconciliation and the pass its link write-backs queue.
    void reconcile() {
        sync->reconcile_catalog();
        settle();
    }
    // Waits until the uplift thread has run every pass that is due.
    void settle() { ASSERT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20))); }

    static sync::SyncOptions fast_options() {
        sync::SyncOptions options;
        options.uplift_delay = std::chrono::milliseconds(20);
        return options;
    }
    // Replaces the sync by a new one with these options.
    void replace_sync(sync::SyncOptions options) {
        sync->shutdown();
        settle();
        sync = make_sync(options);
    }
    // Replaces the sync by a new one whose passes wait an hour: what is queued stays in its
    // pending record for the test to read.
    void use_waiting_sync() {
        sync::SyncOptions waiting = fast_options();
        waiting.uplift_delay = std::chrono::hours(1);
        replace_sync(waiting);
    }

    // ---- the app store
    Client add_client(const std::string& name, double rate = 0.0, std::optional<std::string> currency = std::nullopt) {
        storage::ClientInput input;
        input.name = name;
        input.hourly_rate = rate;
        input.currency_code = std::move(currency);
        auto made = store->create_client(input, UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made->client;
    }
    Project add_project(const Client& client, const std::string& name, double rate = 0.0) {
        storage::ProjectInput input;
        input.name = name;
        if (rate > 0) input.hourly_rate = rate;
        auto made = store->create_project(client.id, input, UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made->project;
    }
    TimeEntry add_entry(const Project& project, UtcDateTime start, UtcDateTime end, const std::string& description) {
        auto made = store->add_entry_for_project(project.id, description, start, end, std::nullopt, std::nullopt,
                                                 UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made->entry;
    }
    // A finished, not billable hour of the project on 3 March 2025, not yet stored.
    TimeEntry hour_entry(const std::string& id, const Project& project) const {
        TimeEntry e;
        e.id = id;
        e.project_id = project.id;
        e.client_id = project.client_id;
        e.start_time = at(2025, 3, 3, 9);
        e.end_time = at(2025, 3, 3, 10);
        e.duration = 60;
        e.billable = false;
        return e;
    }
    // An entry stored as given (no validation, no project lookup).
    void put_entry(const TimeEntry& entry) {
        auto saved = store->save_entry(entry);
        ASSERT_TRUE(saved) << saved.error().text();
    }
    std::optional<TimeEntry> entry(const std::string& id) {
        auto read = store->get_entry(id);
        EXPECT_TRUE(read);
        return read ? *read : std::nullopt;
    }
    std::optional<Client> client(const std::string& id) { return *store->get_client(id); }
    std::optional<Project> project(const std::string& id) { return *store->get_project(id); }

    // ---- the graph
    fs::path core_db() const { return container / "core.sqlite"; }
    fs::path projection_db() const { return container / "rure.projection.sqlite"; }
    std::string core_sql(const std::string& sql) const { return sqlite3(core_db(), sql); }
    std::string projection_sql(const std::string& sql) const { return sqlite3(projection_db(), sql); }
    std::string events_of(const std::string& type) const {
        return core_sql("SELECT urn FROM event_log WHERE type='" + type + "' ORDER BY seq");
    }

    // The foreign suite app: the statements run by the sqlite3 shell while it holds the core
    // writer lock with flock(1), waiting for busy databases as suite apps do, then
    // graph.changed is rewritten as its post.
    void foreign_app(const std::string& sql) {
        const fs::path script = dir.path() / "foreign.sql";
        write_file(script, sql);
        int status = 0;
        const std::string out =
            run("flock -x " + quote((container / "core.oslock").string()) + " sqlite3 -batch -cmd '.timeout 10000' " +
                    quote(core_db().string()) + " < " + quote(script.string()) + " && v=$(cat " +
                    quote((container / "graph.changed").string()) + " 2>/dev/null || echo 0) && echo $((v+1)) > " +
                    quote((container / "graph.changed").string()),
                &status);
        ASSERT_EQ(status, 0) << out;
    }
    // Appends one event as the foreign app; its sequence number.
    std::int64_t foreign_event(const std::string& type, const std::string& urn, const std::string& payload,
                               const std::string& app) {
        auto q = [](const std::string& s) {
            std::string out = "'";
            for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        };
        foreign_app("INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES (" + q(type) + "," + q(urn) + "," +
                    q(payload) + "," + q(app) + ",'2025-03-01 10:00:00.000');");
        return std::stoll(core_sql("SELECT max(seq) FROM event_log"));
    }

    TempDir dir;
    fs::path container = dir.path() / "rerud";
    std::unique_ptr<storage::Store> store;
    std::shared_ptr<StoreHost> host;
    std::shared_ptr<sync::SuiteSync> sync;
};

}  // namespace rure::rerud::testing
