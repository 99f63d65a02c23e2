// The PDF timesheet of 1,000 rows (target: median at most 1 s in a Release build), with its
// layout pass alone beside it, and the CSV text of 10,000 entries.
#include <map>

#include <benchmark/benchmark.h>
#include <rure/reports/csv.hpp>
#include <rure/reports/pdf.hpp>

namespace {

using namespace rure::reports;

const LookupTexts& english() {
    static const std::map<std::string, std::string, std::less<>> table = {
        {"pdf.title", "Timesheet"},         {"pdf.titleContinued", "Timesheet — continued (page %@)"},
        {"pdf.client", "Client: %@"},       {"pdf.period", "Period: %@"},
        {"pdf.periodOpenEnd", "since %@"},  {"pdf.created", "Created: %@"},
        {"pdf.col.date", "Date"},           {"pdf.col.description", "Description"},
        {"pdf.col.duration", "Duration"},   {"pdf.col.amount", "Amount"},
        {"pdf.sum.total", "Total time"},    {"pdf.sum.billable", "of which billable"},
        {"pdf.sum.amount", "Total amount"}, {"pdf.footer", "Created with Rure — ziduve.app"},
    };
    static const LookupTexts texts([](std::string_view key) {
        const auto it = table.find(key);
        return it != table.end() ? it->second : std::string(key);
    });
    return texts;
}

const DisplayLocale kLocale{"de-DE", HourCycle::h23, 2};

pdf::TimesheetData sheet(std::size_t rows) {
    const char* descriptions[] = {"Design review", "Workshop with the client about the next release and its open questions",
                                  "Bugfix: export dialog", "Planning", "Übergabe an das Team, Protokoll und Nacharbeit"};
    pdf::TimesheetData data;
    data.client_name = "ACME GmbH";
    data.currency_code = "EUR";
    data.fallback_currency_code = "EUR";
    for (std::size_t i = 0; i < rows; ++i) {
        data.rows.push_back(pdf::TimesheetRow{descriptions[i % 5], static_cast<std::int64_t>(15 + i % 240), 42.5 + i,
                                              Date{2025, 3, static_cast<unsigned>(1 + i % 28)}, i % 4 != 0});
        data.total_minutes += data.rows.back().minutes;
        data.total_amount += data.rows.back().amount;
    }
    data.billable_minutes = data.total_minutes;
    data.period_start = Date{2025, 3, 1};
    return data;
}

void RenderTimesheet1000(benchmark::State& state) {
    const auto data = sheet(1000);
    for (auto _ : state) {
        auto bytes = pdf::render_timesheet(data, kLocale, english(), Date{2025, 3, 5}, {});
        if (!bytes) state.SkipWithError(bytes.error().text().c_str());
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(RenderTimesheet1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void LayoutTimesheet1000(benchmark::State& state) {
    const auto data = sheet(1000);
    const auto fonts = text::FontSet::load({});
    for (auto _ : state) benchmark::DoNotOptimize(pdf::layout_timesheet(data, kLocale, english(), Date{2025, 3, 5}, *fonts));
}
BENCHMARK(LayoutTimesheet1000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void EntriesCsv10000(benchmark::State& state) {
    std::vector<csv::CsvRow> rows(10000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].currency = "EUR";
        rows[i].client = "ACME GmbH";
        rows[i].project = "Website";
        rows[i].description = "Design review";
        rows[i].raw_minutes = rows[i].billed_minutes = 90;
        rows[i].hourly_rate = 95;
        rows[i].earnings = 142.5;
        rows[i].start = LocalDateTime::at(Date{2025, 3, static_cast<unsigned>(1 + i % 28)}, 9);
        rows[i].end = LocalDateTime::at(Date{2025, 3, static_cast<unsigned>(1 + i % 28)}, 10, 30);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(csv::entries_csv(rows, LocalDateTime::at(Date{2025, 3, 5}, 14, 7), kLocale, english()));
}
BENCHMARK(EntriesCsv10000)->Unit(benchmark::kMillisecond);

}  // namespace
