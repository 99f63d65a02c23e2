// Suite search over four projections of 100,000 nodes each: latency of one search call,
// reported as p50 and p99 in milliseconds, beside a plain FTS5 query of every projection.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <rerud/graph/container.hpp>
#include <rerud/graph/fts_query.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/suite_search.hpp>

namespace {

using namespace rerud::graph;

constexpr int kNodesPerProjection = 100'000;

const std::vector<std::string>& words() {
    static const std::vector<std::string> w = {
        "budget",  "planning", "review",  "offer",   "invoice", "website", "design",  "meeting", "client",
        "project", "sprint",   "report",  "travel",  "hotel",   "train",   "coffee",  "support", "contract",
        "release", "backend",  "frontend", "mobile", "server",  "launch",  "roadmap", "hiring",  "interview",
        "quarter", "summary",  "agenda",  "notes",   "feedback", "workshop", "audit",  "tax",     "payment"};
    return w;
}

struct Fixture {
    std::filesystem::path dir;

    Fixture() {
        char tmpl[] = "/tmp/rerud-graph-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::mt19937 rng(42);
        const auto& w = words();
        std::uniform_int_distribution<std::size_t> pick(0, w.size() - 1);
        std::uniform_int_distribution<int> cents(100, 999'999);
        const std::pair<SuiteApp, std::vector<const char*>> apps[] = {
            {SuiteApp::riri, {"meeting", "task", "decision"}},
            {SuiteApp::rure, {"timeentry"}},
            {SuiteApp::zuruz, {"invoice", "expense"}},
            {SuiteApp::zar, {"call", "contact"}},
        };
        for (const auto& [app, types] : apps) {
            auto store = ProjectionStore::open(dir, app);
            if (!store) std::abort();
            auto lock = store->lock_conn();
            if (!lock) std::abort();
            rerud::sqlite::Connection& c = lock->get();
            (void)c.execute_batch("BEGIN");
            auto insert = c.prepare(
                "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt) "
                "VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?5)");
            if (!insert) std::abort();
            for (int i = 0; i < kNodesPerProjection; ++i) {
                const std::string type = types[static_cast<std::size_t>(i) % types.size()];
                const std::string id = std::to_string(i);
                const std::string title = w[pick(rng)] + " " + w[pick(rng)] + " " + std::to_string(i % 997);
                const std::string search = title + " " + w[pick(rng)] + " " + w[pick(rng)];
                char ts[32];
                std::snprintf(ts, sizeof ts, "2025-%02d-%02d 10:%02d:00.000", 1 + i % 12, 1 + i % 28, i % 60);
                std::string props = "{}";
                if (type == "meeting" || type == "call") {
                    props = std::string(R"({"attendees":["Anna","Ben"],"participants":["Anna"],"start":"2025-03-14T09:30:00Z"})");
                } else if (type == "task" || type == "decision") {
                    props = R"({"text":")" + w[pick(rng)] + R"(","done":)" + (i % 3 == 0 ? "true" : "false") + "}";
                } else if (type == "invoice") {
                    props = R"({"number":"R-)" + id + R"(","grossCents":)" + std::to_string(cents(rng)) +
                            R"(,"issueDate":"2025-03-14","state":"open"})";
                } else if (type == "expense") {
                    props = R"({"vendorName":")" + w[pick(rng)] + R"(","grossCents":)" + std::to_string(cents(rng)) +
                            R"(,"expenseDate":"2025-03-14"})";
                } else if (type == "timeentry") {
                    props = R"({"startTime":"2025-03-14T09:00:00Z","durationSeconds":3600})";
                }
                const std::string urn = "rerud:" + std::string(suite_app_name(app)) + "/" + type + "/" + id;
                if (!insert->bind_all(urn, type, suite_app_name(app), title, std::string(ts), props, search) ||
                    !insert->run()) {
                    std::abort();
                }
                insert->reset();
            }
            (void)c.execute_batch("COMMIT");
        }
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

constexpr SuiteApp kApps[] = {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz, SuiteApp::zar};

const std::vector<std::string>& search_queries() {
    static const std::vector<std::string> q = {"budget", "offer review", "14.03.2025", "1.234", "anna", "w",
                                               "sprint planning 3"};
    return q;
}

Fixture& fixture() {
    static Fixture f;
    return f;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto idx = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(idx, v.size() - 1)];
}

// The palette: one searcher kept open across calls.
void BM_SuiteSearch(benchmark::State& state) {
    Fixture& f = fixture();
    suite_search::SuiteSearcher searcher(f.dir);
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto hits = searcher.search(search_queries()[i++ % search_queries().size()], SuiteApp::core, 3);
        if (!hits) std::abort();
        benchmark::DoNotOptimize(hits);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_SuiteSearch)->Unit(benchmark::kMillisecond)->Iterations(100);

// Baseline of BM_SuiteSearch: the same typed queries as plain FTS5 through the sqlite3 API, one
// ranked query of each projection (a fresh read-only connection per call, like the palette's),
// the twenty best rows' urn and title read and nothing else done.
void BM_SuiteSearch_Baseline(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> matches;
    for (const auto& q : search_queries()) matches.push_back(suite_search::fts_query(q).value_or(""));
    std::vector<double> ms;
    std::size_t i = 0;
    std::int64_t rows = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string& match = matches[i++ % matches.size()];
        for (const SuiteApp app : kApps) {
            if (match.empty()) break;
            const std::string path = RerudContainer::projection_path(f.dir, app).string();
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT n.urn, n.title FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid "
                                   "WHERE nodes_fts MATCH ?1 ORDER BY bm25(nodes_fts) LIMIT 20",
                                   -1, &stmt, nullptr) != SQLITE_OK) {
                std::abort();
            }
            sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_STATIC);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
                benchmark::DoNotOptimize(sqlite3_column_text(stmt, 1));
                ++rows;
            }
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    benchmark::DoNotOptimize(rows);
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_SuiteSearch_Baseline)->Unit(benchmark::kMillisecond)->Iterations(100);

// A fresh reader for every call: nothing kept.
void BM_SuiteSearchFresh(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reader = GraphReader::open(f.dir);
        auto hits = suite_search::search(reader, search_queries()[i++ % search_queries().size()], SuiteApp::core, 3);
        if (!hits) std::abort();
        benchmark::DoNotOptimize(hits);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_SuiteSearchFresh)->Unit(benchmark::kMillisecond)->Iterations(35);

void BM_SuiteRecent(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto reader = GraphReader::open(f.dir);
        auto hits = suite_search::recent(reader, SuiteApp::rure, 50);
        benchmark::DoNotOptimize(hits);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_SuiteRecent)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
