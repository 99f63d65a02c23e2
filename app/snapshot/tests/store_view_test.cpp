// The builder's store view and kept parts after writes and changes of settings, period, zone
// and day: each snapshot built from the kept view (brought up to date from the write journal),
// as the text spliced from kept parts and as the record, equals one built from nothing at the
// same moment byte for byte, and the view is read afresh exactly when a write is not
// explained by the journal.
#include <algorithm>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/core/ids.hpp"
#include "rure/storage/change.hpp"
#include "rure/storage/db.hpp"
#include "rure/storage/write_ops.hpp"

namespace rure::app::snapshot::testing {
namespace {

class StoreViewTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        client("c1", "Acme", ", hourly_rate, currency_code", ", 80, 'EUR'");
        client("c2", "beta", ", hourly_rate, currency_code", ", 50, 'USD'");
        project("p1", "c1", "Design");
        project("p2", "c1", "build", ", hourly_rate, rounding_increment_minutes, rounding_mode", ", 100, 30, 'up'");
        project("p3", "c2", "Support");
        entry("e1", "p1", "2026-03-04 08:00:00.000", "2026-03-04 09:30:00.000", 90, ", client_id", ", 'c1'");
        entry("e2", "p2", "2026-03-03 23:30:00.000", "2026-03-04 00:15:00.000", 45, ", client_id", ", 'c1'");
        entry("e4", "p3", "2026-03-04 10:00:00.000", "2026-03-04 11:00:00.000", 60, ", client_id", ", 'c2'");
        entry("e5", "p3", "2026-03-02 10:00:00.000", "2026-03-02 10:30:00.000", 30, ", client_id", ", 'c2'");
        entry("u1", "", "2026-03-04 12:00:00.000", "2026-03-04 12:30:00.000", 30, ", is_manual", ", 1");
        entry("u2", "", "2026-03-04 06:00:00.000", "2026-03-04 06:15:00.000", 15, ", is_manual", ", 1");
        running("r1", "p1", "2026-03-04 13:00:00.000");
        // Reaching into today (Berlin midnight is 23:00 UTC): a timer running since 2 March and
        // an entry over midnight.
        running("r0", "p3", "2026-03-02 09:00:00.000");
        entry("e6", "p2", "2026-03-03 22:00:00.000", "2026-03-03 23:30:00.000", 90, ", client_id", ", 'c1'");
        sources_->timeline_service = true;
        sources_->timeline_compare = true;
        store_->subscribe(storage::make_listener([this](const storage::StoreChange& c) { note_store_change(caches_, c); }));
        build_now(1, 1);
    }

    // Builds the text with the kept caches (then the record, from what that build kept) and
    // with new caches at the next data revision; the kept text and the fresh one.
    std::pair<std::string, std::string> both() {
        ++data_revision_;
        const std::string kept = build_text(*sources_, caches_, data_revision_, data_revision_);
        const std::string kept_record = ipc::to_json_text(build(*sources_, caches_, data_revision_, data_revision_));
        BuilderCaches fresh;
        const std::string full = ipc::to_json_text(build(*sources_, fresh, data_revision_, data_revision_));
        EXPECT_TRUE(same_text(full, kept_record)) << "the record from kept parts";
        return {kept, full};
    }

    // A write as the suite sync's catalog save makes it: in the store's write frame, telling no
    // listener (its rows go to the suite sync's own queue).
    void save_catalog(const std::string& statements) {
        const std::function<storage::StoreResult<int>(storage::sql::Connection&)> body =
            [&](storage::sql::Connection& conn) -> storage::StoreResult<int> {
            if (auto run = conn.execute_batch(statements); !run) {
                return rerud::base::unexpected(storage::StoreError(std::move(run).error()));
            }
            return 0;
        };
        auto saved = store_->write_tx<int>("save_catalog", std::nullopt, std::nullopt, body);
        ASSERT_TRUE(saved) << saved.error().text();
    }

    // A write of one statement on `table` through the store's write frame, telling the
    // listeners of the rows it changed.
    void write_rows(storage::StoreTable table, const char* statement) {
        const auto done = storage::run_write<bool>(
            *store_, "write_rows", storage::WriteScope::SuiteBound, storage::db::table_set({table}),
            [&](storage::sql::Connection& conn) -> storage::StoreResult<bool> {
                const auto changed = conn.execute(statement);
                if (!changed) return rerud::base::unexpected(storage::StoreError(changed.error()));
                return *changed == 1;
            });
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_TRUE(*done) << statement;
    }

    std::uint64_t data_revision_ = 1;
    std::string started_;
};

TEST_F(StoreViewTest, KeptViewEqualsAFullRebuildAfterEveryKindOfWrite) {
    struct Step {
        const char* what;
        std::function<void()> write;
        bool read_afresh;
        // How often the whole catalog is read again after it, where that is the point.
        std::optional<std::uint64_t> catalog_reads{};
    };
    const auto ok = [](const auto& result) { ASSERT_TRUE(result) << result.error().text(); };
    // Starts a timer at `from`, kept as the one started last.
    const auto start = [&](const char* project, const char* description, UtcDateTime from, bool stop_others) {
        auto started = store_->start_timer(project, description, from, stop_others, sources_->clock);
        ok(started);
        started_ = started->entry.id;
    };
    // The client form with a name, a currency and a rate.
    const auto client_input = [](const char* name, const char* currency, double rate) {
        storage::ClientInput input;
        input.name = name;
        input.currency_code = currency;
        input.hourly_rate = rate;
        return input;
    };
    // Statements that change project p1's row `times` times, leaving it as it is.
    const auto touch_p1 = [](std::size_t times) {
        std::string statements;
        for (std::size_t i = 0; i < times; ++i) statements += "UPDATE project SET name = name WHERE id = 'p1'; ";
        return statements;
    };
    // A write of data that leaves entries and catalog alone.
    const auto set_up_webhook = [&](const char* name) {
        storage::NewWebhook hook;
        hook.name = name;
        hook.url = "https://hooks.example.com/rure";
        hook.events = "time_entry_created";
        ok(store_->create_webhook(hook, sources_->clock));
    };
    const std::vector<Step> steps = {
        {"start a timer beside the running one", [&] { start("p2", "Write", sources_->clock, true); }, false},
        {"heartbeat", [&] { ok(store_->record_heartbeat(started_, sources_->clock)); }, false},
        {"stop it 20 minutes later",
         [&] {
             sources_->clock = at(2026, 3, 4, 14, 50);
             ok(store_->stop_timer(started_, sources_->clock, sources_->clock));
         },
         false},
        {"edit: today's entry moves to 2 March",
         [&] {
             ok(store_->update_entry("e4",
                                       storage::EntryUpdate{"c2", "p3", "Moved", std::nullopt, at(2026, 3, 2, 7),
                                                            at(2026, 3, 2, 8, 15), true, false},
                                       sources_->clock));
         },
         false},
        {"assign an unassigned entry",
         [&] { ok(store_->assign_entry("u1", "p3", std::nullopt, false, sources_->clock)); },
         false},
        {"a meeting is imported without a project",
         [&] {
             ok(store_->import_entry("riri", "5e0c1c9a-1111-4222-8333-944455556666", "Standup",
                                     at(2026, 3, 4, 14, 0), at(2026, 3, 4, 14, 20), sources_->clock));
         },
         false},
        {"edit: seven minutes on the other client's project, not billable",
         [&] {
             ok(store_->update_entry("e1",
                                       storage::EntryUpdate{"c2", "p3", "Odd", std::nullopt, at(2026, 3, 4, 8),
                                                            at(2026, 3, 4, 8, 7), false, false},
                                       sources_->clock));
         },
         false},
        {"edit: billable again, back on the first client",
         [&] {
             ok(store_->update_entry("e1",
                                       storage::EntryUpdate{"c1", "p1", "Odd", std::nullopt, at(2026, 3, 4, 8),
                                                            at(2026, 3, 4, 8, 7), true, false},
                                       sources_->clock));
         },
         false},
        {"the default currency and rounding change",
         [&] { sources_->billing_defaults = BillingDefaults{{15, core::RoundingMode::up}, "USD"}; }, false},
        {"the default currency alone changes",
         [&] { sources_->billing_defaults.currency_code = "EUR"; }, false},
        {"delete", [&] { ok(store_->delete_entry("e5", false)); }, false},
        {"stop the timer running since 2 March", [&] { ok(store_->stop_timer("r0", sources_->clock, sources_->clock)); },
         false},
        {"edit: the entry over midnight ends before it",
         [&] {
             ok(store_->update_entry("e6",
                                       storage::EntryUpdate{"c1", "p2", "Short", std::nullopt, at(2026, 3, 3, 22),
                                                            at(2026, 3, 3, 22, 45), true, false},
                                       sources_->clock));
         },
         false},
        {"edit: today's entry now starts yesterday",
         [&] {
             ok(store_->update_entry("e1",
                                       storage::EntryUpdate{"c1", "p1", "Night", std::nullopt, at(2026, 3, 3, 21),
                                                            at(2026, 3, 4, 1), true, false},
                                       sources_->clock));
         },
         false},
        {"edit to a start another entry has (the store's order among ties is unknown)",
         [&] {
             ok(store_->update_entry("e2",
                                       storage::EntryUpdate{"c1", "p2", "Tie", std::nullopt, at(2026, 3, 4, 6),
                                                            at(2026, 3, 4, 6, 20), true, false},
                                       sources_->clock));
         },
         true},
        {"ignore mark (no rows captured)",
         [&] { ok(store_->set_entry_ignored("u2", true, sources_->clock)); }, true},
        {"a client is added", [&] { storage::ClientInput zeta;
             zeta.name = "Zeta";
             ok(store_->create_client(zeta, sources_->clock)); },
         false},
        {"another connection's write", [&] { sql("UPDATE time_entry SET duration = 99 WHERE id = 'e1';"); },
         true},
        {"a write on the store's own connection that told no listener",
         [&] {
             EXPECT_TRUE(
                 store_->lock().connection().execute_batch("UPDATE time_entry SET duration = 98 WHERE id = 'e1';"));
         },
         true},
        {"a new day", [&] { sources_->clock = at(2026, 3, 5, 9); }, true},
        {"start on the new day",
         [&] {
             ok(store_->start_timer("p1", "Morning", sources_->clock, true, sources_->clock));
         },
         false},
        {"the day the clocks go forward", [&] { sources_->clock = at(2026, 3, 29, 10); }, true},
        {"edit: an entry over the change of clocks",
         [&] {
             ok(store_->update_entry("e4",
                                       storage::EntryUpdate{"c2", "p3", "Night shift", std::nullopt,
                                                            at(2026, 3, 29, 0, 31), at(2026, 3, 29, 1, 53), true,
                                                            false},
                                       sources_->clock));
         },
         false},
        {"start on the day the clocks go forward",
         [&] { start("p2", "Spring", at(2026, 3, 29, 9, 13), false); }, false},
        {"stop it", [&] { ok(store_->stop_timer(started_, sources_->clock, sources_->clock)); }, false},
        {"settings: language, tray label and activity capture",
         [&] {
             core::settings::AppSettings& settings = sources_->state_copy.settings;
             settings.language = "de";
             settings.tray_label = core::settings::TrayLabelMode::timeOnly;
             settings.activity_capture_enabled = true;
         },
         false},
        {"a client is renamed",
         [&] { ok(store_->update_client("c2", client_input("Beta GmbH", "USD", 50), sources_->clock)); }, false},
        // A project write names the entries' table for the move it may make; its capture lists
        // the entries it changed, none when it only renames or reprices.
        {"a project is renamed",
         [&] {
             storage::ProjectInput support;
             support.name = "Helpdesk";
             ok(store_->update_project("p3", std::nullopt, support, sources_->clock));
         },
         false},
        // Its capture has rows, but not of the ignore marks, which only the mark counts.
        {"one write renames a project and takes an entry's ignore mark away",
         [&] {
             const auto done = storage::run_write<bool>(
                 *store_, "rename_and_unignore", storage::WriteScope::SuiteBound,
                 storage::db::table_set({storage::StoreTable::Project, storage::StoreTable::TimeEntry}),
                 [](storage::sql::Connection& conn) -> storage::StoreResult<bool> {
                     if (!conn.execute("UPDATE project SET name = 'Desk' WHERE id = 'p3'")) return false;
                     const auto gone = conn.execute("DELETE FROM ignored_entry WHERE entry_id = 'u2'");
                     return gone && *gone == 1;
                 });
             ASSERT_TRUE(done);
             EXPECT_TRUE(*done);
         },
         true},
        {"a project's rounding changes",
         [&] {
             storage::ProjectInput support;
             support.name = "Helpdesk";
             support.rounding_increment_minutes = 30;
             support.rounding_mode = core::RoundingMode::nearest;
             ok(store_->update_project("p3", std::nullopt, support, sources_->clock));
         },
         false},
        {"a project without entries is added and moves to the other client",
         [&] {
             storage::ProjectInput empty;
             empty.name = "Empty";
             auto made = store_->create_project("c2", empty, sources_->clock);
             ok(made);
             ok(store_->update_project(made->project.id, std::string_view("c1"), empty, sources_->clock));
         },
         false},
        {"a client's rate and rounding change",
         [&] {
             storage::ClientInput acme = client_input("Acme", "EUR", 95);
             acme.rounding_increment_minutes = 15;
             acme.rounding_mode = core::RoundingMode::up;
             ok(store_->update_client("c1", acme, sources_->clock));
         },
         false},
        {"a project's rate changes",
         [&] {
             storage::ProjectInput support;
             support.name = "Helpdesk";
             support.hourly_rate = 65;
             ok(store_->update_project("p3", std::nullopt, support, sources_->clock));
         },
         false},
        {"a project with today's entries moves to the other client",
         [&] {
             storage::ProjectInput design;
             design.name = "Design";
             ok(store_->update_project("p1", std::string_view("c2"), design, sources_->clock));
         },
         false},
        {"a project with entries today and earlier this month moves to the other client",
         [&] {
             storage::ProjectInput support;
             support.name = "Helpdesk";
             support.hourly_rate = 65;
             ok(store_->update_project("p3", std::string_view("c1"), support, sources_->clock));
         },
         false},
        {"the internal area is made", [&] { ok(store_->ensure_internal_area("Intern", "Allgemein", sources_->clock)); },
         false},
        // Into the internal area its entries are written twice (moved, then not billable): the
        // mark counts more entry changes than the journal lists.
        {"a project with entries moves into the internal area",
         [&] {
             storage::ProjectInput support;
             support.name = "Helpdesk";
             ok(store_->update_project("p3", std::string_view(core::kInternalClientId), support, sources_->clock));
         },
         true},
        {"it moves back to its client",
         [&] {
             storage::ProjectInput support;
             support.name = "Helpdesk";
             support.hourly_rate = 65;
             ok(store_->update_project("p3", std::string_view("c2"), support, sources_->clock));
         },
         false},
        // The view reads again the client and project rows a write changed, and puts them
        // where the store lists them, by name.
        {"a project is renamed to sort before its client's others",
         [&] {
             storage::ProjectInput build;
             build.name = "Alpha";
             build.hourly_rate = 100;
             build.rounding_increment_minutes = 30;
             build.rounding_mode = core::RoundingMode::up;
             ok(store_->update_project("p2", std::nullopt, build, sources_->clock));
         },
         false},
        // Neither has entries, so the panel lists them by name, a tie by the store's order.
        {"a client is added and renamed to an older client's name (the store's order among ties is unknown)",
         [&] {
             storage::ClientInput omega;
             omega.name = "Omega";
             ok(store_->create_client(omega, sources_->clock));
             write_rows(storage::StoreTable::Client, "UPDATE client SET name = 'Zeta' WHERE name = 'Omega'");
         },
         false},
        {"a project is added by another suite app's write",
         [&] {
             write_rows(storage::StoreTable::Project,
                        "INSERT INTO project (id, client_id, name) VALUES ('p8', 'c2', 'Outreach')");
         },
         false},
        // Read again by its ids before and after.
        {"the project's id and name change",
         [&] {
             write_rows(storage::StoreTable::Project, "UPDATE project SET id = 'p9', name = 'Able' WHERE id = 'p8'");
         },
         false},
        {"the project is deleted",
         [&] { write_rows(storage::StoreTable::Project, "DELETE FROM project WHERE id = 'p9'"); }, false},
        {"a suite catalog save archives a project",
         [&] { save_catalog("UPDATE project SET is_active = 0 WHERE id = 'p1';"); }, false},
        {"the archived project is restored", [&] { ok(store_->restore_project("p1", sources_->clock)); }, false},
        {"a suite catalog save archives a client and renames a project",
         [&] { save_catalog("UPDATE client SET is_active = 0 WHERE id = 'c2'; "
                            "UPDATE project SET name = 'Desk' WHERE id = 'p3';"); },
         false},
        {"the archived client is restored (an undo)", [&] { ok(store_->restore_client("c2", sources_->clock)); },
         false},
        {"a suite catalog save moves a project back with its entries (entry rows no listener was told of)",
         [&] { save_catalog("UPDATE project SET client_id = 'c1' WHERE id = 'p1'; "
                            "UPDATE time_entry SET client_id = 'c1' WHERE project_id = 'p1';"); },
         true},
        {"a catalog save that changes one row twice (the journal lists it once)",
         [&] { save_catalog("UPDATE client SET name = 'Beta' WHERE id = 'c2'; "
                            "UPDATE client SET is_active = 1 WHERE id = 'c2';"); },
         false},
        {"a client renamed by the store and its entries' project renamed by a catalog save",
         [&] {
             ok(store_->update_client("c1", client_input("Acme Works", "EUR", 95), sources_->clock));
             save_catalog("UPDATE project SET name = 'Night desk' WHERE id = 'p1';");
         },
         false},
        // The last rename is the last change the mark lists by id: the rows are read alone.
        {"a catalog save makes as many changes of catalog rows as the mark lists, the last a project's rename",
         [&] {
             save_catalog(touch_p1(kMaxCatalogRows - 1) + "UPDATE project SET name = 'Yankee desk' WHERE id = 'p3';");
         },
         false, 0},
        // The last rename is past the changes the mark lists by id: the whole catalog is read.
        {"a catalog save makes one change of catalog rows more than the mark lists, the last a project's rename",
         [&] {
             save_catalog(touch_p1(kMaxCatalogRows) + "UPDATE project SET name = 'Zulu desk' WHERE id = 'p3';");
         },
         false, 1},
        // Put in place together, past one another.
        {"a catalog save renames projects past one another and adds one between them",
         [&] {
             save_catalog("UPDATE project SET name = 'Zz ' || name WHERE id = 'p1'; "
                          "UPDATE project SET name = 'Aa ' || name WHERE id = 'p3'; "
                          "UPDATE project SET name = 'Mm ' || name WHERE id = 'p2'; "
                          "INSERT INTO project (id, client_id, name) VALUES ('p10', 'c2', 'Nn');");
         },
         false},
        {"a catalog save deletes a client with its project and their entries",
         [&] { save_catalog("DELETE FROM client WHERE id = 'c2';"); }, true},
        {"an edit after the renames", [&] { ok(store_->stop_timer("r1", sources_->clock, sources_->clock)); }, false},
        {"the entries reaching into today from earlier days are deleted",
         [&] {
             auto earlier = store_->list_entries_reaching_past(at(2026, 3, 28, 23));
             ok(earlier);
             for (const core::TimeEntry& e : *earlier) ok(store_->delete_entry(e.id, false));
         },
         false},
        {"apps used in a gap of today, then a webhook is set up",
         [&] {
             for (int minute = 0; minute < 40; ++minute) {
                 ok(store_->insert_activity_sample("org.example.editor", "Editor", "notes.txt",
                                                   at(2026, 3, 29, 3, static_cast<unsigned>(minute))));
             }
             set_up_webhook("Invoices");
         },
         false},
        {"start a timer", [&] { start("p1", "Afternoon", sources_->clock, true); }, false},
        {"ninety minutes later a webhook is set up",
         [&] {
             sources_->clock = *sources_->clock.plus(90 * 60);
             set_up_webhook("Payroll");
         },
         false},
        {"the panel shows this week",
         [&] {
             SurfaceFacts surface;
             surface.period.period = ipc::Period::thisWeek;
             sources_->surface_facts = surface;
         },
         true},
        {"the week starts on Monday", [&] { sources_->locale_facts.first_weekday = 2; }, true},
        {"the zone changes",
         [&] { sources_->zone = core::calc::calendar::LocalCalendar::for_zone("America/New_York")->zone(); }, true},
        {"three hundred entries from another program",
         [&] {
             sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                 "INSERT INTO time_entry (id, project_id, client_id, start_time, end_time, duration) "
                 "SELECT 'bulk-' || i, 'p2', 'c1', '2026-03-28 08:00:00.000', '2026-03-28 08:01:00.000', 1 FROM n;");
         },
         true},
        {"more entries deleted at once than the journal lists",
         [&] { ok(store_->delete_project_entries("p2")); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t reads = caches_.store.fresh_reads();
        const std::uint64_t catalog_reads = caches_.store.catalog_reads();
        step.write();
        const auto [kept, full] = both();
        EXPECT_TRUE(same_text(full, kept)) << "the text from kept parts";
        EXPECT_EQ(caches_.store.fresh_reads() - reads, step.read_afresh ? 1u : 0u);
        if (step.catalog_reads) {
            EXPECT_EQ(caches_.store.catalog_reads() - catalog_reads, *step.catalog_reads);
        }
        for (const auto& [from_view, from_store] : sources_->timeline_pairs) {
            EXPECT_EQ(from_view, from_store) << "the view's day timeline differs from the store's read";
        }
        sources_->timeline_pairs.clear();
    }
}

// The panel keeps each row's price between builds and forgets those of rows long gone (each
// round adds and removes one); after every write its totals are those of a fresh aggregation
// to the last bit.
TEST_F(StoreViewTest, KeptPricesEqualAFullRebuildOverManyStartsAndStops) {
    const char* projects[] = {"p1", "p2", "p3"};
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        sources_->clock = at(2026, 3, 4, 15, 0).plus(i * 7 * 60).value();
        auto started = store_->start_timer(projects[i % 3], "Round", sources_->clock, i % 2 == 0, sources_->clock);
        ASSERT_TRUE(started) << started.error().text();
        const auto [kept_started, full_started] = both();
        ASSERT_TRUE(same_text(full_started, kept_started));
        sources_->clock = sources_->clock.plus(5 * 60 + i).value();
        ASSERT_TRUE(store_->stop_timer(started->entry.id, sources_->clock, sources_->clock));
        const auto [kept_stopped, full_stopped] = both();
        ASSERT_TRUE(same_text(full_stopped, kept_stopped));
        ASSERT_TRUE(store_->delete_entry(started->entry.id, false));
        const auto [kept_deleted, full_deleted] = both();
        ASSERT_TRUE(same_text(full_deleted, kept_deleted));
    }
    sources_->timeline_pairs.clear();
}

// A client's row is made anew when only its projects' running entries changed: the timer
// running since 2 March is outside a period of today alone, so stopping it changes no period
// row, and the client still runs the timer started today.
TEST_F(StoreViewTest, StoppingATimerFromBeforeThePeriodRemakesItsClientsRow) {
    SurfaceFacts surface;
    surface.period = PeriodSelection{ipc::Period::custom, core::time::Date{2026, 3, 4}, core::time::Date{2026, 3, 4}};
    sources_->surface_facts = surface;
    const auto [kept_today, full_today] = both();
    ASSERT_TRUE(same_text(full_today, kept_today));
    ASSERT_TRUE(store_->start_timer("p3", "Today", sources_->clock, true, sources_->clock));
    const auto [kept_started, full_started] = both();
    ASSERT_TRUE(same_text(full_started, kept_started));
    ASSERT_TRUE(store_->stop_timer("r0", sources_->clock, sources_->clock));
    const auto [kept, full] = both();
    EXPECT_TRUE(same_text(full, kept));
    sources_->timeline_pairs.clear();
}

// A client's running mark goes with its last timer also when that timer has no project and began
// before the period: discarding it changes nothing the client's row counts or lists but the mark.
TEST_F(StoreViewTest, DiscardingATimerWithoutProjectFromBeforeThePeriodClearsItsClientsMark) {
    SurfaceFacts surface;
    surface.period = PeriodSelection{ipc::Period::custom, core::time::Date{2026, 3, 4}, core::time::Date{2026, 3, 4}};
    sources_->surface_facts = surface;
    ASSERT_TRUE(store_->stop_timer("r0", sources_->clock, sources_->clock));
    sql("INSERT INTO time_entry (id, client_id, start_time, is_running) "
        "VALUES ('rc', 'c2', '2026-03-02 09:00:00.000', 1);");
    const auto [kept_running, full_running] = both();
    ASSERT_TRUE(same_text(full_running, kept_running));
    ASSERT_TRUE(store_->discard_entry("rc"));
    const auto [kept, full] = both();
    EXPECT_TRUE(same_text(full, kept));
    EXPECT_FALSE(nlohmann::json::parse(kept)["panel"]["clients"][1]["hasRunningTimer"]);
    sources_->timeline_pairs.clear();
}

// All time is read in the order of the stored start texts, where an older version's form
// ("2026-03-04T12:00:00") sorts after every time of that day in today's form: a timer started
// beside one stored so still lists its running part where a fresh read puts it; among starts
// in today's form alone a start is put in place.
TEST_F(StoreViewTest, AllTimeKeepsTheStoredOrderOfAnOlderVersionsStarts) {
    SurfaceFacts surface;
    surface.period.period = ipc::Period::allTime;
    sources_->surface_facts = surface;
    const auto [kept_all, full_all] = both();
    ASSERT_TRUE(same_text(full_all, kept_all));
    const std::uint64_t reads = caches_.store.fresh_reads();
    ASSERT_TRUE(store_->start_timer("p1", "Beside", at(2026, 3, 4, 14, 20), true, sources_->clock));
    const auto [kept_started, full_started] = both();
    EXPECT_TRUE(same_text(full_started, kept_started));
    EXPECT_EQ(caches_.store.fresh_reads(), reads);

    sql("INSERT INTO time_entry (id, project_id, client_id, start_time, is_running) "
        "VALUES ('old', 'p1', 'c1', '2026-03-04T12:00:00', 1);");
    const auto [kept_before, full_before] = both();
    ASSERT_TRUE(same_text(full_before, kept_before));
    ASSERT_TRUE(store_->start_timer("p1", "Beside the old one", sources_->clock, true, sources_->clock));
    const auto [kept, full] = both();
    EXPECT_TRUE(same_text(full, kept));
    sources_->timeline_pairs.clear();
}

TEST_F(StoreViewTest, TheDayTimelineShowsWhatReachesIntoTodayFromTheView) {
    sources_->timeline_pairs.clear();
    BuilderCaches fresh;
    const ipc::AppSnapshot snap = build(*sources_, fresh, 2, 2);
    std::set<std::string> blocks;
    for (const ipc::TimelineBlock& block : snap.timeline.blocks) blocks.insert(block.entry_id);
    EXPECT_EQ(blocks, (std::set<std::string>{"e1", "e2", "e4", "e6", "r0", "r1", "u1", "u2"}));
    ASSERT_EQ(sources_->timeline_pairs.size(), 1u);
    EXPECT_EQ(sources_->timeline_pairs[0].first, sources_->timeline_pairs[0].second);
}

TEST_F(StoreViewTest, ASecondRequestForTheSameWriteReadsNothing) {
    ASSERT_TRUE(store_->stop_timer("r1", at(2026, 3, 4, 14, 30), at(2026, 3, 4, 14, 30)));
    const std::uint64_t reads = caches_.store.fresh_reads();
    const auto first = both();
    const auto second = both();
    EXPECT_TRUE(same_text(first.second, first.first));
    EXPECT_TRUE(same_text(second.second, second.first));
    EXPECT_EQ(caches_.store.fresh_reads(), reads);
}

// A catalog write on the store's own connection keeps the entries and reads the clients and
// projects again; when that read fails the panel says so, and a later build reads them again
// rather than keeping a catalog without them: after a write no listener heard of, and after a
// project's rename the store told of.
TEST_F(StoreViewTest, AFailedCatalogReadAfterACatalogWriteIsShownAndReadAgain) {
    const auto own = [&](const char* statements) {
        auto held = store_->lock();
        ASSERT_TRUE(held.connection().execute_batch(statements));
    };
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* client;   // the first client's name after the write
        const char* project;  // the name of its project p2 after it
    };
    const std::vector<Case> cases = {
        {"a client renamed, telling no listener", [&] { own("UPDATE client SET name = 'Acme AG' WHERE id = 'c1';"); },
         "Acme AG", "build"},
        {"a project renamed through the store",
         [&] {
             storage::ProjectInput input;
             input.name = "Alpha";
             ASSERT_TRUE(store_->update_project("p2", std::nullopt, input, sources_->clock));
         },
         "Acme AG", "Alpha"},
    };
    std::uint64_t revision = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        own("ALTER TABLE client RENAME TO client_gone;");
        ++revision;
        const ipc::AppSnapshot unread = build_now(revision, revision);
        EXPECT_EQ(unread.panel.clients_error, "Couldn't load data.");
        own("ALTER TABLE client_gone RENAME TO client;");
        ++revision;
        const ipc::AppSnapshot again = build_now(revision, revision);
        EXPECT_FALSE(again.panel.clients_error.has_value());
        ASSERT_FALSE(again.panel.clients.empty());
        EXPECT_EQ(again.panel.clients.front().name, c.client);
        const auto& projects = again.panel.clients.front().projects;
        const auto p2 = std::find_if(projects.begin(), projects.end(), [](const auto& p) { return p.id == "p2"; });
        ASSERT_NE(p2, projects.end());
        EXPECT_EQ(p2->name, c.project);
        data_revision_ = revision;
        const auto [kept, full] = both();
        EXPECT_TRUE(same_text(full, kept));
        revision = data_revision_;
    }
}

// A restore puts a connection to the restored file in the store's place; the reopened
// connection may be made where the one before it was (here: moved into the same object). Its
// counts start again from zero and its data version from where a fresh one stands, as the one
// before it may have too, so the view must not take the connection for the one it was read on.
TEST_F(StoreViewTest, AConnectionPutWhereTheOneBeforeItWasReadsTheViewAfresh) {
    const auto swap_to = [&](const fs::path& file) {
        auto opened = storage::db::open_connection(file);
        ASSERT_TRUE(opened) << opened.error().error.text();
        auto held = store_->lock();
        held.connection() = std::move(**opened);
    };
    const fs::path restored = dir_ / "restored.sqlite";
    sql("VACUUM INTO " + ("'" + restored.string() + "'") + "; ");
    {
        auto other = storage::sql::Connection::open(restored, storage::sql::Connection::kReadWrite);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->execute_batch("DELETE FROM time_entry WHERE id IN ('e1', 'e4');"));
    }
    // A connection of its own from the start, with nothing else writing since, as after a start.
    swap_to(db_);
    (void)both();
    storage::ClientInput zeta;
    zeta.name = "Zeta";
    const auto made = store_->create_client(zeta, sources_->clock);
    ASSERT_TRUE(made) << made.error().text();
    (void)both();
    swap_to(restored);
    // After a restore the internal area is made again when the restored data lacks it.
    ASSERT_TRUE(store_->ensure_internal_area("Intern", "Allgemein", sources_->clock));
    const std::uint64_t reads = caches_.store.fresh_reads();
    const auto [kept, full] = both();
    EXPECT_TRUE(same_text(full, kept));
    EXPECT_EQ(caches_.store.fresh_reads() - reads, 1u);
}

}  // namespace
}  // namespace rure::app::snapshot::testing
