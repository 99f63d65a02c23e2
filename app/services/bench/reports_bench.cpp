// The report of "thisYear" over a store file of 110,000 entries (200 clients, 2,000 projects,
// 20 with budgets, every tenth entry invoiced), side by side with the raw SQL that sums the
// same year's minutes per client and billable flag (the baseline); and one client's timesheet
// of 1,000 lines built from the store's rows and rendered as PDF.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/app/services/reports_export.hpp>
#include <rure/reports/export.hpp>

#include "bench_check.hpp"
#include "temp_dir.hpp"

namespace rure::app::services::reports {
namespace {
namespace reports_bench {

namespace fs = std::filesystem;

constexpr std::string_view kReportFill = R"sql(
INSERT INTO client (id, name, hourly_rate, currency_code)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
  SELECT printf('c%03d', i), printf('Client %03d', i), 80, CASE WHEN i % 10 = 0 THEN 'USD' END FROM n;
INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode, budget_type,
                     budget_amount, budget_period)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
  SELECT printf('p%04d', i), printf('c%03d', i / 10), printf('Project %04d', i), i % 3 * 50, 15, 'up',
         CASE WHEN i % 100 = 0 THEN 'hours' END, 40, CASE WHEN i % 200 = 0 THEN 'monthly' ELSE 'total' END FROM n;
INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration, billable,
                        kg_invoice_ref, frozen_earnings)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 109999)
  SELECT printf('e%06d', i), printf('c%03d', (i % 2000) / 10), printf('p%04d', i % 2000), 'Work',
         strftime('%Y-%m-%d %H:%M:%f', '2026-12-30 12:00:00', printf('-%d minutes', i * 4 + 60)),
         strftime('%Y-%m-%d %H:%M:%f', '2026-12-30 12:00:00', printf('-%d minutes', i * 4 + 30)), 30, i % 7 <> 0,
         CASE WHEN i % 10 = 0 THEN printf('INV-%02d', i % 100) END, CASE WHEN i % 20 = 0 THEN 40.0 END FROM n;
)sql";

using ::rerud::support::testing::fail_step;

struct ReportStoreFile {
    ReportStoreFile() {
        auto opened = storage::Store::open(dir / "rure.sqlite", nullptr);
        if (!opened) fail_step(opened.error().text());
        store = std::make_unique<storage::Store>(std::move(opened->store));
        if (auto filled = store->lock()->execute_batch(kReportFill); !filled) fail_step(filled.error().message);
    }
    ~ReportStoreFile() { store.reset(); }
    ::rerud::support::testing::TempDir folder{"rure-reports-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<storage::Store> store;
};

ReportStoreFile& report_store() {
    static ReportStoreFile file;
    return file;
}

const UtcDateTime kReportBenchNow = *UtcDateTime::from_ymd_hms(2026, 12, 30, 12, 0, 0);

// What the command body does: range, inputs, catalog, report.
void BM_GetReportThisYear(benchmark::State& state) {
    ReportStoreFile& file = report_store();
    const LocalCalendar calendar = LocalCalendar::utc(2);
    ipc::ReportQuery query;
    query.period = ipc::Period::thisYear;
    const TextLookup lookup = [](std::string_view key) { return std::string(key); };
    for (auto _ : state) {
        const ipc::DateRange range = query_range(query, calendar, kReportBenchNow);
        auto inputs = load_report_inputs(*file.store, query, range, calendar, kReportBenchNow);
        auto catalog = load_pricing_catalog(*file.store, {"EUR", {}});
        if (!inputs || !catalog) state.SkipWithError("store read failed");
        auto report = collect_report_rows(*catalog, query, range, *inputs, calendar, kReportBenchNow, lookup);
        if (report.clients.size() != 200) state.SkipWithError("wrong client count");
        benchmark::DoNotOptimize(report);
    }
}

// The two halves of it: the store reads, and the figures from loaded inputs.
void BM_GetReportThisYearLoadOnly(benchmark::State& state) {
    ReportStoreFile& file = report_store();
    const LocalCalendar calendar = LocalCalendar::utc(2);
    ipc::ReportQuery query;
    query.period = ipc::Period::thisYear;
    for (auto _ : state) {
        const ipc::DateRange range = query_range(query, calendar, kReportBenchNow);
        auto inputs = load_report_inputs(*file.store, query, range, calendar, kReportBenchNow);
        auto catalog = load_pricing_catalog(*file.store, {"EUR", {}});
        if (!inputs || !catalog) state.SkipWithError("store read failed");
        benchmark::DoNotOptimize(inputs);
    }
}

void BM_GetReportThisYearFiguresOnly(benchmark::State& state) {
    ReportStoreFile& file = report_store();
    const LocalCalendar calendar = LocalCalendar::utc(2);
    ipc::ReportQuery query;
    query.period = ipc::Period::thisYear;
    const TextLookup lookup = [](std::string_view key) { return std::string(key); };
    const ipc::DateRange range = query_range(query, calendar, kReportBenchNow);
    auto inputs = load_report_inputs(*file.store, query, range, calendar, kReportBenchNow);
    auto catalog = load_pricing_catalog(*file.store, {"EUR", {}});
    if (!inputs || !catalog) fail_step("store read failed");
    for (auto _ : state) {
        auto report = collect_report_rows(*catalog, query, range, *inputs, calendar, kReportBenchNow, lookup);
        benchmark::DoNotOptimize(report);
    }
}

// Minutes per client and billable flag over the same year, in SQL.
void BM_GetReportThisYear_Baseline(benchmark::State& state) {
    ReportStoreFile& file = report_store();
    for (auto _ : state) {
        auto held = file.store->lock();
        auto stmt = held.connection().prepare(
            "SELECT client_id, billable, SUM(duration) FROM time_entry WHERE start_time >= '2026-01-01 00:00:00.000' "
            "AND start_time < '2027-01-01 00:00:00.000' GROUP BY client_id, billable");
        if (!stmt) state.SkipWithError("prepare failed");
        std::int64_t rows = 0;
        while (true) {
            auto more = stmt->step();
            if (!more || !*more) break;
            benchmark::DoNotOptimize(stmt->column_int64(2));
            ++rows;
        }
        if (rows != 400) state.SkipWithError("wrong group count");
    }
}

// One client's 1,000 lines from the store, built and rendered.
void BM_TimesheetOf1000Lines(benchmark::State& state) {
    ReportStoreFile& file = report_store();
    const LocalCalendar calendar = LocalCalendar::utc(2);
    const TextLookup lookup = [](std::string_view key) { return std::string(key); };
    const rure::reports::LookupTexts texts(lookup);
    const core::locale::LocaleFacts locale{"en-GB", core::locale::HourCycle::h23, 2};
    auto catalog = load_pricing_catalog(*file.store, {"EUR", {}});
    auto all = file.store->list_entries();
    if (!catalog || !all) fail_step("store read failed");
    // Two clients' rows (550 each) given to one client.
    std::vector<core::TimeEntry> entries;
    for (core::TimeEntry e : *all) {
        if ((e.client_id == "c007" || e.client_id == "c008") && e.start_time && entries.size() < 1000) {
            e.client_id = "c007";
            entries.push_back(std::move(e));
        }
    }
    for (auto _ : state) {
        auto sheet = collect_timesheet_rows(*catalog, "c007", {}, entries, calendar, lookup, kReportBenchNow);
        if (!sheet || sheet->rows.size() != 1000) state.SkipWithError("wrong line count");
        auto pdf = rure::reports::render_pdf_with_font_fallback(*sheet, locale, texts, sheet->period_start, {});
        if (!pdf) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(pdf);
    }
}

BENCHMARK(BM_GetReportThisYear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetReportThisYearLoadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetReportThisYearFiguresOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetReportThisYear_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TimesheetOf1000Lines)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace reports_bench
}  // namespace
}  // namespace rure::app::services::reports
