// The rows of the suite search's two stages: what one projection offers the second stage for a
// match expression (its best full-text matches per kind, and the newest invoices and expenses),
// read afresh for one call or kept by the palette's searcher, and the bm25 ranking of the
// candidates' field texts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/suite_search.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::graph::suite_search {

inline bool is_task_kind(SearchKind k) { return k == SearchKind::task || k == SearchKind::decision; }

// The tokens FTS5's default tokenizer makes of a text, in order (each ended by a zero byte,
// which no token holds).
struct FieldTokens {
    std::string bytes;
    std::int64_t count = 0;
    bool colocated = false;  // a token at the position of the one before it
    // The tokens that begin with `prefix`.
    std::int64_t with_prefix(std::string_view prefix) const;
};

// One projection row as the second stage sees it.
struct StageRow {
    explicit StageRow(GraphNode n) : node(std::move(n)) {}
    GraphNode node;
    std::string urn;         // node.urn as text
    bool candidate = false;  // a searchable kind and no archived task
    SearchKind kind = SearchKind::meeting;
    std::string fields;
    bool done_task = false;
    // The tokens of `fields`, made by the first ranking that needs them (a row the palette's
    // searcher keeps is ranked again and again; one thread at a time).
    mutable std::optional<FieldTokens> tokens;
};
using RowPtr = std::shared_ptr<const StageRow>;

// A row the first pass took: the position of its kind among the app's kinds (none when its type
// column names no kind) and its stage row (null when its urn is no URN).
struct TakenRow {
    std::optional<std::size_t> kind;
    RowPtr row;
};

// The newest rows of each kind of an app that offers them (invoices and expenses).
using NewestRows = std::map<SearchKind, std::vector<RowPtr>>;

// What the palette's searcher keeps of one projection, valid for one value of its data_version.
struct ProjectionRows {
    std::int64_t version = -1;
    std::unordered_map<std::int64_t, TakenRow> by_rowid;
    NewestRows newest;                                    // the newest invoices and expenses
    std::map<std::string, std::vector<RowPtr>> by_match;  // the first pass's rows per query
};

// The stage row of a node: its kind, field text and whether it is a done task.
RowPtr stage_row(GraphNode node, SearchLookups& lookups);

// The rows a kind takes from a projection's ranked matches: at most kPreselectPerKind, rows
// whose urn is no URN included in that count.
struct KindRows {
    SearchKind kind;
    std::int64_t taken = 0;
    std::vector<RowPtr> rows;
};

// The kinds of an app whose newest rows are offered beside its matches, in result order.
std::vector<SearchKind> newest_kinds(SuiteApp app);

// The newest kExtraRecentRows rows of each kind, read on `projection` (any connection to the
// projection, inside a read transaction of the caller's).
Result<NewestRows> newest_rows(sqlite::Connection& projection, std::span<const SearchKind> kinds,
                               SearchLookups& lookups);
// The same rows, read in two halves side by side on `lower` and `upper` (recent_of_types_beside).
Result<NewestRows> newest_rows_beside(sqlite::Connection& lower, sqlite::Connection& upper,
                                      std::span<const SearchKind> kinds, SearchLookups& lookups);

// Per kind of the app its best full-text matches, by score and then rowid; the rows a
// projection takes are kept in `kept` when given.
Result<std::vector<KindRows>> matched_rows(GraphReader::Projection& p, const std::string& match,
                                           SearchLookups& lookups, ProjectionRows* kept);

// The matches of each kind followed by its newest rows the matches do not hold.
std::vector<RowPtr> offered_rows(std::vector<KindRows> kinds, const NewestRows& newest);

// The rows a projection offers the second stage, in the first pass's order: per kind of the
// app its best full-text matches (by score, ties by rowid), and for invoices and expenses the
// newest rows not among them. Runs inside the caller's read transaction on the projection.
Result<std::vector<RowPtr>> projection_rows(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept);

// FTS5's default tokenizer, the one an FTS5 table without a tokenizer option splits its texts
// with, on a private in-memory database.
class FieldTokenizer {
public:
    static Result<FieldTokenizer> open();
    FieldTokenizer(FieldTokenizer&& other) noexcept
        : mem_(std::move(other.mem_)), api_(other.api_), tokenizer_(std::exchange(other.tokenizer_, nullptr)) {}
    FieldTokenizer& operator=(FieldTokenizer&&) = delete;
    ~FieldTokenizer();

    // `flags`: FTS5_TOKENIZE_DOCUMENT for a row's text, FTS5_TOKENIZE_QUERY (| PREFIX) for a term.
    Result<FieldTokens> tokens(std::string_view text, int flags);

private:
    FieldTokenizer() = default;
    std::optional<sqlite::Connection> mem_;
    fts5_tokenizer api_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

struct RankedCandidate {
    std::size_t index;  // in the candidate list
    double score;       // bm25: lower is better
};

// The candidates ranked in a fresh in-memory FTS5 table of their field texts: "SELECT rowid,
// bm25(m) FROM m WHERE m MATCH ?1 ORDER BY bm25(m), rowid", each candidate's position its rowid.
// Candidates that do not match are left out.
Result<std::vector<RankedCandidate>> fts5_ranking(const std::vector<RowPtr>& candidates, const std::string& match);

// The same ranking, scores and order to the bit, computed from the field texts' tokens; none
// when a term of the match expression is not exactly one token.
Result<std::optional<std::vector<RankedCandidate>>> bm25_ranking(const std::vector<RowPtr>& candidates,
                                                                 const std::string& match, FieldTokenizer& tokenizer);

// The candidates' indexes as fts5_ranking orders them (best score first, ties in candidate
// order), by bm25_ranking where it can.
Result<std::vector<std::size_t>> rank_candidates(const std::vector<RowPtr>& candidates, const std::string& match);

}  // namespace rerud::graph::suite_search
