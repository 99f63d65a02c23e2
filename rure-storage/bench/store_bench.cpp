// The store at a heavy user's scale: 110,000 entries over about three years, 2,000 projects of
// 200 clients. Opening an existing store, the day's entries (beside the same query through the
// sqlite3 API alone), a year's entries with their clients and projects, and the text search
// (beside a plain LIKE scan of the same rows).
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <rure/core/calc/calendar.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>

#include "temp_dir.hpp"

namespace {
namespace store_reads {

namespace fs = std::filesystem;
using rure::core::time::UtcDateTime;
using namespace rure::storage;

constexpr int kClients = 200;
constexpr int kProjects = 2'000;
constexpr int kEntries = 110'000;

const char* const kWords[] = {"Review", "Standup", "Deploy", "Design", "Support", "Planning", "Caf\u00e9 meeting",
                              "Invoice", "R\u00e9sum\u00e9 update", "Bugfix", "Research", "\u00dcbergabe"};

struct Fixture {
    rerud::support::testing::TempDir dir{"rure-store-bench"};
    fs::path folder = dir.path();
    fs::path path;
    UtcDateTime newest;

    Fixture() {
        path = folder / "rure.sqlite";
        auto opened = Store::open(path, nullptr);
        if (!opened) std::abort();
        Store store = std::move(opened->store);
        std::mt19937 rng(42);
        auto held = store.lock();
        auto& conn = held.connection();
        if (!conn.execute_batch("BEGIN")) std::abort();
        for (int c = 0; c < kClients; ++c) {
            if (!conn.execute("INSERT INTO client (id, name, hourly_rate, created_at) VALUES (?1, ?2, ?3, ?4)",
                              {sql::Value(fmt::format("client-{:04}", c)), sql::Value(fmt::format("Client {}", c)),
                               sql::Value(80.0 + c % 40), sql::Value("2023-01-01 00:00:00.000")})) {
                std::abort();
            }
        }
        for (int p = 0; p < kProjects; ++p) {
            if (!conn.execute("INSERT INTO project (id, client_id, name, created_at) VALUES (?1, ?2, ?3, ?4)",
                              {sql::Value(fmt::format("project-{:05}", p)),
                               sql::Value(fmt::format("client-{:04}", p % kClients)),
                               sql::Value(fmt::format("Project {}", p)), sql::Value("2023-01-01 00:00:00.000")})) {
                std::abort();
            }
        }
        // About 100 entries a day, newest start last.
        const UtcDateTime first = *UtcDateTime::from_ymd_hms(2023, 1, 2, 7, 0, 0);
        auto insert = conn.prepare(
            "INSERT INTO time_entry (id, client_id, project_id, entry_description, notes, start_time, end_time, "
            "duration, is_running, billable, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, 1, ?6, "
            "?7)");
        if (!insert) std::abort();
        for (int i = 0; i < kEntries; ++i) {
            const int project = static_cast<int>(rng() % kProjects);
            const UtcDateTime start = *first.plus(static_cast<std::int64_t>(i) * 864 + rng() % 300);
            const int minutes = 5 + static_cast<int>(rng() % 120);
            const UtcDateTime end = *start.plus(minutes * 60);
            const std::string description =
                fmt::format("{} {}", kWords[rng() % std::size(kWords)], i % 97 == 0 ? "quarterly audit" : "");
            std::vector<sql::Value> row{sql::Value(fmt::format("entry-{:06}", i)),
                                        sql::Value(fmt::format("client-{:04}", project % kClients)),
                                        sql::Value(fmt::format("project-{:05}", project)),
                                        sql::Value(description),
                                        i % 5 == 0 ? sql::Value("notes about the work done") : sql::Value(),
                                        sql::Value(rure::core::time::format_db_timestamp(start)),
                                        sql::Value(rure::core::time::format_db_timestamp(end)),
                                        sql::Value(minutes)};
            if (!insert->bind_all(row) || !insert->step()) std::abort();
            insert->reset();
            newest = start;
        }
        insert = sql::Statement();
        if (!conn.execute_batch("COMMIT")) std::abort();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Store& shared_store() {
    static Store store = [] {
        auto opened = Store::open(fixture().path, nullptr);
        if (!opened) std::abort();
        return std::move(opened->store);
    }();
    return store;
}

void BM_OpenExistingStore(benchmark::State& state) {
    const fs::path path = fixture().path;
    for (auto _ : state) {
        auto opened = Store::open(path, nullptr);
        if (!opened) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(BM_OpenExistingStore)->Unit(benchmark::kMillisecond);

void BM_DayEntries(benchmark::State& state) {
    Store& store = shared_store();
    const auto cal = store.calendar();
    const auto day = rure::core::calc::calendar::period_bounds(cal, rure::core::calc::calendar::CalendarUnit::day,
                                                               fixture().newest);
    std::size_t count = 0;
    for (auto _ : state) {
        auto entries = store.list_entries_between(day.start, day.end);
        if (!entries) state.SkipWithError("query failed");
        count = entries->size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = static_cast<double>(count);
}
BENCHMARK(BM_DayEntries)->Unit(benchmark::kMicrosecond);

// Baseline of BM_DayEntries: the store's query run with the sqlite3 API alone, every column
// of every row read as stored and nothing mapped.
void BM_DayEntries_Baseline(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    const std::string text = fmt::format(
        "SELECT {} FROM time_entry WHERE start_time >= ?1 AND start_time < ?2 ORDER BY start_time ASC",
        rows::kEntryColumns);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    const auto day = rure::core::calc::calendar::period_bounds(
        shared_store().calendar(), rure::core::calc::calendar::CalendarUnit::day, fixture().newest);
    const std::string from = rure::core::time::format_db_timestamp(day.start);
    const std::string to = rure::core::time::format_db_timestamp(day.end);
    std::size_t count = 0;
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, from.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, to.c_str(), -1, SQLITE_STATIC);
        count = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                    case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c)); break;
                    case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(stmt, c)); break;
                    case SQLITE_TEXT: benchmark::DoNotOptimize(std::string(
                        reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))); break;
                    default: break;
                }
            }
            ++count;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.counters["entries"] = static_cast<double>(count);
}
BENCHMARK(BM_DayEntries_Baseline)->Unit(benchmark::kMicrosecond);

void BM_YearEntriesWithRelations(benchmark::State& state) {
    Store& store = shared_store();
    const auto cal = store.calendar();
    const auto year = rure::core::calc::calendar::period_bounds(cal, rure::core::calc::calendar::CalendarUnit::year,
                                                                *UtcDateTime::from_ymd_hms(2024, 6, 1, 0, 0, 0));
    std::size_t count = 0;
    for (auto _ : state) {
        auto entries = store.list_entries_between(year.start, year.end);
        if (!entries) state.SkipWithError("query failed");
        auto related = store.with_relations(std::move(entries).value());
        if (!related) state.SkipWithError("relations failed");
        count = related->size();
        benchmark::DoNotOptimize(related);
    }
    state.counters["entries"] = static_cast<double>(count);
}
BENCHMARK(BM_YearEntriesWithRelations)->Unit(benchmark::kMillisecond);

void BM_Search(benchmark::State& state, const char* query) {
    Store& store = shared_store();
    std::size_t count = 0;
    for (auto _ : state) {
        auto found = store.search_entries(query, 200);
        if (!found) state.SkipWithError("search failed");
        count = found->entries.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(BM_Search, common_accented, "cafe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, rare, "quarterly audit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, no_match, "zzzz")->Unit(benchmark::kMillisecond);

// Baseline of BM_Search: the same scan, newest first, as one raw SQLite query with LIKE (ASCII
// case folding only, so "cafe" finds no "Café" here) through the sqlite3 API, the matching
// rows' columns read as stored.
void BM_Search_Baseline(benchmark::State& state, const char* query) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture().path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    const std::string text = fmt::format(
        "SELECT {} FROM time_entry WHERE entry_description LIKE ?1 OR notes LIKE ?1 ORDER BY start_time DESC "
        "LIMIT 200",
        rows::kEntryColumns);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, text.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    const std::string pattern = fmt::format("%{}%", query);
    std::size_t count = 0;
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, pattern.c_str(), -1, SQLITE_STATIC);
        count = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            ++count;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.counters["matches"] = static_cast<double>(count);
}
BENCHMARK_CAPTURE(BM_Search_Baseline, common_accented, "cafe")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search_Baseline, rare, "quarterly audit")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search_Baseline, no_match, "zzzz")->Unit(benchmark::kMillisecond);

}  // namespace store_reads
}  // namespace
