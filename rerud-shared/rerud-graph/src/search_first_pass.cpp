// The suite search's first pass over one projection: its full-text matches ranked once, the
// rows read only as far down that ranking as the kinds of the app still take rows, and the
// newest invoices and expenses picked in one pass over the nodes table.
#include <algorithm>
#include <new>
#include <optional>
#include <set>
#include <span>

#include <sqlite3.h>

#include <rerud/base/parallel.hpp>

#include "rerud/graph/property_records.hpp"
#include "search_stage.hpp"

namespace rerud::graph::suite_search {
namespace {

// Rows kept by rowid per projection before the searcher starts over.
constexpr std::size_t kMaxKeptRows = 20'000;

constexpr std::string_view kMatchSql = "SELECT rowid, bm25(nodes_fts) FROM nodes_fts WHERE nodes_fts MATCH ?1";
// The row of a match with the position of its kind among ?2 to ?4 (the names of the app's kinds,
// NULL for none), the type column compared as `type = ?2` compares it: in its collation, a blob
// equal to no text.
constexpr std::string_view kTypedNodeSql =
    "SELECT CASE WHEN type = ?2 THEN 0 WHEN type = ?3 THEN 1 WHEN type = ?4 THEN 2 END AS kind,\n"
    "       urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid = ?1";
// The most kinds of one app.
constexpr std::size_t kMaxAppKinds = 3;
constexpr std::string_view kRecentSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes\n"
    "             WHERE type = ?1 ORDER BY timestamp DESC, rowid DESC LIMIT ?2";
constexpr std::string_view kNodeByRowidSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid = ?1";
// Every row's type and timestamp handed to the scan's own aggregate, which keeps the newest
// rows of each kind (the pointer ?1 holds the kinds and what is kept of them). Rows of other
// types are passed by there, the type column compared bytewise as `type = ?1` compares it.
constexpr const char* kNewestFunction = "rerud_suite_search_newest";
constexpr const char* kNewestPointer = "rerud_suite_search_newest_scan";
constexpr std::string_view kNewestScanSql = "SELECT rerud_suite_search_newest(?1, rowid, type, timestamp) FROM nodes";
// The same over the lower half of the rowids (up to ?2) and over the upper half (after it).
constexpr std::string_view kNewestLowerSql =
    "SELECT rerud_suite_search_newest(?1, rowid, type, timestamp) FROM nodes WHERE rowid <= ?2";
constexpr std::string_view kNewestUpperSql =
    "SELECT rerud_suite_search_newest(?1, rowid, type, timestamp) FROM nodes WHERE rowid > ?2";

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

// The bytes of a text or blob value as stored: in a UTF-8 database the bytes the value's text
// has, without the copy that ends it with a zero byte.
std::string_view stored_bytes(sqlite3_value* value) {
    const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
    return std::string_view(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

// The key of a timestamp value; `bytes` borrows its text or blob.
TimeKey key_of(sqlite3_value* timestamp, std::int64_t rowid, std::string_view& bytes) {
    TimeKey k;
    k.rowid = rowid;
    bytes = {};
    switch (sqlite3_value_type(timestamp)) {
        case SQLITE_INTEGER:
            k.storage = 1;
            k.integer = sqlite3_value_int64(timestamp);
            break;
        case SQLITE_FLOAT:
            k.storage = 1;
            k.is_real = true;
            k.real = sqlite3_value_double(timestamp);
            break;
        case SQLITE_TEXT:
            k.storage = 2;
            bytes = stored_bytes(timestamp);
            break;
        case SQLITE_BLOB:
            k.storage = 3;
            bytes = stored_bytes(timestamp);
            break;
        default: k.storage = 0; break;
    }
    return k;
}

// The best `limit` keys of one kind. Keys newer than the limit-th newest seen so far are
// collected; at twice the limit the newest `limit` of them are picked (nth_element) and the
// oldest of those becomes the bar the next keys must pass. The entries are plain values; their
// texts and blobs live in one buffer.
class NewestKeys {
public:
    explicit NewestKeys(std::size_t limit) : limit_(limit) {}

    void offer(const TimeKey& key, std::string_view bytes) {
        if (limit_ == 0) return;
        if (bar_ && compare_keys(key, bytes, bar_->key, bar_bytes_) <= 0) return;
        entries_.push_back(Entry{key, buffer_.size(), bytes.size()});
        buffer_.append(bytes);
        if (limit_ <= kMaxPicked && entries_.size() >= 2 * limit_) pick();
    }
    // Offers every key `other` kept: the newest `limit` of both are then among these.
    void merge(const NewestKeys& other) {
        for (const auto& e : other.entries_) offer(e.key, other.bytes_of(e));
    }
    // The kept rowids, newest first.
    std::vector<std::int64_t> newest_first() {
        if (entries_.size() > limit_) pick();
        std::sort(entries_.begin(), entries_.end(), newer());
        std::vector<std::int64_t> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.key.rowid);
        return out;
    }

private:
    // Larger limits keep every key offered (the table has fewer rows).
    static constexpr std::size_t kMaxPicked = std::size_t{1} << 30;

    struct Entry {
        TimeKey key;
        std::size_t offset;  // of its bytes in buffer_
        std::size_t length;
    };
    std::string_view bytes_of(const Entry& e) const { return std::string_view(buffer_).substr(e.offset, e.length); }
    struct Newer {
        const NewestKeys* keys;
        bool operator()(const Entry& a, const Entry& b) const {
            return compare_keys(a.key, keys->bytes_of(a), b.key, keys->bytes_of(b)) > 0;
        }
    };
    Newer newer() const { return Newer{this}; }

    // Keeps the newest `limit_` entries (and only their bytes); the oldest of them is the bar.
    void pick() {
        const auto last = entries_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1);
        std::nth_element(entries_.begin(), last, entries_.end(), newer());
        entries_.resize(limit_);
        std::string kept;
        for (auto& e : entries_) {
            const std::size_t at = kept.size();
            kept.append(bytes_of(e));
            e.offset = at;
        }
        buffer_ = std::move(kept);
        bar_ = entries_.back();
        bar_bytes_.assign(bytes_of(*bar_));
    }

    std::size_t limit_;
    std::vector<Entry> entries_;
    std::string buffer_;
    std::optional<Entry> bar_;
    std::string bar_bytes_;
};

// Reads the nodes of `rowids` at the positions `at` into `read`, in rowid order, which keeps
// the page reads in file order. A row that is not there stays unread.
VoidResult read_by_rowid(sqlite::Connection& conn, const std::vector<std::int64_t>& rowids, std::vector<std::size_t> at,
                         std::vector<std::optional<GraphNode>>& read) {
    std::sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) { return rowids[a] < rowids[b]; });
    auto stmt = RERUD_TRY(conn.prepare_cached(kNodeByRowidSql));
    const auto columns = GraphNode::Columns::of(stmt);
    for (std::size_t i : at) {
        RERUD_TRY(stmt.bind(1, rowids[i]));
        const bool found = RERUD_TRY(stmt.step());
        if (found) read[i] = RERUD_TRY(GraphNode::from_row_at(stmt, columns));
        stmt.reset();
    }
    return {};
}

// The nodes read, in their order, leaving out rows whose urn is no URN.
std::vector<GraphNode> read_nodes(std::vector<std::optional<GraphNode>>& read) {
    std::vector<GraphNode> out;
    out.reserve(read.size());
    for (auto& node : read) {
        if (node) out.push_back(std::move(*node));
    }
    return out;
}

// Reads the nodes of rowids, in their order, leaving out rows whose urn is no URN.
Result<std::vector<GraphNode>> nodes_by_rowid(sqlite::Connection& conn, const std::vector<std::int64_t>& rowids) {
    std::vector<std::size_t> at(rowids.size());
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
    std::vector<std::optional<GraphNode>> read(rowids.size());
    RERUD_TRY(read_by_rowid(conn, rowids, std::move(at), read));
    return read_nodes(read);
}

// The same, the rows up to `middle` read on `lower` and the others on `upper` side by side.
Result<std::vector<GraphNode>> nodes_by_rowid_beside(sqlite::Connection& lower, sqlite::Connection& upper,
                                                     std::int64_t middle, const std::vector<std::int64_t>& rowids) {
    std::vector<std::size_t> low;
    std::vector<std::size_t> high;
    for (std::size_t i = 0; i < rowids.size(); ++i) (rowids[i] <= middle ? low : high).push_back(i);
    std::vector<std::optional<GraphNode>> read(rowids.size());
    VoidResult low_read;
    VoidResult high_read;
    rerud::base::parallel::run_beside([&] { low_read = read_by_rowid(lower, rowids, std::move(low), read); },
                                      [&] { high_read = read_by_rowid(upper, rowids, std::move(high), read); });
    RERUD_TRY(std::move(low_read));
    RERUD_TRY(std::move(high_read));
    return read_nodes(read);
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

// Whether the column compares text bytewise (its collation is BINARY), as the scan below does.
bool binary_collation(sqlite::Connection& projection, const char* column) {
    const char* collation = nullptr;
    const int rc = sqlite3_table_column_metadata(projection.handle(), "main", "nodes", column, nullptr, &collation,
                                                 nullptr, nullptr, nullptr);
    return rc == SQLITE_OK && collation != nullptr && sqlite3_stricmp(collation, "BINARY") == 0;
}

// What the scan's aggregate fills: per kind its newest keys.
struct NewestScan {
    std::span<const SearchKind> kinds;
    std::vector<NewestKeys> newest;
};

// The aggregate's step: (scan pointer, rowid, type, timestamp) of one row.
void offer_newest(sqlite3_context* context, int, sqlite3_value** row) {
    auto* scan = static_cast<NewestScan*>(sqlite3_value_pointer(row[0], kNewestPointer));
    if (scan == nullptr) {
        sqlite3_result_error(context, "rerud_suite_search_newest: no scan to fill", -1);
        return;
    }
    if (sqlite3_value_type(row[2]) != SQLITE_TEXT) return;
    const std::string_view type = stored_bytes(row[2]);
    const auto at = std::find_if(scan->kinds.begin(), scan->kinds.end(), [&](SearchKind k) { return search_kind_name(k) == type; });
    if (at == scan->kinds.end()) return;
    try {
        std::string_view bytes;
        const TimeKey key = key_of(row[3], sqlite3_value_int64(row[1]), bytes);
        scan->newest[static_cast<std::size_t>(at - scan->kinds.begin())].offer(key, bytes);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

void finish_newest(sqlite3_context* context) { sqlite3_result_null(context); }

// The scan statement `sql`, with its aggregate made known to the connection on first use.
Result<sqlite::Statement> newest_scan(sqlite::Connection& projection, std::string_view sql) {
    if (auto stmt = projection.prepare_cached(sql)) return std::move(*stmt);
    const int rc = sqlite3_create_function_v2(projection.handle(), kNewestFunction, 4, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                              nullptr, nullptr, offer_newest, finish_newest, nullptr);
    if (rc != SQLITE_OK) return fail(GraphError::sqlite(rc, sqlite3_errmsg(projection.handle())));
    return projection.prepare_cached(sql);
}

// Offers the rows `sql` scans (the whole table, or a half of it around `middle`) to `scan`.
VoidResult scan_newest(sqlite::Connection& projection, NewestScan& scan, std::string_view sql,
                       std::optional<std::int64_t> middle) {
    auto stmt = RERUD_TRY(newest_scan(projection, sql));
    const int rc = sqlite3_bind_pointer(stmt.handle(), 1, &scan, kNewestPointer, nullptr);
    if (rc != SQLITE_OK) return fail(GraphError::sqlite(rc, sqlite3_errmsg(projection.handle())));
    const auto run = [&]() -> VoidResult {
        if (middle) RERUD_TRY(stmt.bind(2, *middle));
        RERUD_TRY(stmt.run());
        return {};
    };
    auto done = run();
    // The statement keeps no pointer to this call's scan.
    (void)sqlite3_clear_bindings(stmt.handle());
    return done;
}

// Whether SQL's own ordering gives recent_of_type's rows for this projection without the scan:
// where an index gives it without sorting the whole table, or where text is stored in UTF-16
// (compared in that encoding) or a column compares otherwise than bytewise.
Result<bool> ordered_by_sql(sqlite::Connection& projection) {
    const auto encoding = RERUD_TRY(projection.query_text("PRAGMA encoding"));
    const bool indexed = RERUD_TRY(ordered_by_index(projection));
    return indexed || encoding != std::optional<std::string>("UTF-8") || !binary_collation(projection, "type") ||
           !binary_collation(projection, "timestamp");
}

// A negative SQL limit is none.
NewestScan newest_scan_of(std::span<const SearchKind> kinds, std::int64_t limit) {
    const std::size_t keep = limit < 0 ? static_cast<std::size_t>(-1) : static_cast<std::size_t>(limit);
    return NewestScan{kinds, std::vector<NewestKeys>(kinds.size(), NewestKeys(keep))};
}

// The newest rows of each kind made into stage rows, each kind on a thread of its own where
// the process may use several cores.
NewestRows staged_newest(std::span<const SearchKind> kinds, std::vector<std::vector<GraphNode>> nodes,
                         SearchLookups& lookups) {
    std::vector<std::vector<RowPtr>> staged(kinds.size());
    rerud::base::parallel::run_each(kinds.size(), rerud::base::parallel::usable_cores(), [&](std::size_t i) {
        staged[i].reserve(nodes[i].size());
        for (auto& node : nodes[i]) staged[i].push_back(stage_row(std::move(node), lookups));
    });
    NewestRows out;
    for (std::size_t i = 0; i < kinds.size(); ++i) out[kinds[i]] = std::move(staged[i]);
    return out;
}

// ---- the first pass ---------------------------------------------------------------------------

struct FtsMatch {
    double score;
    std::int64_t rowid;
};

}  // namespace

Result<std::vector<GraphNode>> recent_of_type(sqlite::Connection& projection, SearchKind kind, std::int64_t limit) {
    auto stmt = RERUD_TRY(projection.prepare_cached(kRecentSql));
    RERUD_TRY(stmt.bind(1, search_kind_name(kind)));
    RERUD_TRY(stmt.bind(2, limit));
    const auto columns = GraphNode::Columns::of(stmt);
    std::vector<GraphNode> out;
    for (;;) {
        const bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        auto node = RERUD_TRY(GraphNode::from_row_at(stmt, columns));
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

namespace {

// recent_of_type of each kind, in SQL's own order.
Result<std::vector<std::vector<GraphNode>>> recent_by_sql(sqlite::Connection& projection,
                                                          std::span<const SearchKind> kinds, std::int64_t limit) {
    std::vector<std::vector<GraphNode>> out(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) out[i] = RERUD_TRY(recent_of_type(projection, kinds[i], limit));
    return out;
}

}  // namespace

Result<std::vector<std::vector<GraphNode>>> recent_of_types(sqlite::Connection& projection,
                                                            std::span<const SearchKind> kinds, std::int64_t limit) {
    std::vector<std::vector<GraphNode>> out(kinds.size());
    if (kinds.empty()) return out;
    if (RERUD_TRY(ordered_by_sql(projection))) return recent_by_sql(projection, kinds, limit);
    NewestScan scan = newest_scan_of(kinds, limit);
    RERUD_TRY(scan_newest(projection, scan, kNewestScanSql, std::nullopt));
    for (std::size_t i = 0; i < kinds.size(); ++i) out[i] = RERUD_TRY(nodes_by_rowid(projection, scan.newest[i].newest_first()));
    return out;
}

Result<std::vector<std::vector<GraphNode>>> recent_of_types_beside(sqlite::Connection& lower, sqlite::Connection& upper,
                                                                   std::span<const SearchKind> kinds, std::int64_t limit) {
    std::vector<std::vector<GraphNode>> out(kinds.size());
    if (kinds.empty()) return out;
    if (RERUD_TRY(ordered_by_sql(lower))) return recent_by_sql(lower, kinds, limit);
    const auto range = RERUD_TRY(sqlite::rowid_range(lower, "nodes"));
    if (!range) return out;
    const std::int64_t middle = range->middle();
    // Each half's newest keys, then the newest of both.
    NewestScan low = newest_scan_of(kinds, limit);
    NewestScan high = newest_scan_of(kinds, limit);
    VoidResult low_scanned;
    VoidResult high_scanned;
    rerud::base::parallel::run_beside([&] { low_scanned = scan_newest(lower, low, kNewestLowerSql, middle); },
                                      [&] { high_scanned = scan_newest(upper, high, kNewestUpperSql, middle); });
    RERUD_TRY(std::move(low_scanned));
    RERUD_TRY(std::move(high_scanned));
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        low.newest[i].merge(high.newest[i]);
        out[i] = RERUD_TRY(nodes_by_rowid_beside(lower, upper, middle, low.newest[i].newest_first()));
    }
    return out;
}

std::vector<SearchKind> newest_kinds(SuiteApp app) {
    std::vector<SearchKind> out;
    for (SearchKind kind : kAllSearchKinds) {
        if (search_kind_app(kind) == app && (kind == SearchKind::invoice || kind == SearchKind::expense)) {
            out.push_back(kind);
        }
    }
    return out;
}

Result<NewestRows> newest_rows(sqlite::Connection& projection, std::span<const SearchKind> kinds,
                               SearchLookups& lookups) {
    if (kinds.empty()) return NewestRows{};
    return staged_newest(kinds, RERUD_TRY(recent_of_types(projection, kinds, kExtraRecentRows)), lookups);
}

Result<NewestRows> newest_rows_beside(sqlite::Connection& lower, sqlite::Connection& upper,
                                      std::span<const SearchKind> kinds, SearchLookups& lookups) {
    if (kinds.empty()) return NewestRows{};
    return staged_newest(kinds, RERUD_TRY(recent_of_types_beside(lower, upper, kinds, kExtraRecentRows)), lookups);
}

Result<std::vector<KindRows>> matched_rows(GraphReader::Projection& p, const std::string& match,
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
    // Taken best first from a heap: the kinds are usually full long before the matches end.
    auto worse = [](const FtsMatch& a, const FtsMatch& b) {
        return a.score > b.score || (a.score == b.score && a.rowid > b.rowid);
    };
    std::make_heap(matches.begin(), matches.end(), worse);
    std::vector<KindRows> kinds;
    for (SearchKind kind : kAllSearchKinds) {
        if (search_kind_app(kind) == p.app) kinds.push_back(KindRows{kind, 0, {}});
    }
    std::size_t open = kinds.size();
    auto read = RERUD_TRY(p.connection.prepare_cached(kTypedNodeSql));
    for (std::size_t k = 0; k < kMaxAppKinds; ++k) {
        if (k < kinds.size()) {
            RERUD_TRY(read.bind(static_cast<int>(k) + 2, search_kind_name(kinds[k].kind)));
        } else {
            RERUD_TRY(read.bind(static_cast<int>(k) + 2, nullptr));
        }
    }
    const auto columns = GraphNode::Columns::of(read);
    while (open > 0 && !matches.empty()) {
        std::pop_heap(matches.begin(), matches.end(), worse);
        const FtsMatch m = matches.back();
        matches.pop_back();
        const TakenRow* taken = nullptr;
        if (kept) {
            if (auto it = kept->by_rowid.find(m.rowid); it != kept->by_rowid.end()) taken = &it->second;
        }
        std::optional<std::size_t> at;
        if (taken) {
            at = taken->kind;
        } else {
            RERUD_TRY(read.bind(1, m.rowid));
            const bool found = RERUD_TRY(read.step());
            if (!found) {
                read.reset();
                continue;
            }
            if (!read.column_is_null(0)) at = static_cast<std::size_t>(read.column_int64(0));
        }
        auto slot = at && *at < kinds.size() ? kinds.begin() + static_cast<std::ptrdiff_t>(*at) : kinds.end();
        if (slot == kinds.end() || slot->taken >= kPreselectPerKind) {
            read.reset();
            continue;
        }
        if (++slot->taken == kPreselectPerKind) --open;
        RowPtr row;
        if (taken) {
            row = taken->row;
        } else {
            auto node = RERUD_TRY(GraphNode::from_row_at(read, columns));
            if (node) row = stage_row(std::move(*node), lookups);
            if (kept) {
                if (kept->by_rowid.size() >= kMaxKeptRows) kept->by_rowid.clear();
                kept->by_rowid.emplace(m.rowid, TakenRow{at, row});
            }
            read.reset();
        }
        if (row) slot->rows.push_back(std::move(row));
    }
    return kinds;
}

std::vector<RowPtr> offered_rows(std::vector<KindRows> kinds, const NewestRows& newest) {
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

Result<std::vector<RowPtr>> projection_rows(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept) {
    auto kinds = RERUD_TRY(matched_rows(p, match, lookups, kept));
    // The newest invoices and expenses become candidates too, unless the matches hold them.
    const std::vector<SearchKind> newest = newest_kinds(p.app);
    if (newest.empty()) return offered_rows(std::move(kinds), {});
    if (!kept) return offered_rows(std::move(kinds), RERUD_TRY(newest_rows(p.connection, newest, lookups)));
    if (!kept->newest.count(newest.front())) kept->newest = RERUD_TRY(newest_rows(p.connection, newest, lookups));
    return offered_rows(std::move(kinds), kept->newest);
}

}  // namespace rerud::graph::suite_search
