// Webhook figures kept between payloads: writes through the store's connection are taken in
// row by row by every set of figures that follows the store; anything else reads afresh.
#include <gtest/gtest.h>

#include <functional>

#include <rure/storage/webhook_figures.hpp>

#include "app_fixture.hpp"

namespace rure::storage::testing {
namespace {

using KeptWebhookFiguresTest = AppStoreTest;

TEST_F(KeptWebhookFiguresTest, OwnWritesAreFollowedRowByRowAndEverythingElseReadsAfresh) {
    cli("INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 60);"
        "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Site'), ('p2', 'c1', 'Care');"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999)"
        " INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration)"
        " SELECT printf('e%d', i), 'c1', CASE WHEN i % 2 = 0 THEN 'p1' ELSE 'P2' END,"
        " strftime('%Y-%m-%d %H:%M:%S.000', 1740000000 + i * 900, 'unixepoch'),"
        " strftime('%Y-%m-%d %H:%M:%S.000', 1740000000 + i * 900 + 600, 'unixepoch'), 10 FROM n;");
    const std::pair<UtcDateTime, UtcDateTime> march{at(2025, 2, 28, 23), at(2025, 3, 31, 22)};
    std::string running;
    struct Step {
        const char* name;
        std::function<void()> run;
        bool afresh;
    };
    const Step steps[] = {
        {"a timer starts",
         [&] { running = ok(store().start_timer("p1", "Run", at(2025, 3, 3, 8), false, at(2025, 3, 3, 8))).entry.id; },
         false},
        {"the timer stops", [&] { ok(store().stop_timer(running, at(2025, 3, 3, 9, 7), at(2025, 3, 3, 9, 7))); }, false},
        {"a heartbeat", [&] { ok(store().record_heartbeat("e1007", at(2025, 3, 3, 9))); }, false},
        {"an entry moves to another project and month",
         [&] {
             EntryUpdate u{"c1", "p2", "Moved", std::nullopt, at(2025, 4, 2, 9), at(2025, 4, 2, 9, 44), true};
             ok(store().update_entry("e1000", u, at(2025, 4, 2, 10)));
         },
         false},
        {"an entry is deleted", [&] { ok(store().delete_entry("E1001", false)); }, false},
        {"a project changes",
         [&] {
             ProjectInput input;
             input.name = "Site";
             input.hourly_rate = 75.0;
             ok(store().update_project("p1", std::nullopt, input, at(2025, 3, 3, 9)));
         },
         true},
        {"another program writes", [&] { cli("UPDATE time_entry SET duration = 11 WHERE id = 'e1002';"); }, true},
        {"thousands of entries change at once",
         [&] {
             ASSERT_TRUE(store().lock()->execute_batch("UPDATE time_entry SET duration = duration + 1;"
                                                       "UPDATE time_entry SET duration = duration - 2;"
                                                       "UPDATE time_entry SET duration = duration + 3;"));
         }, true},
        {"a write after those", [&] { ok(store().delete_entry("e1003", false)); }, false},
    };

    // Two sets of figures following the same store, both asked about the month and a project.
    WebhookFigures figures[2];
    for (auto& f : figures) ok(refresh_webhook_figures(store(), f, march, "p1"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        if (HasFatalFailure()) return;
        for (auto& f : figures) {
            const std::uint64_t generation = f.generation;
            ok(refresh_webhook_figures(store(), f, march, "P1"));
            EXPECT_EQ(f.generation != generation, step.afresh);
            EXPECT_EQ(f.project_minutes.at("p1"), ok(store().project_minutes("p1")));
            ok(refresh_webhook_figures(store(), f, march, "p2"));
            EXPECT_EQ(f.project_minutes.at("p2"), ok(store().project_minutes("p2")));
            std::int64_t minutes = 0;
            for (const auto& [key, e] : f.month_entries) minutes += e.duration;
            EXPECT_EQ(minutes, ok(store().period_figures(march.first, march.second)).minutes);
            EXPECT_EQ(f.month_entries.size(), ok(store().list_entries_between(march.first, march.second)).size());
        }
    }
    // The journal pruned the bulk write's older rows as it grew.
    const auto kept = store().lock()->query_int("SELECT COUNT(*) FROM temp.rure_figure_changes");
    ASSERT_TRUE(kept);
    EXPECT_LE(kept->value_or(0), 16384 + 4096);
}

}  // namespace
}  // namespace rure::storage::testing
