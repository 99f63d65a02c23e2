// The finished entries as suite sync turns them into graph nodes: all of them by start time, as
// list_finished_entries() orders them, or those of some clients and projects in any order, but
// with only the columns a node reads. A row whose
// columns hold what the store itself writes (texts, integer flags, readable times) is taken
// straight from the statement's values; any other row goes through the general row reader,
// which also keeps what it could not read, so both give the same entry.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

StoreResult<std::vector<TimeEntry>> Store::list_finished_entry_nodes() const {
    // The unary plus keeps SQLite on the start-time index, as in list_finished_entries().
    static const std::string text = rows::with_columns(
        "SELECT {} FROM time_entry WHERE +is_running = 0 AND end_time IS NOT NULL ORDER BY start_time",
        rows::kEntryNodeColumns);
    auto held = lock();
    const std::int64_t counted = RERUD_TRY(rows::query_i64(*held, "SELECT COUNT(*) FROM time_entry", {}));
    auto stmt = RERUD_TRY(held->prepare_cached(text));
    std::vector<TimeEntry> out;
    reserve_long_list(out, static_cast<std::size_t>(std::max<std::int64_t>(counted, 0)));
    RERUD_TRY(append_entry_nodes(stmt, out));
    return out;
}

StoreResult<std::vector<TimeEntry>> Store::finished_entry_nodes_for(const std::vector<std::string>& client_ids,
                                                                    const std::vector<std::string>& project_ids) const {
    if (client_ids.empty() && project_ids.empty()) return std::vector<TimeEntry>{};
    // The id columns compare without regard to case, in IN as in "=". Unordered, the rows come
    // through the two id indexes (or one pass over the table) instead of one look-up each in
    // start-time order.
    const std::string text = rows::with_columns(
        "SELECT {} FROM time_entry WHERE is_running = 0 AND end_time IS NOT NULL AND (client_id IN (" +
            numbered_parameters(client_ids.size(), 1) + ") OR project_id IN (" +
            numbered_parameters(project_ids.size(), client_ids.size() + 1) + "))",
        rows::kEntryNodeColumns);
    std::vector<sql::Value> params;
    params.reserve(client_ids.size() + project_ids.size());
    for (const auto& id : client_ids) params.emplace_back(id);
    for (const auto& id : project_ids) params.emplace_back(id);
    auto held = lock();
    auto stmt = RERUD_TRY(held->prepare(text));
    RERUD_TRY(stmt.bind_all(params));
    std::vector<TimeEntry> out;
    RERUD_TRY(append_entry_nodes(stmt, out));
    return out;
}

}  // namespace rure::storage
