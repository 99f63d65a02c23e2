// Demo data in a real store file, checked with the sqlite3 shell: what an empty demo store
// gets, that a store with clients is left alone, and what a failing store leaves behind.
#include <date/tz.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/demo.hpp>
#include <rure/storage/rows.hpp>

#include "orchestrator_test_support.hpp"

namespace rure::app::orchestrator::demo {
namespace {

using namespace orchestrator::testing;

// The application side: runtime state written to a real "state.json"; the frozen-earnings
// backfill stands in by counting the invoiced entries it would freeze.
class DemoTestHost final : public DemoHost {
public:
    DemoTestHost(const storage::Store& store, fs::path state_file) : store_(store), state_file_(std::move(state_file)) {}

    bool demo() const override { return demo_mode; }
    std::string ui_language() const override { return language; }
    UtcDateTime now() const override { return clock; }
    const storage::Store& store() const override { return store_; }
    std::optional<std::int64_t> run_frozen_backfill(UtcDateTime at) override {
        backfill_at = at;
        if (backfill_fails) return std::nullopt;
        auto held = store_.lock();
        auto count = storage::rows::query_i64(
            held.connection(), "SELECT COUNT(*) FROM time_entry WHERE kg_invoice_ref IS NOT NULL AND kg_invoice_ref != ''",
            {});
        return count ? std::optional<std::int64_t>(*count) : std::nullopt;
    }
    void update_runtime(const std::function<void(core::settings::PersistedRuntime&)>& change) override {
        change(runtime);
        EXPECT_TRUE(core::settings::save_runtime(runtime, state_file_));
    }

    bool demo_mode = true;
    std::string language = "en";
    UtcDateTime clock = utc(2026, 8, 3, 10, 0);
    bool backfill_fails = false;
    std::optional<UtcDateTime> backfill_at;
    core::settings::PersistedRuntime runtime;

private:
    const storage::Store& store_;
    fs::path state_file_;
};

class DemoSeed : public TempStore {
public:
    void SetUp() override {
        TempStore::SetUp();
        host_ = std::make_unique<DemoTestHost>(*store_, dir_ / "state.json");
        log_.clear();
    }
    void TearDown() override {
        host_.reset();
        TempStore::TearDown();
    }

    std::vector<std::string> demo_lines() const {
        std::vector<std::string> out;
        for (const std::string& line : log_.lines()) {
            if (line.find(" rure_app::demo: ") != std::string::npos) out.push_back(line);
        }
        return out;
    }

    std::unique_ptr<DemoTestHost> host_;
    rerud::base::log::Capture log_;
};

TEST_F(DemoSeed, EmptyStoreGetsTheWholeHistoryInTheUiLanguage) {
    struct Case {
        std::string language;
        std::string running;   // the first running timer's description
        std::string finished;  // the first finished entry's description
        std::string project;   // the first project's name
    };
    for (const Case& c : {Case{"en", "Homepage polish", "Built component library", "Website Relaunch"},
                          Case{"de", "Feinschliff Startseite", "Komponenten-Bibliothek aufgebaut", "Website-Relaunch"}}) {
        SCOPED_TRACE(c.language);
        TearDown();
        SetUp();
        host_->language = c.language;

        const auto counts = seed_demo_data(*host_);
        ASSERT_TRUE(counts);
        EXPECT_EQ(*counts, (SeedCounts{4, 4, 25, 3, 2}));
        EXPECT_EQ(demo_lines(), std::vector<std::string>{
                                    "info rure_app::demo: demo data seeded: 4 clients, 4 projects, 25 entries, 3 running, 2 frozen"});
        EXPECT_EQ(host_->backfill_at, host_->clock);

        EXPECT_EQ(sqlite("SELECT name FROM client ORDER BY name"),
                  "Atelier Moosgrund GbR\nQuellwerk Labs\nTannberg GmbH\nVestkyst AS");
        EXPECT_EQ(sqlite("SELECT name FROM project WHERE client_id = (SELECT id FROM client WHERE name = 'Tannberg GmbH')"),
                  c.project);
        EXPECT_EQ(sqlite("SELECT c.hourly_rate, c.color, p.hourly_rate, p.budget_type, p.budget_amount, p.budget_period "
                         "FROM project p JOIN client c ON c.id = p.client_id ORDER BY c.name"),
                  "95.0|#43B888|95.0|hours|20.0|monthly\n140.0|#B57BE0|140.0|hours|8.0|total\n"
                  "120.0|#E9B949|120.0|money|2000.0|total\n135.0|#5B8DEF|135.0||0.0|");
        EXPECT_EQ(sqlite("SELECT COUNT(*), SUM(is_manual), SUM(billable) FROM time_entry WHERE is_running = 0"),
                  "25|25|23");
        EXPECT_EQ(sqlite("SELECT duration, start_time, end_time FROM time_entry WHERE entry_description = '" + c.finished + "'"),
                  "150|2026-06-24 07:00:00.000|2026-06-24 09:30:00.000")
            << "wall-clock times in Europe/Berlin";
        EXPECT_EQ(sqlite("SELECT kg_invoice_ref FROM time_entry WHERE kg_invoice_ref IS NOT NULL ORDER BY kg_invoice_ref"),
                  "urn:kg:invoice:demo-2026-001\nurn:kg:invoice:demo-2026-002");
        EXPECT_EQ(sqlite("SELECT entry_description, start_time, last_heartbeat FROM time_entry WHERE is_running = 1 "
                         "ORDER BY start_time LIMIT 1"),
                  c.running + "|2026-08-03 08:52:00.000|2026-08-03 10:00:00.000")
            << "68 minutes before start-up";
        EXPECT_EQ(sqlite("SELECT GROUP_CONCAT(start_time, ',') FROM (SELECT start_time FROM time_entry "
                         "WHERE is_running = 1 ORDER BY start_time)"),
                  "2026-08-03 08:52:00.000,2026-08-03 09:23:00.000,2026-08-03 09:48:00.000");

        // the running timers' projects are the newest used, then the AI prototype (2 July)
        const std::string p = "SELECT p.id FROM project p JOIN client c ON c.id = p.client_id WHERE c.name = ";
        const std::vector<std::string> recent = {sqlite(p + "'Atelier Moosgrund GbR'"), sqlite(p + "'Vestkyst AS'"),
                                                 sqlite(p + "'Tannberg GmbH'"), sqlite(p + "'Quellwerk Labs'")};
        const core::settings::PersistedRuntime stored = core::settings::load_runtime(dir_ / "state.json");
        EXPECT_EQ(stored.recent_project_ids, recent);
        EXPECT_TRUE(stored.has_completed_onboarding);
        EXPECT_FALSE(stored.did_backfill_frozen_earnings) << "the start's own backfill flag is not touched";
    }
}

// The demo's wall-clock times are Berlin's whatever zone the user is in: in a zone far east
// (where a morning entry runs over local midnight), far west and one that changes to summer
// time on another date, the same instants are stored, each entry's minutes are its span, and
// no two entries of one project overlap.
TEST_F(DemoSeed, EntriesKeepTheirBerlinTimesInEveryUserZone) {
    const std::string span = "SELECT start_time, end_time, duration FROM time_entry WHERE entry_description = ";
    for (const char* zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago", "America/New_York"}) {
        SCOPED_TRACE(zone);
        TearDown();
        SetUp();
        store_->set_time_zone(date::locate_zone(zone));

        ASSERT_TRUE(seed_demo_data(*host_));
        EXPECT_EQ(sqlite(span + "'Checked accessibility (WCAG)'"),
                  "2026-07-01 08:00:00.000|2026-07-01 10:15:00.000|135");
        EXPECT_EQ(sqlite(span + "'Kickoff & concept'"), "2026-02-12 08:00:00.000|2026-02-12 12:00:00.000|240");
        EXPECT_EQ(sqlite(span + "'Night shift: deploy'"), "2026-06-17 19:00:00.000|2026-06-17 21:00:00.000|120");
        EXPECT_EQ(sqlite("SELECT COUNT(*), SUM(duration) FROM time_entry WHERE is_running = 0"), "25|3780");
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE is_running = 0 AND "
                         "duration * 60 != strftime('%s', end_time) - strftime('%s', start_time)"),
                  "0");
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry a JOIN time_entry b ON a.project_id = b.project_id "
                         "AND a.id < b.id AND a.start_time < b.end_time AND b.start_time < a.end_time "
                         "WHERE a.is_running = 0 AND b.is_running = 0"),
                  "0");
    }
}

TEST_F(DemoSeed, ClockBeforeTheDemoDatesStillSeedsEveryEntry) {
    host_->clock = utc(2025, 1, 10, 9, 0);
    const auto counts = seed_demo_data(*host_);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->entries, 25);
    EXPECT_EQ(counts->running, 3);
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry"), "28");
}

TEST_F(DemoSeed, StoreWithClientsIsLeftAlone) {
    struct Case {
        const char* name;
        std::function<void(DemoSeed&)> arrange;
    };
    for (const Case& c : {Case{"seeded before", [](DemoSeed& t) { ASSERT_TRUE(seed_demo_data(*t.host_)); }},
                          Case{"one client, no entries", [](DemoSeed& t) {
                                   t.sqlite("INSERT INTO client (id, name) VALUES ('c1', 'Solo')");
                               }}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        const std::string before = sqlite("SELECT COUNT(*) FROM client") + "/" + sqlite("SELECT COUNT(*) FROM time_entry");
        const bool had_state = fs::exists(dir_ / "state.json");
        const auto state_before = had_state ? fs::last_write_time(dir_ / "state.json") : fs::file_time_type{};
        log_.clear();

        EXPECT_FALSE(seed_demo_data(*host_));
        EXPECT_EQ(demo_lines(), std::vector<std::string>{"info rure_app::demo: demo mode: store not empty, nothing seeded"});
        EXPECT_EQ(sqlite("SELECT COUNT(*) FROM client") + "/" + sqlite("SELECT COUNT(*) FROM time_entry"), before);
        EXPECT_EQ(fs::exists(dir_ / "state.json"), had_state);
        if (had_state) {
            EXPECT_EQ(fs::last_write_time(dir_ / "state.json"), state_before);
        }
    }
}

TEST_F(DemoSeed, OutsideDemoModeNothingHappens) {
    host_->demo_mode = false;
    EXPECT_FALSE(seed_demo_data(*host_));
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM client"), "0");
    EXPECT_TRUE(demo_lines().empty());
    EXPECT_FALSE(fs::exists(dir_ / "state.json"));
}

TEST_F(DemoSeed, StoreErrorStopsTheSeedAndKeepsWhatWasWritten) {
    sqlite("CREATE TRIGGER refuse_entries BEFORE INSERT ON time_entry BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    EXPECT_FALSE(seed_demo_data(*host_));
    const auto lines = demo_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("error rure_app::demo: demo seed failed: ")) << lines[0];
    EXPECT_NE(lines[0].find("disk says no"), std::string::npos) << lines[0];
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM client"), "4") << "the clients written before stay";
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM time_entry"), "0");
    EXPECT_FALSE(host_->backfill_at);
    EXPECT_FALSE(fs::exists(dir_ / "state.json")) << "no runtime step after a failed seed";
}

TEST_F(DemoSeed, FailedBackfillCountsNoneFrozen) {
    host_->backfill_fails = true;
    const auto counts = seed_demo_data(*host_);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->frozen, 0);
    EXPECT_EQ(demo_lines(), std::vector<std::string>{
                                "info rure_app::demo: demo data seeded: 4 clients, 4 projects, 25 entries, 3 running, 0 frozen"});
    EXPECT_TRUE(core::settings::load_runtime(dir_ / "state.json").has_completed_onboarding);
}

}  // namespace
}  // namespace rure::app::orchestrator::demo
