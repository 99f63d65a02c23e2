// The day review of a busy day: 60 entries (20 of them unassigned meetings), a sample of the
// front application every minute (1,440 samples), learned application counts and a few open
// AI-session reviews, in Europe/Berlin.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <rure/core/time.hpp>
#include <rure/storage/store.hpp>

#include "temp_dir.hpp"

namespace {
namespace app_reads {

namespace fs = std::filesystem;
using rure::core::time::UtcDateTime;
using namespace rure::storage;

UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0) {
    return *UtcDateTime::from_ymd_hms(y, mo, d, h, mi, 0, 0);
}

struct BusyDay {
    rerud::support::testing::TempDir dir{"rure-day-review-bench"};
    fs::path folder = dir.path();
    std::unique_ptr<Store> store;
    DayReviewRequest request;

    BusyDay() {
        auto opened = Store::open(folder / "rure.sqlite", date::locate_zone("Europe/Berlin"));
        if (!opened) std::abort();
        store = std::make_unique<Store>(std::move(opened->store));
        const UtcDateTime now = at(2025, 6, 3, 21);
        std::vector<std::string> projects;
        for (int c = 0; c < 10; ++c) {
            ClientInput client;
            client.name = fmt::format("Client {}", c);
            const auto made = store->create_client(client, now);
            if (!made) std::abort();
            for (int p = 0; p < 5; ++p) {
                ProjectInput project;
                project.name = fmt::format("Project {}", p);
                const auto written = store->create_project(made->client.id, project, now);
                if (!written) std::abort();
                projects.push_back(written->project.id);
            }
        }
        // 2025-06-03 local (CEST): 2025-06-02 22:00 UTC to 2025-06-03 22:00 UTC.
        request.day_start = at(2025, 6, 2, 22);
        request.day_end = at(2025, 6, 3, 22);
        request.now = request.day_end;
        request.capture_enabled = true;
        rure::core::calc::LearnedCounts learned;
        auto held = store->lock();
        for (int i = 0; i < 60; ++i) {
            // 60 entries of 10 minutes with 14 minutes between them; every third a meeting.
            const UtcDateTime start = request.day_start.plus(i * 24 * 60).value();
            const UtcDateTime end = start.plus(10 * 60).value();
            const bool meeting = i % 3 == 0;
            const std::string id = fmt::format("entry-{}", i);
            const std::string project = meeting ? "NULL" : "'" + projects[static_cast<std::size_t>(i) % projects.size()] + "'";
            auto ok = held->execute(
                "INSERT INTO time_entry (id, project_id, entry_description, start_time, end_time, duration, is_running, "
                "is_manual, billable, created_at, updated_at) VALUES (?1, " +
                    project + ", ?2, ?3, ?4, 10, 0, 0, 1, ?3, ?3)",
                {id, fmt::format("Work item {}", i), rure::core::time::format_db_timestamp(start),
                 rure::core::time::format_db_timestamp(end)});
            if (!ok) std::abort();
            if (meeting) request.meeting_suggestions[id] = MeetingSuggestion{projects[0], ProposalSource::ririProject};
        }
        for (int m = 0; m < 1'440; ++m) {
            const std::string app = fmt::format("App {}", m / 90);
            auto ok = held->execute(
                "INSERT INTO activity_sample (app_bundle_id, app_name, timestamp, window_title) VALUES (?1, ?2, ?3, ?4)",
                {"org." + app, app, rure::core::time::format_db_timestamp(request.day_start.plus(m * 60 + 5).value()),
                 fmt::format("Window {}", m % 7)});
            if (!ok) std::abort();
            learned[app][projects[static_cast<std::size_t>(m / 90) % projects.size()]] = 5;
        }
        for (int i = 1; i < 60; i += 12) {
            auto ok = held->execute(
                "INSERT INTO open_ai_review (entry_id, active_minutes, wallclock_minutes, created_at) VALUES (?1, 5, "
                "10, '2025-06-03 21:00:00.000')",
                {fmt::format("entry-{}", i)});
            if (!ok) std::abort();
        }
        request.learned_apps = std::move(learned);
    }
    ~BusyDay() { store.reset(); }
};

void BM_DayReviewOfABusyDay(benchmark::State& state) {
    static BusyDay day;
    std::size_t proposals = 0;
    for (auto _ : state) {
        auto review = day.store->day_review(day.request);
        if (!review) std::abort();
        proposals = review->proposals.size();
        benchmark::DoNotOptimize(review);
    }
    state.counters["proposals"] = static_cast<double>(proposals);
}
BENCHMARK(BM_DayReviewOfABusyDay)->Unit(benchmark::kMillisecond);

}  // namespace app_reads
}  // namespace
