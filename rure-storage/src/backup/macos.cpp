#include "rure/storage/backup/macos.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include <rerud/base/debug_text.hpp>
#include <rerud/base/log.hpp>

#include "rure/core/text.hpp"
#include "rure/core/time.hpp"
#include "rure/storage/db.hpp"
#include "rure/storage/rows.hpp"

#include "app/webhook_url.hpp"

namespace rure::storage::backup::macos {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

StoreError sql_error(sql::Error e) { return StoreError(std::move(e)); }

// One pass over a Z-table in ascending Z_PK; `convert_row` is called with the row context and,
// when it takes one, the row's Z_PK, which must then be a whole number. Rows that nothing refers
// to by key (activity samples) are converted without reading it.
template <class F>
StoreResult<void> scan_table(sql::Connection& source, std::string_view table, LossyTally& lossy, F&& convert_row) {
    auto exists = table_exists(source, table);
    if (!exists) return unexpected(sql_error(exists.error()));
    if (!*exists) return {};
    auto stmt = source.prepare(fmt::format("SELECT * FROM {} ORDER BY Z_PK", coredata::quote_ident(table)));
    if (!stmt) return unexpected(sql_error(stmt.error()));
    auto lookup = ColumnLookup::of(*stmt);
    auto pk_index = lookup.find("Z_PK");
    for (;;) {
        auto more = stmt->step();
        if (!more) return unexpected(sql_error(more.error()));
        if (!*more) break;
        auto row = stmt->row();
        RowContext ctx{row, lookup, table, lossy};
        if constexpr (std::is_invocable_v<F&, RowContext&, std::int64_t>) {
            if (!pk_index) return unexpected(sql_error(sql::Error{sql::kError, "Invalid column name: Z_PK"}));
            auto z_pk = row.int64(*pk_index);
            if (!z_pk) return unexpected(sql_error(z_pk.error()));
            RERUD_TRY(convert_row(ctx, *z_pk));
        } else {
            RERUD_TRY(convert_row(ctx));
        }
    }
    return {};
}

// INTEGER as double; finite REAL; anything else (but NULL) is lossy.
std::optional<double> number_value(RowContext& ctx, std::string_view column) {
    auto idx = ctx.columns.find(column);
    if (!idx) return std::nullopt;
    switch (ctx.row.type(*idx)) {
        case sql::ColumnType::Null: return std::nullopt;
        case sql::ColumnType::Integer: {
            auto v = ctx.row.int64(*idx);
            if (v) return static_cast<double>(*v);
            break;
        }
        case sql::ColumnType::Float: {
            auto v = ctx.row.real(*idx);
            if (v && std::isfinite(*v)) return *v;
            break;
        }
        default: break;
    }
    note_lossy(ctx, column);
    return std::nullopt;
}

bool default_true_flag(RowContext& ctx, std::string_view column) {
    auto v = integer_value(ctx, column);
    return !(v && *v == 0);
}

bool default_false_flag(RowContext& ctx, std::string_view column) {
    auto v = integer_value(ctx, column);
    return v && *v != 0;
}

std::int32_t clamp32(RowContext& ctx, std::string_view column, std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
    if (v < lo || v > hi) {
        note_lossy(ctx, column);
        return static_cast<std::int32_t>(v < lo ? lo : hi);
    }
    return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> int32_value(RowContext& ctx, std::string_view column) {
    auto v = integer_value(ctx, column);
    if (!v) return std::nullopt;
    return clamp32(ctx, column, *v);
}

// A text that must be one of a few words (matched exactly); no value or "" gives nothing.
template <class T>
std::optional<T> enum_value(RowContext& ctx, std::string_view column, std::optional<T> (*parse)(std::string_view)) {
    auto text = text_value(ctx, column);
    if (!text || text->empty()) return std::nullopt;
    auto v = parse(*text);
    if (!v) note_lossy(ctx, column);
    return v;
}

std::optional<std::string> resolve_ref(RowContext& ctx, std::string_view column, const KeyMap& keys,
                                       const std::string& id, std::string_view entity, std::string_view target,
                                       std::vector<DanglingRef>& dangling) {
    auto key = integer_value(ctx, column);
    if (!key) return std::nullopt;
    auto it = keys.find(*key);
    if (it != keys.end()) return it->second;
    dangling.push_back({id, std::string(entity), std::string(target), *key});
    return std::nullopt;
}

std::string model_text(const std::optional<ModelVersion>& m) {
    return m ? fmt::format("Some({})", coredata::to_text(*m)) : "None";
}

template <class T, class F>
std::string list_form(const std::vector<T>& items, F&& item) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        item(out, items[i]);
    }
    out += "]";
    return out;
}

constexpr std::string_view kCountLabels[] = {"clients", "projects", "entries", "webhooks", "deliveries",
                                             "activitySamples"};

}  // namespace

// ---- column lookup and value readers ----------------------------------------------------

ColumnLookup ColumnLookup::of(const sql::Statement& statement) {
    ColumnLookup out;
    sql::Row row(statement.handle());
    for (int i = 0; i < row.column_count(); ++i) out.by_lower_.emplace(core::text::ascii_lower(row.column_name(i)), i);
    return out;
}

std::optional<int> ColumnLookup::find(std::string_view name) const {
    auto it = by_lower_.find(core::text::ascii_lower(name));
    if (it == by_lower_.end()) return std::nullopt;
    return it->second;
}

void note_lossy(RowContext& ctx, std::string_view column) {
    ++ctx.lossy[{std::string(ctx.table), std::string(column)}];
}

std::optional<std::string> text_value(RowContext& ctx, std::string_view column) {
    auto idx = ctx.columns.find(column);
    if (!idx) return std::nullopt;
    auto type = ctx.row.type(*idx);
    if (type == sql::ColumnType::Null) return std::nullopt;
    if (type == sql::ColumnType::Text) {
        auto text = ctx.row.text(*idx);
        if (text && core::text::is_valid_utf8(*text)) return std::move(*text);
    }
    note_lossy(ctx, column);
    return std::nullopt;
}

std::optional<std::int64_t> integer_value(RowContext& ctx, std::string_view column) {
    auto idx = ctx.columns.find(column);
    if (!idx) return std::nullopt;
    auto type = ctx.row.type(*idx);
    if (type == sql::ColumnType::Null) return std::nullopt;
    if (type == sql::ColumnType::Integer) {
        auto v = ctx.row.int64(*idx);
        if (v) return *v;
    }
    note_lossy(ctx, column);
    return std::nullopt;
}

std::optional<UtcDateTime> core_data_date(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    if (seconds < -63114076800.0 || seconds > 252423993599.0) return std::nullopt;
    auto millis = static_cast<std::int64_t>(std::llround(seconds * 1000.0)) + 978307200000;
    auto instant = UtcDateTime::from_unix_millis(millis);
    // The store keeps the years 1 to 9999 only, as every entry write does: a time in the year 0
    // would make an entry that no edit can save.
    if (!instant || !rure::core::time::in_rfc3339_years(*instant)) return std::nullopt;
    return instant;
}

std::optional<UtcDateTime> date_value(RowContext& ctx, std::string_view column) {
    auto idx = ctx.columns.find(column);
    if (!idx) return std::nullopt;
    auto type = ctx.row.type(*idx);
    if (type == sql::ColumnType::Null) return std::nullopt;
    std::optional<double> seconds;
    if (type == sql::ColumnType::Integer) {
        if (auto v = ctx.row.int64(*idx)) seconds = static_cast<double>(*v);
    } else if (type == sql::ColumnType::Float) {
        if (auto v = ctx.row.real(*idx)) seconds = *v;
    }
    if (seconds) {
        if (auto t = core_data_date(*seconds)) return t;
    }
    note_lossy(ctx, column);
    return std::nullopt;
}

std::optional<RoundingMode> rounding_mode_value(RowContext& ctx) {
    return enum_value<RoundingMode>(ctx, "ZROUNDINGMODE", &core::rounding_mode_from_text);
}

ClaimedId claim_id(IdRegistry& registry, std::int64_t z_pk, const std::optional<std::string>& zid) {
    bool present = zid && !zid->empty();
    if (present && registry.insert(core::text::ascii_lower(*zid)).second) return {*zid, std::nullopt};
    std::string id;
    do {
        id = rure::storage::new_id();
    } while (!registry.insert(core::text::ascii_lower(id)).second);
    ReassignedId r{id, present ? zid : std::nullopt, z_pk, present};
    return {std::move(id), std::move(r)};
}

// ---- small SQL --------------------------------------------------------------------------

sql::Result<bool> table_exists(sql::Connection& conn, std::string_view table) {
    auto stmt = RERUD_TRY(conn.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)"));
    RERUD_TRY(stmt.bind(1, sql::Value(table)));
    auto more = RERUD_TRY(stmt.step());
    if (!more) return unexpected(sql::Error{sql::kError, "Query returned no rows"});
    auto v = RERUD_TRY(stmt.row().int64(0));
    return v != 0;
}

sql::Result<bool> is_macos_store(sql::Connection& conn) {
    auto entries = RERUD_TRY(table_exists(conn, "ZTIMEENTRY"));
    if (entries) return true;
    return table_exists(conn, "Z_METADATA");
}

bool webhook_url_acceptable(const std::optional<std::string>& url) {
    if (!url) return false;
    return webhook_url::read(*url) == webhook_url::Reading::https;
}

// ---- the last three tables --------------------------------------------------------------

StoreResult<void> import_webhook_configs(sql::Connection& source, LossyTally& lossy, IdRegistry& registry,
                                         std::uint64_t& webhooks, std::uint64_t& reassigned,
                                         std::vector<LegacyWebhookSecret>& secrets, sql::Connection& destination,
                                         KeyMap& webhook_keys) {
    return scan_table(source, "ZWEBHOOKCONFIG", lossy, [&](RowContext& ctx, std::int64_t z_pk) -> StoreResult<void> {
        auto claimed = claim_id(registry, z_pk, text_value(ctx, "ZID"));
        WebhookConfig w;
        w.id = claimed.id;
        w.name = text_value(ctx, "ZNAME");
        w.url = text_value(ctx, "ZURL");
        w.events = text_value(ctx, "ZEVENTS");
        auto active = integer_value(ctx, "ZISACTIVE");
        w.is_active = !(active && *active == 0);
        w.retry_attempts = int32_value(ctx, "ZRETRYATTEMPTS").value_or(3);
        w.timeout = int32_value(ctx, "ZTIMEOUT").value_or(30000);
        w.created_at = date_value(ctx, "ZCREATEDAT");
        w.updated_at = date_value(ctx, "ZUPDATEDAT");
        if (w.is_active && !webhook_url_acceptable(w.url)) {
            // Never deliver to an address the webhook rules refuse: the user must look at it first.
            w.is_active = false;
            rerud::base::log::get("rure_storage::backup")
                ->warn("rure-storage: imported webhook {} set inactive: its URL is not a valid https address", w.id);
        }
        if (auto secret = text_value(ctx, "ZSECRET"); secret && !secret->empty())
            secrets.push_back({w.id, std::move(*secret)});
        RERUD_TRY(rows::upsert_webhook(destination, w));
        webhook_keys[z_pk] = w.id;
        ++webhooks;
        if (claimed.reassigned) ++reassigned;
        return {};
    });
}

StoreResult<void> import_webhook_deliveries(sql::Connection& source, LossyTally& lossy, IdRegistry& registry,
                                            const KeyMap& webhook_keys, std::uint64_t& deliveries,
                                            std::uint64_t& reassigned, std::vector<DanglingRef>& dangling,
                                            std::uint64_t& open_deliveries, sql::Connection& destination) {
    return scan_table(source, "ZWEBHOOKDELIVERY", lossy, [&](RowContext& ctx, std::int64_t z_pk) -> StoreResult<void> {
        auto claimed = claim_id(registry, z_pk, text_value(ctx, "ZID"));
        WebhookDelivery d;
        d.id = claimed.id;
        d.webhook_id = resolve_ref(ctx, "ZWEBHOOK", webhook_keys, d.id, "webhookDelivery", "webhook", dangling);
        d.event = text_value(ctx, "ZEVENT");
        d.payload = text_value(ctx, "ZPAYLOAD");
        d.response_body = text_value(ctx, "ZRESPONSEBODY");
        d.response_code = int32_value(ctx, "ZRESPONSECODE");
        d.status = enum_value<DeliveryStatus>(ctx, "ZSTATUS", &delivery_status_from_text);
        d.attempts = int32_value(ctx, "ZATTEMPTS").value_or(0);
        d.created_at = date_value(ctx, "ZCREATEDAT");
        d.last_attempt_at = date_value(ctx, "ZLASTATTEMPTAT");
        d.next_retry_at = date_value(ctx, "ZNEXTRETRYAT");
        if (d.status == DeliveryStatus::pending || d.status == DeliveryStatus::retrying) ++open_deliveries;
        RERUD_TRY(rows::upsert_delivery(destination, d));
        ++deliveries;
        if (claimed.reassigned) ++reassigned;
        return {};
    });
}

StoreResult<void> import_activity_samples(sql::Connection& source, LossyTally& lossy, sql::Connection& destination,
                                          std::uint64_t& activity_samples) {
    return scan_table(source, "ZACTIVITYSAMPLE", lossy, [&](RowContext& ctx) -> StoreResult<void> {
        auto timestamp = date_value(ctx, "ZTIMESTAMP");
        auto bundle = text_value(ctx, "ZAPPBUNDLEID");
        auto name = text_value(ctx, "ZAPPNAME");
        std::optional<std::string> stamp;
        if (timestamp) stamp = rure::core::time::format_db_timestamp(*timestamp);
        auto done = db::execute_with_params(
            destination, "INSERT INTO activity_sample (app_bundle_id, app_name, timestamp) VALUES (?1, ?2, ?3)",
            {sql::Value(bundle), sql::Value(name), sql::Value(stamp)});
        if (!done) return unexpected(sql_error(done.error()));
        ++activity_samples;
        return {};
    });
}

// ---- counts and the report --------------------------------------------------------------

StoreResult<Counts> destination_counts(sql::Connection& destination) {
    static constexpr std::string_view tables[] = {"client", "project", "time_entry", "webhook_config",
                                                  "webhook_delivery", "activity_sample"};
    Counts out{};
    for (std::size_t i = 0; i < 6; ++i) {
        auto exists = table_exists(destination, tables[i]);
        if (!exists) return unexpected(sql_error(exists.error()));
        if (!*exists) continue;
        auto n = coredata::count_rows(destination, tables[i]);
        if (!n) return unexpected(sql_error(n.error()));
        out[i] = *n;
    }
    return out;
}

std::vector<CountPair> pair_counts(const Counts& expected, const Counts& actual) {
    std::vector<CountPair> out;
    for (std::size_t i = 0; i < 6; ++i) out.push_back({std::string(kCountLabels[i]), expected[i], actual[i]});
    return out;
}

std::vector<CountPair> summary_check(const BackupSummary& summary, const Counts& source_counts) {
    auto claim = [](std::int64_t v) { return v < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(v); };
    return {{"clients", claim(summary.clients), source_counts[0]},
            {"projects", claim(summary.projects), source_counts[1]},
            {"entries", claim(summary.entries), source_counts[2]}};
}

std::vector<LossyColumn> lossy_columns(LossyTally&& tally) {
    std::vector<LossyColumn> out;
    for (auto& [key, count] : tally)
        if (count > 0) out.push_back({key.first, key.second, count});
    tally.clear();
    return out;
}

std::string mismatch_text(const std::vector<CountPair>& pairs) {
    std::string out;
    for (const auto& p : pairs) {
        if (!p.differs()) continue;
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {} ≠ {}", p.label, p.expected, p.actual);
    }
    return out;
}

StoreError mismatch_error(std::string_view text) {
    return StoreError(BackupError::io_failed(
        fmt::format("Abgleich nach dem Import fehlgeschlagen ({}) — nichts wurde übernommen", text)));
}

std::vector<std::string> collect_unknown_tables(const std::vector<UnknownTable>& tables) {
    std::vector<std::string> out;
    for (const auto& t : tables)
        if (t.rows > 0) out.push_back(fmt::format("{} ({} Zeilen)", coredata::shorten(t.table), t.rows));
    return out;
}

std::vector<std::string> collect_unknown_columns(const std::vector<UnknownColumn>& columns) {
    std::vector<std::string> out;
    for (const auto& c : columns)
        if (c.non_null_rows > 0)
            out.push_back(fmt::format("{}.{} ({} Werte)", c.table, coredata::shorten(c.column), c.non_null_rows));
    return out;
}

bool MacosImportReport::needs_attention() const {
    if (reassigned_ids != 0) return true;
    if (!dangling_refs.empty() || !lossy_values.empty() || !unknown_columns.empty() || !unknown_tables.empty() ||
        !unknown_entities.empty() || !missing_tables.empty() || !missing_columns.empty())
        return true;
    if (summary_check)
        for (const auto& p : *summary_check)
            if (p.differs()) return true;
    return false;
}

std::string MacosImportReport::text() const {
    auto texts = [](const std::vector<std::string>& v) {
        return list_form(v, [](std::string& out, const std::string& s) { ::rerud::base::append_debug_quoted(out, s); });
    };
    std::string out = "MacosImportReport { ";
    out += fmt::format("clients: {}, projects: {}, entries: {}, webhooks: {}, deliveries: {}, activity_samples: {}, ",
                       clients, projects, entries, webhooks, deliveries, activity_samples);
    out += fmt::format("reassigned_ids: {}, ", reassigned_ids);
    out += fmt::format(
        "reassigned: ReassignedCounts {{ clients: {}, projects: {}, entries: {}, webhooks: {}, deliveries: {} }}, ",
        reassigned.clients, reassigned.projects, reassigned.entries, reassigned.webhooks, reassigned.deliveries);
    out += fmt::format("dangling_refs: {}, running_entries: {}, open_deliveries: {}, ", dangling_refs.size(),
                       running_entries, open_deliveries);
    out += "claimed_model: " + model_text(claimed_model) + ", detected_model: " + model_text(detected_model) + ", ";
    out += "unknown_columns: " + list_form(unknown_columns, [](std::string& o, const UnknownColumn& c) {
               o += "UnknownColumn { table: ";
               ::rerud::base::append_debug_quoted(o, c.table);
               o += ", column: ";
               ::rerud::base::append_debug_quoted(o, c.column);
               o += fmt::format(", non_null_rows: {} }}", c.non_null_rows);
           }) + ", ";
    out += "unknown_tables: " + list_form(unknown_tables, [](std::string& o, const UnknownTable& t) {
               o += "UnknownTable { table: ";
               ::rerud::base::append_debug_quoted(o, t.table);
               o += fmt::format(", rows: {} }}", t.rows);
           }) + ", ";
    out += "unknown_entities: " + texts(unknown_entities) + ", ";
    out += "missing_tables: " + texts(missing_tables) + ", ";
    out += "missing_columns: " + texts(missing_columns) + ", ";
    out += "lossy_values: " + list_form(lossy_values, [](std::string& o, const LossyColumn& l) {
               o += "LossyColumn { table: ";
               ::rerud::base::append_debug_quoted(o, l.table);
               o += ", column: ";
               ::rerud::base::append_debug_quoted(o, l.column);
               o += fmt::format(", rows: {} }}", l.rows);
           }) + ", ";
    out += "summary_check: ";
    if (summary_check) {
        out += "Some(";
        ::rerud::base::append_debug_quoted(out, mismatch_text(*summary_check));
        out += ")";
    } else {
        out += "None";
    }
    out += fmt::format(", legacy_webhook_secrets: <{} redacted> }}", legacy_webhook_secrets.size());
    return out;
}

// ---- the conversion ---------------------------------------------------------------------

StoreResult<MacosImportReport> convert(sql::Connection& source, sql::Connection& destination,
                                       const std::optional<BackupSummary>& summary) {
    std::optional<std::string_view> claimed;
    if (summary) claimed = summary->model_version;
    auto snapshot = RERUD_TRY(coredata::read_store(source, claimed));
    RERUD_TRY(coredata::check_model(snapshot));

    IdRegistry client_ids, project_ids, entry_ids, webhook_ids, delivery_ids;
    KeyMap client_keys, project_keys, webhook_keys;
    LossyTally lossy;
    MacosImportReport report;

    RERUD_TRY(scan_table(source, "ZCLIENT", lossy, [&](RowContext& ctx, std::int64_t z_pk) -> StoreResult<void> {
        auto claimed_id = claim_id(client_ids, z_pk, text_value(ctx, "ZID"));
        Client c;
        c.id = claimed_id.id;
        c.name = text_value(ctx, "ZNAME");
        c.color = text_value(ctx, "ZCOLOR");
        c.currency_code = text_value(ctx, "ZCURRENCYCODE");
        c.hourly_rate = number_value(ctx, "ZHOURLYRATE").value_or(0.0);
        c.is_active = default_true_flag(ctx, "ZISACTIVE");
        c.kg_org_id = text_value(ctx, "ZKGORGID");
        c.rounding_increment_minutes = int32_value(ctx, "ZROUNDINGINCREMENTMINUTES").value_or(0);
        c.rounding_mode = rounding_mode_value(ctx);
        c.created_at = date_value(ctx, "ZCREATEDAT");
        c.updated_at = date_value(ctx, "ZUPDATEDAT");
        RERUD_TRY(rows::upsert_client(destination, c));
        client_keys[z_pk] = c.id;
        ++report.clients;
        if (claimed_id.reassigned) ++report.reassigned.clients;
        return {};
    }));

    RERUD_TRY(scan_table(source, "ZPROJECT", lossy, [&](RowContext& ctx, std::int64_t z_pk) -> StoreResult<void> {
        auto claimed_id = claim_id(project_ids, z_pk, text_value(ctx, "ZID"));
        Project p;
        p.id = claimed_id.id;
        p.client_id = resolve_ref(ctx, "ZCLIENT", client_keys, p.id, "project", "client", report.dangling_refs);
        p.name = text_value(ctx, "ZNAME");
        p.project_description = text_value(ctx, "ZPROJECTDESCRIPTION");
        p.hourly_rate = number_value(ctx, "ZHOURLYRATE").value_or(0.0);
        p.billable_default = default_true_flag(ctx, "ZBILLABLEDEFAULT");
        p.is_active = default_true_flag(ctx, "ZISACTIVE");
        p.kg_engagement_id = text_value(ctx, "ZKGENGAGEMENTID");
        p.rounding_increment_minutes = int32_value(ctx, "ZROUNDINGINCREMENTMINUTES").value_or(0);
        p.rounding_mode = rounding_mode_value(ctx);
        p.budget_type = enum_value<BudgetType>(ctx, "ZBUDGETTYPE", &core::budget_type_from_text);
        p.budget_amount = number_value(ctx, "ZBUDGETAMOUNT").value_or(0.0);
        p.budget_period = enum_value<BudgetPeriod>(ctx, "ZBUDGETPERIOD", &core::budget_period_from_text);
        p.created_at = date_value(ctx, "ZCREATEDAT");
        p.updated_at = date_value(ctx, "ZUPDATEDAT");
        RERUD_TRY(rows::upsert_project(destination, p));
        project_keys[z_pk] = p.id;
        ++report.projects;
        if (claimed_id.reassigned) ++report.reassigned.projects;
        return {};
    }));

    RERUD_TRY(scan_table(source, "ZTIMEENTRY", lossy, [&](RowContext& ctx, std::int64_t z_pk) -> StoreResult<void> {
        auto claimed_id = claim_id(entry_ids, z_pk, text_value(ctx, "ZID"));
        TimeEntry e;
        e.id = claimed_id.id;
        e.client_id = resolve_ref(ctx, "ZCLIENT", client_keys, e.id, "timeEntry", "client", report.dangling_refs);
        e.project_id = resolve_ref(ctx, "ZPROJECT", project_keys, e.id, "timeEntry", "project", report.dangling_refs);
        e.entry_description = text_value(ctx, "ZENTRYDESCRIPTION");
        e.notes = text_value(ctx, "ZNOTES");
        e.start_time = date_value(ctx, "ZSTARTTIME");
        e.end_time = date_value(ctx, "ZENDTIME");
        e.duration = int32_value(ctx, "ZDURATION").value_or(0);
        e.is_running = default_false_flag(ctx, "ZISRUNNING");
        e.is_manual = default_false_flag(ctx, "ZISMANUAL");
        e.billable = default_true_flag(ctx, "ZBILLABLE");
        e.kg_invoice_ref = text_value(ctx, "ZKGINVOICEREF");
        e.frozen_earnings = number_value(ctx, "ZFROZENEARNINGS");
        e.last_heartbeat = date_value(ctx, "ZLASTHEARTBEAT");
        e.created_at = date_value(ctx, "ZCREATEDAT");
        e.updated_at = date_value(ctx, "ZUPDATEDAT");
        RERUD_TRY(rows::upsert_entry(destination, e));
        ++report.entries;
        if (claimed_id.reassigned) ++report.reassigned.entries;
        if (e.is_running) ++report.running_entries;
        return {};
    }));

    RERUD_TRY(import_webhook_configs(source, lossy, webhook_ids, report.webhooks, report.reassigned.webhooks,
                                     report.legacy_webhook_secrets, destination, webhook_keys));
    RERUD_TRY(import_webhook_deliveries(source, lossy, delivery_ids, webhook_keys, report.deliveries,
                                        report.reassigned.deliveries, report.dangling_refs, report.open_deliveries,
                                        destination));
    RERUD_TRY(import_activity_samples(source, lossy, destination, report.activity_samples));

    const auto& r = report.reassigned;
    report.reassigned_ids = r.clients + r.projects + r.entries + r.webhooks + r.deliveries;
    report.claimed_model = snapshot.claimed_model;
    report.detected_model = snapshot.detected_model;
    report.unknown_columns = snapshot.unknown_columns;
    report.unknown_tables = snapshot.unknown_tables;
    report.unknown_entities = snapshot.unknown_entities;
    report.missing_tables = snapshot.missing_tables;
    report.missing_columns = snapshot.missing_columns;
    report.lossy_values = lossy_columns(std::move(lossy));

    auto actual = RERUD_TRY(destination_counts(destination));
    auto pairs = pair_counts(snapshot.source_counts, actual);
    if (auto text = mismatch_text(pairs); !text.empty()) return unexpected(mismatch_error(text));

    if (summary) report.summary_check = summary_check(*summary, snapshot.source_counts);
    return report;
}

}  // namespace rure::storage::backup::macos
