// Hot paths of the core model at a heavy user's scale: an all-time report over 110,000
// entries and 2,000 projects, and the lane layout of a day with 300 overlapping blocks.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "rure/core/calc/billing.hpp"
#include "rure/core/calc/day_timeline.hpp"
#include "rure/core/calc/report.hpp"

namespace {

using rure::core::Client;
using rure::core::Project;
using rure::core::RoundingMode;
using rure::core::TimeEntry;
using rure::core::time::UtcDateTime;

// prefix + decimal number (kept out of operator+ on temporaries, which GCC 12 -O3 warns about).
std::string named(std::string_view prefix, long long n) {
    std::string out(prefix);
    out += std::to_string(n);
    return out;
}

struct Catalog {
    std::vector<Client> clients;
    std::vector<Project> projects;
    std::vector<TimeEntry> entries;
};

const Catalog& heavy_catalog() {
    static const Catalog catalog = [] {
        Catalog c;
        std::mt19937_64 rng(42);
        for (int i = 0; i < 200; ++i) {
            Client client;
            client.id = named("Client-", i);
            client.name = named("Client ", i);
            client.hourly_rate = 50.0 + i % 50;
            client.currency_code = i % 3 == 0 ? "CHF" : "EUR";
            if (i % 4 == 0) {
                client.rounding_increment_minutes = 15;
                client.rounding_mode = RoundingMode::up;
            }
            c.clients.push_back(std::move(client));
        }
        for (int i = 0; i < 2000; ++i) {
            Project project;
            project.id = named("project-", i);
            project.client_id = named("Client-", i % 200);
            project.name = named("Projekt Ü ", i);
            project.hourly_rate = i % 5 == 0 ? 0.0 : 80.0;
            if (i % 7 == 0) project.rounding_increment_minutes = 6;
            c.projects.push_back(std::move(project));
        }
        const UtcDateTime first = *UtcDateTime::from_ymd_hms(2016, 1, 1, 8, 0, 0);
        for (int i = 0; i < 110000; ++i) {
            TimeEntry e;
            e.id = named("entry-", i);
            const int project = static_cast<int>(rng() % 2000);
            // Ids as other programs may write them: mixed letter case.
            e.project_id = named(i % 2 ? "PROJECT-" : "project-", project);
            e.client_id = named("client-", project % 200);
            e.entry_description = named("Work item ", i);
            e.start_time = first.plus(static_cast<std::int64_t>(i) * 2400);
            e.duration = static_cast<std::int32_t>(5 + rng() % 240);
            e.billable = i % 10 != 0;
            if (i % 50 == 0) {
                e.kg_invoice_ref = named("INV-", i / 50);
                e.frozen_earnings = 99.5;
            }
            c.entries.push_back(std::move(e));
        }
        return c;
    }();
    return catalog;
}

std::string lookup(std::string_view key) { return std::string(key); }

void BM_AllTimeReport(benchmark::State& state) {
    const Catalog& c = heavy_catalog();
    const UtcDateTime now = *UtcDateTime::from_ymd_hms(2026, 1, 1, 12, 0, 0);
    for (auto _ : state) {
        const rure::core::calc::CatalogIndex index(c.clients, c.projects);
        const rure::core::calc::BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
        auto rows = rure::core::calc::report::build_report(c.entries, now, ctx, lookup);
        auto kpis = rure::core::calc::report::kpi_totals(c.entries, now, ctx);
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(kpis);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(c.entries.size()));
}
BENCHMARK(BM_AllTimeReport)->Unit(benchmark::kMillisecond);

void BM_DayTimelineOverlapping(benchmark::State& state) {
    const auto blocks = static_cast<int>(state.range(0));
    const UtcDateTime day = *UtcDateTime::from_ymd_hms(2024, 5, 1, 0, 0, 0);
    const UtcDateTime day_end = *day.plus(86400);
    std::vector<TimeEntry> entries;
    std::mt19937_64 rng(7);
    for (int i = 0; i < blocks; ++i) {
        TimeEntry e;
        e.id = named("e", i);
        // A third without project (each its own group), the rest spread over 20 projects.
        if (i % 3 != 0) e.project_id = named("p", rng() % 20);
        e.start_time = day.plus(8 * 3600 + static_cast<std::int64_t>(rng() % 3600));
        e.end_time = e.start_time->plus(2 * 3600 + static_cast<std::int64_t>(rng() % 3600));
        entries.push_back(std::move(e));
    }
    rure::core::calc::day_timeline::ActivityByMinute activity;
    for (std::int64_t m = 0; m < 1440; m += 1) {
        activity.minutes.insert(m);
        activity.app_names[m] = named("App ", m % 7);
        activity.titles[m] = named("Title ", m % 11);
    }
    for (auto _ : state) {
        auto layout = rure::core::calc::day_timeline::build_day_timeline(entries, day, day_end, *day.plus(15 * 3600),
                                                                         true, &activity);
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_DayTimelineOverlapping)->Arg(300)->Arg(1200)->Unit(benchmark::kMicrosecond);

}  // namespace
