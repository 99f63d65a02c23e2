// The "allTime" entry list over a heavy store file: 110,000 entries over a year, 200 clients
// with 2,000 projects, every tenth entry invoiced. Side by side: the store's own read of the
// same rows (the baseline), the listed rows without a suite container, with one whose graph
// holds 1,000 draft-invoice edges and the 100 invoices' titles, and with one whose invoicing
// app removed all of its invoices since. Then a day review's meeting proposals over the same
// store, for a day without unassigned entries and for one with an unassigned meeting (whose
// proposal weighs every entry), beside the read of that day's entries.
#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/app/services/data.hpp>

#include "bench_check.hpp"
#include "temp_dir.hpp"

namespace rure::app::services {
namespace {
namespace list_entries_bench {

namespace fs = std::filesystem;
namespace graph = rerud::graph;

constexpr std::string_view kFill = R"sql(
INSERT INTO client (id, name, color, hourly_rate, currency_code)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
  SELECT printf('c%03d', i), printf('Client %03d', i), '#3B82F6', 80, CASE WHEN i % 10 = 0 THEN 'USD' END FROM n;
INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
  SELECT printf('p%04d', i), printf('c%03d', i / 10), printf('Project %04d', i), i % 3 * 50, 15, 'up' FROM n;
INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration,
                        kg_invoice_ref, frozen_earnings)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 109999)
  SELECT printf('e%06d', i), printf('c%03d', (i % 2000) / 10), printf('p%04d', i % 2000), 'Work',
         strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 12:00:00', printf('-%d minutes', i * 4 + 60)),
         strftime('%Y-%m-%d %H:%M:%f', '2026-03-04 12:00:00', printf('-%d minutes', i * 4 + 30)), 30,
         CASE WHEN i % 10 = 0 THEN printf('rerud:zuruz/invoice/i%02d', i % 100) END,
         CASE WHEN i % 20 = 0 THEN 40.0 END FROM n;
)sql";

using ::rerud::support::testing::fail_step;

struct HeavyStore {
    HeavyStore() {
        auto opened = storage::Store::open(dir / "rure.sqlite", nullptr);
        if (!opened) fail_step(opened.error().text());
        store = std::make_unique<storage::Store>(std::move(opened->store));
        if (auto filled = store->lock()->execute_batch(kFill); !filled) fail_step(filled.error().message);
        make_graph();
        make_graph_without_invoices();
    }
    ~HeavyStore() { store.reset(); }
    void make_graph() {
        container = dir / "rerud";
        fs::create_directories(container);
        const graph::GraphTime when{};
        auto core = graph::CoreStore::open(container);
        if (!core) fail_step(core.error().to_string());
        for (int i = 0; i < 1000; ++i) {
            const graph::Urn draft(graph::SuiteApp::zuruz, "invoice", fmt::format("d{}", i % 50));
            const graph::Urn entry(graph::SuiteApp::rure, "timeentry", fmt::format("e{:06d}", i * 7));
            (void)core->add_edge(graph::GraphEdge::make(draft, entry, graph::EdgeType::DraftCovers, graph::SuiteApp::zuruz, when));
        }
        auto invoices = graph::ProjectionStore::open(container, graph::SuiteApp::zuruz);
        if (!invoices) fail_step(invoices.error().to_string());
        for (int i = 0; i < 100; ++i) {
            const std::string id = fmt::format("i{:02d}", i);
            (void)invoices->upsert_node_unguarded(
                graph::GraphNode(graph::Urn(graph::SuiteApp::zuruz, "invoice", id), "RE-" + id, when));
        }
    }
    void make_graph_without_invoices() {
        removed = dir / "rerud-removed";
        fs::create_directories(removed);
        if (auto core = graph::CoreStore::open(removed); !core) fail_step(core.error().to_string());
        auto invoices = graph::ProjectionStore::open(removed, graph::SuiteApp::zuruz);
        if (!invoices) fail_step(invoices.error().to_string());
    }
    ::rerud::support::testing::TempDir folder{"rure-services-bench"};
    fs::path dir = folder.path();
    fs::path container;
    fs::path removed;
    std::unique_ptr<storage::Store> store;
};

HeavyStore& heavy() {
    static HeavyStore h;
    return h;
}

const core::time::UtcDateTime kNow = *core::time::UtcDateTime::from_ymd_hms(2026, 3, 4, 12, 0, 0);

void run_list(benchmark::State& state, const std::optional<fs::path>& container) {
    HeavyStore& h = heavy();
    rerud::NodeTitleCache titles;
    const BillingDefaults defaults{"EUR", {1, core::RoundingMode::nearest}};
    const data::ViewSources sources{*h.store, defaults, container, &titles};
    for (auto _ : state) {
        auto entries = data::entries_in_range(*h.store, {});
        auto rows = data::entry_views(sources, *entries, kNow);
        if (!rows || rows->size() != 110000) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_ListEntriesAllTime(benchmark::State& state) { run_list(state, std::nullopt); }
void BM_ListEntriesAllTimeWithContainer(benchmark::State& state) { run_list(state, heavy().container); }
void BM_ListEntriesAllTimeWithRemovedInvoices(benchmark::State& state) { run_list(state, heavy().removed); }

// The store's read of the same rows.
void read_rows(benchmark::State& state) {
    HeavyStore& h = heavy();
    for (auto _ : state) {
        auto entries = h.store->list_entries();
        if (!entries || entries->size() != 110000) state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(entries);
    }
}
void BM_ListEntriesAllTime_Baseline(benchmark::State& state) { read_rows(state); }
void BM_ListEntriesAllTimeWithContainer_Baseline(benchmark::State& state) { read_rows(state); }
void BM_ListEntriesAllTimeWithRemovedInvoices_Baseline(benchmark::State& state) { read_rows(state); }

BENCHMARK(BM_ListEntriesAllTime_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntriesAllTime)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntriesAllTimeWithContainer_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntriesAllTimeWithContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntriesAllTimeWithRemovedInvoices_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListEntriesAllTimeWithRemovedInvoices)->Unit(benchmark::kMillisecond);

const core::time::UtcDateTime kDayStart = *core::time::UtcDateTime::from_ymd_hms(2026, 3, 3, 0, 0, 0);

void BM_MeetingProposalsOfADay(benchmark::State& state) {
    HeavyStore& h = heavy();
    std::vector<core::TimeEntry> unassigned;
    if (state.range(0) != 0) {
        core::TimeEntry meeting;
        meeting.id = "riri-standup";
        meeting.entry_description = "Work";
        meeting.start_time = *kDayStart.plus(9 * 3600);
        meeting.end_time = *kDayStart.plus(10 * 3600);
        meeting.duration = 60;
        unassigned.push_back(std::move(meeting));
    }
    for (auto _ : state) {
        auto proposals = data::meeting_proposals(*h.store, std::nullopt, unassigned);
        if (!proposals) state.SkipWithError(proposals.error().text().c_str());
        benchmark::DoNotOptimize(proposals);
    }
}
void BM_MeetingProposalsOfADay_Baseline(benchmark::State& state) {
    HeavyStore& h = heavy();
    for (auto _ : state) {
        auto entries = h.store->list_entries_between(kDayStart, *kDayStart.plus(86400));
        if (!entries) state.SkipWithError(entries.error().text().c_str());
        benchmark::DoNotOptimize(entries);
    }
}

BENCHMARK(BM_MeetingProposalsOfADay_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeetingProposalsOfADay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace list_entries_bench
}  // namespace
}  // namespace rure::app::services
