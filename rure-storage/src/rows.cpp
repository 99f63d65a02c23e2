#include "rure/storage/rows.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <rure/core/ids.hpp>
#include <rure/core/text.hpp>

#include "app/app_common.hpp"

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

// ---- one column

template <class E, class F>
sql::Result<std::optional<E>> read_enum(const sql::Row& row, int index, std::string_view column, UnreadColumns& unread,
                                        F from_text) {
    auto text = RERUD_TRY(row.optional_text(index));
    if (!text) return std::optional<E>();
    auto value = from_text(*text);
    if (!value) unread.insert_or_assign(std::string(column), std::move(*text));
    return std::optional<E>(value);
}

sql::Value time_value(const std::optional<UtcDateTime>& t, std::string_view column, const UnreadColumns& unread) {
    if (t) return sql::Value(core::time::format_db_timestamp(*t));
    if (auto it = unread.find(std::string(column)); it != unread.end()) return sql::Value(it->second);
    return sql::Value();
}

template <class E>
sql::Value enum_value(const std::optional<E>& v, std::string_view column, const UnreadColumns& unread) {
    using core::to_text;
    if (v) return sql::Value(to_text(*v));
    if (auto it = unread.find(std::string(column)); it != unread.end()) return sql::Value(it->second);
    return sql::Value();
}

// An enumeration column: the record's member and the reader of its stored name.
template <class R, class E>
struct EnumField {
    std::optional<E> R::*member;
    std::optional<E> (*from_text)(std::string_view) noexcept;
};

template <class R, class E>
EnumField<R, E> enum_field(std::optional<E> R::*member, std::optional<E> (*from_text)(std::string_view) noexcept) {
    return {member, from_text};
}

template <class R>
constexpr bool keeps_unread = requires(R r) { r.unread; };

// Reads column `index` (named `column`) into the member, by the member's type.
template <class R, class M>
sql::Result<void> read_column(const sql::Row& row, int index, std::string_view column, M R::*member, R& record) {
    M& out = record.*member;
    if constexpr (std::is_same_v<M, std::string>) {
        out = RERUD_TRY(row.text(index));
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
        out = RERUD_TRY(row.optional_text(index));
    } else if constexpr (std::is_same_v<M, std::int32_t>) {
        out = RERUD_TRY(row.int32(index));
    } else if constexpr (std::is_same_v<M, std::optional<std::int32_t>>) {
        out = RERUD_TRY(row.optional_int32(index));
    } else if constexpr (std::is_same_v<M, std::int64_t>) {
        out = RERUD_TRY(row.int64(index));
    } else if constexpr (std::is_same_v<M, bool>) {
        out = RERUD_TRY(row.flag(index));
    } else if constexpr (std::is_same_v<M, double>) {
        out = RERUD_TRY(row.real(index));
    } else if constexpr (std::is_same_v<M, std::optional<double>>) {
        out = RERUD_TRY(row.optional_real(index));
    } else {
        static_assert(std::is_same_v<M, std::optional<UtcDateTime>>, "a column type without a reader");
        if constexpr (keeps_unread<R>) {
            out = RERUD_TRY(parse_timestamp(row, index, column, record.unread));
        } else {
            out = RERUD_TRY(parse_timestamp(row, index));
        }
    }
    return {};
}

template <class R, class E>
sql::Result<void> read_column(const sql::Row& row, int index, std::string_view column, const EnumField<R, E>& field,
                              R& record) {
    record.*(field.member) = RERUD_TRY(read_enum<E>(row, index, column, record.unread, field.from_text));
    return {};
}

template <class R, class M>
sql::Value column_value(const R& record, std::string_view column, M R::*member) {
    if constexpr (std::is_same_v<M, std::optional<UtcDateTime>>) {
        return time_value(record.*member, column, record.unread);
    } else {
        return sql::Value(record.*member);
    }
}

template <class R, class E>
sql::Value column_value(const R& record, std::string_view column, const EnumField<R, E>& field) {
    return enum_value(record.*(field.member), column, record.unread);
}

// ---- whole records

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

// Whether column `index` of the row holds exactly `value`: the same storage class and the
// same bytes, so that writing `value` would store what is there already.
bool holds(const sql::Statement& stmt, int index, const sql::Value& value) {
    const auto type = stmt.column_type(index);
    return std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::monostate>) {
                return type == sql::ColumnType::Null;
            } else if constexpr (std::is_same_v<V, std::int64_t>) {
                return type == sql::ColumnType::Integer && stmt.column_int64(index) == v;
            } else if constexpr (std::is_same_v<V, double>) {
                const double stored = stmt.column_double(index);
                return type == sql::ColumnType::Float && std::memcmp(&stored, &v, sizeof v) == 0;
            } else if constexpr (std::is_same_v<V, std::string>) {
                return type == sql::ColumnType::Text && stmt.column_text_view(index) == v;
            } else {
                if (type != sql::ColumnType::Blob) return false;
                auto stored = stmt.row().blob(index);
                return stored && *stored == v;
            }
        },
        value.get());
}

std::vector<std::string_view> column_names(std::string_view columns) {
    std::vector<std::string_view> names;
    while (!columns.empty()) {
        const auto comma = columns.find(',');
        std::string_view name = columns.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        names.push_back(name);
        columns = comma == std::string_view::npos ? std::string_view() : columns.substr(comma + 1);
    }
    return names;
}

// A table's rows as records: one member (or enumeration field) of the record per column of
// the table's column list, in its order. Reading and writing both follow that one list.
template <class R, class... Fields>
class Table {
public:
    Table(std::string_view table, std::string_view columns, Fields... fields)
        : table_(table),
          names_(column_names(columns)),
          upsert_(upsert_text(table, columns, sizeof...(Fields))),
          fields_(std::move(fields)...) {}

    // The columns (besides the id) that indexes of the table are built on. An upsert of a row
    // that exists sets them only when their value changes: SQLite rewrites the index entries of
    // every column an UPDATE sets, equal or not, and each index page so touched is one more
    // page in the write-ahead log. The row ends up the same as when every column is set.
    Table indexed(std::initializer_list<std::string_view> columns) const {
        Table t = *this;
        std::string selected;
        for (std::string_view column : columns) {
            const auto at = std::find(names_.begin(), names_.end(), column);
            if (at == names_.end()) continue;
            t.indexed_.push_back(static_cast<std::size_t>(at - names_.begin()));
            selected += (selected.empty() ? "" : ", ") + std::string(column);
        }
        t.select_indexed_ = fmt::format("SELECT {} FROM {} WHERE id = ?1", selected, table_);
        std::string values;
        for (std::size_t i = 1; i <= names_.size(); ++i) values += fmt::format("{}?{}", i == 1 ? "" : ",", i);
        t.insert_ = fmt::format("INSERT INTO {} ({}) VALUES ({})", table_, fmt::join(names_, ", "), values);
        // One UPDATE per set of changed indexed columns (bit k: the k-th of `columns`).
        t.updates_.clear();
        for (std::size_t changed = 0; changed < (std::size_t{1} << t.indexed_.size()); ++changed) {
            std::string sets;
            for (std::size_t i = 1; i < names_.size(); ++i) {
                const auto k = std::find(t.indexed_.begin(), t.indexed_.end(), i) - t.indexed_.begin();
                if (k < static_cast<std::ptrdiff_t>(t.indexed_.size()) && !(changed & (std::size_t{1} << k))) continue;
                sets += fmt::format("{}{}=?{}", sets.empty() ? "" : ", ", names_[i], i + 1);
            }
            t.updates_.push_back(fmt::format("UPDATE {} SET {} WHERE id = ?1", table_, sets));
        }
        return t;
    }

    sql::Result<R> read(const sql::Row& row) const {
        R record;
        sql::Result<void> read;
        int index = 0;
        std::apply(
            [&](const auto&... field) {
                ((read = read ? read_column(row, index, names_[static_cast<std::size_t>(index)], field, record) : read,
                  ++index),
                 ...);
            },
            fields_);
        if (!read) return unexpected(std::move(read).error());
        return record;
    }

    StoreResult<void> upsert(sql::Connection& conn, const R& record) const {
        std::vector<sql::Value> params;
        params.reserve(sizeof...(Fields));
        std::size_t index = 0;
        std::apply([&](const auto&... field) { (params.push_back(column_value(record, names_[index++], field)), ...); },
                   fields_);
        if (indexed_.empty()) {
            RERUD_TRY(conn.execute(upsert_, params));
            return {};
        }
        std::size_t changed = 0;
        {
            auto stored = RERUD_TRY(conn.prepare_cached(select_indexed_));
            RERUD_TRY(stored.bind(1, params[0]));
            if (!RERUD_TRY(stored.step())) {
                RERUD_TRY(conn.execute(insert_, params));
                return {};
            }
            for (std::size_t k = 0; k < indexed_.size(); ++k) {
                if (!holds(stored, static_cast<int>(k), params[indexed_[k]])) changed |= std::size_t{1} << k;
            }
        }
        auto update = RERUD_TRY(conn.prepare_cached(updates_[changed]));
        // The statement names the id and the columns it sets; the others' numbers stay unbound.
        const auto named = static_cast<std::size_t>(update.parameter_count());
        for (std::size_t i = 0; i < params.size() && i < named; ++i) RERUD_TRY(update.bind(static_cast<int>(i + 1), params[i]));
        RERUD_TRY(update.run());
        return {};
    }

private:
    std::string table_;
    std::vector<std::string_view> names_;
    std::string upsert_;
    std::tuple<Fields...> fields_;
    // With indexed(): the indexed columns' positions and the statements of the upsert.
    std::vector<std::size_t> indexed_;
    std::string select_indexed_;
    std::string insert_;
    std::vector<std::string> updates_;
};

template <class R, class... Fields>
Table<R, Fields...> table(std::string_view name, std::string_view columns, Fields... fields) {
    return Table<R, Fields...>(name, columns, std::move(fields)...);
}

const auto& entries() {
    using E = TimeEntry;
    static const auto t = table<E>("time_entry", kEntryColumns, &E::id, &E::client_id, &E::project_id,
                                   &E::entry_description, &E::notes, &E::start_time, &E::end_time, &E::duration,
                                   &E::is_running, &E::is_manual, &E::billable, &E::kg_invoice_ref, &E::frozen_earnings,
                                   &E::last_heartbeat, &E::created_at, &E::updated_at)
                              .indexed({"client_id", "project_id", "start_time", "is_running"});
    return t;
}

const auto& entry_figures() {
    using E = TimeEntry;
    static const auto t = table<E>("time_entry", kEntryFigureColumns, &E::id, &E::client_id, &E::project_id,
                                   &E::start_time, &E::duration, &E::is_running, &E::billable, &E::kg_invoice_ref,
                                   &E::frozen_earnings);
    return t;
}

const auto& entry_node_fields() {
    using E = TimeEntry;
    static const auto t = table<E>("time_entry", kEntryNodeColumns, &E::id, &E::client_id, &E::project_id,
                                   &E::entry_description, &E::start_time, &E::end_time, &E::duration,
                                   &E::is_running, &E::is_manual, &E::billable, &E::kg_invoice_ref);
    return t;
}

const auto& clients() {
    using C = Client;
    static const auto t = table<C>("client", kClientColumns, &C::id, &C::name, &C::color, &C::currency_code,
                                   &C::hourly_rate, &C::is_active, &C::kg_org_id, &C::rounding_increment_minutes,
                                   enum_field(&C::rounding_mode, core::rounding_mode_from_text), &C::created_at,
                                   &C::updated_at);
    return t;
}

const auto& projects() {
    using P = Project;
    static const auto t = table<P>(
        "project", kProjectColumns, &P::id, &P::client_id, &P::name, &P::project_description, &P::hourly_rate,
        &P::billable_default, &P::is_active, &P::kg_engagement_id, &P::rounding_increment_minutes,
        enum_field(&P::rounding_mode, core::rounding_mode_from_text),
        enum_field(&P::budget_type, core::budget_type_from_text), &P::budget_amount,
        enum_field(&P::budget_period, core::budget_period_from_text), &P::created_at, &P::updated_at);
    return t;
}

const auto& webhooks() {
    using W = WebhookConfig;
    static const auto t = table<W>("webhook_config", kWebhookColumns, &W::id, &W::name, &W::url, &W::events,
                                   &W::is_active, &W::retry_attempts, &W::timeout, &W::created_at, &W::updated_at);
    return t;
}

const auto& deliveries() {
    using D = WebhookDelivery;
    static const auto t = table<D>("webhook_delivery", kDeliveryColumns, &D::id, &D::webhook_id, &D::event, &D::payload,
                                   &D::response_body, &D::response_code, enum_field(&D::status, delivery_status_from_text),
                                   &D::attempts, &D::created_at, &D::last_attempt_at, &D::next_retry_at);
    return t;
}

const auto& activity_samples() {
    using A = ActivitySample;
    static const auto t = table<A>("activity_sample", kActivitySampleColumns, &A::id, &A::app_bundle_id, &A::app_name,
                                   &A::timestamp, &A::window_title);
    return t;
}

const auto& saved_filters() {
    using F = SavedFilter;
    static const auto t = table<F>("saved_filter", kSavedFilterColumns, &F::id, &F::name, &F::chip, &F::query,
                                   &F::client_id, &F::period, &F::created_at, &F::updated_at);
    return t;
}

bool internal_client(const std::optional<std::string>& client_id) {
    return client_id && core::is_internal_id(*client_id);
}

template <class T, class Map>
StoreResult<std::optional<T>> select_one(sql::Connection& conn, std::string_view text, std::string_view id, Map map) {
    // Kept prepared by the connection: these look-ups run for every write and every payload.
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    RERUD_TRY(stmt.bind(1, sql::Value(id)));
    const bool found = RERUD_TRY(stmt.step());
    if (!found) return std::optional<T>();
    auto record = RERUD_TRY(map(stmt.row()));
    return std::optional<T>(std::move(record));
}

}  // namespace

sql::Result<std::optional<UtcDateTime>> parse_timestamp(const sql::Row& row, int index) {
    auto text = RERUD_TRY(row.optional_text(index));
    if (!text) return std::optional<UtcDateTime>();
    return core::time::parse_db_timestamp(*text);
}

sql::Result<std::optional<UtcDateTime>> parse_timestamp(const sql::Row& row, int index, std::string_view column,
                                                        UnreadColumns& unread) {
    // Read in place: a readable time needs no copy of its text.
    const std::optional<std::string_view> text = row.text_view(index);
    if (!text) {
        // NULL is absent; any storage class but TEXT fails as optional_text fails.
        if (auto null = row.optional_text(index); !null) return unexpected(std::move(null).error());
        return std::optional<UtcDateTime>();
    }
    auto parsed = core::time::parse_db_timestamp(*text);
    if (!parsed) unread.insert_or_assign(std::string(column), std::string(*text));
    return parsed;
}

sql::Result<TimeEntry> entry_from_row(const sql::Row& row) { return entries().read(row); }
sql::Result<TimeEntry> entry_figures_from_row(const sql::Row& row) { return entry_figures().read(row); }
sql::Result<TimeEntry> entry_node_fields_from_row(const sql::Row& row) { return entry_node_fields().read(row); }
sql::Result<Client> client_from_row(const sql::Row& row) { return clients().read(row); }
sql::Result<Project> project_from_row(const sql::Row& row) { return projects().read(row); }
sql::Result<WebhookConfig> webhook_from_row(const sql::Row& row) { return webhooks().read(row); }
sql::Result<WebhookDelivery> delivery_from_row(const sql::Row& row) { return deliveries().read(row); }
sql::Result<ActivitySample> activity_sample_from_row(const sql::Row& row) { return activity_samples().read(row); }

StoreResult<std::optional<TimeEntry>> select_entry(sql::Connection& conn, std::string_view id) {
    static const std::string text = with_columns("SELECT {} FROM time_entry WHERE id = ?1 LIMIT 1", kEntryColumns);
    return select_one<TimeEntry>(conn, text, id, entry_from_row);
}

StoreResult<std::optional<Client>> select_client(sql::Connection& conn, std::string_view id) {
    static const std::string text = with_columns("SELECT {} FROM client WHERE id = ?1 LIMIT 1", kClientColumns);
    return select_one<Client>(conn, text, id, client_from_row);
}

StoreResult<std::optional<Project>> select_project(sql::Connection& conn, std::string_view id) {
    static const std::string text = with_columns("SELECT {} FROM project WHERE id = ?1 LIMIT 1", kProjectColumns);
    return select_one<Project>(conn, text, id, project_from_row);
}

StoreResult<std::optional<WebhookConfig>> select_webhook(sql::Connection& conn, std::string_view id) {
    static const std::string text = with_columns("SELECT {} FROM webhook_config WHERE id = ?1 LIMIT 1", kWebhookColumns);
    return select_one<WebhookConfig>(conn, text, id, webhook_from_row);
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

StoreResult<void> upsert_client(sql::Connection& conn, const Client& c) { return clients().upsert(conn, c); }

StoreResult<void> upsert_project(sql::Connection& conn, const Project& p) {
    if (p.billable_default && internal_client(p.client_id)) {
        Project stored = p;
        stored.billable_default = false;
        return projects().upsert(conn, stored);
    }
    return projects().upsert(conn, p);
}

bool stored_billable(const TimeEntry& entry) { return entry.billable && !internal_client(entry.client_id); }

StoreResult<void> upsert_entry(sql::Connection& conn, const TimeEntry& e) {
    if (e.billable != stored_billable(e)) {
        TimeEntry stored = e;
        stored.billable = false;
        return entries().upsert(conn, stored);
    }
    return entries().upsert(conn, e);
}

StoreResult<void> upsert_webhook(sql::Connection& conn, const WebhookConfig& w) { return webhooks().upsert(conn, w); }

StoreResult<void> upsert_delivery(sql::Connection& conn, const WebhookDelivery& d) {
    return deliveries().upsert(conn, d);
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

sql::Result<SavedFilter> filter_from_row(const sql::Row& row) { return rows::saved_filters().read(row); }

StoreResult<std::optional<SavedFilter>> find_by_name_tx(sql::Connection& conn, std::string_view name) {
    const std::string wanted = core::text::to_lower(core::text::trim(name));
    static const std::string text = rows::with_columns("SELECT {} FROM saved_filter", rows::kSavedFilterColumns);
    // A row this program cannot read is passed over as the list passes over it: the user can neither
    // see nor pick it, and it stays as it is stored.
    auto all = RERUD_TRY(app::read_list<SavedFilter>(conn, text, {}, "saved filter", filter_from_row));
    for (auto& f : all) {
        if (core::text::to_lower(core::text::trim(f.name)) == wanted) return std::optional<SavedFilter>(std::move(f));
    }
    return std::optional<SavedFilter>();
}

}  // namespace rure::storage::saved_filters

namespace rure::storage {

namespace {

// Fills `bytes` from the kernel's secure random source.
void fill_random(unsigned char* bytes, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t n = getrandom(bytes + filled, size - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // No getrandom (very old kernels): the kernel's random device.
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes + filled), static_cast<std::streamsize>(size - filled));
        if (urandom.gcount() > 0) filled += static_cast<std::size_t>(urandom.gcount());
        else std::abort();  // no secure random source at all: refuse to hand out guessable ids
    }
}

// The version-4 UUID text of 16 random bytes.
std::string uuid_text(unsigned char* bytes) {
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

}  // namespace

std::string new_id() {
    unsigned char bytes[16];
    fill_random(bytes, sizeof bytes);
    return uuid_text(bytes);
}

std::vector<std::string> new_ids(std::size_t count) {
    // Up to 16 ids from one read of the random source.
    constexpr std::size_t kPerRead = 16;
    std::vector<std::string> ids;
    ids.reserve(count);
    unsigned char bytes[16 * kPerRead];
    while (ids.size() < count) {
        const std::size_t n = std::min(count - ids.size(), kPerRead);
        fill_random(bytes, 16 * n);
        for (std::size_t i = 0; i < n; ++i) ids.push_back(uuid_text(bytes + 16 * i));
    }
    return ids;
}

}  // namespace rure::storage
