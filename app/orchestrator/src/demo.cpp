#include "rure/app/orchestrator/demo.hpp"

#include <utility>

#include <rerud/base/log.hpp>
#include <rure/storage/calendar.hpp>
#include <rure/storage/demo.hpp>
#include <rure/storage/rows.hpp>

namespace rure::app::orchestrator::demo {

namespace {

auto demo_seed_log() { return rerud::base::log::get("rure_app::demo"); }

// The (client id, project id) pairs in the order they were created.
struct CreatedProject {
    std::string client_id;
    std::string project_id;
};

const std::string& in_language(bool german, const std::string& de, const std::string& en) { return german ? de : en; }

storage::StoreResult<std::vector<CreatedProject>> seed_catalog(const storage::Store& store, bool german,
                                                               UtcDateTime now, SeedCounts& counts) {
    std::vector<CreatedProject> created;
    for (const storage::demo::DemoClient& row : storage::demo::demo_clients()) {
        storage::ClientInput client;
        client.name = row.name;
        client.color = row.color;
        client.hourly_rate = row.client_rate;
        const storage::ClientWrite client_written = RERUD_TRY(store.create_client(client, now));
        ++counts.clients;

        storage::ProjectInput project;
        project.name = in_language(german, row.project_name_de, row.project_name_en);
        project.project_description = in_language(german, row.project_description_de, row.project_description_en);
        project.hourly_rate = row.project_rate;
        project.budget_type = row.budget_type;
        project.budget_amount = row.budget_amount;
        project.budget_period = row.budget_period;
        const storage::ProjectWrite project_written =
            RERUD_TRY(store.create_project(client_written.client.id, project, now));
        ++counts.projects;
        created.push_back({client_written.client.id, project_written.project.id});
    }
    return created;
}

// A finished demo entry as a complete row: its fixed times are not checked against the clock.
core::TimeEntry demo_entry_row(const storage::demo::DemoEntry& row, const CreatedProject& project, bool german,
                               const core::calc::calendar::LocalCalendar& calendar, UtcDateTime now) {
    core::TimeEntry e;
    e.id = storage::new_id();
    e.client_id = project.client_id;
    e.project_id = project.project_id;
    e.entry_description = in_language(german, row.description_de, row.description_en);
    e.start_time = core::time::truncate_to_millis(storage::demo::local_instant(row.start));
    e.end_time = core::time::truncate_to_millis(storage::demo::local_instant(row.end));
    e.duration = storage::calendar::local_minutes_between(*e.start_time, *e.end_time, calendar);
    e.is_running = false;
    e.is_manual = true;
    e.billable = row.billable;
    e.kg_invoice_ref = row.invoice_ref;
    e.created_at = core::time::truncate_to_millis(now);
    e.updated_at = e.created_at;
    return e;
}

storage::StoreResult<void> seed_entries(const storage::Store& store, const std::vector<CreatedProject>& created,
                                        bool german, UtcDateTime now, SeedCounts& counts) {
    const core::calc::calendar::LocalCalendar calendar = store.calendar();
    for (const storage::demo::DemoEntry& row : storage::demo::demo_entries()) {
        if (row.project_index >= created.size()) continue;
        RERUD_TRY(store.save_entry(demo_entry_row(row, created[row.project_index], german, calendar, now)));
        ++counts.entries;
    }
    for (const DemoRunningTimer& timer : demo_running_timers()) {
        if (timer.project_index >= created.size()) continue;
        const CreatedProject& project = created[timer.project_index];
        const UtcDateTime start = now.plus(-60 * timer.start_offset_minutes).value_or(now);
        const storage::StartTimerResult started = RERUD_TRY(store.start_timer_alongside(
            project.client_id, project.project_id,
            std::string(german ? timer.description_de : timer.description_en), start, now));
        RERUD_TRY(store.record_heartbeat(started.entry.id, now));
        ++counts.running;
    }
    return {};
}

// The used demo projects become the recent ones (newest first) and onboarding is done.
void seed_runtime(DemoHost& host) {
    auto entries = host.store().list_entries();  // newest start first
    if (!entries) return;
    host.update_runtime([&](core::settings::PersistedRuntime& runtime) {
        for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
            if (it->project_id) core::settings::push_recent_project(runtime.recent_project_ids, *it->project_id);
        }
        runtime.has_completed_onboarding = true;
    });
}

}  // namespace

const std::vector<DemoRunningTimer>& demo_running_timers() {
    static const std::vector<DemoRunningTimer> timers = {
        {"Feinschliff Startseite", "Homepage polish", 0, 68},
        {"Live-Debugging Sync-Fehler", "Live debugging sync errors", 1, 37},
        {"Rufbereitschaft: Incident #4821", "On-call: Incident #4821", 2, 12},
    };
    return timers;
}

std::optional<SeedCounts> seed_demo_data(DemoHost& host) {
    if (!host.demo()) return std::nullopt;
    const bool german = host.ui_language() == "de";
    const UtcDateTime now = host.now();
    const storage::Store& store = host.store();

    auto seeded = [&]() -> storage::StoreResult<std::optional<SeedCounts>> {
        const std::int64_t clients = RERUD_TRY(
            [&] { return storage::rows::query_i64(store.lock().connection(), "SELECT COUNT(*) FROM client", {}); }());
        if (clients > 0) {
            demo_seed_log()->info("demo mode: store not empty, nothing seeded");
            return std::optional<SeedCounts>();
        }
        SeedCounts counts;
        const std::vector<CreatedProject> created = RERUD_TRY(seed_catalog(store, german, now, counts));
        RERUD_TRY(seed_entries(store, created, german, now, counts));
        return std::optional<SeedCounts>(counts);
    }();
    if (!seeded) {
        demo_seed_log()->error("demo seed failed: {}", seeded.error().text());
        return std::nullopt;
    }
    if (!*seeded) return std::nullopt;

    SeedCounts& counts = **seeded;
    counts.frozen = host.run_frozen_backfill(now).value_or(0);
    demo_seed_log()->info("demo data seeded: {} clients, {} projects, {} entries, {} running, {} frozen",
                          counts.clients, counts.projects, counts.entries, counts.running, counts.frozen);
    seed_runtime(host);
    return counts;
}

}  // namespace rure::app::orchestrator::demo
