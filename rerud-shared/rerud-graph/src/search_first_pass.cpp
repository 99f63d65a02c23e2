// The suite search's first pass over one projection: its full-text matches ranked once, the
// rows read only as far down that ranking as the kinds of the app still take rows, and the
// newest invoices and expenses picked in one pass over the nodes table.
#include <algorithm>
#include <array>
#include <atomic>
#include <set>

#include <sqlite3.h>

#include "rerud/graph/property_records.hpp"
#include "search_stage.hpp"

namespace rerud::graph::suite_search {
namespace {

// Rows kept by rowid per projection before the searcher starts over.
constexpr std::size_t kMaxKeptRows = 20'000;

constexpr std::string_view kMatchSql = "SELECT rowid, bm25(nodes_fts) FROM nodes_fts WHERE nodes_fts MATCH ?1";
constexpr std::string_view kTypedNodeSql =
    "SELECT type, urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid = ?1";
constexpr std::string_view kRecentSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes\n"
    "             WHERE type = ?1 ORDER BY timestamp DESC, rowid DESC LIMIT ?2";
constexpr std::string_view kNodeByRowidSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid = ?1";

// ---- the newest rows of a kind ----------------------------------------------------------------

// A value of the timestamp column with its rowid, compared as `ORDER BY timestamp DESC, rowid
// DESC` compares rows: storage class first (NULL, numbers, text, blob), numbers by value (an
// integer against a real exactly), text and blobs bytewise (the column's collation is BINARY),
// then the rowid.
struct TimeKey {
    int storage = 0;  // 0 NULL, 1 number, 2 text, 3 blob
    bool is_real = false;
    std::int64_t integer = 0;
    double real = 0;
    std::int64_t rowid = 0;
};

int compare_integer_real(std::int64_t i, double r) {
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    const auto whole = static_cast<std::int64_t>(r);
    if (i != whole) return i < whole ? -1 : 1;
    const auto back = static_cast<double>(i);
    return back < r ? -1 : (back > r ? 1 : 0);
}

template <class T>
int compare_values(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// <0 when `a` sorts before `b` in ascending order.
int compare_keys(const TimeKey& a, std::string_view a_bytes, const TimeKey& b, std::string_view b_bytes) {
    if (a.storage != b.storage) return a.storage < b.storage ? -1 : 1;
    int c = 0;
    if (a.storage == 1) {
        if (a.is_real && b.is_real) {
            c = compare_values(a.real, b.real);
        } else if (!a.is_real && !b.is_real) {
            c = compare_values(a.integer, b.integer);
        } else {
            c = a.is_real ? -compare_integer_real(b.integer, a.real) : compare_integer_real(a.integer, b.real);
        }
    } else if (a.storage >= 2) {
        c = a_bytes.compare(b_bytes);
    }
    return c != 0 ? c : compare_values(a.rowid, b.rowid);
}

// The key of the current row of a scan; `bytes` borrows the statement's text or blob.
TimeKey key_of(const sqlite::Statement& scan, int column, std::string_view& bytes) {
    TimeKey k;
    k.rowid = scan.column_int64(0);
    bytes = {};
    switch (scan.column_type(column)) {
        case sqlite::ColumnType::Null: k.storage = 0; break;
        case sqlite::ColumnType::Integer:
            k.storage = 1;
            k.integer = scan.column_int64(column);
            break;
        case sqlite::ColumnType::Float:
            k.storage = 1;
            k.is_real = true;
            k.real = scan.column_double(column);
            break;
        case sqlite::ColumnType::Text:
            k.storage = 2;
            bytes = scan.column_text_view(column);
            break;
        case sqlite::ColumnType::Blob: {
            k.storage = 3;
            const auto* data = static_cast<const char*>(sqlite3_column_blob(scan.handle(), column));
            bytes = std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(scan.handle(), column)));
            break;
        }
    }
    return k;
}

// The best `limit` keys of one kind: a heap whose top is the worst kept key.
class NewestHeap {
public:
    explicit NewestHeap(std::size_t limit) : limit_(limit) {}

    void offer(const TimeKey& key, std::string_view bytes) {
        if (limit_ == 0) return;
        if (heap_.size() >= limit_ && compare_keys(key, bytes, heap_.front().key, heap_.front().bytes()) <= 0) return;
        Entry e;
        e.key = key;
        e.length = bytes.size();
        if (bytes.size() <= e.small.size()) {
            std::copy(bytes.begin(), bytes.end(), e.small.begin());
        } else {
            e.large.assign(bytes);
        }
        heap_.push_back(std::move(e));
        std::push_heap(heap_.begin(), heap_.end(), worse_on_top);
        if (heap_.size() > limit_) {
            std::pop_heap(heap_.begin(), heap_.end(), worse_on_top);
            heap_.pop_back();
        }
    }
    // The kept rowids, newest first.
    std::vector<std::int64_t> newest_first() {
        std::sort(heap_.begin(), heap_.end(), worse_on_top);
        std::vector<std::int64_t> out;
        out.reserve(heap_.size());
        for (const auto& e : heap_) out.push_back(e.key.rowid);
        return out;
    }

private:
    // A key with its own copy of the text or blob: timestamps fit the inline bytes.
    struct Entry {
        TimeKey key;
        std::size_t length = 0;
        std::array<char, 32> small{};
        std::string large;
        std::string_view bytes() const {
            return length <= small.size() ? std::string_view(small.data(), length) : std::string_view(large);
        }
    };
    static bool worse_on_top(const Entry& a, const Entry& b) { return compare_keys(a.key, a.bytes(), b.key, b.bytes()) > 0; }

    std::size_t limit_;
    std::vector<Entry> heap_;
};

// Reads the nodes of rowids, in their order, leaving out rows whose urn is no URN. Reads in
// rowid order, which keeps the page reads in file order.
Result<std::vector<GraphNode>> nodes_by_rowid(sqlite::Connection& conn, const std::vector<std::int64_t>& rowids) {
    std::vector<std::size_t> order(rowids.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rowids[a] < rowids[b]; });
    std::vector<std::optional<GraphNode>> read(rowids.size());
    auto stmt = RERUD_TRY(conn.prepare_cached(kNodeByRowidSql));
    for (std::size_t i : order) {
        RERUD_TRY(stmt.bind(1, rowids[i]));
        const bool found = RERUD_TRY(stmt.step());
        if (found) read[i] = RERUD_TRY(GraphNode::from_row(stmt));
        stmt.reset();
    }
    std::vector<GraphNode> out;
    out.reserve(read.size());
    for (auto& node : read) {
        if (node) out.push_back(std::move(*node));
    }
    return out;
}

// Whether an index of the projection gives recent_of_type's order without a sort.
Result<bool> ordered_by_index(sqlite::Connection& projection) {
    auto plan = RERUD_TRY(projection.prepare_cached("EXPLAIN QUERY PLAN " + std::string(kRecentSql)));
    const int detail = plan.column_index("detail");
    bool sorts = false;
    for (;;) {
        const bool row = RERUD_TRY(plan.step());
        if (!row) break;
        sorts = sorts || plan.column_text_view(detail).find("TEMP B-TREE") != std::string_view::npos;
    }
    return !sorts;
}

std::string type_list_sql(std::size_t count) {
    std::string sql = "SELECT rowid, type, timestamp FROM nodes WHERE type IN (";
    for (std::size_t i = 0; i < count; ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    return sql + ") ORDER BY rowid DESC";
}

// ---- the first pass ---------------------------------------------------------------------------

struct FtsMatch {
    double score;
    std::int64_t rowid;
};

// The rows a kind takes from the ranked matches: at most kPreselectPerKind, rows whose urn is
// no URN included in that count.
struct KindRows {
    SearchKind kind;
    std::int64_t taken = 0;
    std::vector<RowPtr> rows;
};

}  // namespace

Result<std::vector<GraphNode>> recent_of_type(sqlite::Connection& projection, SearchKind kind, std::int64_t limit) {
    auto stmt = RERUD_TRY(projection.prepare_cached(kRecentSql));
    RERUD_TRY(stmt.bind(1, search_kind_name(kind)));
    RERUD_TRY(stmt.bind(2, limit));
    std::vector<GraphNode> out;
    for (;;) {
        const bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        auto node = RERUD_TRY(GraphNode::from_row(stmt));
        if (node) out.push_back(std::move(*node));
    }
    return out;
}

RowPtr stage_row(GraphNode node, SearchLookups& lookups) {
    StageRow row(std::move(node));
    row.urn = row.node.urn.to_string();
    if (auto kind = search_kind_of(row.node.urn.app, row.node.urn.type)) {
        bool archived = false;
        if (is_task_kind(*kind)) {
            auto t = TaskProps::parse(row.node);
            archived = t && t->archived;
            row.done_task = t && t->done;
        }
        if (!archived) {
            row.candidate = true;
            row.kind = *kind;
            row.fields = candidate_fields(row.node, *kind, lookups);
        }
    }
    return std::make_shared<const StageRow>(std::move(row));
}

Result<std::vector<std::vector<GraphNode>>> recent_of_types(sqlite::Connection& projection,
                                                            std::span<const SearchKind> kinds, std::int64_t limit) {
    std::vector<std::vector<GraphNode>> out(kinds.size());
    if (kinds.empty()) return out;
    // SQL's own ordering where an index gives it without sorting the whole table, or where text
    // is stored in UTF-16 (compared in that encoding).
    const auto encoding = RERUD_TRY(projection.query_text("PRAGMA encoding"));
    const bool indexed = RERUD_TRY(ordered_by_index(projection));
    if (indexed || encoding != std::optional<std::string>("UTF-8")) {
        for (std::size_t i = 0; i < kinds.size(); ++i) out[i] = RERUD_TRY(recent_of_type(projection, kinds[i], limit));
        return out;
    }
    // A negative SQL limit is none.
    const std::size_t keep = limit < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limit);
    std::vector<NewestHeap> heaps(kinds.size(), NewestHeap(keep));
    {
        auto scan = RERUD_TRY(projection.prepare_cached(type_list_sql(kinds.size())));
        for (std::size_t i = 0; i < kinds.size(); ++i) RERUD_TRY(scan.bind(static_cast<int>(i) + 1, search_kind_name(kinds[i])));
        for (;;) {
            const bool row = RERUD_TRY(scan.step());
            if (!row) break;
            const std::string_view type = scan.column_text_view(1);
            const auto at = std::find_if(kinds.begin(), kinds.end(), [&](SearchKind k) { return search_kind_name(k) == type; });
            if (at == kinds.end()) continue;
            std::string_view bytes;
            const TimeKey key = key_of(scan, 2, bytes);
            heaps[static_cast<std::size_t>(at - kinds.begin())].offer(key, bytes);
        }
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) out[i] = RERUD_TRY(nodes_by_rowid(projection, heaps[i].newest_first()));
    return out;
}

Result<std::vector<RowPtr>> projection_rows(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept) {
    // Every match scored once; rows are read in score order only while a kind still takes some.
    std::vector<FtsMatch> matches;
    {
        auto stmt = RERUD_TRY(p.connection.prepare_cached(kMatchSql));
        RERUD_TRY(stmt.bind(1, match));
        for (;;) {
            const bool more = RERUD_TRY(stmt.step());
            if (!more) break;
            matches.push_back(FtsMatch{stmt.column_double(1), stmt.column_int64(0)});
        }
    }
    std::sort(matches.begin(), matches.end(), [](const FtsMatch& a, const FtsMatch& b) {
        return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
    });
    std::vector<KindRows> kinds;
    for (SearchKind kind : kAllSearchKinds) {
        if (search_kind_app(kind) == p.app) kinds.push_back(KindRows{kind, 0, {}});
    }
    std::size_t open = kinds.size();
    auto read = RERUD_TRY(p.connection.prepare_cached(kTypedNodeSql));
    for (const FtsMatch& m : matches) {
        if (open == 0) break;
        const TakenRow* taken = nullptr;
        if (kept) {
            if (auto it = kept->by_rowid.find(m.rowid); it != kept->by_rowid.end()) taken = &it->second;
        }
        std::string_view type;
        if (taken) {
            type = taken->type;
        } else {
            RERUD_TRY(read.bind(1, m.rowid));
            const bool found = RERUD_TRY(read.step());
            if (!found) {
                read.reset();
                continue;
            }
            type = read.column_text_view(0);
        }
        const auto kind = search_kind_of(p.app, type);
        auto slot = kind ? std::find_if(kinds.begin(), kinds.end(), [&](const KindRows& k) { return k.kind == *kind; })
                         : kinds.end();
        if (slot == kinds.end() || slot->taken >= kPreselectPerKind) {
            read.reset();
            continue;
        }
        if (++slot->taken == kPreselectPerKind) --open;
        RowPtr row;
        if (taken) {
            row = taken->row;
        } else {
            auto node = RERUD_TRY(GraphNode::from_row(read));
            if (node) row = stage_row(std::move(*node), lookups);
            if (kept) {
                if (kept->by_rowid.size() >= kMaxKeptRows) kept->by_rowid.clear();
                kept->by_rowid.emplace(m.rowid, TakenRow{std::string(type), row});
            }
            read.reset();
        }
        if (row) slot->rows.push_back(std::move(row));
    }
    read = sqlite::Statement();

    // The newest invoices and expenses become candidates too, unless the matches hold them.
    std::vector<SearchKind> newest_kinds;
    for (const auto& k : kinds) {
        if (k.kind == SearchKind::invoice || k.kind == SearchKind::expense) newest_kinds.push_back(k.kind);
    }
    std::map<SearchKind, std::vector<RowPtr>> fresh_newest;
    std::map<SearchKind, std::vector<RowPtr>>& newest = kept ? kept->newest : fresh_newest;
    if (!newest_kinds.empty() && !newest.count(newest_kinds.front())) {
        auto nodes = RERUD_TRY(recent_of_types(p.connection, newest_kinds, kExtraRecentRows));
        for (std::size_t i = 0; i < newest_kinds.size(); ++i) {
            auto& rows = newest[newest_kinds[i]];
            rows.reserve(nodes[i].size());
            for (auto& node : nodes[i]) rows.push_back(stage_row(std::move(node), lookups));
        }
    }
    std::vector<RowPtr> rows;
    for (auto& k : kinds) {
        std::set<std::string_view> seen;
        for (auto& row : k.rows) {
            seen.insert(row->urn);
            rows.push_back(row);
        }
        if (auto it = newest.find(k.kind); it != newest.end()) {
            for (const auto& row : it->second) {
                if (seen.count(row->urn) == 0) rows.push_back(row);
            }
        }
    }
    return rows;
}

}  // namespace rerud::graph::suite_search
