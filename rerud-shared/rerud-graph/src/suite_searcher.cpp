// The suite palette's two lists: search (a first pass over each projection's full-text index,
// then a second stage that ranks the candidates' field texts by bm25)
// and recent, plus the palette's searcher that keeps its reader, rows and answers across calls.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <rerud/base/log.hpp>
#include <rerud/base/parallel.hpp>

#include "rerud/graph/container.hpp"
#include "rerud/graph/db.hpp"
#include "rerud/graph/fts_query.hpp"
#include "rerud/graph/property_records.hpp"
#include "rerud/graph/suite_search.hpp"
#include "search_stage.hpp"

namespace rerud::graph {
namespace suite_search {

// What the palette's searcher keeps between calls.
struct SearchCache {
    // The identity of core.sqlite and of each projection when the reader was opened (file_id),
    // and whether the reader could open it.
    std::vector<db::FileStamp> files;
    std::vector<bool> opened;
    std::int64_t core_version = -1;
    std::map<SuiteApp, ProjectionRows> projections;
    // Whole answers by (match expression, none for the recent list; exclude; limit), valid while
    // the data_version of core.sqlite and of every projection is still `answers_version`.
    std::vector<std::int64_t> answers_version;
    std::map<std::tuple<std::optional<std::string>, SuiteApp, std::uint64_t>, std::vector<SuiteSearchHit>> answers;
};

namespace {

auto searcher_log() { return rerud::base::log::get("rerud_graph::suite_search"); }

// Queries and answers kept before the searcher starts over.
constexpr std::size_t kMaxKeptQueries = 64;
// Memory-mapped reads on the projections a call reads, then back to the size each had: the
// scans of a fresh reader read their pages without copying them.
class MappedReads {
public:
    MappedReads(GraphReader& reader, SuiteApp exclude) {
        for (auto& p : reader.projections()) {
            if (p.app == exclude) continue;
            auto size = p.connection.query_int("PRAGMA mmap_size");
            if (!size || !*size || **size >= db::kScanMmapBytes) continue;
            if (db::set_mmap_size(p.connection, db::kScanMmapBytes)) restore_.emplace_back(&p.connection, **size);
        }
    }
    ~MappedReads() {
        for (const auto& [conn, bytes] : restore_) (void)db::set_mmap_size(*conn, bytes);
    }
    MappedReads(const MappedReads&) = delete;
    MappedReads& operator=(const MappedReads&) = delete;

private:
    std::vector<std::pair<sqlite::Connection*, std::int64_t>> restore_;
};

bool task_archived(const GraphNode& node) {
    auto t = TaskProps::parse(node);
    return t && t->archived;
}

// `read` inside one read transaction: one snapshot and one lock for all of its statements.
template <class Read>
auto in_read_transaction(sqlite::Connection& conn, Read read) -> decltype(read()) {
    RERUD_TRY(conn.execute_batch("BEGIN"));
    auto result = read();
    (void)conn.execute_batch(result ? "COMMIT" : "ROLLBACK");
    return result;
}

// A missing or broken projection is skipped; a busy one is an error of the whole call.
bool skippable(const GraphError& e) { return !e.is_busy_or_locked(); }

// projection_rows in one read transaction; the kept rows are dropped first when the projection
// changed since they were read.
Result<std::vector<RowPtr>> read_projection(GraphReader::Projection& p, const std::string& match,
                                            SearchLookups& lookups, ProjectionRows* kept) {
    return in_read_transaction(p.connection, [&]() -> Result<std::vector<RowPtr>> {
        if (kept) {
            const auto version = RERUD_TRY(p.connection.query_int("PRAGMA data_version"));
            if (!version || *version != kept->version) {
                *kept = ProjectionRows{};
                kept->version = version.value_or(-1);
            }
            if (auto it = kept->by_match.find(match); it != kept->by_match.end()) return it->second;
        }
        auto found = RERUD_TRY(projection_rows(p, match, lookups, kept));
        if (kept) {
            if (kept->by_match.size() >= kMaxKeptQueries) kept->by_match.clear();
            kept->by_match.emplace(match, found);
        }
        return found;
    });
}

using FoundRows = std::vector<Result<std::vector<RowPtr>>>;

// The palette's searcher: each projection in its own read transaction, the projections side by
// side (each has its own connection), their rows kept in the cache.
FoundRows kept_rows(const std::vector<GraphReader::Projection*>& searched, const std::string& match,
                    SearchLookups& lookups, SearchCache& cache) {
    std::vector<ProjectionRows*> kept;
    for (auto* p : searched) kept.push_back(&cache.projections[p->app]);
    std::vector<std::optional<Result<std::vector<RowPtr>>>> read(searched.size());
    rerud::base::parallel::run_each(searched.size(), rerud::base::parallel::usable_cores(), [&](std::size_t i) {
        read[i].emplace(read_projection(*searched[i], match, lookups, kept[i]));
    });
    FoundRows out;
    for (auto& r : read) out.push_back(std::move(*r));
    return out;
}

// One projection's reads in a fresh call.
struct FreshRead {
    std::vector<SearchKind> newest;          // the kinds whose newest rows it offers
    std::vector<sqlite::Connection> beside;  // two, reading them beside the matches (or none)
    std::optional<GraphError> began;           // the failure of its BEGIN
    std::optional<Result<std::vector<KindRows>>> matched;  // with `beside`
    std::optional<Result<NewestRows>> newest_read;         // on `beside`
    std::optional<Result<std::vector<RowPtr>>> rows;       // without `beside`
};

// What a fresh read of one projection offers once its work has ended.
Result<std::vector<RowPtr>> finished_rows(FreshRead& r, sqlite::Connection& connection, SearchLookups& lookups) {
    if (r.began) return fail(std::move(*r.began));
    if (!r.matched) return std::move(*r.rows);
    auto matched = RERUD_TRY(std::move(*r.matched));
    // Newest rows the other connections could not read are read here, as without them.
    if (!r.newest_read || !*r.newest_read) r.newest_read.emplace(newest_rows(connection, r.newest, lookups));
    auto newest = RERUD_TRY(std::move(*r.newest_read));
    return offered_rows(std::move(matched), newest);
}

// A fresh call: the projections side by side, and the newest rows of a projection that offers
// them beside its matches, on two more connections that read a half of the table each (they
// take the longest: a pass over every row). Each projection's reads share one snapshot.
FoundRows fresh_rows(GraphReader& reader, const std::vector<GraphReader::Projection*>& searched,
                     const std::string& match, SearchLookups& lookups) {
    std::vector<FreshRead> reads(searched.size());
    // On one core everything is read in turn, on the projections' own connections.
    const unsigned cores = rerud::base::parallel::usable_cores();
    // The work, the newest rows first: (projection, what of it).
    enum class Part { rows, matches, newest };
    std::vector<std::pair<std::size_t, Part>> work;
    for (std::size_t i = 0; i < searched.size(); ++i) {
        FreshRead& r = reads[i];
        r.newest = newest_kinds(searched[i]->app);
        if (r.newest.empty() || cores < 2) {
            if (auto begun = searched[i]->connection.execute_batch("BEGIN"); !begun) r.began = std::move(begun).error();
        } else if (auto beside = db::begin_with_beside(
                       searched[i]->connection, 2,
                       RerudContainer::projection_path(reader.container(), searched[i]->app), db::kScanMmapBytes)) {
            r.beside = std::move(*beside);
        } else {
            r.began = std::move(beside).error();
        }
        if (r.began) continue;
        if (!r.beside.empty()) {
            work.insert(work.begin(), {i, Part::newest});
            work.emplace_back(i, Part::matches);
        } else {
            work.emplace_back(i, Part::rows);
        }
    }
    rerud::base::parallel::run_each(work.size(), cores, [&](std::size_t k) {
        const auto [i, part] = work[k];
        FreshRead& r = reads[i];
        switch (part) {
            case Part::newest:
                r.newest_read.emplace(newest_rows_beside(r.beside[0], r.beside[1], r.newest, lookups));
                for (sqlite::Connection& beside : r.beside) (void)beside.execute_batch("COMMIT");
                r.beside.clear();
                break;
            case Part::matches: r.matched.emplace(matched_rows(*searched[i], match, lookups, nullptr)); break;
            case Part::rows: r.rows.emplace(projection_rows(*searched[i], match, lookups, nullptr)); break;
        }
    });
    FoundRows out;
    for (std::size_t i = 0; i < searched.size(); ++i) {
        out.push_back(finished_rows(reads[i], searched[i]->connection, lookups));
        if (!reads[i].began) (void)searched[i]->connection.execute_batch(out.back() ? "COMMIT" : "ROLLBACK");
    }
    return out;
}

// The data_version of core.sqlite (0 without one) and of every projection in reader order; none
// when one cannot be read.
std::optional<std::vector<std::int64_t>> data_versions(GraphReader& reader) {
    std::vector<std::int64_t> out;
    auto add = [&](sqlite::Connection& conn) {
        auto version = conn.query_int("PRAGMA data_version");
        if (!version || !*version) return false;
        out.push_back(**version);
        return true;
    };
    if (sqlite::Connection* core = reader.core()) {
        if (!add(*core)) return std::nullopt;
    } else {
        out.push_back(0);
    }
    for (auto& p : reader.projections()) {
        if (!add(p.connection)) return std::nullopt;
    }
    return out;
}

// `skipped` tells whether a projection that could not be searched was left out.
Result<std::vector<SuiteSearchHit>> run_search(GraphReader& reader, const std::string& match, SuiteApp exclude,
                                               std::uint64_t limit, SearchCache* cache, bool& skipped) {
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
    std::vector<GraphReader::Projection*> searched;
    for (auto& p : reader.projections()) {
        if (p.app != exclude) searched.push_back(&p);
    }
    auto found = cache ? kept_rows(searched, match, lookups, *cache) : fresh_rows(reader, searched, match, lookups);
    std::vector<RowPtr> candidates;
    for (std::size_t i = 0; i < searched.size(); ++i) {
        if (!found[i]) {
            if (!skippable(found[i].error())) return fail(std::move(found[i]).error());
            searcher_log()->warn("suite search: skipping a projection that cannot be searched: {} app={}",
                                 found[i].error().to_string(), suite_app_name(searched[i]->app));
            skipped = true;
            continue;
        }
        for (auto& row : *found[i]) {
            if (row->candidate) candidates.push_back(std::move(row));
        }
    }
    if (candidates.empty()) return std::vector<SuiteSearchHit>();

    auto order = RERUD_TRY(rank_candidates(candidates, match));
    // Open tasks and decisions before done ones, the ranking kept within each group.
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

// The newest nodes of every kind of one app, 4 × limit each, in one pass when it succeeds; on
// a failure kind by kind, so that the kinds read before the failing one still count.
struct AppRecent {
    std::vector<SearchKind> kinds;
    std::vector<std::vector<GraphNode>> nodes;
    std::optional<GraphError> failure;  // of the first kind that could not be read
};

AppRecent read_app_recent(sqlite::Connection& conn, SuiteApp app, std::int64_t rows) {
    AppRecent r;
    for (SearchKind kind : kAllSearchKinds) {
        if (search_kind_app(kind) == app) r.kinds.push_back(kind);
    }
    auto all = in_read_transaction(conn, [&] { return recent_of_types(conn, r.kinds, rows); });
    if (all) {
        r.nodes = std::move(*all);
        return r;
    }
    if (!skippable(all.error())) {
        r.failure = std::move(all).error();
        return r;
    }
    for (SearchKind kind : r.kinds) {
        auto one = recent_of_type(conn, kind, rows);
        if (!one) {
            r.failure = std::move(one).error();
            break;
        }
        r.nodes.push_back(std::move(*one));
    }
    return r;
}

std::vector<std::filesystem::path> searched_files(const std::filesystem::path& container) {
    std::vector<std::filesystem::path> paths{RerudContainer::core_path(container)};
    for (SuiteApp app : kAllSuiteApps) {
        if (app != SuiteApp::core) paths.push_back(RerudContainer::projection_path(container, app));
    }
    return paths;
}

// What identifies core.sqlite or a projection from its stamp: device and inode of a file the
// reader opened, the whole stamp of one it could not open, so that one written in place is
// tried again.
db::FileStamp file_id(const db::FileStamp& stamp, bool opened) {
    return opened ? db::FileStamp{stamp.device, stamp.inode} : stamp;
}
// The same of the file at `path` now (zeros for a file that is not there).
db::FileStamp file_id(const std::filesystem::path& path, bool opened) {
    return file_id(db::FileStamp::of(path).value_or(db::FileStamp{}), opened);
}

// The answer kept for the same question while nothing changed, else `compute`'s, then kept.
template <class Compute>
Result<std::vector<SuiteSearchHit>> kept_answer(GraphReader& reader, SearchCache& cache, std::optional<std::string> match,
                                                SuiteApp exclude, std::uint64_t limit, Compute compute) {
    // Any write to core.sqlite or a projection, by this process or another, changes a
    // data_version, and the answers kept for the old ones are dropped before anything is read.
    const auto versions = data_versions(reader);
    if (!versions || *versions != cache.answers_version) {
        cache.answers.clear();
        cache.answers_version = versions.value_or(std::vector<std::int64_t>());
    }
    auto key = std::make_tuple(std::move(match), exclude, limit);
    if (versions) {
        if (auto it = cache.answers.find(key); it != cache.answers.end()) return it->second;
    }
    // An answer that left out a projection whose read failed is not kept: the next read of it
    // may succeed (a disk that failed once) with nothing written.
    bool skipped = false;
    auto hits = compute(skipped);
    if (hits && versions && !skipped) {
        if (cache.answers.size() >= kMaxKeptQueries) cache.answers.clear();
        cache.answers.emplace(std::move(key), *hits);
    }
    return hits;
}

}  // namespace

Result<std::vector<SuiteSearchHit>> search(GraphReader& reader, std::string_view query, SuiteApp exclude,
                                           std::uint64_t limit) {
    const auto match = fts_query(query);
    if (!match) return std::vector<SuiteSearchHit>();
    MappedReads mapped(reader, exclude);
    bool skipped = false;
    return run_search(reader, *match, exclude, clamp_limit(limit), nullptr, skipped);
}

namespace {

// recent(), `skipped` telling whether a projection that could not be read was left out.
Result<std::vector<SuiteSearchHit>> recent_hits(GraphReader& reader, SuiteApp exclude, std::uint64_t limit,
                                                bool& skipped) {
    limit = clamp_limit(limit);
    MappedReads mapped(reader, exclude);
    SearchLookups lookups(reader);
    std::vector<SuiteSearchHit> out;
    std::map<SuiteApp, AppRecent> read;
    for (SearchKind kind : kAllSearchKinds) {
        const SuiteApp app = search_kind_app(kind);
        if (app == exclude) continue;
        sqlite::Connection* conn = reader.projection(app);
        if (conn == nullptr) continue;
        auto it = read.find(app);
        if (it == read.end()) {
            it = read.emplace(app, read_app_recent(*conn, app, static_cast<std::int64_t>(4 * limit))).first;
        }
        const AppRecent& r = it->second;
        const auto at = static_cast<std::size_t>(std::find(r.kinds.begin(), r.kinds.end(), kind) - r.kinds.begin());
        if (at >= r.nodes.size()) {
            // The first kind that could not be read ends the app's kinds.
            if (at == r.nodes.size() && r.failure) {
                if (!skippable(*r.failure)) return fail(*r.failure);
                searcher_log()->warn("suite search: skipping a projection that cannot be read: {} app={}",
                                     r.failure->to_string(), suite_app_name(app));
                skipped = true;
            }
            continue;
        }
        std::uint64_t n = 0;
        for (const auto& node : r.nodes[at]) {
            if (n >= limit) break;
            if (search_kind_of(node.urn.app, node.urn.type) != kind) continue;
            if (is_task_kind(kind) && task_archived(node)) continue;
            out.push_back(build_hit(node, kind, lookups));
            ++n;
        }
    }
    return out;
}

}  // namespace

Result<std::vector<SuiteSearchHit>> recent(GraphReader& reader, SuiteApp exclude, std::uint64_t limit) {
    bool skipped = false;
    return recent_hits(reader, exclude, limit, skipped);
}

// ---- the palette's searcher --------------------------------------------------------------------

SuiteSearcher::SuiteSearcher(std::filesystem::path container)
    : container_(std::move(container)), cache_(std::make_unique<SearchCache>()) {}
SuiteSearcher::~SuiteSearcher() = default;
SuiteSearcher::SuiteSearcher(SuiteSearcher&&) noexcept = default;
SuiteSearcher& SuiteSearcher::operator=(SuiteSearcher&&) noexcept = default;

void SuiteSearcher::refresh() {
    const auto paths = searched_files(container_);
    if (reader_) {
        bool same = cache_->files.size() == paths.size();
        for (std::size_t i = 0; same && i < paths.size(); ++i) {
            same = file_id(paths[i], cache_->opened[i]) == cache_->files[i];
        }
        if (same) return;
    }
    // Each file is identified before it is opened: one replaced in between is met as changed
    // on the next call, never missed.
    SearchCache fresh;
    for (const auto& path : paths) fresh.files.push_back(file_id(path, false));
    reader_.emplace(GraphReader::open(container_));
    fresh.opened.push_back(reader_->core() != nullptr);
    for (SuiteApp app : kAllSuiteApps) {
        if (app != SuiteApp::core) fresh.opened.push_back(reader_->projection(app) != nullptr);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        fresh.files[i] = file_id(fresh.files[i], fresh.opened[i]);
    }
    *cache_ = std::move(fresh);
    for (auto& p : reader_->projections()) (void)db::set_mmap_size(p.connection, db::kScanMmapBytes);
}

GraphReader& SuiteSearcher::reader() {
    refresh();
    return *reader_;
}

Result<std::vector<SuiteSearchHit>> SuiteSearcher::search(std::string_view query, SuiteApp exclude,
                                                          std::uint64_t limit) {
    const auto match = fts_query(query);
    if (!match) return std::vector<SuiteSearchHit>();
    limit = clamp_limit(limit);
    refresh();
    return kept_answer(*reader_, *cache_, *match, exclude, limit, [&](bool& skipped) {
        return run_search(*reader_, *match, exclude, limit, cache_.get(), skipped);
    });
}

Result<std::vector<SuiteSearchHit>> SuiteSearcher::recent(SuiteApp exclude, std::uint64_t limit) {
    limit = clamp_limit(limit);
    refresh();
    return kept_answer(*reader_, *cache_, std::nullopt, exclude, limit,
                       [&](bool& skipped) { return recent_hits(*reader_, exclude, limit, skipped); });
}

}  // namespace suite_search
}  // namespace rerud::graph
