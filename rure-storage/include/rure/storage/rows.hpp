// Moving records between table rows and memory: the column list of each table, the row
// mappers, the selects by id, the upserts, and two small query helpers. Every function works
// on the connection its caller holds (a locked read or an open write transaction).
//
// Stored times and enumeration texts that cannot be read come back as absent fields; the
// text itself is kept in the record's `unread` map under the column's name and written back
// unchanged by the upserts while the field stays absent, so reading and saving a record never
// erases what another program stored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rure/storage/error.hpp>
#include <rure/storage/records.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage::rows {

inline constexpr std::string_view kEntryColumns =
    "id, client_id, project_id, entry_description, notes, start_time, end_time, duration, is_running, is_manual, "
    "billable, kg_invoice_ref, frozen_earnings, last_heartbeat, created_at, updated_at";
// The part of an entry its money and time figures read.
inline constexpr std::string_view kEntryFigureColumns =
    "id, client_id, project_id, start_time, duration, is_running, billable, kg_invoice_ref, frozen_earnings";
// The part of an entry its suite node reads.
inline constexpr std::string_view kEntryNodeColumns =
    "id, client_id, project_id, entry_description, start_time, end_time, duration, is_running, is_manual, billable, "
    "kg_invoice_ref";
inline constexpr std::string_view kClientColumns =
    "id, name, color, currency_code, hourly_rate, is_active, kg_org_id, rounding_increment_minutes, rounding_mode, "
    "created_at, updated_at";
inline constexpr std::string_view kProjectColumns =
    "id, client_id, name, project_description, hourly_rate, billable_default, is_active, kg_engagement_id, "
    "rounding_increment_minutes, rounding_mode, budget_type, budget_amount, budget_period, created_at, updated_at";
inline constexpr std::string_view kWebhookColumns =
    "id, name, url, events, is_active, retry_attempts, timeout, created_at, updated_at";
inline constexpr std::string_view kDeliveryColumns =
    "id, webhook_id, event, payload, response_body, response_code, status, attempts, created_at, last_attempt_at, "
    "next_retry_at";
inline constexpr std::string_view kActivitySampleColumns = "id, app_bundle_id, app_name, timestamp, window_title";
inline constexpr std::string_view kSavedFilterColumns =
    "id, name, chip, query, client_id, period, created_at, updated_at";

// A statement text with "{}" replaced by the column list.
std::string with_columns(std::string_view pattern, std::string_view columns);

// A stored time: NULL → absent; TEXT read with the store's timestamp reader (unreadable →
// absent); any other storage class fails.
sql::Result<std::optional<UtcDateTime>> parse_timestamp(const sql::Row& row, int index);
// The same, keeping an unreadable text in `unread` under `column`.
sql::Result<std::optional<UtcDateTime>> parse_timestamp(const sql::Row& row, int index, std::string_view column,
                                                        UnreadColumns& unread);

// Row mappers: columns as in the table's column list, in that order.
sql::Result<TimeEntry> entry_from_row(const sql::Row& row);
// An entry from the columns of kEntryFigureColumns; its other fields stay empty.
sql::Result<TimeEntry> entry_figures_from_row(const sql::Row& row);
// An entry from the columns of kEntryNodeColumns; its other fields stay empty.
sql::Result<TimeEntry> entry_node_fields_from_row(const sql::Row& row);
sql::Result<Client> client_from_row(const sql::Row& row);
sql::Result<Project> project_from_row(const sql::Row& row);
sql::Result<WebhookConfig> webhook_from_row(const sql::Row& row);
sql::Result<WebhookDelivery> delivery_from_row(const sql::Row& row);
sql::Result<ActivitySample> activity_sample_from_row(const sql::Row& row);

// Selects by id, through the connection's statement cache; absent when no row matches.
// Client, project and entry ids compare without regard to letter case, webhook ids exactly.
StoreResult<std::optional<TimeEntry>> select_entry(sql::Connection& conn, std::string_view id);
StoreResult<std::optional<Client>> select_client(sql::Connection& conn, std::string_view id);
StoreResult<std::optional<Project>> select_project(sql::Connection& conn, std::string_view id);
StoreResult<std::optional<WebhookConfig>> select_webhook(sql::Connection& conn, std::string_view id);

// "Client not found" / "Project not found" when no row has the id.
StoreResult<Client> require_client(sql::Connection& conn, std::string_view id);
StoreResult<Project> require_project(sql::Connection& conn, std::string_view id);

// Whole-record writes: insert, or overwrite every column of the row with that id.
// An entry or project of the internal client is always stored as not billable.
StoreResult<void> upsert_client(sql::Connection& conn, const Client& client);
StoreResult<void> upsert_project(sql::Connection& conn, const Project& project);
StoreResult<void> upsert_entry(sql::Connection& conn, const TimeEntry& entry);
// Whether upsert_entry stores the entry as billable: a write that hands back what it stored
// (and tells webhooks of it) sets the entry's flag to this first.
bool stored_billable(const TimeEntry& entry);
StoreResult<void> upsert_webhook(sql::Connection& conn, const WebhookConfig& config);
StoreResult<void> upsert_delivery(sql::Connection& conn, const WebhookDelivery& delivery);

// Column 0 of the first row as a 64-bit integer ("Query returned no rows" without a row).
StoreResult<std::int64_t> query_i64(sql::Connection& conn, std::string_view sql, std::span<const sql::Value> params);
inline StoreResult<std::int64_t> query_i64(sql::Connection& conn, std::string_view sql,
                                           std::initializer_list<sql::Value> params) {
    return query_i64(conn, sql, std::span<const sql::Value>(params.begin(), params.size()));
}

// The id text in column 0 of a row, for messages about a row that cannot be mapped.
std::string row_id_for_message(const sql::Row& row);

}  // namespace rure::storage::rows

namespace rure::storage::saved_filters {

sql::Result<SavedFilter> filter_from_row(const sql::Row& row);
// The first saved filter whose name, trimmed and lower-cased, equals the given one so treated;
// rows that cannot be read are skipped with a warning.
StoreResult<std::optional<SavedFilter>> find_by_name_tx(sql::Connection& conn, std::string_view name);

}  // namespace rure::storage::saved_filters

namespace rure::storage {

// A new record id: a version-4 UUID as 36 lower-case hexadecimal characters (8-4-4-4-12).
std::string new_id();
// `count` new record ids, as new_id gives them one by one.
std::vector<std::string> new_ids(std::size_t count);

}  // namespace rure::storage
