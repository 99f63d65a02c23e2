// The MCP tool "search" (limit 30) over four projections of 100,000 nodes each, as a client
// calls it: arguments read, a fresh graph reader, the ranked query of every projection, the
// merge, the node views and the pretty JSON text. Beside it the raw FTS5 bm25 query of every
// projection for the same rows through the sqlite3 API.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <rerud/graph/container.hpp>
#include <rerud/graph/fts_query.hpp>
#include <rerud/mcp/server/tool_call.hpp>

#include "search_container.hpp"

namespace {
namespace search_tool_bench {

using rerud::graph::SuiteApp;
using nlohmann::json;

const std::vector<std::string> kQueries = {"budget", "offer review", "sprint planning", "web", "audit hotel"};

class SilentChannel final : public rerud::mcp::server::ClientChannel {
public:
    std::optional<json> request(std::string_view, json) override { return std::nullopt; }
};

void BM_SearchTool(benchmark::State& state) {
    const auto& f = rerud::mcp::bench::search_container();
    rerud::mcp::server::ServerState server;
    server.container = f.dir;
    SilentChannel channel;
    std::size_t i = 0;
    for (auto _ : state) {
        const json params{{"name", "search"}, {"arguments", {{"query", kQueries[i++ % kQueries.size()]}, {"limit", 30}}}};
        auto result = rerud::mcp::server::call_tool(server, params, channel);
        if (!result || (*result)["isError"] != false) std::abort();
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SearchTool)->Unit(benchmark::kMillisecond);

// The same rows straight from SQLite: a read-only connection per projection and call, the ranked
// query with the same type filter and limit, every column the tool reads.
void BM_SearchTool_Baseline(benchmark::State& state) {
    const auto& f = rerud::mcp::bench::search_container();
    std::vector<std::string> matches;
    for (const auto& q : kQueries) matches.push_back(*rerud::graph::suite_search::fts_query(q));
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& match = matches[i++ % matches.size()];
        for (const SuiteApp app : rerud::mcp::bench::kContainerApps) {
            const std::string path = rerud::graph::RerudContainer::projection_path(f.dir, app).string();
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT n.urn, n.title, n.subtitle, n.timestamp, n.propsJSON, n.searchText, "
                                   "n.updatedAt, bm25(nodes_fts) AS score FROM nodes_fts JOIN nodes n ON n.rowid = "
                                   "nodes_fts.rowid WHERE nodes_fts MATCH ?1 AND n.type NOT IN ('task', 'decision') "
                                   "ORDER BY score LIMIT 30",
                                   -1, &stmt, nullptr) != SQLITE_OK) {
                std::abort();
            }
            sqlite3_bind_text(stmt, 1, match.c_str(), -1, SQLITE_STATIC);
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                for (int c = 0; c < 7; ++c) benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
                benchmark::DoNotOptimize(sqlite3_column_double(stmt, 7));
            }
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        }
    }
}
BENCHMARK(BM_SearchTool_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace search_tool_bench
}  // namespace
