// The graph reader's ranked full-text search. Each projection's matches are scored once and
// sorted by score, ties in rowid order as SQLite's ranked query returns them; rows are read
// only down to the limit, so a broad prefix does not read every matching row of nodes.
#include "rerud/graph/graph_reader.hpp"

#include <algorithm>
#include <limits>

#include "rerud/graph/fts_query.hpp"

namespace rerud::graph {
namespace {

constexpr std::string_view kScoredMatchSql = "SELECT rowid, bm25(nodes_fts) FROM nodes_fts WHERE nodes_fts MATCH ?1";
constexpr std::string_view kScoredNodeSql =
    "SELECT type, urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid = ?1";

struct ScoredHit {
    GraphNode node;
    double score = 0;
};

struct ScoredMatch {
    double score;
    std::int64_t rowid;
};

// Whether the current row's type column is a text among the excluded types (a type stored
// otherwise equals no text, as in SQL).
bool excluded_type(const sqlite::Statement& row, const std::vector<std::string>& excluded) {
    if (excluded.empty() || row.column_type(0) != sqlite::ColumnType::Text) return false;
    const std::string_view type = row.column_text_view(0);
    return std::find(excluded.begin(), excluded.end(), type) != excluded.end();
}

// The projection's best `limit` nodes that are not of an excluded type, with their scores; a
// row whose urn is no URN takes its place in the limit and is left out.
Result<std::vector<ScoredHit>> scored_hits(sqlite::Connection& conn, const std::string& match, std::uint64_t limit,
                                           const std::vector<std::string>& excluded) {
    std::vector<ScoredMatch> matches;
    {
        auto stmt = RERUD_TRY(conn.prepare_cached(kScoredMatchSql));
        RERUD_TRY(stmt.bind(1, match));
        for (;;) {
            const bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            matches.push_back(ScoredMatch{stmt.column_is_null(1) ? 0.0 : stmt.column_double(1), stmt.column_int64(0)});
        }
    }
    std::sort(matches.begin(), matches.end(), [](const ScoredMatch& a, const ScoredMatch& b) {
        return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
    });
    std::vector<ScoredHit> hits;
    std::uint64_t taken = 0;
    auto read = RERUD_TRY(conn.prepare_cached(kScoredNodeSql));
    for (const ScoredMatch& m : matches) {
        if (taken >= limit) break;
        RERUD_TRY(read.bind(1, m.rowid));
        const bool found = RERUD_TRY(read.step());
        if (found && !excluded_type(read, excluded)) {
            ++taken;
            auto node = RERUD_TRY(GraphNode::from_row(read));
            if (node) hits.push_back(ScoredHit{std::move(*node), m.score});
        }
        read.reset();
    }
    return hits;
}

}  // namespace

Result<std::vector<GraphNode>> GraphReader::search_scored(std::string_view query, std::uint64_t limit,
                                                          const std::vector<std::string>& excluded_types) {
    const auto match = suite_search::fts_query(query);
    if (!match) return std::vector<GraphNode>();
    std::vector<ScoredHit> hits;
    for (auto& projection : projections_) {
        // One read transaction: one snapshot and one lock for the projection's statements.
        RERUD_TRY(projection.connection.execute_batch("BEGIN"));
        auto found = scored_hits(projection.connection, *match, limit, excluded_types);
        (void)projection.connection.execute_batch(found ? "COMMIT" : "ROLLBACK");
        if (!found) return fail(std::move(found).error());
        for (auto& h : *found) hits.push_back(std::move(h));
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
