#include "rerud/graph/graph_reader.hpp"

#include <algorithm>
#include <limits>

#include "rerud/graph/fts_query.hpp"
#include "rerud/graph/json.hpp"

namespace rerud::graph {
namespace {

constexpr std::string_view kScoredSearchSql =
    "SELECT n.urn, n.title, n.subtitle, n.timestamp, n.propsJSON, n.searchText, n.updatedAt,\n"
    "bm25(nodes_fts) AS score\n"
    "FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid\n"
    "WHERE nodes_fts MATCH ?1 AND n.type NOT IN (SELECT value FROM json_each(?3))\n"
    "ORDER BY score ASC LIMIT ?2";

struct ScoredHit {
    GraphNode node;
    double score = 0;
};

}  // namespace

Result<std::vector<GraphNode>> GraphReader::search_scored(std::string_view query, std::uint64_t limit,
                                                          const std::vector<std::string>& excluded_types) {
    const auto match = suite_search::fts_query(query);
    if (!match) return std::vector<GraphNode>();
    const std::string excluded = to_sorted_json_string(nlohmann::json(excluded_types));
    constexpr auto kMaxLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto sql_limit = static_cast<std::int64_t>(std::min(limit, kMaxLimit));

    std::vector<ScoredHit> hits;
    for (auto& projection : projections_) {
        auto stmt = RERUD_TRY(projection.connection.prepare_cached(kScoredSearchSql));
        RERUD_TRY(stmt.bind(1, *match));
        RERUD_TRY(stmt.bind(2, sql_limit));
        RERUD_TRY(stmt.bind(3, excluded));
        const int score_column = stmt.column_index("score");
        for (;;) {
            const bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            auto node = RERUD_TRY(GraphNode::from_row(stmt));
            if (!node) continue;
            const double score = stmt.column_is_null(score_column) ? 0.0 : stmt.column_double(score_column);
            hits.push_back(ScoredHit{std::move(*node), score});
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [](const ScoredHit& a, const ScoredHit& b) { return a.score < b.score; });
    std::vector<GraphNode> out;
    const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, hits.size()));
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i) out.push_back(std::move(hits[i].node));
    return out;
}

}  // namespace rerud::graph
