#include "rure/storage/rows.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <sqlite3.h>

#include <rure/core/ids.hpp>
#include <rure/core/text.hpp>

namespace rure::storage::rows {

using rerud::base::unexpected;

std::string with_columns(std::string_view pattern, std::string_view columns) {
    std::string out;
    const auto at = pattern.find("{}");
    if (at == std::string_view::npos) return std::string(pattern);
    out.reserve(pattern.size() + columns.size());
    out.append(pattern.substr(0, at));
    out.append(columns);
    out.append(pattern.substr(at + 2));
    return out;
}

namespace {

// ---- reading

sql::Result<std::optional<std::string>> read_raw_time(const sql::Row& row, int index) {
    return row.optional_text(index);
}

template <class E, class F>
sql::Result<std::optional<E>> read_enum(const sql::Row& row, int index, std::string_view column, UnreadColumns& unread,
                                        F from_text) {
    auto text = RERUD_TRY(row.optional_text(index));
    if (!text) return std::optional<E>();
    auto value = from_text(*text);
    if (!value) unread.insert_or_assign(std::string(column), std::move(*text));
    return std::optional<E>(value);
}

// ---- writing

sql::Value time_value(const std::optional<UtcDateTime>& t, std::string_view column, const UnreadColumns& unread) {
    if (t) return sql::Value(core::time::format_db_timestamp(*t));
    if (auto it = unread.find(std::string(column)); it != unread.end()) return sql::Value(it->second);
    return sql::Value();
}

template <class E>
sql::Value enum_value(const std::optional<E>& v, std::string_view column, const UnreadColumns& unread) {
    if (v) return sql::Value(core::to_text(*v));
    if (auto it = unread.find(std::string(column)); it != unread.end()) return sql::Value(it->second);
    return sql::Value();
}

sql::Value delivery_status_value(const std::optional<DeliveryStatus>& v, const UnreadColumns& unread) {
    if (v) return sql::Value(to_text(*v));
    if (auto it = unread.find("status"); it != unread.end()) return sql::Value(it->second);
    return sql::Value();
}

std::string upsert_text(std::string_view table, std::string_view columns, std::size_t count) {
    std::string values;
    for (std::size_t i = 1; i <= count; ++i) values += fmt::format("{}?{}", i == 1 ? "" : ",", i);
    std::string sets;
    std::string_view rest = columns;
    bool first_column = true;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view name = rest.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (first_column) {  // the id
            first_column = false;
            continue;
        }
        if (!sets.empty()) sets += ", ";
        sets += fmt::format("{0}=excluded.{0}", name);
    }
    return fmt::format("INSERT INTO {} ({}) VALUES ({})\n    ON CONFLICT(id) DO UPDATE SET {}", table, columns, values,
                       sets);
}

StoreResult<void> execute_upsert(sql::Connection& conn, const std::string& text, std::span<const sql::Value> params) {
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    RERUD_TRY(stmt.bind_all(params));
    RERUD_TRY(stmt.step());
    return {};
}

bool internal_client(const std::optional<std::string>& client_id) {
    return client_id && core::is_internal_id(*client_id);
}

template <class T, class Map>
StoreResult<std::optional<T>> select_one(sql::Connection& conn, std::string_view pattern, std::string_view columns,
                                         std::string_view id, Map map) {
    auto stmt = RERUD_TRY(conn.prepare(with_columns(pattern, columns)));
    RERUD_TRY(stmt.bind_all(std::vector<sql::Value>{sql::Value(id)}));
    const bool found = RERUD_TRY(stmt.step());
    if (!found) return std::optional<T>();
    auto record = RERUD_TRY(map(stmt.row()));
    return std::optional<T>(std::move(record));
}

}  // namespace

sql::Result<std::optional<UtcDateTime>> parse_timestamp(const sql::Row& row, int index) {
    auto text = RERUD_TRY(read_raw_time(row, index));
    if (!text) return std::optional<UtcDateTime>();
    return core::time::parse_db_timestamp(*text);
}

sql::Result<std::optional<UtcDateTime>> parse_timestamp(const sql::Row& row, int index, std::string_view column,
                                                        UnreadColumns& unread) {
    auto text = RERUD_TRY(read_raw_time(row, index));
    if (!text) return std::optional<UtcDateTime>();
    auto parsed = core::time::parse_db_timestamp(*text);
    if (!parsed) unread.insert_or_assign(std::string(column), std::move(*text));
    return parsed;
}

sql::Result<TimeEntry> entry_from_row(const sql::Row& row) {
    TimeEntry e;
    e.id = RERUD_TRY(row.text(0));
    e.client_id = RERUD_TRY(row.optional_text(1));
    e.project_id = RERUD_TRY(row.optional_text(2));
    e.entry_description = RERUD_TRY(row.optional_text(3));
    e.notes = RERUD_TRY(row.optional_text(4));
    e.start_time = RERUD_TRY(parse_timestamp(row, 5, "start_time", e.unread));
    e.end_time = RERUD_TRY(parse_timestamp(row, 6, "end_time", e.unread));
    e.duration = RERUD_TRY(row.int32(7));
    e.is_running = RERUD_TRY(row.flag(8));
    e.is_manual = RERUD_TRY(row.flag(9));
    e.billable = RERUD_TRY(row.flag(10));
    e.kg_invoice_ref = RERUD_TRY(row.optional_text(11));
    e.frozen_earnings = RERUD_TRY(row.optional_real(12));
    e.last_heartbeat = RERUD_TRY(parse_timestamp(row, 13, "last_heartbeat", e.unread));
    e.created_at = RERUD_TRY(parse_timestamp(row, 14, "created_at", e.unread));
    e.updated_at = RERUD_TRY(parse_timestamp(row, 15, "updated_at", e.unread));
    return e;
}

sql::Result<Client> client_from_row(const sql::Row& row) {
    Client c;
    c.id = RERUD_TRY(row.text(0));
    c.name = RERUD_TRY(row.optional_text(1));
    c.color = RERUD_TRY(row.optional_text(2));
    c.currency_code = RERUD_TRY(row.optional_text(3));
    c.hourly_rate = RERUD_TRY(row.real(4));
    c.is_active = RERUD_TRY(row.flag(5));
    c.kg_org_id = RERUD_TRY(row.optional_text(6));
    c.rounding_increment_minutes = RERUD_TRY(row.int32(7));
    c.rounding_mode =
        RERUD_TRY(read_enum<RoundingMode>(row, 8, "rounding_mode", c.unread, core::rounding_mode_from_text));
    c.created_at = RERUD_TRY(parse_timestamp(row, 9, "created_at", c.unread));
    c.updated_at = RERUD_TRY(parse_timestamp(row, 10, "updated_at", c.unread));
    return c;
}

sql::Result<Project> project_from_row(const sql::Row& row) {
    Project p;
    p.id = RERUD_TRY(row.text(0));
    p.client_id = RERUD_TRY(row.optional_text(1));
    p.name = RERUD_TRY(row.optional_text(2));
    p.project_description = RERUD_TRY(row.optional_text(3));
    p.hourly_rate = RERUD_TRY(row.real(4));
    p.billable_default = RERUD_TRY(row.flag(5));
    p.is_active = RERUD_TRY(row.flag(6));
    p.kg_engagement_id = RERUD_TRY(row.optional_text(7));
    p.rounding_increment_minutes = RERUD_TRY(row.int32(8));
    p.rounding_mode =
        RERUD_TRY(read_enum<RoundingMode>(row, 9, "rounding_mode", p.unread, core::rounding_mode_from_text));
    p.budget_type = RERUD_TRY(read_enum<BudgetType>(row, 10, "budget_type", p.unread, core::budget_type_from_text));
    p.budget_amount = RERUD_TRY(row.real(11));
    p.budget_period =
        RERUD_TRY(read_enum<BudgetPeriod>(row, 12, "budget_period", p.unread, core::budget_period_from_text));
    p.created_at = RERUD_TRY(parse_timestamp(row, 13, "created_at", p.unread));
    p.updated_at = RERUD_TRY(parse_timestamp(row, 14, "updated_at", p.unread));
    return p;
}

sql::Result<WebhookConfig> webhook_from_row(const sql::Row& row) {
    WebhookConfig w;
    w.id = RERUD_TRY(row.text(0));
    w.name = RERUD_TRY(row.optional_text(1));
    w.url = RERUD_TRY(row.optional_text(2));
    w.events = RERUD_TRY(row.optional_text(3));
    w.is_active = RERUD_TRY(row.flag(4));
    w.retry_attempts = RERUD_TRY(row.int32(5));
    w.timeout = RERUD_TRY(row.int32(6));
    w.created_at = RERUD_TRY(parse_timestamp(row, 7, "created_at", w.unread));
    w.updated_at = RERUD_TRY(parse_timestamp(row, 8, "updated_at", w.unread));
    return w;
}

sql::Result<WebhookDelivery> delivery_from_row(const sql::Row& row) {
    WebhookDelivery d;
    d.id = RERUD_TRY(row.text(0));
    d.webhook_id = RERUD_TRY(row.optional_text(1));
    d.event = RERUD_TRY(row.optional_text(2));
    d.payload = RERUD_TRY(row.optional_text(3));
    d.response_body = RERUD_TRY(row.optional_text(4));
    d.response_code = RERUD_TRY(row.optional_int32(5));
    d.status = RERUD_TRY(read_enum<DeliveryStatus>(row, 6, "status", d.unread, delivery_status_from_text));
    d.attempts = RERUD_TRY(row.int32(7));
    d.created_at = RERUD_TRY(parse_timestamp(row, 8, "created_at", d.unread));
    d.last_attempt_at = RERUD_TRY(parse_timestamp(row, 9, "last_attempt_at", d.unread));
    d.next_retry_at = RERUD_TRY(parse_timestamp(row, 10, "next_retry_at", d.unread));
    return d;
}

sql::Result<ActivitySample> activity_sample_from_row(const sql::Row& row) {
    ActivitySample a;
    a.id = RERUD_TRY(row.int64(0));
    a.app_bundle_id = RERUD_TRY(row.optional_text(1));
    a.app_name = RERUD_TRY(row.optional_text(2));
    a.timestamp = RERUD_TRY(parse_timestamp(row, 3));
    a.window_title = RERUD_TRY(row.optional_text(4));
    return a;
}

StoreResult<std::optional<TimeEntry>> select_entry(sql::Connection& conn, std::string_view id) {
    return select_one<TimeEntry>(conn, "SELECT {} FROM time_entry WHERE id = ?1 LIMIT 1", kEntryColumns, id,
                                 entry_from_row);
}

StoreResult<std::optional<Client>> select_client(sql::Connection& conn, std::string_view id) {
    return select_one<Client>(conn, "SELECT {} FROM client WHERE id = ?1 LIMIT 1", kClientColumns, id,
                              client_from_row);
}

StoreResult<std::optional<Project>> select_project(sql::Connection& conn, std::string_view id) {
    return select_one<Project>(conn, "SELECT {} FROM project WHERE id = ?1 LIMIT 1", kProjectColumns, id,
                               project_from_row);
}

StoreResult<std::optional<WebhookConfig>> select_webhook(sql::Connection& conn, std::string_view id) {
    return select_one<WebhookConfig>(conn, "SELECT {} FROM webhook_config WHERE id = ?1 LIMIT 1", kWebhookColumns, id,
                                     webhook_from_row);
}

StoreResult<Client> require_client(sql::Connection& conn, std::string_view id) {
    auto found = RERUD_TRY(select_client(conn, id));
    if (!found) return unexpected(StoreError::client(ClientError::Kind::NotFound));
    return std::move(*found);
}

StoreResult<Project> require_project(sql::Connection& conn, std::string_view id) {
    auto found = RERUD_TRY(select_project(conn, id));
    if (!found) return unexpected(StoreError::project(ProjectError::Kind::NotFound));
    return std::move(*found);
}

StoreResult<void> upsert_client(sql::Connection& conn, const Client& c) {
    static const std::string text = upsert_text("client", kClientColumns, 11);
    const std::vector<sql::Value> params{
        sql::Value(c.id),
        sql::Value(c.name),
        sql::Value(c.color),
        sql::Value(c.currency_code),
        sql::Value(c.hourly_rate),
        sql::Value(c.is_active),
        sql::Value(c.kg_org_id),
        sql::Value(c.rounding_increment_minutes),
        enum_value(c.rounding_mode, "rounding_mode", c.unread),
        time_value(c.created_at, "created_at", c.unread),
        time_value(c.updated_at, "updated_at", c.unread),
    };
    return execute_upsert(conn, text, params);
}

StoreResult<void> upsert_project(sql::Connection& conn, const Project& p) {
    static const std::string text = upsert_text("project", kProjectColumns, 15);
    const bool billable_default = p.billable_default && !internal_client(p.client_id);
    const std::vector<sql::Value> params{
        sql::Value(p.id),
        sql::Value(p.client_id),
        sql::Value(p.name),
        sql::Value(p.project_description),
        sql::Value(p.hourly_rate),
        sql::Value(billable_default),
        sql::Value(p.is_active),
        sql::Value(p.kg_engagement_id),
        sql::Value(p.rounding_increment_minutes),
        enum_value(p.rounding_mode, "rounding_mode", p.unread),
        enum_value(p.budget_type, "budget_type", p.unread),
        sql::Value(p.budget_amount),
        enum_value(p.budget_period, "budget_period", p.unread),
        time_value(p.created_at, "created_at", p.unread),
        time_value(p.updated_at, "updated_at", p.unread),
    };
    return execute_upsert(conn, text, params);
}

StoreResult<void> upsert_entry(sql::Connection& conn, const TimeEntry& e) {
    static const std::string text = upsert_text("time_entry", kEntryColumns, 16);
    const bool billable = e.billable && !internal_client(e.client_id);
    const std::vector<sql::Value> params{
        sql::Value(e.id),
        sql::Value(e.client_id),
        sql::Value(e.project_id),
        sql::Value(e.entry_description),
        sql::Value(e.notes),
        time_value(e.start_time, "start_time", e.unread),
        time_value(e.end_time, "end_time", e.unread),
        sql::Value(e.duration),
        sql::Value(e.is_running),
        sql::Value(e.is_manual),
        sql::Value(billable),
        sql::Value(e.kg_invoice_ref),
        sql::Value(e.frozen_earnings),
        time_value(e.last_heartbeat, "last_heartbeat", e.unread),
        time_value(e.created_at, "created_at", e.unread),
        time_value(e.updated_at, "updated_at", e.unread),
    };
    return execute_upsert(conn, text, params);
}

StoreResult<void> upsert_webhook(sql::Connection& conn, const WebhookConfig& w) {
    static const std::string text = upsert_text("webhook_config", kWebhookColumns, 9);
    const std::vector<sql::Value> params{
        sql::Value(w.id),
        sql::Value(w.name),
        sql::Value(w.url),
        sql::Value(w.events),
        sql::Value(w.is_active),
        sql::Value(w.retry_attempts),
        sql::Value(w.timeout),
        time_value(w.created_at, "created_at", w.unread),
        time_value(w.updated_at, "updated_at", w.unread),
    };
    return execute_upsert(conn, text, params);
}

StoreResult<void> upsert_delivery(sql::Connection& conn, const WebhookDelivery& d) {
    static const std::string text = upsert_text("webhook_delivery", kDeliveryColumns, 11);
    const std::vector<sql::Value> params{
        sql::Value(d.id),
        sql::Value(d.webhook_id),
        sql::Value(d.event),
        sql::Value(d.payload),
        sql::Value(d.response_body),
        sql::Value(d.response_code),
        delivery_status_value(d.status, d.unread),
        sql::Value(d.attempts),
        time_value(d.created_at, "created_at", d.unread),
        time_value(d.last_attempt_at, "last_attempt_at", d.unread),
        time_value(d.next_retry_at, "next_retry_at", d.unread),
    };
    return execute_upsert(conn, text, params);
}

StoreResult<std::int64_t> query_i64(sql::Connection& conn, std::string_view text, std::span<const sql::Value> params) {
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    RERUD_TRY(stmt.bind_all(params));
    const bool found = RERUD_TRY(stmt.step());
    if (!found) return unexpected(StoreError::sqlite(SQLITE_DONE, "Query returned no rows"));
    auto value = RERUD_TRY(stmt.row().int64(0));
    return value;
}

std::string row_id_for_message(const sql::Row& row) {
    auto id = row.text(0);
    if (id) return *id;
    if (row.type(0) == sql::ColumnType::Integer) return std::to_string(*row.int64(0));
    return "(unreadable id)";
}

}  // namespace rure::storage::rows

namespace rure::storage::saved_filters {

using rerud::base::unexpected;

sql::Result<SavedFilter> filter_from_row(const sql::Row& row) {
    SavedFilter f;
    f.id = RERUD_TRY(row.text(0));
    f.name = RERUD_TRY(row.text(1));
    f.chip = RERUD_TRY(row.text(2));
    f.query = RERUD_TRY(row.text(3));
    f.client_id = RERUD_TRY(row.optional_text(4));
    f.period = RERUD_TRY(row.text(5));
    f.created_at = RERUD_TRY(rows::parse_timestamp(row, 6, "created_at", f.unread));
    f.updated_at = RERUD_TRY(rows::parse_timestamp(row, 7, "updated_at", f.unread));
    return f;
}

StoreResult<std::optional<SavedFilter>> find_by_name_tx(sql::Connection& conn, std::string_view name) {
    const std::string wanted = core::text::to_lower(core::text::trim(name));
    static const std::string text = rows::with_columns("SELECT {} FROM saved_filter", rows::kSavedFilterColumns);
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    auto all = RERUD_TRY(stmt.collect<SavedFilter>(filter_from_row));
    for (auto& f : all) {
        if (core::text::to_lower(core::text::trim(f.name)) == wanted) return std::optional<SavedFilter>(std::move(f));
    }
    return std::optional<SavedFilter>();
}

}  // namespace rure::storage::saved_filters

namespace rure::storage {

std::string new_id() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No getrandom (very old kernels): the kernel's random device.
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes + filled), static_cast<std::streamsize>(sizeof bytes - filled));
        if (urandom.gcount() > 0) filled += static_cast<std::size_t>(urandom.gcount());
        else std::abort();  // no secure random source at all: refuse to hand out guessable ids
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace rure::storage
