// The sums behind the figures of webhook payloads, read at once or kept between payloads.
#include <rure/storage/webhook_figures.hpp>

#include <set>

#include <fmt/format.h>

#include <rure/core/text.hpp>
#include <rure/storage/app_local_types.hpp>
#include <rure/storage/store.hpp>

#include "app_common.hpp"
#include "stored_instants.hpp"

namespace rure::storage {

namespace {

constexpr std::string_view kProjectMinutesSql =
    "SELECT COALESCE(SUM(duration), 0) FROM time_entry WHERE project_id = ?1";

}  // namespace

StoreResult<std::int64_t> Store::project_minutes(std::string_view project_id) const {
    auto held = lock();
    return rows::query_i64(*held, kProjectMinutesSql, {sql::Value(project_id)});
}

namespace {

sql::Result<TimeEntry> earning_entry_from_row(const sql::Row& row) {
    TimeEntry e;
    e.project_id = RERUD_TRY(row.optional_text(0));
    e.client_id = RERUD_TRY(row.optional_text(1));
    e.duration = RERUD_TRY(row.int32(2));
    e.billable = RERUD_TRY(row.flag(3));
    e.is_running = RERUD_TRY(row.flag(4));
    e.start_time = RERUD_TRY(rows::parse_timestamp(row, 5));
    e.kg_invoice_ref = RERUD_TRY(row.optional_text(6));
    e.frozen_earnings = RERUD_TRY(row.optional_real(7));
    return e;
}

}  // namespace

StoreResult<PeriodFigures> Store::period_figures(UtcDateTime from, UtcDateTime to) const {
    // Entries that can earn nothing (not billable, no frozen earnings) are left out; the
    // billing rules price the rest one by one, since rounding applies per entry.
    static const std::string earning =
        "SELECT project_id, client_id, duration, billable, is_running, CASE WHEN is_running = 1 THEN start_time END,\n"
        "  kg_invoice_ref, frozen_earnings\n"
        "FROM time_entry WHERE " + instants::start_within(1) + " AND (billable = 1 OR frozen_earnings IS NOT NULL)\n"
        "ORDER BY start_time";
    static const std::string minutes =
        "SELECT COALESCE(SUM(duration), 0) FROM time_entry WHERE " + instants::start_within(1);
    const auto range = instants::start_within_values(from, to);
    auto held = lock();
    PeriodFigures figures;
    figures.minutes = RERUD_TRY(rows::query_i64(*held, minutes, range));
    figures.earning = RERUD_TRY(app::read_list<TimeEntry>(*held, earning, range, "time entry", earning_entry_from_row));
    return figures;
}

}  // namespace rure::storage

// ---- figures kept between payloads

namespace rure::storage {

namespace {

// A read finding more changed entries than this reads the month afresh rather than row by row.
constexpr std::size_t kMaxJournalEntries = 2000;
// The journal keeps its latest rows, pruning the older ones as it grows (also while no payload
// reads it); a reader that fell further behind reads everything afresh.
constexpr std::int64_t kJournalKept = 16384;
constexpr std::int64_t kJournalPruneEvery = 4096;

// Journal kinds: a change to clients or projects, and a change to an entry's figure columns
// with the project minutes it takes away (old project, minus the old duration) and adds (new
// project, the new duration); a side without a project is NULL and changes no total.
constexpr std::int64_t kCatalogChanged = 0;
constexpr std::int64_t kEntryChanged = 1;

// The columns the figures read; an update that leaves all of them as they were (compared byte
// for byte, whatever the column's collation) writes nothing to the journal.
constexpr const char* kFigureColumns[] = {"id",       "client_id",  "project_id",     "start_time",
                                          "duration", "is_running", "billable",       "kg_invoice_ref",
                                          "frozen_earnings"};

// The journal is appended to and read by position, never consumed: every reader on the
// connection keeps its own place in it (seq numbers only grow and have no gaps, since only the
// oldest rows are pruned). Each trigger prunes in the statement after its insert, when the row
// it wrote ends a stretch of kJournalPruneEvery (an UPDATE may write two rows, hence either).
const std::string& journal_install_sql() {
    static const std::string sql = [] {
        const std::string prune = fmt::format(
            "DELETE FROM rure_figure_changes WHERE seq <= CASE WHEN last_insert_rowid() % {0} IN (0, 1) "
            "THEN last_insert_rowid() - {1} ELSE -1 END;\n",
            kJournalPruneEvery, kJournalKept);
        std::string out =
            "BEGIN;\n"
            "CREATE TEMP TABLE rure_figure_changes (seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL,\n"
            "  id TEXT NOT NULL, old_project TEXT, old_minutes INTEGER, new_project TEXT, new_minutes INTEGER);\n";
        for (const char* table : {"client", "project"}) {
            for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
                out += fmt::format(
                    "CREATE TEMP TRIGGER rure_figures_{0}_{1} AFTER {1} ON main.{0} BEGIN\n"
                    "INSERT INTO rure_figure_changes (kind, id) VALUES ({2}, '');\n{3}END;\n",
                    table, event, kCatalogChanged, prune);
            }
        }
        static_assert(kEntryChanged == 1, "the entry triggers below write kind 1");
        out +=
            "CREATE TEMP TRIGGER rure_figures_entry_insert AFTER INSERT ON main.time_entry BEGIN\n"
            "INSERT INTO rure_figure_changes (kind, id, new_project, new_minutes) "
            "VALUES (1, NEW.id, NEW.project_id, NEW.duration);\n" +
            prune + "END;\n";
        std::string columns;
        std::string changed;
        for (const char* column : kFigureColumns) {
            columns += columns.empty() ? "" : ", ";
            columns += column;
            changed += fmt::format("{0}OLD.{1} IS NOT NEW.{1} COLLATE BINARY", changed.empty() ? "" : " OR ", column);
        }
        out += fmt::format("CREATE TEMP TRIGGER rure_figures_entry_update AFTER UPDATE OF {} ON main.time_entry\n"
                           "WHEN {} BEGIN\n",
                           columns, changed) +
               "INSERT INTO rure_figure_changes (kind, id, old_project, old_minutes, new_project, new_minutes) "
               "VALUES (1, NEW.id, OLD.project_id, -OLD.duration, NEW.project_id, NEW.duration);\n"
               "INSERT INTO rure_figure_changes (kind, id) SELECT 1, OLD.id WHERE OLD.id IS NOT NEW.id;\n" +
               prune + "END;\n";
        out +=
            "CREATE TEMP TRIGGER rure_figures_entry_delete AFTER DELETE ON main.time_entry BEGIN\n"
            "INSERT INTO rure_figure_changes (kind, id, old_project, old_minutes) "
            "VALUES (1, OLD.id, OLD.project_id, -OLD.duration);\n" +
            prune + "END;\n";
        out += "COMMIT;";
        return out;
    }();
    return sql;
}

StoreResult<void> install_journal(sql::Connection& conn) {
    if (auto done = conn.execute_batch(journal_install_sql()); !done) {
        if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
        return ::rerud::base::unexpected(StoreError(std::move(done).error()));
    }
    return {};
}

// Columns 0-7 as the earning entries of `period_figures`, then rowid, id, the start text, the
// duration, whether the row may earn and whether it starts within the month [?1, ?2) (a column,
// so that a read by id finds its row through the id alone).
const std::string& month_columns() {
    static const std::string text =
        "SELECT project_id, client_id, duration, billable, is_running, CASE WHEN is_running = 1 THEN start_time END,\n"
        "  kg_invoice_ref, frozen_earnings, rowid, id, start_time, duration,\n"
        "  (billable = 1 OR frozen_earnings IS NOT NULL), (" + instants::of("start_time") + " >= ?1 AND " +
        instants::of("start_time") + " < ?2)\nFROM time_entry ";
    return text;
}

void note_month_change(WebhookFigures& f, const WebhookFigures::MonthKey& key) {
    if (!f.month_changed_from || key < *f.month_changed_from) f.month_changed_from = key;
}

void put_month_row(WebhookFigures& f, const sql::Row& row, sql::Statement& stmt) {
    if (stmt.column_int64(13) == 0) return;
    WebhookFigures::MonthEntry e;
    switch (stmt.column_type(11)) {
        case sql::ColumnType::Integer: e.duration = stmt.column_int64(11); break;
        case sql::ColumnType::Null: break;
        default: e.integer_duration = false; break;
    }
    const std::string id(stmt.column_text_view(9));
    if (stmt.column_int64(12) != 0) {
        if (auto earning = earning_entry_from_row(row)) {
            e.earning = std::move(earning).value();
        } else {
            app::db_log()->warn("rure-storage: skipped time entry {} that cannot be read (database error: {})", id,
                                earning.error().message);
        }
    }
    WebhookFigures::MonthKey key{std::string(stmt.column_text_view(10)), stmt.column_int64(8)};
    note_month_change(f, key);
    f.month_keys.insert_or_assign(core::text::ascii_lower(id), key);
    f.month_entries.insert_or_assign(std::move(key), std::move(e));
}

StoreResult<void> read_month(sql::Connection& conn, WebhookFigures& f, std::pair<UtcDateTime, UtcDateTime> month) {
    f.month.reset();
    f.month_entries.clear();
    f.month_keys.clear();
    ++f.month_serial;
    f.month_changed_from.reset();
    static const std::string text = month_columns() + "WHERE " + instants::start_within(3);
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    const auto range = instants::start_within_values(month.first, month.second);
    RERUD_TRY(stmt.bind_all({app::ts(month.first), app::ts(month.second), range[0], range[1], range[2], range[3]}));
    while (RERUD_TRY(stmt.step())) put_month_row(f, stmt.row(), stmt);
    f.month = month;
    return {};
}

StoreResult<void> reread_month_entry(sql::Connection& conn, WebhookFigures& f, const std::string& id) {
    const std::string key = core::text::ascii_lower(id);
    if (const auto it = f.month_keys.find(key); it != f.month_keys.end()) {
        note_month_change(f, it->second);
        f.month_entries.erase(it->second);
        f.month_keys.erase(it);
    }
    static const std::string text = month_columns() + "WHERE id = ?3";
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    RERUD_TRY(stmt.bind_all({app::ts(f.month->first), app::ts(f.month->second), sql::Value(id)}));
    while (RERUD_TRY(stmt.step())) put_month_row(f, stmt.row(), stmt);
    return {};
}

StoreResult<std::shared_ptr<const core::calc::CatalogIndex>> read_catalog(sql::Connection& conn) {
    static const std::string clients = rows::with_columns("SELECT {} FROM client ORDER BY name ASC", rows::kClientColumns);
    static const std::string projects =
        rows::with_columns("SELECT {} FROM project ORDER BY name ASC", rows::kProjectColumns);
    auto c = RERUD_TRY(app::read_list<Client>(conn, clients, {}, "client", rows::client_from_row));
    auto p = RERUD_TRY(app::read_list<Project>(conn, projects, {}, "project", rows::project_from_row));
    return std::make_shared<const core::calc::CatalogIndex>(std::move(c), std::move(p));
}

// What the journal holds after a reader's place; nothing when it cannot be followed row by row.
struct JournalRead {
    std::vector<std::string> entries;
    std::vector<std::pair<std::string, std::int64_t>> project_minutes;
    std::int64_t last_seq = 0;
};

// Minutes a journal row moves for one side (old or new, columns from `at`): none without a
// project; false when the minutes are no integer (the totals are then read afresh).
bool take_minutes(sql::Statement& stmt, int at, JournalRead& out) {
    if (stmt.column_type(at) == sql::ColumnType::Null) return true;
    if (stmt.column_type(at + 1) != sql::ColumnType::Integer) return false;
    out.project_minutes.emplace_back(std::string(stmt.column_text_view(at)), stmt.column_int64(at + 1));
    return true;
}

StoreResult<std::optional<JournalRead>> read_journal(sql::Connection& conn, std::int64_t after) {
    auto stmt = RERUD_TRY(conn.prepare_cached(
        "SELECT seq, kind, id, old_project, old_minutes, new_project, new_minutes FROM temp.rure_figure_changes "
        "WHERE seq > ?1 ORDER BY seq"));
    RERUD_TRY(stmt.bind_all({sql::Value(after)}));
    JournalRead out;
    out.last_seq = after;
    std::set<std::string> seen;
    while (RERUD_TRY(stmt.step())) {
        // Rows after the reader's place that were pruned leave a gap before the first one read.
        const std::int64_t seq = stmt.column_int64(0);
        if (seq != out.last_seq + 1) return std::optional<JournalRead>();
        out.last_seq = seq;
        if (stmt.column_int64(1) != kEntryChanged) return std::optional<JournalRead>();  // clients or projects
        std::string id(stmt.column_text_view(2));
        if (seen.insert(core::text::ascii_lower(id)).second) out.entries.push_back(std::move(id));
        if (out.entries.size() > kMaxJournalEntries) return std::optional<JournalRead>();
        if (!take_minutes(stmt, 3, out) || !take_minutes(stmt, 5, out)) return std::optional<JournalRead>();
    }
    return std::optional<JournalRead>(std::move(out));
}

// The journal's latest seq (0 while empty).
StoreResult<std::int64_t> journal_end(sql::Connection& conn) {
    return RERUD_TRY(conn.query_int("SELECT MAX(seq) FROM temp.rure_figure_changes")).value_or(0);
}

void apply_project_minutes(WebhookFigures& f, const std::vector<std::pair<std::string, std::int64_t>>& changes) {
    for (const auto& [id, minutes] : changes) {
        const auto it = f.project_minutes.find(core::text::ascii_lower(id));
        if (it == f.project_minutes.end()) continue;
        // A total beyond 64 bits is read again (and fails as SQL's SUM does).
        if (__builtin_add_overflow(it->second, minutes, &it->second)) f.project_minutes.erase(it);
    }
}

// Takes in what the journal holds after the figures' place, or starts them afresh (true) when
// it cannot; then reads the project's stored minutes when they are not kept. Both under the
// same hold of the connection: a total read must match the journal place it is kept from.
StoreResult<bool> follow_journal(sql::Connection& conn, WebhookFigures& f, std::optional<std::string_view> project_id) {
    bool afresh = !f.valid || f.connection != &conn;
    if (!conn.prepare_cached("SELECT 1 FROM temp.rure_figure_changes")) {
        RERUD_TRY(install_journal(conn));
        afresh = true;
    }
    const auto version = RERUD_TRY(conn.query_int("PRAGMA data_version")).value_or(0);
    if (version != f.data_version) afresh = true;
    std::optional<JournalRead> changes;
    if (!afresh) changes = RERUD_TRY(read_journal(conn, f.journal_seq));

    if (!changes) {
        const std::uint64_t generation = f.generation + 1;
        const std::uint64_t month_serial = f.month_serial + 1;
        f = WebhookFigures{};
        f.generation = generation;
        f.month_serial = month_serial;
        f.journal_seq = RERUD_TRY(journal_end(conn));
    } else {
        apply_project_minutes(f, changes->project_minutes);
        if (f.month) {
            for (const auto& id : changes->entries) RERUD_TRY(reread_month_entry(conn, f, id));
        }
        f.journal_seq = changes->last_seq;
    }
    if (project_id && !f.project_minutes.contains(core::text::ascii_lower(*project_id))) {
        // A sum SQL refuses stays unknown: the caller counts it as 0, as before.
        if (auto total = rows::query_i64(conn, kProjectMinutesSql, {sql::Value(*project_id)})) {
            f.project_minutes.emplace(core::text::ascii_lower(*project_id), *total);
        }
    }
    f.connection = &conn;
    f.data_version = version;
    f.valid = true;
    return !changes;
}

StoreResult<void> refresh(const Store& store, WebhookFigures& f,
                          std::optional<std::pair<UtcDateTime, UtcDateTime>> month,
                          std::optional<std::string_view> project_id) {
    bool afresh = false;
    {
        auto held = store.lock();
        afresh = RERUD_TRY(follow_journal(held.connection(), f, project_id));
    }
    // The catalog and the month are read each under a hold of their own, as separate reads were
    // before. A write in between lands in the journal after the place taken above: the next
    // refresh reads its entries again (harmless) or starts afresh.
    if (afresh) {
        auto held = store.lock();
        f.catalog = RERUD_TRY(read_catalog(held.connection()));
    }
    if (month && f.month != month) {
        auto held = store.lock();
        RERUD_TRY(read_month(held.connection(), f, *month));
    }
    return {};
}

}  // namespace

StoreResult<void> refresh_webhook_figures(const Store& store, WebhookFigures& figures,
                                          std::optional<std::pair<UtcDateTime, UtcDateTime>> month,
                                          std::optional<std::string_view> project_id) {
    auto refreshed = refresh(store, figures, month, project_id);
    if (!refreshed) figures.valid = false;
    return refreshed;
}

}  // namespace rure::storage
