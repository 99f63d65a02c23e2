#include "rure/app/services/sql.hpp"

#include <functional>
#include <type_traits>

#include <fmt/format.h>

#include <rure/core/ids.hpp>
#include <rure/storage/db.hpp>

namespace rure::app::services::sql {

namespace {

using storage::StoreResult;
using storage::sql::Value;
namespace sync = rerud::sync;

template <class E>
Value catalog_enum_value(const std::optional<E>& value) {
    if (!value) return {};
    return std::string(core::to_text(*value));
}

// The three-way column of an entry patch: left out, NULL or the value.
template <class T>
void push_column_change(std::vector<Column>& columns, const char* name, const sync::ColumnChange<T>& change) {
    if (change) columns.emplace_back(name, Value(*change));
}

template <class T>
void push_present(std::vector<Column>& columns, const char* name, const std::optional<T>& value) {
    if (value) columns.emplace_back(name, Value(*value));
}

StoreResult<std::int64_t> run_catalog_statement(storage::sql::Connection& conn, std::string_view text,
                                                std::initializer_list<Value> params) {
    return storage::lift(storage::db::execute_with_params(conn, text, params));
}

// Fails when the row is still referred to: such a delete is never applied here.
StoreResult<void> refuse_when_referenced(storage::sql::Connection& conn, std::string_view query, const std::string& id) {
    auto stmt = RERUD_TRY(storage::lift(conn.prepare(query)));
    RERUD_TRY(storage::lift(stmt.bind_all({Value(id)})));
    const bool row = RERUD_TRY(storage::lift(stmt.step()));
    if (row && stmt.column_int64(0) != 0) {
        return rerud::base::unexpected(storage::StoreError::sqlite(storage::sql::kError, "Query is not read-only"));
    }
    return {};
}

StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::DeleteClient& w) {
    RERUD_TRY(refuse_when_referenced(conn,
                                     "SELECT EXISTS(SELECT 1 FROM time_entry WHERE client_id=?1 COLLATE NOCASE) OR "
                                     "EXISTS(SELECT 1 FROM project WHERE client_id=?1 COLLATE NOCASE)",
                                     w.id));
    return run_catalog_statement(conn, "DELETE FROM client WHERE id=?", {w.id});
}

StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::DeleteProject& w) {
    RERUD_TRY(
        refuse_when_referenced(conn, "SELECT EXISTS(SELECT 1 FROM time_entry WHERE project_id=? COLLATE NOCASE)", w.id));
    return run_catalog_statement(conn, "DELETE FROM project WHERE id=?", {w.id});
}

StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::InsertClient& w) {
    const core::Client& c = w.client;
    return run_catalog_statement(
        conn,
        "INSERT INTO client (id, name, color, currency_code, hourly_rate, is_active, kg_org_id, "
        "rounding_increment_minutes, rounding_mode, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        {c.id, c.name, c.color, c.currency_code, c.hourly_rate, c.is_active, c.kg_org_id,
         Value(static_cast<std::int64_t>(c.rounding_increment_minutes)), catalog_enum_value(c.rounding_mode),
         time_value(c.created_at), time_value(c.updated_at)});
}

StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::InsertProject& w) {
    const core::Project& p = w.project;
    return run_catalog_statement(
        conn,
        "INSERT INTO project (id, client_id, name, project_description, hourly_rate, billable_default, is_active, "
        "kg_engagement_id, rounding_increment_minutes, rounding_mode, budget_type, budget_amount, budget_period, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
        {p.id, p.client_id, p.name, p.project_description, p.hourly_rate, p.billable_default, p.is_active,
         p.kg_engagement_id, Value(static_cast<std::int64_t>(p.rounding_increment_minutes)),
         catalog_enum_value(p.rounding_mode), catalog_enum_value(p.budget_type), p.budget_amount,
         catalog_enum_value(p.budget_period), time_value(p.created_at), time_value(p.updated_at)});
}

// A patch with `if_name`: the named part (name, a client's colour) only while the row still
// has the name it had when read, then the rest.
template <class Patch>
StoreResult<std::int64_t> apply_patch_if_named(storage::sql::Connection& conn, std::string_view table, const Patch& w,
                                               Patch named) {
    Patch rest = w;
    rest.if_name.reset();
    rest.name.reset();
    if constexpr (std::is_same_v<Patch, sync::PatchClient>) rest.color.reset();
    const std::int64_t changed = RERUD_TRY(update_columns(conn, table, w.id, patch_columns(named), *w.if_name));
    return changed + RERUD_TRY(update_columns(conn, table, w.id, patch_columns(rest)));
}

StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::PatchClient& w) {
    if (!w.if_name) return update_columns(conn, "client", w.id, patch_columns(w));
    return apply_patch_if_named(conn, "client", w, sync::PatchClient{.id = w.id, .name = w.name, .color = w.color});
}

StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::PatchProject& w) {
    const std::int64_t changed =
        w.if_name ? RERUD_TRY(apply_patch_if_named(conn, "project", w, sync::PatchProject{.id = w.id, .name = w.name}))
                  : RERUD_TRY(update_columns(conn, "project", w.id, patch_columns(w)));
    // A project that another app moved to another client takes its entries along, as a move
    // made in the app does.
    if (w.client_id && !w.client_id->empty()) {
        RERUD_TRY(storage::db::move_project_entries_tx(conn, w.id, *w.client_id,
                                                       w.updated_at.value_or(core::time::UtcDateTime::now())));
    }
    return changed;
}

// An entry that the patch puts under the internal client is stored not billable, as every write
// of the store keeps it.
StoreResult<std::int64_t> apply_catalog_write(storage::sql::Connection& conn, const sync::PatchEntry& w) {
    if (w.billable.value_or(false) && w.client_id && *w.client_id && core::is_internal_id(**w.client_id)) {
        sync::PatchEntry stored = w;
        stored.billable = false;
        return update_columns(conn, "time_entry", w.id, patch_columns(stored));
    }
    return update_columns(conn, "time_entry", w.id, patch_columns(w));
}

}  // namespace

std::vector<Column> patch_columns(const sync::PatchClient& w) {
    std::vector<Column> columns;
    push_present(columns, "is_active", w.is_active);
    push_present(columns, "name", w.name);
    push_present(columns, "color", w.color);
    push_present(columns, "kg_org_id", w.kg_org_id);
    if (w.updated_at) columns.emplace_back("updated_at", time_value(w.updated_at));
    return columns;
}

std::vector<Column> patch_columns(const sync::PatchProject& w) {
    std::vector<Column> columns;
    push_present(columns, "name", w.name);
    push_present(columns, "is_active", w.is_active);
    push_present(columns, "hourly_rate", w.hourly_rate);
    push_present(columns, "client_id", w.client_id);
    push_present(columns, "kg_engagement_id", w.kg_engagement_id);
    if (w.updated_at) columns.emplace_back("updated_at", time_value(w.updated_at));
    return columns;
}

std::vector<Column> patch_columns(const sync::PatchEntry& w) {
    std::vector<Column> columns;
    push_column_change(columns, "project_id", w.project_id);
    push_column_change(columns, "client_id", w.client_id);
    push_present(columns, "billable", w.billable);
    push_column_change(columns, "kg_invoice_ref", w.kg_invoice_ref);
    push_column_change(columns, "frozen_earnings", w.frozen_earnings);
    if (w.updated_at) columns.emplace_back("updated_at", time_value(w.updated_at));
    return columns;
}

Value time_value(const std::optional<core::time::UtcDateTime>& time) {
    if (!time) return {};
    return core::time::format_db_timestamp(*time);
}

std::string update_statement(std::string_view table, const std::vector<Column>& columns, bool if_name) {
    std::string assignments;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k > 0) assignments += ", ";
        assignments += fmt::format("{} = ?{}", columns[k].first, k + 1);
    }
    const std::size_t id = columns.size() + 1;
    if (if_name) return fmt::format("UPDATE {} SET {} WHERE id = ?{} AND name = ?{}", table, assignments, id, id + 1);
    return fmt::format("UPDATE {} SET {} WHERE id = ?{}", table, assignments, id);
}

StoreResult<std::int64_t> update_columns(storage::sql::Connection& conn, std::string_view table, std::string_view id,
                                         const std::vector<Column>& columns, std::optional<std::string_view> if_name) {
    if (columns.empty()) return std::int64_t{0};
    std::vector<Value> params;
    params.reserve(columns.size() + 2);
    for (const Column& column : columns) params.push_back(column.second);
    params.emplace_back(id);
    if (if_name) params.emplace_back(*if_name);
    return storage::lift(
        storage::db::execute_with_params(conn, update_statement(table, columns, if_name.has_value()), params));
}

StoreResult<std::int64_t> save_catalog_tx(storage::sql::Connection& conn, const std::vector<sync::CatalogWrite>& writes) {
    std::int64_t changed = 0;
    for (const sync::CatalogWrite& write : writes) {
        changed += RERUD_TRY(std::visit([&](const auto& w) { return apply_catalog_write(conn, w); }, write));
    }
    return changed;
}

StoreResult<bool> save_catalog(const storage::Store& store, const std::vector<sync::CatalogWrite>& writes) {
    const auto container = store.suite_container();
    const std::function<StoreResult<std::int64_t>(storage::sql::Connection&)> body =
        [&](storage::sql::Connection& conn) { return save_catalog_tx(conn, writes); };
    const auto outcome = RERUD_TRY(store.write_tx<std::int64_t>("save_catalog", container, container, body));
    return outcome.value != 0;
}

}  // namespace rure::app::services::sql
