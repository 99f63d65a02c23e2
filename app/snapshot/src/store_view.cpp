#include "rure/app/snapshot/store_view.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <rerud/base/ascii.hpp>
#include <rerud/base/log.hpp>

namespace rure::app::snapshot {

namespace {

// Ids compare as the store compares them (NOCASE: ASCII letters only).
namespace ascii = rerud::base::ascii;

bool view_in_range(const core::TimeEntry& e, const ipc::DateRange& range) {
    if (!e.start_time) return false;
    if (range.start && *e.start_time < *range.start) return false;
    return !(range.end && !(*e.start_time < *range.end));
}

// The period's entries: a bounded range read by start, else every entry (latest first) kept
// when it has a start inside the open bounds.
std::vector<core::TimeEntry> view_period_entries(const storage::Store& store, const ipc::DateRange& range,
                                                 LoadError& errors) {
    if (range.start && range.end) return errors.absorb(store.list_entries_between(*range.start, *range.end));
    std::vector<core::TimeEntry> all = errors.absorb(store.list_entries());
    std::erase_if(all, [&](const core::TimeEntry& e) { return !view_in_range(e, range); });
    return all;
}

// Whether an entry starting before `at` still shows after it (see `StoreView::earlier`).
bool view_reaches_past(const core::TimeEntry& e, UtcDateTime at) {
    return e.start_time && *e.start_time < at && (e.is_running || !e.end_time || at < *e.end_time);
}

bool view_contains(const std::vector<core::TimeEntry>& list, std::string_view id) {
    return std::any_of(list.begin(), list.end(), [&](const core::TimeEntry& e) { return ascii::iequals(e.id, id); });
}

// Takes the entry out of a list ordered by start and puts its current row back where the
// store's query would return it, with `stamp` beside it when the list keeps stamps. False when
// the row's start ties another entry's: the store orders ties by its row order, which is not
// known here.
bool view_place(std::vector<core::TimeEntry>& list, std::vector<std::uint64_t>* stamps, std::uint64_t stamp,
                std::string_view id, const std::optional<core::TimeEntry>& row, bool belongs, bool ascending) {
    for (std::size_t i = list.size(); i-- > 0;) {
        if (!ascii::iequals(list[i].id, id)) continue;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        if (stamps != nullptr) stamps->erase(stamps->begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!row || !belongs) return true;
    const UtcDateTime start = *row->start_time;
    const auto before = [&](const core::TimeEntry& e) {
        // Every entry of these lists has a start (the queries select by it).
        return ascending ? *e.start_time < start : start < *e.start_time;
    };
    const auto at = std::partition_point(list.begin(), list.end(), before);
    if (at != list.end() && *at->start_time == start) return false;
    if (stamps != nullptr) stamps->insert(stamps->begin() + (at - list.begin()), stamp);
    list.insert(at, *row);
    return true;
}

// Whether `comparison`, a statement that compares the rows of ids ?1 and ?2 of one table as the
// store's own order does, holds for `a` and `b` (gives 1); a failed read or a missing row does not.
bool rows_compare(const storage::ConnectionLock& held, std::string_view comparison, const std::string& a,
                  const std::string& b) {
    auto stmt = held->prepare_cached(comparison);
    if (!stmt || !stmt->bind_all(a, b)) return false;
    const auto row = stmt->step();
    return row && *row && stmt->column_int64(0) == 1;
}

// Whether the entry at `at` of a list read latest first by the stored start texts sits where
// that read puts it. Older versions stored other forms of a time ("2026-03-04T12:00:00"), whose
// texts do not sort as their instants do, so a place found by the instants is checked against
// the texts of its neighbours; equal texts are a tie, ordered by the store's row order.
bool view_text_order_holds(const storage::Store& store, const std::vector<core::TimeEntry>& list, std::size_t at) {
    static constexpr std::string_view kLater =
        "SELECT a.start_time > b.start_time FROM time_entry a, time_entry b WHERE a.id = ?1 AND b.id = ?2";
    auto held = store.lock();
    const auto later = [&](const std::string& a, const std::string& b) { return rows_compare(held, kLater, a, b); };
    if (at > 0 && !later(list[at - 1].id, list[at].id)) return false;
    return at + 1 >= list.size() || later(list[at].id, list[at + 1].id);
}

// Takes the listed clients or projects (`keys`, their ids in ASCII lower case, as the store
// compares ids) out of a list ordered by name (as the store lists them) and puts the current rows
// of those that remain (`rows`) back, each at the first place its name is not below a
// neighbour's, in one pass over the list: a row put in place one at a time would move the rows
// after it each time. Whether that is where the store puts them is checked once all are placed
// (catalog_order_holds).
template <class Row>
void catalog_place(std::vector<Row>& list, const std::unordered_set<std::string>& keys, std::vector<Row> rows) {
    std::erase_if(list, [&](const Row& r) { return keys.contains(ascii::to_lower(r.id)); });
    // Names compare as the store's BINARY collation does, no name first.
    const auto below = [](const Row& a, const Row& b) {
        if (!a.name) return b.name.has_value();
        return b.name && a.name->compare(*b.name) < 0;
    };
    std::stable_sort(rows.begin(), rows.end(), below);
    std::vector<Row> placed;
    placed.reserve(list.size() + rows.size());
    auto kept = list.begin();
    for (Row& row : rows) {
        while (kept != list.end() && below(*kept, row)) placed.push_back(std::move(*kept++));
        placed.push_back(std::move(row));
    }
    std::move(kept, list.end(), std::back_inserter(placed));
    list = std::move(placed);
}

// Whether each of the placed rows sits where the store's list by name puts it: each name is
// below the next one's by the store's own comparison. Equal names (or none) are a tie, which
// the store orders by where it finds the rows, not known here.
template <class Row>
bool catalog_order_holds(const storage::Store& store, std::string_view table, const std::vector<Row>& list,
                         const std::unordered_set<std::string>& placed) {
    if (placed.empty()) return true;
    auto held = store.lock();
    const std::string text =
        fmt::format("SELECT a.name < b.name FROM {0} a, {0} b WHERE a.id = ?1 AND b.id = ?2", table);
    const auto below = [&](const Row& a, const Row& b) { return rows_compare(held, text, a.id, b.id); };
    for (std::size_t at = 0; at < list.size(); ++at) {
        if (!placed.contains(ascii::to_lower(list[at].id))) continue;
        if (at > 0 && !below(list[at - 1], list[at])) return false;
        if (at + 1 < list.size() && !below(list[at], list[at + 1])) return false;
    }
    return true;
}

// Puts the current rows of the listed ids in place in `list` (each read once, however often it
// was listed); false on a failed read, or when a placed row is not where the store's list by
// name puts it.
template <class Row, class Read>
bool catalog_patch(const storage::Store& store, std::string_view table, std::vector<Row>& list,
                   const std::vector<std::string>& ids, const Read& read) {
    std::unordered_set<std::string> keys;
    std::vector<Row> rows;
    for (const std::string& id : ids) {
        if (!keys.insert(ascii::to_lower(id)).second) continue;
        auto row = read(id);
        if (!row) return false;
        if (*row) rows.push_back(std::move(**row));
    }
    catalog_place(list, keys, std::move(rows));
    return catalog_order_holds(store, table, list, keys);
}

// The clients and projects as the builds look them up; a failed read is recorded and reads as none.
std::shared_ptr<const core::calc::CatalogIndex> view_catalog(const storage::Store& store, LoadError& errors) {
    std::vector<core::Client> clients = errors.absorb(store.list_clients());
    std::vector<core::Project> projects = errors.absorb(store.list_projects());
    return std::make_shared<const core::calc::CatalogIndex>(std::move(clients), std::move(projects));
}

}  // namespace

storage::StoreResult<StoreMark> store_mark(const storage::Store& store, CatalogRows* taken) {
    // Every change of a row of these tables counts once, entries and ignore marks in n, clients
    // and projects in c. A time entry counts only when a column the snapshot shows changes: a
    // heartbeat writes last_heartbeat alone.
    struct Counted {
        const char* table;
        const char* update_of;
        const char* column;
    };
    static constexpr Counted kCounted[] = {
        {"time_entry",
         "UPDATE OF id, client_id, project_id, entry_description, notes, start_time, end_time, duration, "
         "is_running, is_manual, billable, kg_invoice_ref, frozen_earnings, created_at, updated_at",
         "n"},
        {"client", "UPDATE", "c"},
        {"project", "UPDATE", "c"},
        {"ignored_entry", "UPDATE", "n"},
    };
    static const std::string kCounting = [] {
        std::string sql =
            "CREATE TEMP TABLE IF NOT EXISTS rure_snapshot_rows (n INTEGER NOT NULL, c INTEGER NOT NULL, k INTEGER "
            "NOT NULL);\n"
            "CREATE TEMP TABLE IF NOT EXISTS rure_snapshot_catalog_rows (t TEXT NOT NULL, id);\n";
        // Which clients and projects changed, by id (an update that changes the id by both),
        // up to one more than a mark takes. An update that keeps its id lists it once: the
        // view reads each id again once however often it is listed, so a second listing would
        // only halve the rows a save may rename and still have read alone.
        for (const char* table : {"client", "project"}) {
            struct Listed {
                const char* row;
                const char* when;
            };
            const std::pair<const char*, std::vector<Listed>> events[] = {
                {"INSERT", {{"NEW", ""}}},
                {"UPDATE", {{"OLD", " AND OLD.id IS NOT NEW.id"}, {"NEW", ""}}},
                {"DELETE", {{"OLD", ""}}}};
            for (const auto& [event, rows] : events) {
                sql += fmt::format("CREATE TEMP TRIGGER IF NOT EXISTS rure_snapshot_{0}_{1}_ids AFTER {1} ON main.{0}\n"
                                   "  BEGIN",
                                   table, event);
                for (const Listed& listed : rows) {
                    sql += fmt::format(" INSERT INTO rure_snapshot_catalog_rows SELECT '{0}', {1}.id WHERE (SELECT "
                                       "count(*) FROM rure_snapshot_catalog_rows) <= {2}{3};",
                                       table, listed.row, kMaxCatalogRows, listed.when);
                }
                sql += " END;\n";
            }
        }
        for (const Counted& c : kCounted) {
            const std::pair<const char*, const char*> events[] = {
                {"insert", "INSERT"}, {"update", c.update_of}, {"delete", "DELETE"}};
            for (const auto& [name, event] : events) {
                sql += fmt::format(
                    "CREATE TEMP TRIGGER IF NOT EXISTS rure_snapshot_{0}_{1} AFTER {2} ON main.{0}\n"
                    "  BEGIN UPDATE rure_snapshot_rows SET {3} = {3} + 1; END;\n",
                    c.table, name, event, c.column);
            }
        }
        return sql;
    }();
    auto held = store.lock();
    auto& conn = held.connection();
    // From the connection's statement cache: the mark is read at every build after a write.
    static constexpr std::string_view kRead = "SELECT n, c, k FROM rure_snapshot_rows";
    auto rows = conn.prepare_cached(kRead);
    if (!rows) {
        RERUD_TRY(conn.execute_batch(kCounting));
        // Each connection's counts are told apart by a number of their own, not by where the
        // connection lives: the one a restore opens may be made where the one before it was.
        static std::atomic<std::int64_t> counted_connections{0};
        auto first = RERUD_TRY(conn.prepare(
            "INSERT INTO rure_snapshot_rows SELECT 0, 0, ?1 WHERE NOT EXISTS (SELECT 1 FROM rure_snapshot_rows)"));
        RERUD_TRY(first.bind(1, ++counted_connections));
        RERUD_TRY(first.step());
        rows = conn.prepare_cached(kRead);
    }
    if (!rows) return rerud::base::unexpected(storage::StoreError(std::move(rows).error()));
    // Taken with the counts, under the same lock: each change is either before this mark or
    // after it.
    CatalogRows catalog;
    auto listed = RERUD_TRY(conn.prepare_cached("SELECT t, id FROM rure_snapshot_catalog_rows"));
    std::size_t listed_rows = 0;
    while (RERUD_TRY(listed.step())) {
        ++listed_rows;
        const auto id = listed.column_type(1) == rerud::sqlite::ColumnType::Text ? listed.row().text_view(1)
                                                                                  : std::optional<std::string_view>();
        if (!id) {
            catalog.complete = false;
            continue;
        }
        (listed.row().text_view(0) == std::optional<std::string_view>("client") ? catalog.clients : catalog.projects)
            .emplace_back(*id);
    }
    if (listed_rows > kMaxCatalogRows) catalog.complete = false;
    if (listed_rows > 0) RERUD_TRY(conn.execute("DELETE FROM rure_snapshot_catalog_rows"));
    if (taken != nullptr) *taken = std::move(catalog);
    StoreMark mark;
    if (RERUD_TRY(rows->step())) {
        mark.content_rows = rows->column_int64(0);
        mark.catalog_rows = rows->column_int64(1);
        mark.connection = rows->column_int64(2);
    }
    auto version = RERUD_TRY(conn.prepare_cached("PRAGMA data_version"));
    if (RERUD_TRY(version.step())) mark.data_version = version.column_int64(0);
    return mark;
}

void StoreJournal::record(const storage::StoreChange& change) {
    const std::lock_guard lock(mutex_);
    bool entry_table = false;
    for (const storage::StoreTable table : change.tables) {
        if (table == storage::StoreTable::Client || table == storage::StoreTable::Project) pending_.catalog = true;
        if (table == storage::StoreTable::TimeEntry) entry_table = true;
    }
    for (const storage::ChangedRow& row : change.rows) {
        if (row.table != storage::StoreTable::TimeEntry) {
            pending_.catalog = true;
            continue;
        }
        ++pending_.rows;
        if (pending_.entry_ids.size() < kMaxEntries) {
            pending_.entry_ids.push_back(row.id);
        } else {
            pending_.unknown = true;
        }
    }
    // A write of time entries that captured no row at all may have changed any of them (ignore
    // marks live in a table of their own, and a write told without its rows names none). One
    // that captured client or project rows had its capture on: it lists every entry row the
    // write changed, so a project's rename, which names the entries' table for the move it may
    // make, changed no entry when it lists none (the mark's count still has to agree).
    if (entry_table && change.rows.empty()) pending_.unknown = true;
}

PendingChanges StoreJournal::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(pending_, PendingChanges{});
}

StoreViewCache::Held StoreViewCache::refresh(const storage::Store& store, const StoreViewRequest& request,
                                             LoadError& errors) {
    std::unique_lock lock(mutex_);
    const bool same_window = valid_ && view_.range == request.range && view_.today_start == request.today_start &&
                             view_.today_end == request.today_end;
    if (!request.bypass && same_window && view_.data_revision == request.data_revision) {
        return Held(std::move(lock), view_);
    }
    if (request.bypass || !same_window) {
        read_fresh(store, request, errors);
        return Held(std::move(lock), view_);
    }
    // The journal first, then the mark: a write that lands in between makes them disagree.
    const PendingChanges changes = journal.take();
    CatalogRows catalog_rows;
    auto mark = store_mark(store, &catalog_rows);
    const bool explained = mark && !changes.unknown && mark->connection == view_.mark.connection &&
                           mark->data_version == view_.mark.data_version &&
                           mark->content_rows == view_.mark.content_rows + changes.rows;
    // Client and project rows change the catalog alone: which entries each list holds is read
    // from the entry rows, and the names and prices beside them are looked up at each build. So
    // their count need not match the journal (a write that changes a row twice lists it once):
    // any change of theirs reads the catalog again.
    const bool catalog = explained && (changes.catalog || mark->catalog_rows != view_.mark.catalog_rows);
    if (explained && apply(store, changes) && (!catalog || read_catalog(store, catalog_rows, errors))) {
        view_.mark = *mark;
        view_.data_revision = request.data_revision;
        if (!changes.entry_ids.empty() || catalog) view_.generation = ++generations_;
        return Held(std::move(lock), view_);
    }
    read_fresh(store, request, errors);
    return Held(std::move(lock), view_);
}

bool StoreViewCache::read_fresh(const storage::Store& store, const StoreViewRequest& request, LoadError& errors) {
    (void)journal.take();
    ++fresh_reads_;
    LoadError local(errors);
    // Without a mark the view is used once and read again by the next build.
    const auto mark = store_mark(store);
    StoreView fresh;
    fresh.data_revision = request.data_revision;
    if (mark) fresh.mark = *mark;
    fresh.catalog = view_catalog(store, local);
    fresh.range = request.range;
    fresh.period = view_period_entries(store, request.range, local);
    fresh.period_stamps.reserve(fresh.period.size());
    for (std::size_t i = 0; i < fresh.period.size(); ++i) fresh.period_stamps.push_back(++stamps_);
    fresh.today_start = request.today_start;
    fresh.today_end = request.today_end;
    fresh.today = local.absorb(store.list_entries_between(request.today_start, request.today_end));
    fresh.earlier = local.absorb(store.list_entries_reaching_past(request.today_start));
    fresh.unassigned = local.absorb(store.list_unassigned_entries());
    fresh.generation = ++generations_;
    fresh.unassigned_generation = fresh.generation;
    view_ = std::move(fresh);
    // A view with a failed read is used once and read again by the next build.
    valid_ = mark && !local.text();
    if (local.text()) errors = std::move(local);
    return valid_;
}

bool StoreViewCache::read_catalog(const storage::Store& store, const CatalogRows& rows, const LoadError& errors) {
    if (view_.catalog && rows.complete && !(rows.clients.empty() && rows.projects.empty()) &&
        patch_catalog(store, rows)) {
        return true;
    }
    ++catalog_reads_;
    LoadError local(errors);
    std::shared_ptr<const core::calc::CatalogIndex> catalog = view_catalog(store, local);
    // A failed read leaves the whole view to be read afresh, which reports it.
    if (local.text()) return false;
    view_.catalog = std::move(catalog);
    return true;
}

bool StoreViewCache::patch_catalog(const storage::Store& store, const CatalogRows& rows) {
    std::vector<core::Client> clients = view_.catalog->clients();
    std::vector<core::Project> projects = view_.catalog->projects();
    const auto client = [&](const std::string& id) { return store.get_client(id); };
    const auto project = [&](const std::string& id) { return store.get_project(id); };
    if (!catalog_patch(store, "client", clients, rows.clients, client) ||
        !catalog_patch(store, "project", projects, rows.projects, project)) {
        return false;
    }
    {
        // A row that went without its trigger telling would stay here: the numbers of rows
        // must be the store's. (A row a whole read could not read and left out has the whole
        // catalog read again until it can be read.)
        auto held = store.lock();
        auto counts = held->prepare_cached("SELECT (SELECT count(*) FROM client), (SELECT count(*) FROM project)");
        if (!counts) return false;
        const auto row = counts->step();
        if (!row || !*row || counts->column_int64(0) != static_cast<std::int64_t>(clients.size()) ||
            counts->column_int64(1) != static_cast<std::int64_t>(projects.size())) {
            return false;
        }
    }
    view_.catalog = std::make_shared<const core::calc::CatalogIndex>(std::move(clients), std::move(projects));
    return true;
}

bool StoreViewCache::apply(const storage::Store& store, const PendingChanges& changes) {
    if (changes.entry_ids.empty()) return true;
    std::vector<std::string> ids;
    for (const std::string& id : changes.entry_ids) {
        if (std::none_of(ids.begin(), ids.end(), [&](const std::string& seen) { return ascii::iequals(seen, id); })) {
            ids.push_back(id);
        }
    }
    std::vector<std::optional<core::TimeEntry>> rows;
    rows.reserve(ids.size());
    for (const std::string& id : ids) {
        auto row = store.get_entry(id);
        if (!row) return false;
        rows.push_back(std::move(*row));
    }
    // In place: on a tie or a failed read the caller reads the whole view afresh.
    std::vector<core::TimeEntry>& period = view_.period;
    std::vector<core::TimeEntry>& today = view_.today;
    const bool period_ascending = view_.range.start && view_.range.end;
    const ipc::DateRange today_range{view_.today_start, view_.today_end};
    bool unassigned_touched = false;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::optional<core::TimeEntry>& row = rows[i];
        if (!view_place(period, &view_.period_stamps, ++stamps_, ids[i], row, row && view_in_range(*row, view_.range),
                        period_ascending)) {
            return false;
        }
        if (!view_place(today, nullptr, 0, ids[i], row, row && view_in_range(*row, today_range), true)) return false;
        if (!view_place(view_.earlier, nullptr, 0, ids[i], row, row && view_reaches_past(*row, view_.today_start),
                        true)) {
            return false;
        }
        if (view_contains(view_.unassigned, ids[i]) || (row && !row->project_id)) unassigned_touched = true;
    }
    // Once all are in place: a neighbour may itself have been one of them.
    if (!period_ascending) {
        for (std::size_t at = 0; at < period.size(); ++at) {
            const bool placed = std::any_of(ids.begin(), ids.end(),
                                            [&](const std::string& id) { return ascii::iequals(period[at].id, id); });
            if (placed && !view_text_order_holds(store, period, at)) return false;
        }
    }
    if (unassigned_touched) {
        auto unassigned = store.list_unassigned_entries();
        if (!unassigned) return false;
        view_.unassigned = std::move(*unassigned);
        view_.unassigned_generation = ++generations_;
    }
    return true;
}

}  // namespace rure::app::snapshot
