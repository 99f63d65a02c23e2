// Suite search over four projections of 100,000 nodes each: latency of one search call, reported
// as p50 and p99 in milliseconds.
// - BM_SuiteSearchFresh: cold, a fresh reader for every call (the files in the OS page cache).
// - BM_SuiteSearch: the palette's searcher kept across calls, seven queries in turn.
// - BM_SuiteSearchRepeated: the same query again on unchanged data.
// - BM_SuiteSearchTyping: the kept searcher, a query not asked before in every call.
// Beside each its raw baseline: the same algorithm written directly with the sqlite3 API (per
// kind the ranked FTS5 query joined with nodes, LIMIT 200; the 2000 newest invoices and
// expenses by SQL; field texts from json_extract; a fresh in-memory FTS5 table ranked by
// bm25), on fresh connections for the cold case and on connections kept open for the others.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <rerud/graph/container.hpp>
#include <rerud/graph/fts_query.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/suite_search.hpp>
#include <rerud/sqlite/sqlite.hpp>

#include "temp_dir.hpp"

namespace {
namespace suite_search_bench {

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
    rerud::support::testing::TempDir folder{"rerud-graph-bench"};
    std::filesystem::path dir = folder.path();

    Fixture() {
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
};

constexpr SuiteApp kApps[] = {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz, SuiteApp::zar};

const std::vector<std::string>& search_queries() {
    static const std::vector<std::string> q = {"budget", "offer review", "14.03.2025", "1.234", "anna", "w",
                                               "sprint planning 3"};
    return q;
}

// Queries as a user types them: every prefix of two words, then of the two words together.
const std::vector<std::string>& typed_queries() {
    static const std::vector<std::string> q = [] {
        std::vector<std::string> out;
        for (const char* pair : {"budget review", "sprint planning", "hotel travel", "roadmap launch", "tax audit"}) {
            const std::string text(pair);
            for (std::size_t n = 1; n <= text.size(); ++n) {
                if (text[n - 1] != ' ') out.push_back(text.substr(0, n));
            }
        }
        return out;
    }();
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

// Times every iteration of `call(i)` and reports p50 and p99.
template <class Call>
void timed(benchmark::State& state, Call call) {
    std::vector<double> ms;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        call(i++);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
}

void search_kept(suite_search::SuiteSearcher& searcher, const std::string& query) {
    auto hits = searcher.search(query, SuiteApp::core, 3);
    if (!hits) std::abort();
    benchmark::DoNotOptimize(hits);
}

// ---- the raw baseline ---------------------------------------------------------------------------

// "2025-03-14" and "14.03.2025" of an ISO date in SQL (empty for anything else).
std::string sql_dates(const std::string& e) {
    return "CASE WHEN " + e + " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*' THEN substr(" + e + ",1,10)||' '||substr(" +
           e + ",9,2)||'.'||substr(" + e + ",6,2)||'.'||substr(" + e + ",1,4) ELSE '' END";
}
std::string sql_amounts(const std::string& e) {
    return "CASE WHEN typeof(" + e + ")='integer' THEN printf('%d,%02d %d.%02d', " + e + "/100, abs(" + e + ")%100, " + e +
           "/100, abs(" + e + ")%100) ELSE '' END";
}
std::string sql_text(const std::string& key) { return "coalesce(json_extract(n.propsJSON,'$." + key + "'),'')"; }
std::string sql_list(const std::string& key) {
    return "coalesce((SELECT group_concat(value,' ') FROM json_each(n.propsJSON,'$." + key + "')),'')";
}

// The field text of a kind's node in SQL.
std::string sql_fields(const std::string& type) {
    const std::string s = "||' '||";
    if (type == "meeting") return "n.title" + s + sql_list("attendees") + s + sql_dates("json_extract(n.propsJSON,'$.start')");
    if (type == "task" || type == "decision") return "n.title" + s + sql_text("text") + s + sql_text("assignee");
    if (type == "timeentry") {
        return "n.title" + s + "coalesce(substr(n.subtitle, instr(n.subtitle,' · ')+4),'')" + s +
               sql_dates("json_extract(n.propsJSON,'$.startTime')");
    }
    if (type == "call") return "n.title" + s + sql_list("participants") + s + sql_dates("json_extract(n.propsJSON,'$.start')");
    if (type == "invoice") {
        return "n.title" + s + sql_text("number") + s + sql_text("state") + s +
               sql_amounts("json_extract(n.propsJSON,'$.grossCents')") + s +
               sql_amounts("json_extract(n.propsJSON,'$.netCents')") + s + sql_dates("json_extract(n.propsJSON,'$.issueDate')");
    }
    if (type == "expense") {
        return "n.title" + s + sql_text("vendorName") + s + sql_text("category") + s +
               sql_amounts("json_extract(n.propsJSON,'$.grossCents')") + s +
               sql_dates("coalesce(json_extract(n.propsJSON,'$.expenseDate'),json_extract(n.propsJSON,'$.paymentDate'))");
    }
    return "n.title";
}

struct RawCandidate {
    std::string urn;
    std::string title;
    std::string fields;
    int kind;
    bool done;
};

void raw_rows(sqlite3* db, const std::string& sql, const std::string& match, const char* type, int kind,
              std::vector<RawCandidate>& out) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
    int p = 1;
    if (!match.empty()) sqlite3_bind_text(stmt, p++, match.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, p, type, -1, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        auto text = [&](int c) {
            const auto* t = sqlite3_column_text(stmt, c);
            return std::string(t ? reinterpret_cast<const char*>(t) : "");
        };
        out.push_back(RawCandidate{text(0), text(1), text(2), kind, sqlite3_column_int(stmt, 3) != 0});
    }
    sqlite3_finalize(stmt);
}

// The suite search's algorithm straight on the projections' connections: the hits' URNs and
// titles, at most three per kind, by kind and relevance.
std::vector<std::string> raw_search(const std::vector<std::pair<SuiteApp, sqlite3*>>& projections, const std::string& match) {
    static const std::pair<SuiteApp, const char*> kinds[] = {
        {SuiteApp::riri, "meeting"},   {SuiteApp::riri, "task"},  {SuiteApp::riri, "decision"},
        {SuiteApp::rure, "timeentry"}, {SuiteApp::zar, "call"},   {SuiteApp::zar, "contact"},
        {SuiteApp::zuruz, "invoice"},  {SuiteApp::zuruz, "expense"}};
    std::vector<RawCandidate> candidates;
    for (const auto& [app, db] : projections) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int k = 0; k < 8; ++k) {
            if (kinds[k].first != app) continue;
            const std::string type = kinds[k].second;
            const std::string columns =
                "n.urn, n.title, " + sql_fields(type) + ", coalesce(json_extract(n.propsJSON,'$.done'),0)";
            const std::size_t first = candidates.size();
            raw_rows(db,
                     "SELECT " + columns +
                         " FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid WHERE nodes_fts MATCH ?1 AND n.type = ?2 "
                         "ORDER BY bm25(nodes_fts) LIMIT 200",
                     match, type.c_str(), k, candidates);
            if (type == "invoice" || type == "expense") {
                std::set<std::string> seen;
                for (std::size_t i = first; i < candidates.size(); ++i) seen.insert(candidates[i].urn);
                std::vector<RawCandidate> newest;
                raw_rows(db,
                         "SELECT " + columns + " FROM nodes n WHERE n.type = ?1 ORDER BY n.timestamp DESC, n.rowid DESC LIMIT 2000",
                         "", type.c_str(), k, newest);
                for (auto& c : newest) {
                    if (!seen.count(c.urn)) candidates.push_back(std::move(c));
                }
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    std::vector<std::string> hits;
    if (candidates.empty()) return hits;
    sqlite3* mem = nullptr;
    sqlite3_open(":memory:", &mem);
    sqlite3_exec(mem, "CREATE VIRTUAL TABLE m USING fts5(fields); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(mem, "INSERT INTO m(rowid, fields) VALUES (?1, ?2)", -1, &insert, nullptr);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i));
        sqlite3_bind_text(insert, 2, candidates[i].fields.c_str(), -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(mem, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<std::size_t> order;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(mem, "SELECT rowid FROM m WHERE m MATCH ?1 ORDER BY bm25(m), rowid", -1, &select, nullptr);
    sqlite3_bind_text(select, 1, match.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(select) == SQLITE_ROW) order.push_back(static_cast<std::size_t>(sqlite3_column_int64(select, 0)));
    sqlite3_finalize(select);
    sqlite3_close(mem);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return !candidates[a].done && candidates[b].done; });
    int per_kind[8] = {};
    std::vector<std::vector<std::string>> by_kind(8);
    for (std::size_t i : order) {
        const auto& c = candidates[i];
        if (per_kind[c.kind]++ < 3) by_kind[static_cast<std::size_t>(c.kind)].push_back(c.urn + " " + c.title);
    }
    for (auto& list : by_kind) {
        for (auto& h : list) hits.push_back(std::move(h));
    }
    return hits;
}

// Read-only connections to the four projections.
std::vector<std::pair<SuiteApp, sqlite3*>> raw_open(const Fixture& f) {
    std::vector<std::pair<SuiteApp, sqlite3*>> out;
    for (const SuiteApp app : kApps) {
        const std::string path = RerudContainer::projection_path(f.dir, app).string();
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
        out.emplace_back(app, db);
    }
    return out;
}

void raw_close(std::vector<std::pair<SuiteApp, sqlite3*>>& projections) {
    for (auto& [app, db] : projections) sqlite3_close(db);
    projections.clear();
}

std::string match_of(const std::string& query) { return suite_search::fts_query(query).value_or(""); }

// ---- the benchmarks -----------------------------------------------------------------------------

void BM_SuiteSearchFresh(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, [&](std::size_t i) {
        auto reader = GraphReader::open(f.dir);
        auto hits = suite_search::search(reader, search_queries()[i % search_queries().size()], SuiteApp::core, 3);
        if (!hits) std::abort();
        benchmark::DoNotOptimize(hits);
    });
}
BENCHMARK(BM_SuiteSearchFresh)->Unit(benchmark::kMillisecond)->Iterations(35);

void BM_SuiteSearchFresh_Baseline(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, [&](std::size_t i) {
        auto projections = raw_open(f);
        benchmark::DoNotOptimize(raw_search(projections, match_of(search_queries()[i % search_queries().size()])));
        raw_close(projections);
    });
}
// The baselines take a third of a second a call: two rounds of the seven queries (the same mix as
// the five rounds above) give their mean.
BENCHMARK(BM_SuiteSearchFresh_Baseline)->Unit(benchmark::kMillisecond)->Iterations(14);

void BM_SuiteSearch(benchmark::State& state) {
    suite_search::SuiteSearcher searcher(fixture().dir);
    timed(state, [&](std::size_t i) { search_kept(searcher, search_queries()[i % search_queries().size()]); });
}
BENCHMARK(BM_SuiteSearch)->Unit(benchmark::kMillisecond)->Iterations(98);

void BM_SuiteSearch_Baseline(benchmark::State& state) {
    auto projections = raw_open(fixture());
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(raw_search(projections, match_of(search_queries()[i % search_queries().size()])));
    });
    raw_close(projections);
}
BENCHMARK(BM_SuiteSearch_Baseline)->Unit(benchmark::kMillisecond)->Iterations(14);

void BM_SuiteSearchRepeated(benchmark::State& state) {
    suite_search::SuiteSearcher searcher(fixture().dir);
    search_kept(searcher, "budget");
    timed(state, [&](std::size_t) { search_kept(searcher, "budget"); });
}
BENCHMARK(BM_SuiteSearchRepeated)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_SuiteSearchRepeated_Baseline(benchmark::State& state) {
    auto projections = raw_open(fixture());
    const std::string match = match_of("budget");
    benchmark::DoNotOptimize(raw_search(projections, match));
    timed(state, [&](std::size_t) { benchmark::DoNotOptimize(raw_search(projections, match)); });
    raw_close(projections);
}
BENCHMARK(BM_SuiteSearchRepeated_Baseline)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SuiteSearchTyping(benchmark::State& state) {
    suite_search::SuiteSearcher searcher(fixture().dir);
    search_kept(searcher, "x");
    timed(state, [&](std::size_t i) { search_kept(searcher, typed_queries()[i % typed_queries().size()]); });
}
BENCHMARK(BM_SuiteSearchTyping)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_SuiteSearchTyping_Baseline(benchmark::State& state) {
    auto projections = raw_open(fixture());
    benchmark::DoNotOptimize(raw_search(projections, match_of("x")));
    timed(state, [&](std::size_t i) {
        benchmark::DoNotOptimize(raw_search(projections, match_of(typed_queries()[i % typed_queries().size()])));
    });
    raw_close(projections);
}
// The same fifty keystrokes as above, half a second each: three repetitions give the median.
BENCHMARK(BM_SuiteSearchTyping_Baseline)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(3);

void BM_SuiteRecent(benchmark::State& state) {
    Fixture& f = fixture();
    timed(state, [&](std::size_t) {
        auto reader = GraphReader::open(f.dir);
        auto hits = suite_search::recent(reader, SuiteApp::rure, 50);
        benchmark::DoNotOptimize(hits);
    });
}
BENCHMARK(BM_SuiteRecent)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace suite_search_bench
}  // namespace
