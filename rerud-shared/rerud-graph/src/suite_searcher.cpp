// The suite palette's two lists: search (a first pass over each projection's full-text index,
// then a second stage that ranks the candidates' field texts in an in-memory full-text table)
// and recent, plus the palette's searcher that keeps its reader and rows across calls.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <map>
#include <set>
#include <unordered_map>

#include <rerud/base/log.hpp>

#include "rerud/graph/container.hpp"
#include "rerud/graph/fts_query.hpp"
#include "rerud/graph/property_records.hpp"
#include "rerud/graph/suite_search.hpp"

namespace rerud::graph {
namespace suite_search {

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

// What the searcher keeps of one projection, valid for one value of its data_version.
struct ProjectionRows {
    std::int64_t version = -1;
    std::uint64_t generation = 0;  // new for every fill, never 0 once filled
    std::unordered_map<std::int64_t, RowPtr> by_rowid;  // null: the row reads as no node
    std::map<SearchKind, std::vector<RowPtr>> newest;    // the newest invoices and expenses
    std::map<std::string, std::vector<RowPtr>> by_match;  // the first pass's rows per query
};

// The newest invoices and expenses of one fill of zuruz's rows in an in-memory full-text table,
// written once; a call adds its other candidates inside a transaction it rolls back.
struct KeptTable {
    std::uint64_t generation = 0;
    sqlite::Connection mem;
    std::unordered_map<std::string, std::int64_t> rowid_of;  // by URN text (unique in a projection)
};

struct SearchCache {
    std::int64_t core_version = -1;
    std::map<SuiteApp, ProjectionRows> projections;
    std::optional<KeptTable> table;
};

namespace {

auto logger() { return rerud::base::log::get("rerud_graph::suite_search"); }

// Rows kept by rowid, and queries kept, per projection before the searcher starts over.
constexpr std::size_t kMaxKeptRows = 20'000;
constexpr std::size_t kMaxKeptQueries = 64;
// Memory-mapped reads for the searcher's projections (bytes).
constexpr std::string_view kMmapPragma = "PRAGMA mmap_size = 268435456";

constexpr std::string_view kMatchSql =
    "SELECT nodes_fts.rowid, n.type, bm25(nodes_fts) FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid "
    "WHERE nodes_fts MATCH ?1";
constexpr std::string_view kNodeByRowidSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE rowid = ?1";
constexpr std::string_view kRecentSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes\n"
    "             WHERE type = ?1 ORDER BY timestamp DESC, rowid DESC LIMIT ?2";

constexpr std::string_view kInsertSql = "INSERT INTO m(rowid, fields) VALUES (?1, ?2)";

bool is_task_kind(SearchKind k) { return k == SearchKind::task || k == SearchKind::decision; }

bool task_archived(const GraphNode& node) {
    auto t = TaskProps::parse(node);
    return t && t->archived;
}

Result<std::vector<GraphNode>> read_nodes(sqlite::Statement& stmt) {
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

Result<RowPtr> row_by_rowid(sqlite::Connection& conn, std::int64_t rowid, SearchLookups& lookups, ProjectionRows* kept) {
    if (kept) {
        if (auto it = kept->by_rowid.find(rowid); it != kept->by_rowid.end()) return it->second;
    }
    auto stmt = RERUD_TRY(conn.prepare_cached(kNodeByRowidSql));
    RERUD_TRY(stmt.bind(1, rowid));
    const bool found = RERUD_TRY(stmt.step());
    if (!found) return RowPtr();
    auto node = RERUD_TRY(GraphNode::from_row(stmt));
    RowPtr row = node ? stage_row(std::move(*node), lookups) : RowPtr();
    if (kept) {
        if (kept->by_rowid.size() >= kMaxKeptRows) kept->by_rowid.clear();
        kept->by_rowid.emplace(rowid, row);
    }
    return row;
}

Result<std::vector<RowPtr>> newest_rows(sqlite::Connection& conn, SearchKind kind, SearchLookups& lookups,
                                        ProjectionRows* kept) {
    if (kept) {
        if (auto it = kept->newest.find(kind); it != kept->newest.end()) return it->second;
    }
    auto nodes = RERUD_TRY(recent_of_type(conn, kind, kExtraRecentRows));
    std::vector<RowPtr> rows;
    rows.reserve(nodes.size());
    for (auto& node : nodes) rows.push_back(stage_row(std::move(node), lookups));
    if (kept) kept->newest.emplace(kind, rows);
    return rows;
}

// The rows a projection offers the second stage, in the first pass's order: per kind of the
// app its best full-text matches (by score, ties by rowid), and for invoices and expenses the
// newest rows not among them. One pass over the index scores every match once.
Result<std::vector<RowPtr>> projection_rows(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept) {
    struct Match {
        double score;
        std::int64_t rowid;
    };
    std::map<SearchKind, std::vector<Match>> matches;
    {
        auto stmt = RERUD_TRY(p.connection.prepare_cached(kMatchSql));
        RERUD_TRY(stmt.bind(1, match));
        for (;;) {
            const bool more = RERUD_TRY(stmt.step());
            if (!more) break;
            const std::string_view type = stmt.column_text_view(1);
            for (SearchKind kind : kAllSearchKinds) {
                if (search_kind_app(kind) == p.app && search_kind_name(kind) == type) {
                    matches[kind].push_back(Match{stmt.column_double(2), stmt.column_int64(0)});
                    break;
                }
            }
        }
    }
    const auto by_score = [](const Match& a, const Match& b) {
        return a.score < b.score || (a.score == b.score && a.rowid < b.rowid);
    };
    std::vector<RowPtr> rows;
    for (SearchKind kind : kAllSearchKinds) {
        if (search_kind_app(kind) != p.app) continue;
        auto& found = matches[kind];
        const auto best = std::min(found.size(), static_cast<std::size_t>(kPreselectPerKind));
        std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(best), found.end(), by_score);
        std::set<std::string_view> seen;
        for (std::size_t i = 0; i < best; ++i) {
            RowPtr row = RERUD_TRY(row_by_rowid(p.connection, found[i].rowid, lookups, kept));
            if (!row) continue;
            seen.insert(row->urn);
            rows.push_back(std::move(row));
        }
        if (kind == SearchKind::invoice || kind == SearchKind::expense) {
            const auto newest = RERUD_TRY(newest_rows(p.connection, kind, lookups, kept));
            for (const auto& row : newest) {
                if (seen.count(row->urn) == 0) rows.push_back(row);
            }
        }
    }
    return rows;
}

// projection_rows inside one read transaction; the kept rows are dropped first when the
// projection changed since they were read.
Result<std::vector<RowPtr>> read_projection(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept) {
    RERUD_TRY(p.connection.execute_batch("BEGIN"));
    auto rows = [&]() -> Result<std::vector<RowPtr>> {
        if (kept) {
            const auto version = RERUD_TRY(p.connection.query_int("PRAGMA data_version"));
            if (!version || *version != kept->version) {
                static std::atomic<std::uint64_t> fills{0};
                *kept = ProjectionRows{};
                kept->version = version.value_or(-1);
                kept->generation = ++fills;
            }
        }
        if (kept) {
            if (auto it = kept->by_match.find(match); it != kept->by_match.end()) return it->second;
        }
        auto found = RERUD_TRY(projection_rows(p, match, lookups, kept));
        if (kept) {
            if (kept->by_match.size() >= kMaxKeptQueries) kept->by_match.clear();
            kept->by_match.emplace(match, found);
        }
        return found;
    }();
    (void)p.connection.execute_batch(rows ? "COMMIT" : "ROLLBACK");
    return rows;
}

// A missing or broken projection is skipped; a busy one is an error of the whole call.
bool skippable(const GraphError& e) { return !e.is_busy_or_locked(); }

// The ranks of the candidates' field texts for the query in a fresh in-memory full-text table:
// candidate indexes by score, ties in candidate order.
Result<std::vector<std::size_t>> second_stage(const std::vector<RowPtr>& candidates, const std::string& match) {
    auto mem = RERUD_TRY(sqlite::Connection::open_memory());
    RERUD_TRY(mem.execute_batch("CREATE VIRTUAL TABLE m USING fts5(fields); BEGIN"));
    {
        auto insert = RERUD_TRY(mem.prepare(kInsertSql));
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            RERUD_TRY(insert.bind(1, static_cast<std::int64_t>(i)));
            RERUD_TRY(insert.bind(2, candidates[i]->fields));
            const bool row = RERUD_TRY(insert.step());
            if (row) return fail(GraphError::sqlite(0, "insert into the search table returned a row"));
            insert.reset();
        }
    }
    RERUD_TRY(mem.execute_batch("COMMIT"));
    std::vector<std::size_t> order;
    auto select = RERUD_TRY(mem.prepare("SELECT rowid FROM m WHERE m MATCH ?1 ORDER BY bm25(m), rowid"));
    RERUD_TRY(select.bind(1, match));
    for (;;) {
        const bool row = RERUD_TRY(select.step());
        if (!row) break;
        const std::int64_t id = select.column_int64(0);
        if (id >= 0 && static_cast<std::size_t>(id) < candidates.size()) order.push_back(static_cast<std::size_t>(id));
    }
    return order;
}

// second_stage with zuruz's newest invoices and expenses already in the kept table; the
// candidates in [zuruz_begin, zuruz_end) came from zuruz. Gives the same order: the table then
// holds exactly the candidates' texts, so every score is the one a fresh table gives. None when
// the table holds a row that is no candidate of this call.
Result<std::optional<std::vector<std::size_t>>> kept_second_stage(SearchCache& cache, const ProjectionRows& zuruz,
                                                                  const std::vector<RowPtr>& candidates,
                                                                  std::size_t zuruz_begin, std::size_t zuruz_end,
                                                                  const std::string& match) {
    if (!cache.table || cache.table->generation != zuruz.generation) {
        cache.table.reset();
        KeptTable t;
        t.generation = zuruz.generation;
        t.mem = RERUD_TRY(sqlite::Connection::open_memory());
        RERUD_TRY(t.mem.execute_batch("CREATE VIRTUAL TABLE m USING fts5(fields); BEGIN"));
        {
            auto insert = RERUD_TRY(t.mem.prepare_cached(kInsertSql));
            for (const auto& [kind, rows] : zuruz.newest) {
                for (const auto& row : rows) {
                    if (!row->candidate || t.rowid_of.count(row->urn)) continue;
                    const auto rowid = static_cast<std::int64_t>(t.rowid_of.size());
                    RERUD_TRY(insert.bind_all(rowid, row->fields));
                    RERUD_TRY(insert.run());
                    insert.reset();
                    t.rowid_of.emplace(row->urn, rowid);
                }
            }
        }
        RERUD_TRY(t.mem.execute_batch("COMMIT"));
        cache.table = std::move(t);
    }
    KeptTable& t = *cache.table;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t base = t.rowid_of.size();
    std::vector<std::size_t> candidate_of(base + candidates.size(), kNone);
    std::size_t mapped = 0;
    RERUD_TRY(t.mem.execute_batch("BEGIN"));
    auto ranked = [&]() -> Result<std::vector<std::pair<double, std::size_t>>> {
        auto insert = RERUD_TRY(t.mem.prepare_cached(kInsertSql));
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i >= zuruz_begin && i < zuruz_end) {
                if (auto it = t.rowid_of.find(candidates[i]->urn); it != t.rowid_of.end()) {
                    auto& slot = candidate_of[static_cast<std::size_t>(it->second)];
                    if (slot == kNone) ++mapped;
                    slot = i;
                    continue;
                }
            }
            RERUD_TRY(insert.bind_all(static_cast<std::int64_t>(base + i), candidates[i]->fields));
            RERUD_TRY(insert.run());
            insert.reset();
            candidate_of[base + i] = i;
        }
        std::vector<std::pair<double, std::size_t>> out;
        auto select = RERUD_TRY(t.mem.prepare_cached("SELECT rowid, bm25(m) FROM m WHERE m MATCH ?1"));
        RERUD_TRY(select.bind(1, match));
        for (;;) {
            const bool row = RERUD_TRY(select.step());
            if (!row) break;
            const std::int64_t id = select.column_int64(0);
            if (id < 0 || static_cast<std::size_t>(id) >= candidate_of.size()) continue;
            const std::size_t i = candidate_of[static_cast<std::size_t>(id)];
            if (i != kNone) out.emplace_back(select.column_double(1), i);
        }
        return out;
    }();
    (void)t.mem.execute_batch("ROLLBACK");
    if (!ranked) {
        cache.table.reset();
        return fail(std::move(ranked).error());
    }
    if (mapped != base) return std::optional<std::vector<std::size_t>>();
    std::sort(ranked->begin(), ranked->end());
    std::vector<std::size_t> order;
    order.reserve(ranked->size());
    for (const auto& r : *ranked) order.push_back(r.second);
    return std::optional<std::vector<std::size_t>>(std::move(order));
}

Result<std::vector<SuiteSearchHit>> run_search(GraphReader& reader, std::string_view query, SuiteApp exclude,
                                               std::uint64_t limit, SearchCache* cache) {
    const auto match = fts_query(query);
    if (!match) return std::vector<SuiteSearchHit>();
    limit = clamp_limit(limit);
    SearchLookups lookups(reader);
    if (cache) {
        // The field texts read organisation and engagement names from core.sqlite.
        std::int64_t core_version = 0;
        if (sqlite::Connection* core = reader.core()) {
            auto version = core->query_int("PRAGMA data_version");
            core_version = version && *version ? **version : -1;
        }
        if (core_version < 0 || core_version != cache->core_version) {
            cache->projections.clear();
            cache->core_version = core_version;
        }
    }
    std::vector<RowPtr> candidates;
    const ProjectionRows* zuruz = nullptr;
    std::size_t zuruz_begin = 0;
    std::size_t zuruz_end = 0;
    for (auto& p : reader.projections()) {
        if (p.app == exclude) continue;
        ProjectionRows* kept = cache ? &cache->projections[p.app] : nullptr;
        auto found = read_projection(p, *match, lookups, kept);
        if (!found) {
            if (!skippable(found.error())) return fail(std::move(found).error());
            logger()->warn("suite search: skipping a projection that cannot be searched: {} app={}",
                           found.error().to_string(), suite_app_name(p.app));
            continue;
        }
        const std::size_t begin = candidates.size();
        for (auto& row : *found) {
            if (row->candidate) candidates.push_back(std::move(row));
        }
        if (kept && p.app == SuiteApp::zuruz) {
            zuruz = kept;
            zuruz_begin = begin;
            zuruz_end = candidates.size();
        }
    }
    if (candidates.empty()) return std::vector<SuiteSearchHit>();

    std::optional<std::vector<std::size_t>> kept_order;
    if (zuruz) kept_order = RERUD_TRY(kept_second_stage(*cache, *zuruz, candidates, zuruz_begin, zuruz_end, *match));
    auto order = kept_order ? std::move(*kept_order) : RERUD_TRY(second_stage(candidates, *match));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return !candidates[a]->done_task && candidates[b]->done_task;
    });
    std::vector<std::vector<SuiteSearchHit>> by_kind(std::size(kAllSearchKinds));
    for (std::size_t idx : order) {
        const StageRow& c = *candidates[idx];
        auto& list = by_kind[static_cast<std::size_t>(c.kind)];
        if (list.size() >= limit) continue;
        list.push_back(build_hit(c.node, c.kind, lookups));
    }
    std::vector<SuiteSearchHit> out;
    for (auto& list : by_kind) {
        for (auto& h : list) out.push_back(std::move(h));
    }
    return out;
}

// Device and inode of core.sqlite and of each projection; zeros for a file that is not there.
std::vector<std::pair<std::uint64_t, std::uint64_t>> file_ids(const std::filesystem::path& container) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ids;
    auto add = [&](const std::filesystem::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            ids.emplace_back(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
        } else {
            ids.emplace_back(0, 0);
        }
    };
    add(RerudContainer::core_path(container));
    for (SuiteApp app : kAllSuiteApps) {
        if (app != SuiteApp::core) add(RerudContainer::projection_path(container, app));
    }
    return ids;
}

}  // namespace

Result<std::vector<GraphNode>> recent_of_type(sqlite::Connection& projection, SearchKind kind, std::int64_t limit) {
    auto stmt = RERUD_TRY(projection.prepare_cached(kRecentSql));
    RERUD_TRY(stmt.bind(1, search_kind_name(kind)));
    RERUD_TRY(stmt.bind(2, limit));
    return read_nodes(stmt);
}

Result<std::vector<SuiteSearchHit>> search(GraphReader& reader, std::string_view query, SuiteApp exclude,
                                           std::uint64_t limit) {
    return run_search(reader, query, exclude, limit, nullptr);
}

Result<std::vector<SuiteSearchHit>> recent(GraphReader& reader, SuiteApp exclude, std::uint64_t limit) {
    limit = clamp_limit(limit);
    SearchLookups lookups(reader);
    std::vector<SuiteSearchHit> out;
    std::set<SuiteApp> broken;
    for (SearchKind kind : kAllSearchKinds) {
        const SuiteApp app = search_kind_app(kind);
        if (app == exclude || broken.count(app)) continue;
        sqlite::Connection* conn = reader.projection(app);
        if (conn == nullptr) continue;
        auto rows = recent_of_type(*conn, kind, static_cast<std::int64_t>(4 * limit));
        if (!rows) {
            if (!skippable(rows.error())) return fail(std::move(rows).error());
            logger()->warn("suite search: skipping a projection that cannot be read: {} app={}",
                           rows.error().to_string(), suite_app_name(app));
            broken.insert(app);
            continue;
        }
        std::uint64_t n = 0;
        for (const auto& node : *rows) {
            if (n >= limit) break;
            if (search_kind_of(node.urn.app, node.urn.type) != kind) continue;
            if (is_task_kind(kind) && task_archived(node)) continue;
            out.push_back(build_hit(node, kind, lookups));
            ++n;
        }
    }
    return out;
}

// ---- the palette's searcher --------------------------------------------------------------------

SuiteSearcher::SuiteSearcher(std::filesystem::path container)
    : container_(std::move(container)), cache_(std::make_unique<SearchCache>()) {}
SuiteSearcher::~SuiteSearcher() = default;
SuiteSearcher::SuiteSearcher(SuiteSearcher&&) noexcept = default;
SuiteSearcher& SuiteSearcher::operator=(SuiteSearcher&&) noexcept = default;

void SuiteSearcher::refresh() {
    auto ids = file_ids(container_);
    if (reader_ && ids == files_) return;
    files_ = std::move(ids);
    reader_.emplace(GraphReader::open(container_));
    *cache_ = SearchCache{};
    for (auto& p : reader_->projections()) (void)p.connection.execute_batch(kMmapPragma);
}

GraphReader& SuiteSearcher::reader() {
    refresh();
    return *reader_;
}

Result<std::vector<SuiteSearchHit>> SuiteSearcher::search(std::string_view query, SuiteApp exclude,
                                                          std::uint64_t limit) {
    refresh();
    return run_search(*reader_, query, exclude, limit, cache_.get());
}

Result<std::vector<SuiteSearchHit>> SuiteSearcher::recent(SuiteApp exclude, std::uint64_t limit) {
    refresh();
    return suite_search::recent(*reader_, exclude, limit);
}

}  // namespace suite_search
}  // namespace rerud::graph
