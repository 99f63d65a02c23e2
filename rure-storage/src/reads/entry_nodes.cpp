// The finished entries as suite sync turns them into graph nodes: all of them by start time, as
// list_finished_entries() orders them, or those of some clients and projects in any order, but
// with only the columns a node reads. A row whose
// columns hold what the store itself writes (texts, integer flags, readable times) is taken
// straight from the statement's values; any other row goes through the general row reader,
// which also keeps what it could not read, so both give the same entry.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <rerud/base/parallel.hpp>
#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/long_list.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>

#include "../app/app_common.hpp"
#include "row_values.hpp"

namespace rure::storage {
namespace {

// Column positions in rows::kEntryNodeColumns.
enum EntryNodeColumn : int {
    kNodeId,
    kNodeClient,
    kNodeProject,
    kNodeDescription,
    kNodeStart,
    kNodeEnd,
    kNodeDuration,
    kNodeRunning,
    kNodeManual,
    kNodeBillable,
    kNodeInvoice,
    kNodeColumns,
};

// The row's values, with the optional texts copied out in place.
struct EntryNodeValues : RowValues<kNodeColumns> {
    using RowValues::RowValues;
    void optional_text(int index, std::optional<std::string>& out) const {
        if (type(index) != SQLITE_NULL) out.emplace(text(index));
    }
};

// Appends the entry of a row the store wrote itself; false (nothing appended) for any other row.
bool append_written_entry(const EntryNodeValues& row, std::vector<TimeEntry>& out) {
    const auto text_or_null = [&](int index) {
        const int type = row.type(index);
        return type == SQLITE_TEXT || type == SQLITE_NULL;
    };
    if (row.type(kNodeId) != SQLITE_TEXT || !text_or_null(kNodeClient) || !text_or_null(kNodeProject) ||
        !text_or_null(kNodeDescription) || !text_or_null(kNodeInvoice) || row.type(kNodeStart) != SQLITE_TEXT ||
        row.type(kNodeEnd) != SQLITE_TEXT || row.type(kNodeDuration) != SQLITE_INTEGER ||
        row.type(kNodeRunning) != SQLITE_INTEGER || row.type(kNodeManual) != SQLITE_INTEGER ||
        row.type(kNodeBillable) != SQLITE_INTEGER) {
        return false;
    }
    const std::int64_t minutes = row.integer(kNodeDuration);
    if (minutes < std::numeric_limits<std::int32_t>::min() || minutes > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    const auto start = core::time::parse_db_timestamp(row.text(kNodeStart));
    const auto end = core::time::parse_db_timestamp(row.text(kNodeEnd));
    if (!start || !end) return false;
    TimeEntry& entry = out.emplace_back();
    entry.id.assign(row.text(kNodeId));
    row.optional_text(kNodeClient, entry.client_id);
    row.optional_text(kNodeProject, entry.project_id);
    row.optional_text(kNodeDescription, entry.entry_description);
    entry.start_time = start;
    entry.end_time = end;
    entry.duration = static_cast<std::int32_t>(minutes);
    entry.is_running = row.integer(kNodeRunning) != 0;
    entry.is_manual = row.integer(kNodeManual) != 0;
    entry.billable = row.integer(kNodeBillable) != 0;
    row.optional_text(kNodeInvoice, entry.kg_invoice_ref);
    return true;
}

// The entries of the statement's rows, in their order.
StoreResult<void> append_entry_nodes(sql::Statement& stmt, std::vector<TimeEntry>& out) {
    for (;;) {
        const bool more = RERUD_TRY(stmt.step());
        if (!more) break;
        if (append_written_entry(EntryNodeValues(stmt.handle()), out)) continue;
        const sql::Row row = stmt.row();
        auto entry = rows::entry_node_fields_from_row(row);
        if (!entry) {
            app::warn_unreadable_row("time entry", row, entry.error());
            continue;
        }
        out.push_back(std::move(entry).value());
    }
    return {};
}

// "?, ?, ..." for the ids, numbered from `first`; "NULL" for none, which matches no row.
std::string numbered_parameters(std::size_t count, std::size_t first) {
    if (count == 0) return "NULL";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += "?" + std::to_string(first + i);
    }
    return out;
}

// The most ids one statement binds: SQLite builds before 3.32 allow no more parameters than this,
// later ones 32,766 unless built with another limit.
constexpr std::size_t kIdsPerStatement = 999;

// The finished entries that meet `condition` (none: all of them) in start-time order. The unary
// plus keeps SQLite on the start-time index, as in list_finished_entries().
std::string finished_in_start_order(std::string_view condition) {
    return rows::with_columns("SELECT {} FROM time_entry WHERE +is_running = 0 AND end_time IS NOT NULL" +
                                  std::string(condition) + " ORDER BY start_time, rowid",
                              rows::kEntryNodeColumns);
}

// From this many entries on, the list of a store file is read in two halves side by side.
constexpr std::int64_t kHalvesFrom = 8192;

// A read-only connection to the store file of its own, beside the store's; none when it cannot
// be opened.
std::optional<sql::Connection> open_beside(const std::filesystem::path& path) {
    auto opened = sql::Connection::open(path, sql::Connection::kReadOnly | sql::Connection::kUri |
                                                  sql::Connection::kNoMutex);
    if (!opened || !opened->set_busy_timeout(5000)) return std::nullopt;
    return std::move(opened).value();
}

// The start time `rank` places into the start-time order of every entry with one, as a value to
// bind; none when there is none there or it is stored as a blob.
StoreResult<std::optional<sql::Value>> start_at_rank(sql::Connection& conn, std::int64_t rank) {
    auto stmt = RERUD_TRY(conn.prepare(
        "SELECT start_time FROM time_entry WHERE start_time IS NOT NULL ORDER BY start_time LIMIT 1 OFFSET ?1"));
    RERUD_TRY(stmt.bind(1, rank));
    if (!RERUD_TRY(stmt.step())) return std::optional<sql::Value>();
    switch (stmt.column_type(0)) {
        case sql::ColumnType::Integer:
            return std::optional<sql::Value>(sql::Value(stmt.column_int64(0)));
        case sql::ColumnType::Float:
            return std::optional<sql::Value>(sql::Value(stmt.column_double(0)));
        case sql::ColumnType::Text:
            return std::optional<sql::Value>(sql::Value(std::string(stmt.column_text_view(0))));
        default:
            return std::optional<sql::Value>();
    }
}

// The entries of `text` on `conn`, with ?1 bound to `from` when given, appended to `out`.
StoreResult<void> append_part(sql::Connection& conn, const std::string& text, const sql::Value* from,
                              std::vector<TimeEntry>& out) {
    auto stmt = RERUD_TRY(conn.prepare(text));
    if (from != nullptr) RERUD_TRY(stmt.bind(1, *from));
    return append_entry_nodes(stmt, out);
}

// The list read on two connections in one snapshot, split at the start time of rank `middle`:
// the entries before it on `conn`, the others on `beside`, each on a thread of its own, then put
// together in the order of one pass. False, with nothing read, when there is no such start time
// to split at (too few entries with a start, or a start stored as a blob there).
StoreResult<bool> read_halves(sql::Connection& conn, sql::Connection& beside, std::int64_t middle,
                              std::vector<TimeEntry>& out) {
    const std::optional<sql::Value> split = RERUD_TRY(start_at_rank(conn, middle));
    if (!split) return false;
    // Three parts of the one pass's order, each read on the start-time index: the entries without
    // a start (first in it), those that start before the split and those that start at it or
    // later (in table order among themselves, as in the index).
    static const std::string without_start = finished_in_start_order(" AND start_time IS NULL");
    static const std::string starting_before = finished_in_start_order(" AND start_time < ?1");
    static const std::string starting_from = finished_in_start_order(" AND start_time >= ?1");
    std::vector<TimeEntry> later;
    reserve_long_list(later, out.capacity() - static_cast<std::size_t>(middle));
    StoreResult<void> earlier_read;
    StoreResult<void> later_read;
    rerud::base::parallel::run_beside(
        [&] {
            earlier_read = append_part(conn, without_start, nullptr, out);
            if (earlier_read) earlier_read = append_part(conn, starting_before, &*split, out);
        },
        [&] { later_read = append_part(beside, starting_from, &*split, later); });
    RERUD_TRY(earlier_read);
    RERUD_TRY(later_read);
    out.insert(out.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    return true;
}

// The entries of the table, which size the list and place the split of a read in halves.
StoreResult<std::int64_t> count_entries(sql::Connection& conn) {
    return rows::query_i64(conn, "SELECT COUNT(*) FROM time_entry", {});
}

// The entries of one pass in start-time order on `conn`, with room for `counted` of them.
StoreResult<std::vector<TimeEntry>> read_one_pass(sql::Connection& conn, std::int64_t counted) {
    static const std::string in_start_order = finished_in_start_order("");
    std::vector<TimeEntry> out;
    reserve_long_list(out, static_cast<std::size_t>(std::max<std::int64_t>(counted, 0)));
    auto stmt = RERUD_TRY(conn.prepare_cached(in_start_order));
    RERUD_TRY(append_entry_nodes(stmt, out));
    return out;
}

// The list read on read-only connections of its own to the store file: with `in_halves` a long
// list in two halves side by side on two of them in one snapshot, else (or when the halves cannot
// be made) in one pass. None when the connection cannot be opened.
StoreResult<std::optional<std::vector<TimeEntry>>> read_on_own_connections(const std::filesystem::path& path,
                                                                           bool in_halves) {
    auto conn = open_beside(path);
    if (!conn) return std::optional<std::vector<TimeEntry>>();
    // The snapshot read below may hold a few more or fewer.
    const std::int64_t counted = RERUD_TRY(count_entries(*conn));
    if (in_halves && counted >= kHalvesFrom) {
        auto beside = RERUD_TRY(sql::begin_with_beside(*conn, [&] { return open_beside(path); }));
        if (beside) {
            std::vector<TimeEntry> out;
            reserve_long_list(out, static_cast<std::size_t>(counted));
            const bool split = RERUD_TRY(read_halves(*conn, *beside, counted / 2, out));
            (void)conn->execute("COMMIT", {});
            (void)beside->execute("COMMIT", {});
            if (split) return std::optional<std::vector<TimeEntry>>(std::move(out));
        }
    }
    return std::optional<std::vector<TimeEntry>>(RERUD_TRY(read_one_pass(*conn, counted)));
}

}  // namespace

StoreResult<std::vector<TimeEntry>> Store::list_finished_entry_nodes(bool in_halves) const {
    // A store file is read on connections of its own, so that the store's connection stays free
    // for others meanwhile (a long list takes a while); in halves side by side when asked for and
    // a core is spare.
    if (path()) {
        const bool halves = in_halves && rerud::base::parallel::usable_cores() >= 2;
        if (auto read = read_on_own_connections(*path(), halves); read && *read) return std::move(**read);
    }
    // In memory, without those connections or after their read failed: one pass on the store's
    // connection, which reports what fails.
    auto held = lock();
    return read_one_pass(*held, RERUD_TRY(count_entries(*held)));
}

StoreResult<std::vector<TimeEntry>> Store::finished_entry_nodes_for(const std::vector<std::string>& client_ids,
                                                                    const std::vector<std::string>& project_ids) const {
    if (client_ids.empty() && project_ids.empty()) return std::vector<TimeEntry>{};
    // The ids are read a run at a time, clients first: a pass of suite sync may ask for more of
    // them than one statement can bind.
    const std::size_t total = client_ids.size() + project_ids.size();
    const auto id_at = [&](std::size_t i) -> const std::string& {
        return i < client_ids.size() ? client_ids[i] : project_ids[i - client_ids.size()];
    };
    std::vector<TimeEntry> out;
    // The lower-cased ids of the entries read, when there is more than one run: an entry met in
    // two of them (by its client in one and its project in another) is kept from the first.
    std::unordered_set<std::string> seen;
    auto held = lock();
    for (std::size_t first = 0; first < total; first += kIdsPerStatement) {
        const std::size_t end = std::min(total, first + kIdsPerStatement);
        const std::size_t clients = first < client_ids.size() ? std::min(end, client_ids.size()) - first : 0;
        // The id columns compare without regard to case, in IN as in "=". Unordered, the rows
        // come through the two id indexes (or one pass over the table) instead of one look-up
        // each in start-time order.
        const std::string text = rows::with_columns(
            "SELECT {} FROM time_entry WHERE is_running = 0 AND end_time IS NOT NULL AND (client_id IN (" +
                numbered_parameters(clients, 1) + ") OR project_id IN (" +
                numbered_parameters(end - first - clients, clients + 1) + "))",
            rows::kEntryNodeColumns);
        std::vector<sql::Value> params;
        params.reserve(end - first);
        for (std::size_t i = first; i < end; ++i) params.emplace_back(id_at(i));
        auto stmt = RERUD_TRY(held->prepare(text));
        RERUD_TRY(stmt.bind_all(params));
        if (total <= kIdsPerStatement) {
            RERUD_TRY(append_entry_nodes(stmt, out));
            break;
        }
        std::vector<TimeEntry> run;
        RERUD_TRY(append_entry_nodes(stmt, run));
        for (TimeEntry& entry : run) {
            if (seen.insert(core::text::ascii_lower(entry.id)).second) out.push_back(std::move(entry));
        }
    }
    return out;
}

}  // namespace rure::storage
