#include "rure/storage/store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/read_stop.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/backup/files.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/frozen.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store_helpers.hpp>

#include "file_util.hpp"
#include "search.hpp"
#include "store_inner.hpp"
#include "stored_instants.hpp"

namespace rure::storage {

using rerud::base::unexpected;
namespace fs = std::filesystem;

namespace db::detail_open {
rerud::base::expected<std::unique_ptr<sql::Connection>, OpenFailure> open_connection_impl(const fs::path& path,
                                                                                          bool in_memory);
}

namespace {

auto db_log() { return rerud::base::log::get("rure_storage::db"); }

std::string local_stamp_now() {
    const auto cal = core::calc::calendar::LocalCalendar::system();
    const auto local = core::calc::calendar::to_local(cal, core::time::UtcDateTime::now());
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.date.year, local.date.month, local.date.day,
                       local.hour(), local.minute(), local.second());
}

// The failure to begin a fresh store once the unreadable one was moved aside, followed by where
// that one is kept: the next start finds no unreadable file and has nothing to say about it.
StoreError naming_kept_store(StoreError error, const fs::path& kept) {
    const std::string note = fmt::format(" \u2014 the unreadable store was kept as {}", kept.string());
    if (const auto* e = error.sqlite_error()) {
        sql::Error named = *e;
        named.message += note;
        return named;
    }
    if (const auto* e = error.get_if<IoError>()) {
        IoError named = *e;
        named.message += note;
        return named;
    }
    if (const auto* e = error.get_if<CorruptError>()) return StoreError::corrupt(e->message + note);
    return error;
}

}  // namespace

std::unique_ptr<sql::Connection> ConnectionLock::replace(std::unique_ptr<sql::Connection> next) noexcept {
    std::swap(*slot_, next);
    return next;
}

// ---------------------------------------------------------------- opening

StoreResult<OpenedStore> Store::open(const fs::path& path, const date::time_zone* zone) {
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return unexpected(StoreError::io(ec));
    }
    // What a backup or restore that ended without cleaning up left beside the store: a whole copy
    // of it, kept in the clear even when the backup was to be encrypted.
    backup::remove_abandoned_scratch(path);
    auto build = [&](std::unique_ptr<sql::Connection> conn) {
        auto inner = std::make_shared<Inner>();
        inner->path = path;
        inner->connection = std::move(conn);
        inner->zone = zone;
        return Store(std::move(inner));
    };

    auto first = db::open_connection(path);
    if (first) return OpenedStore{build(std::move(first).value()), std::nullopt};
    if (!first.error().unreadable) return unexpected(std::move(first).error().error);

    // Held on the store's folder while a store found unreadable is looked at again and moved
    // aside: every other start that found the same file unreadable at the same moment waits here,
    // then opens the fresh store the first one began. Without it they would each move aside what is
    // in the store's place by then (the fresh store, with the writes already made in it) or fail
    // on a file another one had just moved. When the folder cannot be locked, the move goes ahead
    // without it.
    const file_util::FolderLock moving(parent, true);
    // Another start may have moved the file aside and begun a fresh store meanwhile.
    auto again = db::open_connection(path);
    if (again) return OpenedStore{build(std::move(again).value()), std::nullopt};
    if (!again.error().unreadable) return unexpected(std::move(again).error().error);

    db_log()->error("rure-storage: store unreadable ({}) \u2014 moving it aside", again.error().error.text());
    // A store moved aside earlier in the same second (another start that found the file
    // unreadable a moment before) may hold the name: renaming onto it would replace the only
    // copy of what it held, so the files take a name none of the three is under yet.
    const std::string now_stamp = local_stamp_now();
    std::string stamp = now_stamp;
    const auto taken = [&](const std::string& candidate) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            fs::path to = path;
            to += ".corrupt-" + candidate + suffix;
            std::error_code ec;
            if (fs::exists(fs::symlink_status(to, ec))) return true;
        }
        return false;
    };
    for (int n = 2; taken(stamp); ++n) stamp = fmt::format("{}-{}", now_stamp, n);
    // The store file goes last: until it is gone, a start meanwhile finds the unreadable file
    // and waits above, where once it is gone that start begins a fresh store whose journals
    // must not be taken along. The path reported is still the store file's new name, or that
    // of the first journal when there was no store file.
    std::optional<fs::path> moved;
    for (const char* suffix : {"-wal", "-shm", ""}) {
        fs::path from = path;
        from += suffix;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(from, ec))) continue;
        fs::path to = path;
        to += ".corrupt-" + stamp + suffix;
        fs::rename(from, to, ec);
        if (ec) return unexpected(StoreError::io(ec));
        if (!moved || *suffix == '\0') moved = to;
    }
    if (moved) {
        db_log()->error("rure-storage recovery: unreadable store moved to {}; fresh store active", moved->string());
    }
    auto second = db::open_connection(path);
    if (!second) {
        StoreError error = std::move(second).error().error;
        return unexpected(moved ? naming_kept_store(std::move(error), *moved) : std::move(error));
    }
    return OpenedStore{build(std::move(second).value()), moved};
}

StoreResult<Store> Store::open_in_memory(const date::time_zone* zone) {
    auto conn = db::detail_open::open_connection_impl(":memory:", true);
    if (!conn) return unexpected(std::move(conn).error().error);
    auto inner = std::make_shared<Inner>();
    inner->connection = std::move(conn).value();
    inner->zone = zone;
    return Store(std::move(inner));
}

const std::optional<fs::path>& Store::path() const noexcept { return inner_->path; }

std::optional<fs::path> Store::suite_container() const {
    std::shared_lock lock(inner_->container_mutex);
    return inner_->suite_container;
}

const date::time_zone* Store::time_zone() const {
    std::shared_lock lock(inner_->zone_mutex);
    return inner_->zone;
}

void Store::set_time_zone(const date::time_zone* zone) {
    std::unique_lock lock(inner_->zone_mutex);
    inner_->zone = zone;
}

core::calc::calendar::LocalCalendar Store::calendar(std::uint8_t first_weekday) const {
    return core::calc::calendar::LocalCalendar(time_zone(), first_weekday);
}

ConnectionLock Store::lock() const {
    return ConnectionLock(std::unique_lock<std::mutex>(inner_->connection_mutex), &inner_->connection,
                          &inner_->guard_states);
}

// ---------------------------------------------------------------- change notification

std::uint64_t Store::subscribe(ChangeListener listener) {
    const std::uint64_t id = inner_->next_listener_id.fetch_add(1);
    std::lock_guard lock(inner_->listeners_mutex);
    inner_->listeners.emplace_back(id, std::move(listener));
    return id;
}

void Store::notify_change(StoreChange change) const {
    if (change.tables.empty()) return;
    inner_->change_counter.fetch_add(1);
    std::vector<ChangeListener> copy;
    {
        std::lock_guard lock(inner_->listeners_mutex);
        copy.reserve(inner_->listeners.size());
        for (const auto& [id, listener] : inner_->listeners) copy.push_back(listener);
    }
    for (auto& listener : copy) {
        if (listener && *listener) (*listener)(change);
        listener.reset();
    }
}

std::uint64_t Store::change_counter() const noexcept { return inner_->change_counter.load(); }

// ---------------------------------------------------------------- checkpoints and reset

StoreResult<void> Store::checkpoint_truncate() const {
    auto held = lock();
    auto stmt = RERUD_TRY(held->prepare("PRAGMA wal_checkpoint(TRUNCATE)"));
    auto row = RERUD_TRY(stmt.step());
    if (!row) return unexpected(StoreError::sqlite(SQLITE_DONE, "Query returned no rows"));
    return {};
}

bool Store::release_suite_views(std::chrono::milliseconds read_wait) const {
    {
        auto held = lock();
        held.guard_states().release();
    }
    // Later reads are refused, and a read under way, which may wait for another app (its
    // projection's migration, an action's outcome, an AI tool's answer) far beyond the wait, is
    // told to stop: it opens no graph file more and ends its waits, so that it is over before the
    // graph's writers close. The reads' own reactions to the stop run here, outside the lock
    // their ends take.
    inner_->suite_reads_stop.request_stop();
    std::unique_lock reads(inner_->suite_reads_mutex);
    return inner_->suite_reads_done.wait_for(reads, read_wait, [&] { return inner_->suite_reads == 0; });
}

std::optional<Store::SuiteRead> Store::begin_suite_read(std::optional<std::filesystem::path> container) const {
    if (!container) return std::nullopt;
    const std::lock_guard reads(inner_->suite_reads_mutex);
    // Checked under the lock the release waits with: a read begun before the stop is waited for.
    if (inner_->suite_reads_stop.stop_requested()) return std::nullopt;
    ++inner_->suite_reads;
    return SuiteRead(inner_, std::move(*container), inner_->suite_reads_stop.get_token());
}

Store::SuiteRead::SuiteRead(std::shared_ptr<Inner> inner, std::filesystem::path container, std::stop_token stop)
    : inner_(std::move(inner)),
      container_(std::move(container)),
      stop_(std::move(stop)),
      scope_(std::make_unique<rerud::graph::read_stop::Scope>(stop_)) {}

Store::SuiteRead::SuiteRead(SuiteRead&& other) noexcept
    : inner_(std::move(other.inner_)),
      container_(std::move(other.container_)),
      stop_(std::move(other.stop_)),
      scope_(std::move(other.scope_)) {}

Store::SuiteRead::~SuiteRead() {
    if (!inner_) return;
    {
        const std::lock_guard reads(inner_->suite_reads_mutex);
        --inner_->suite_reads;
    }
    inner_->suite_reads_done.notify_all();
}

StoreResult<void> Store::checkpoint_full() const {
    auto held = lock();
    auto stmt = RERUD_TRY(held->prepare("PRAGMA wal_checkpoint(FULL)"));
    auto row = RERUD_TRY(stmt.step());
    if (!row) return unexpected(StoreError::sqlite(SQLITE_DONE, "Query returned no rows"));
    auto busy = RERUD_TRY(stmt.row().int64(0));
    if (busy != 0) return unexpected(StoreError::sqlite(SQLITE_BUSY, "checkpoint busy"));
    return {};
}

StoreResult<ResetOutcome> Store::delete_all_entries(UtcDateTime now) const {
    ResetOutcome out;
    std::optional<fs::path> recovery;
    std::string stem;
    if (inner_->path) {
        recovery = backup::recovery_dir(*inner_->path);
        if (auto ec = file_util::create_private_dir(*recovery)) return unexpected(StoreError::io(ec));
        const auto date = now.date();
        const auto sod = now.seconds_of_day();
        stem = fmt::format("pre-reset-{:04}{:02}{:02}-{:02}{:02}{:02}", date.year, date.month, date.day, sod / 3600,
                           sod / 60 % 60, sod % 60);
    }
    std::optional<fs::path> target;
    const auto folder = suite_container();
    auto outcome = RERUD_TRY(write_tx<std::int64_t>(
        "delete_all_entries", folder, folder,
        [&](sql::Connection& conn) -> StoreResult<std::int64_t> {
            if (recovery) {
                // A second reset within the same second must not replace the first one's copy,
                // the only one still holding the entries, with a copy of the emptied store. The
                // name is chosen here, under the lock, so that a reset waiting for this one sees
                // the copy this one made.
                target = *recovery / (stem + ".sqlite");
                std::error_code ec;
                for (int n = 2; fs::exists(fs::symlink_status(*target, ec)); ++n) {
                    target = *recovery / fmt::format("{}-{}.sqlite", stem, n);
                }
                // The copy is taken inside the delete's transaction, whose write lock keeps
                // every other writer out: an entry written meanwhile is either in it or written
                // after the delete, never lost between the two.
                RERUD_TRY(db::snapshot_file_to(*inner_->path, *target));
            }
            return lift(conn.execute("DELETE FROM time_entry"));
        }));
    out.safety_copy = target;
    if (outcome.changed) notify_change(StoreChange{std::move(outcome.rows), db::table_set({StoreTable::TimeEntry})});
    out.deleted = outcome.value;
    return out;
}

// ---------------------------------------------------------------- time-entry queries

namespace {

// Reads a list of entries. A row that cannot be mapped is skipped with a warning naming
// its id, so one bad row written by another program cannot empty the whole list.
// `expected_rows` sizes the list up front: a long list then fills one block of memory instead
// of moving every entry each time it grows.
StoreResult<std::vector<TimeEntry>> read_entries(sql::Connection& conn, const std::string& text,
                                                 std::span<const sql::Value> params, std::size_t expected_rows = 0) {
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    RERUD_TRY(stmt.bind_all(params));
    std::vector<TimeEntry> out;
    out.reserve(expected_rows);
    for (;;) {
        const bool more = RERUD_TRY(stmt.step());
        if (!more) break;
        const sql::Row row = stmt.row();
        auto entry = rows::entry_from_row(row);
        if (!entry) {
            db_log()->warn("rure-storage: skipped time entry {} that cannot be read (database error: {})",
                           rows::row_id_for_message(row), entry.error().message);
            continue;
        }
        out.push_back(std::move(entry).value());
    }
    return out;
}

StoreResult<std::vector<TimeEntry>> read_entries(sql::Connection& conn, const std::string& text,
                                                 std::initializer_list<sql::Value> params) {
    return read_entries(conn, text, std::span<const sql::Value>(params.begin(), params.size()));
}

const std::string& stmt_text(std::string_view pattern) {
    // One built text per pattern; patterns are the fixed texts below.
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(pattern);
    if (it == cache.end()) it = cache.emplace(std::string(pattern), rows::with_columns(pattern, rows::kEntryColumns)).first;
    return it->second;
}

sql::Value ts(UtcDateTime t) { return instants::at_text(t); }

}  // namespace

// The entry lists order by start and then by rowid, the order rows were stored in: entries of one
// start come in that order (the last stored first in a list newest first), whichever index or sort
// a plan picks and however often it is read, so that rows of equal starts do not change places
// between two reads or between two lists of the same entries.
StoreResult<std::vector<TimeEntry>> Store::list_entries() const {
    auto held = lock();
    const std::int64_t count = RERUD_TRY(rows::query_i64(*held, "SELECT COUNT(*) FROM time_entry", {}));
    return read_entries(*held, stmt_text("SELECT {} FROM time_entry ORDER BY start_time DESC, rowid DESC"), {},
                        static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
}

StoreResult<std::vector<TimeEntry>> Store::list_entries_with_id_prefix(std::string_view prefix) const {
    // The ids compare without regard to ASCII case, so the ids from the prefix in lower case up
    // to the successor of its last byte are all that begin with it in any case; those that do
    // not begin with it byte for byte are left out after the read. A prefix without such a
    // successor (none, or a last byte 0xFF) reads every entry. Ties keep the order of one pass
    // down the start-time index, as in list_entries.
    const std::string low = core::text::ascii_lower(prefix);
    std::vector<TimeEntry> read;
    if (!low.empty() && static_cast<unsigned char>(low.back()) < 0xFF) {
        std::string high = low;
        high.back() = static_cast<char>(static_cast<unsigned char>(high.back()) + 1);
        static constexpr std::string_view kInRange =
            "SELECT {} FROM time_entry WHERE id >= ?1 AND id < ?2 ORDER BY start_time DESC, rowid DESC";
        read = RERUD_TRY(read_entries(*lock(), stmt_text(kInRange), {sql::Value(low), sql::Value(std::move(high))}));
    } else {
        read = RERUD_TRY(list_entries());
    }
    std::erase_if(read, [&](const TimeEntry& entry) { return !entry.id.starts_with(prefix); });
    return read;
}

namespace {

// Newest first by the instant, entries without a start last (a strict order: equal starts keep
// the order they came in).
bool starts_later(const TimeEntry& a, const TimeEntry& b) {
    return a.start_time && (!b.start_time || *b.start_time < *a.start_time);
}

// Rows with the same day in both stored start forms come back in text order: puts them in time
// order, newest first when `newest_first`. Entries without a start stay last either way.
std::vector<TimeEntry> in_start_order(std::vector<TimeEntry> entries, bool newest_first = false) {
    const auto ordered = [&](const TimeEntry& a, const TimeEntry& b) {
        return a.start_time && b.start_time && (newest_first ? *b.start_time < *a.start_time : *a.start_time < *b.start_time);
    };
    if (std::is_sorted(entries.begin(), entries.end(), ordered)) return entries;
    if (newest_first) {
        sort_entries_newest_first(entries);
    } else {
        sort_entries_by_start(entries);
    }
    return entries;
}

}  // namespace

StoreResult<std::vector<TimeEntry>> Store::list_entries_between(UtcDateTime from, UtcDateTime to) const {
    static const std::string pattern =
        "SELECT {} FROM time_entry WHERE " + instants::start_within(1) + " ORDER BY start_time ASC, rowid ASC";
    const auto range = instants::start_within_values(from, to);
    auto held = lock();
    return in_start_order(RERUD_TRY(read_entries(*held, stmt_text(pattern), range)));
}

StoreResult<std::vector<TimeEntry>> Store::list_entries_overlapping(UtcDateTime from, UtcDateTime to,
                                                                    UtcDateTime now) const {
    // Running entries and those without an end count as ending at ?3.
    static const std::string pattern =
        "SELECT {} FROM time_entry WHERE start_time IS NOT NULL AND " +
        instants::after("(CASE WHEN is_running = 1 OR end_time IS NULL THEN ?3 ELSE end_time END)", 1, 5) + " AND " +
        instants::start_before(2, 4, 6) + " ORDER BY start_time ASC, rowid ASC";
    auto held = lock();
    return in_start_order(RERUD_TRY(read_entries(*held, stmt_text(pattern),
                                                 {ts(from), ts(to), ts(now), instants::day_text(to, 2),
                                                  instants::day_text(from, -1), instants::day_text(to, -1)})));
}

StoreResult<std::vector<TimeEntry>> Store::list_entries_reaching_past(UtcDateTime at) const {
    static const std::string pattern = "SELECT {} FROM time_entry WHERE start_time IS NOT NULL AND "
                                       "(is_running = 1 OR end_time IS NULL OR " +
                                       instants::after("end_time", 1, 3) + ") AND " + instants::start_before(1, 2, 3) +
                                       " ORDER BY start_time ASC, rowid ASC";
    auto held = lock();
    return in_start_order(RERUD_TRY(read_entries(*held, stmt_text(pattern),
                                                 {ts(at), instants::day_text(at, 2), instants::day_text(at, -1)})));
}

StoreResult<std::vector<TimeEntry>> Store::running_entries() const {
    auto held = lock();
    return in_start_order(
        RERUD_TRY(read_entries(*held, stmt_text("SELECT {} FROM time_entry WHERE is_running = 1 ORDER BY start_time DESC, rowid DESC"),
                               {})),
        true);
}

StoreResult<std::vector<TimeEntry>> Store::list_finished_entries() const {
    auto held = lock();
    // The unary plus keeps SQLite off the running-flag index: walking the start-time index
    // returns the rows already in order, where finding them by the flag needs a sort of them all.
    return read_entries(
        *held, stmt_text("SELECT {} FROM time_entry WHERE +is_running = 0 AND end_time IS NOT NULL ORDER BY start_time, rowid"),
        {});
}

StoreResult<std::vector<TimeEntry>> Store::list_project_entries(std::string_view project_id,
                                                                std::optional<UtcDateTime> since) const {
    auto held = lock();
    if (since) {
        static const std::string pattern = "SELECT {} FROM time_entry WHERE project_id = ?1 AND start_time >= ?3 AND " +
                                           instants::of("start_time") + " >= ?2 ORDER BY start_time DESC, rowid DESC";
        return in_start_order(RERUD_TRY(read_entries(*held, stmt_text(pattern),
                                                     {sql::Value(project_id), ts(*since), instants::day_text(*since, -1)})),
                              true);
    }
    return in_start_order(RERUD_TRY(read_entries(
                              *held, stmt_text("SELECT {} FROM time_entry WHERE project_id = ?1 ORDER BY start_time DESC, rowid DESC"),
                              {sql::Value(project_id)})),
                          true);
}

StoreResult<std::vector<TimeEntry>> Store::list_unassigned_entries() const {
    auto held = lock();
    return in_start_order(
        RERUD_TRY(read_entries(*held,
                               stmt_text("SELECT {} FROM time_entry WHERE project_id IS NULL AND id NOT IN (SELECT "
                                         "entry_id FROM ignored_entry) ORDER BY start_time DESC, rowid DESC"),
                               {})),
        true);
}

StoreResult<std::vector<TimeEntry>> Store::list_ignored_entries() const {
    auto held = lock();
    return in_start_order(
        RERUD_TRY(read_entries(*held,
                               stmt_text("SELECT {} FROM time_entry WHERE project_id IS NULL AND id IN (SELECT entry_id "
                                         "FROM ignored_entry) ORDER BY start_time DESC, rowid DESC"),
                               {})),
        true);
}

StoreResult<std::set<std::string>> Store::ignored_entry_ids() const {
    auto held = lock();
    auto stmt = RERUD_TRY(held->prepare("SELECT entry_id FROM ignored_entry"));
    std::set<std::string> out;
    for (;;) {
        const bool more = RERUD_TRY(stmt.step());
        if (!more) break;
        // An id another program wrote as something other than text (a blob) matches no entry,
        // here as in the lists' own lookup of the ignored ids: it is passed over, so it cannot
        // fail every list that marks the ignored entries.
        const sql::Row row = stmt.row();
        const auto id = row.text_view(0);
        if (!id) {
            db_log()->warn("rure-storage: skipped ignored entry {} that cannot be read (database error: {})",
                           rows::row_id_for_message(row), row.text(0).error().message);
            continue;
        }
        out.insert(core::text::ascii_lower(*id));
    }
    return out;
}

StoreResult<std::vector<TimeEntry>> Store::finished_entries_for(const std::vector<std::string>& client_ids,
                                                                const std::vector<std::string>& project_ids) const {
    if (client_ids.empty() && project_ids.empty()) return std::vector<TimeEntry>{};
    std::map<std::string, TimeEntry> by_id;
    {
        auto held = lock();
        auto run = [&](const std::string& text, const std::string& id) -> StoreResult<void> {
            auto found = RERUD_TRY(read_entries(*held, text, {sql::Value(id)}));
            for (auto& e : found) {
                std::string key = core::text::ascii_lower(e.id);
                by_id.insert_or_assign(std::move(key), std::move(e));
            }
            return {};
        };
        const std::string& by_client =
            stmt_text("SELECT {} FROM time_entry WHERE client_id = ?1 AND is_running = 0 AND end_time IS NOT NULL");
        const std::string& by_project =
            stmt_text("SELECT {} FROM time_entry WHERE project_id = ?1 AND is_running = 0 AND end_time IS NOT NULL");
        for (const auto& id : client_ids) RERUD_TRY(run(by_client, id));
        for (const auto& id : project_ids) RERUD_TRY(run(by_project, id));
    }
    std::vector<TimeEntry> out;
    out.reserve(by_id.size());
    for (auto& [key, e] : by_id) out.push_back(std::move(e));
    sort_entries_by_start(out);
    return out;
}

StoreResult<std::optional<TimeEntry>> Store::get_entry(std::string_view id) const {
    auto held = lock();
    return rows::select_entry(*held, id);
}

StoreResult<SearchResult> Store::search_entries(std::string_view query, std::size_t limit) const {
    SearchResult out;
    const std::string_view trimmed = core::text::trim(query);
    if (trimmed.empty()) return out;
    const std::string needle = search::normalize(trimmed);

    auto held = lock();
    const std::string& text = stmt_text(
        "SELECT {} FROM time_entry WHERE entry_description IS NOT NULL OR notes IS NOT NULL ORDER BY start_time DESC, rowid DESC");
    auto stmt = RERUD_TRY(held->prepare_cached(text));
    search::Matcher matcher(needle);
    // The rows come in the order of the start texts, which is not time order across the stored
    // forms: a match read later may still be newer than the ones kept. Once the limit is full,
    // reading stops at the first start text from before the day preceding the oldest kept start,
    // since every stored form of a later time sorts at or after that day's date.
    std::optional<std::string> stop_below;
    for (;;) {
        const bool more = RERUD_TRY(stmt.step());
        if (!more) break;
        const sql::Row row = stmt.row();
        if (stop_below) {
            const auto start = row.text_view(5);
            if (!start || *start < *stop_below) break;
        }
        // Test the two texts in place before mapping the whole row: most rows do not match.
        const auto description = row.text_view(3);
        const auto notes = row.text_view(4);
        const bool matches = (description && matcher.matches(*description)) || (notes && matcher.matches(*notes));
        if (!matches) continue;
        auto entry = rows::entry_from_row(row);
        if (!entry) {
            db_log()->warn("rure-storage: skipped time entry {} that cannot be read (database error: {})",
                           rows::row_id_for_message(row), entry.error().message);
            continue;
        }
        if (limit == 0) {
            out.truncated = true;
            break;
        }
        auto& kept = out.entries;
        const auto at = std::upper_bound(kept.begin(), kept.end(), *entry, starts_later);
        kept.insert(at, std::move(entry).value());
        if (kept.size() <= limit) continue;
        kept.pop_back();
        out.truncated = true;
        stop_below.reset();
        if (const auto& oldest = kept.back().start_time) {
            char buf[16];
            const auto day = oldest->date().plus_days(-1).value_or(oldest->date());
            stop_below.emplace(buf, core::time::format_date_to(day, buf));
        }
    }
    return out;
}

StoreResult<std::string> Store::project_with_client(std::string_view project_id) const {
    auto held = lock();
    auto project = RERUD_TRY(rows::select_project(*held, project_id));
    if (!project || !project->client_id) {
        return unexpected(StoreError::time_entry(TimeEntryError::Kind::ClientOrProjectNotFound));
    }
    auto client = RERUD_TRY(rows::select_client(*held, *project->client_id));
    if (!client) return unexpected(StoreError::time_entry(TimeEntryError::Kind::ClientOrProjectNotFound));
    return *project->client_id;
}

StoreResult<std::vector<EntryWithRelations>> Store::with_relations(std::vector<TimeEntry> entries) const {
    auto held = lock();
    return frozen::load_relations(*held, std::move(entries));
}

// ---------------------------------------------------------------- ordering

void sort_entries_by_start(std::vector<TimeEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), entry_starts_before);
}

void sort_entries_newest_first(std::vector<TimeEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), starts_later);
}

void sort_newest_first_list_by_start(std::vector<TimeEntry>& entries) {
    std::reverse(entries.begin(), entries.end());
    sort_entries_by_start(entries);
}

}  // namespace rure::storage
