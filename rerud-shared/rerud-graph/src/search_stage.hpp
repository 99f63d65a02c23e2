// The rows of the suite search's two stages: what one projection offers the second stage for a
// match expression (its best full-text matches per kind, and the newest invoices and expenses),
// read afresh for one call or kept by the palette's searcher, and the ranking of the candidates'
// field texts in an in-memory full-text table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/suite_search.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::graph::suite_search {

inline bool is_task_kind(SearchKind k) { return k == SearchKind::task || k == SearchKind::decision; }

// One projection row as the second stage sees it.
struct StageRow {
    explicit StageRow(GraphNode n) : node(std::move(n)) {}
    GraphNode node;
    std::string urn;         // node.urn as text
    bool candidate = false;  // a searchable kind and no archived task
    SearchKind kind = SearchKind::meeting;
    std::string fields;
    bool done_task = false;
};
using RowPtr = std::shared_ptr<const StageRow>;

// A row the first pass took: its type column and its stage row (null when its urn is no URN).
struct TakenRow {
    std::string type;
    RowPtr row;
};

// What the palette's searcher keeps of one projection, valid for one value of its data_version.
struct ProjectionRows {
    std::int64_t version = -1;
    std::uint64_t generation = 0;  // new for every fill, never 0 once filled
    std::unordered_map<std::int64_t, TakenRow> by_rowid;
    std::map<SearchKind, std::vector<RowPtr>> newest;     // the newest invoices and expenses
    std::map<std::string, std::vector<RowPtr>> by_match;  // the first pass's rows per query
};

// The stage row of a node: its kind, field text and whether it is a done task.
RowPtr stage_row(GraphNode node, SearchLookups& lookups);

// The rows a projection offers the second stage, in the first pass's order: per kind of the
// app its best full-text matches (by score, ties by rowid), and for invoices and expenses the
// newest rows not among them. Runs inside the caller's read transaction on the projection.
Result<std::vector<RowPtr>> projection_rows(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept);

// The candidates' indexes ranked by their field texts for the match expression in a fresh
// in-memory full-text table: best score first, ties in candidate order; candidates that do not
// match are left out.
Result<std::vector<std::size_t>> rank_fields(const std::vector<RowPtr>& candidates, const std::string& match);

// An in-memory full-text table that holds the field texts of zuruz's newest invoices and
// expenses of one fill of its rows, written once and ranked against again and again.
class KeptFieldTable {
public:
    // The ranking rank_fields gives, with the candidates in [zuruz_begin, zuruz_end) from
    // zuruz's rows `zuruz`; none when the kept table holds a row that is no candidate of this call.
    Result<std::optional<std::vector<std::size_t>>> rank(const ProjectionRows& zuruz,
                                                         const std::vector<RowPtr>& candidates,
                                                         std::size_t zuruz_begin, std::size_t zuruz_end,
                                                         const std::string& match);

private:
    VoidResult fill(const ProjectionRows& zuruz);

    std::uint64_t generation_ = 0;  // of the zuruz rows the table holds; 0: none
    std::optional<sqlite::Connection> mem_;
    std::unordered_map<std::string, std::int64_t> rowid_of_;  // by URN text (unique in a projection)
};

}  // namespace rerud::graph::suite_search
