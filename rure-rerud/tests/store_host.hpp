// The sync's app-store host over a real rure-storage store, as the app builds it: reads
// through the store's queries, the meeting import through its import write, and the catalog
// writes in one write frame under the suite writer lock and deletion guard.
#pragma once

#include <atomic>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <variant>

#include <rure/rerud/sync/host.hpp>
#include <rure/rerud/sync/store_failure.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/store.hpp>

namespace rure::rerud::testing {

namespace fs = std::filesystem;

class StoreHost : public sync::SyncHost {
public:
    StoreHost(const storage::Store& store, std::optional<fs::path> container)
        : store_(store), container_(std::move(container)) {}

    // Reads answer this failure instead while it is set (tests of failing stores).
    std::optional<sync::HostFailure> failing;
    // Entry reads answer this failure instead while it is set.
    std::optional<sync::HostFailure> failing_entry;
    // Reads of a list of clients (of projects: all or those of a catalog key) answer this
    // failure instead while it is set.
    std::optional<sync::HostFailure> failing_client_list;
    std::optional<sync::HostFailure> failing_project_list;
    // Writes answer this failure instead while it is set.
    std::optional<sync::HostFailure> failing_writes;
    // Each runs once right after the next read of a list of clients (of projects): a user's
    // edit that lands while sync works with what it read.
    mutable std::function<void()> after_clients;
    mutable std::function<void()> after_projects;
    // Runs once right after the next meeting import: a user's edit that lands while sync goes
    // on with the entry it imported.
    mutable std::function<void()> after_import;
    // Runs once right after the next read of one entry: a user's edit that lands between that
    // read and what sync does with it.
    mutable std::function<void()> after_entry;

    template <class T>
    static sync::HostResult<T> lifted(storage::StoreResult<T>&& r) {
        if (!r) return rerud::base::unexpected(failure(r.error()));
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(r).value();
        }
    }
    static sync::HostFailure failure(const storage::StoreError& e) { return sync::host_failure(e); }

    sync::HostResult<std::vector<sync::Client>> clients() const override {
        return list(failing_client_list, after_clients, [&] { return store_.list_clients(); });
    }
    sync::HostResult<std::vector<sync::Project>> projects() const override {
        return list(failing_project_list, after_projects, [&] { return store_.list_projects(); });
    }
    sync::HostResult<std::vector<sync::Client>> clients_for_catalog_key(std::string_view key) const override {
        return list(failing_client_list, after_clients, [&] { return store_.list_clients_for_catalog_key(key); });
    }
    sync::HostResult<std::vector<sync::Project>> projects_for_catalog_key(std::string_view key) const override {
        return list(failing_project_list, after_projects, [&] { return store_.list_projects_for_catalog_key(key); });
    }
    sync::HostResult<std::optional<sync::Client>> client(std::string_view id) const override {
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.get_client(id));
    }
    sync::HostResult<std::optional<sync::Project>> project(std::string_view id) const override {
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.get_project(id));
    }
    sync::HostResult<std::optional<sync::TimeEntry>> entry(std::string_view id) const override {
        ++entry_reads;
        if (failing) return rerud::base::unexpected(*failing);
        if (failing_entry) return rerud::base::unexpected(*failing_entry);
        auto read = lifted(store_.get_entry(id));
        run_once(after_entry);
        return read;
    }
    sync::HostResult<std::optional<sync::Project>> project_for_engagement(std::string_view id) const override {
        auto all = projects_for_catalog_key(id);
        if (!all) return rerud::base::unexpected(all.error());
        for (auto& p : *all) {
            if (p.kg_engagement_id && *p.kg_engagement_id == id) return std::optional(std::move(p));
        }
        return std::optional<sync::Project>();
    }
    sync::HostResult<std::optional<sync::Client>> client_for_org(std::string_view id) const override {
        auto all = clients_for_catalog_key(id);
        if (!all) return rerud::base::unexpected(all.error());
        for (auto& c : *all) {
            if (c.kg_org_id && *c.kg_org_id == id) return std::optional(std::move(c));
        }
        return std::optional<sync::Client>();
    }
    sync::HostResult<std::vector<sync::TimeEntry>> finished_entries() const override {
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.list_finished_entries());
    }
    // The narrow read of the entries' node fields that the app's host makes for a full repair.
    sync::HostResult<std::vector<sync::TimeEntry>> finished_entry_nodes(bool in_halves) const override {
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.list_finished_entry_nodes(in_halves));
    }
    sync::HostResult<std::vector<sync::TimeEntry>> finished_entries_for(
        const std::vector<std::string>& client_ids, const std::vector<std::string>& project_ids) const override {
        ++entries_of_rows_reads;
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.finished_entries_for(client_ids, project_ids));
    }
    sync::HostResult<std::vector<sync::TimeEntry>> finished_entry_nodes_for(
        const std::vector<std::string>& client_ids, const std::vector<std::string>& project_ids) const override {
        ++entries_of_rows_reads;
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.finished_entry_nodes_for(client_ids, project_ids));
    }
    sync::HostResult<std::vector<sync::Project>> projects_of_clients(const std::vector<std::string>& ids) const override {
        if (failing) return rerud::base::unexpected(*failing);
        std::vector<sync::Project> out;
        for (const auto& id : ids) {
            auto part = store_.list_client_projects(id);
            if (!part) return rerud::base::unexpected(failure(part.error()));
            for (auto& p : *part) out.push_back(std::move(p));
        }
        return out;
    }
    sync::HostResult<std::vector<sync::TimeEntry>> meeting_entries() const override {
        if (failing) return rerud::base::unexpected(*failing);
        return lifted(store_.list_entries_with_id_prefix("riri-"));
    }
    sync::HostResult<sync::TimeEntry> import_meeting_entry(const sync::MeetingImport& m) const override {
        if (failing_writes) return rerud::base::unexpected(*failing_writes);
        auto imported = store_.import_entry(m.source, m.external_id, m.title, m.start, m.end, sync::UtcDateTime::now());
        if (!imported) return rerud::base::unexpected(failure(imported.error()));
        run_once(after_import);
        return imported->entry;
    }
    sync::HostResult<void> apply_catalog_writes(const std::vector<sync::CatalogWrite>& writes) const override {
        if (failing_writes) return rerud::base::unexpected(*failing_writes);
        ++catalog_saves;
        const std::function<storage::StoreResult<bool>(storage::sql::Connection&)> body =
            [&](storage::sql::Connection& conn) -> storage::StoreResult<bool> {
            for (const auto& write : writes) {
                if (auto applied = std::visit([&](const auto& w) { return apply(conn, w); }, write); !applied) {
                    return rerud::base::unexpected(std::move(applied).error());
                }
            }
            return true;
        };
        auto written = store_.write_tx<bool>("save_catalog", container_, container_, body);
        if (!written) return rerud::base::unexpected(failure(written.error()));
        return {};
    }

    // Calls of apply_catalog_writes and entry so far.
    mutable std::atomic<int> catalog_saves{0};
    mutable std::atomic<int> entry_reads{0};
    // Reads of the finished entries of some clients and projects so far.
    mutable std::atomic<int> entries_of_rows_reads{0};

private:
    static void run_once(std::function<void()>& hook) {
        if (auto run = std::exchange(hook, nullptr)) run();
    }
    // A read of a list of rows: the failures set for it, else the rows, then its hook.
    template <class Read>
    auto list(const std::optional<sync::HostFailure>& list_failure, std::function<void()>& hook, Read read) const
        -> decltype(lifted(read())) {
        if (failing) return rerud::base::unexpected(*failing);
        if (list_failure) return rerud::base::unexpected(*list_failure);
        auto listed = lifted(read());
        run_once(hook);
        return listed;
    }

    using Conn = storage::sql::Connection;
    using Values = std::vector<std::pair<std::string, storage::sql::Value>>;
    static storage::sql::Value time_value(const std::optional<sync::UtcDateTime>& t) {
        if (!t) return {};
        return core::time::format_db_timestamp(*t);
    }
    static storage::sql::Value mode_value(const std::optional<core::RoundingMode>& m) {
        if (!m) return {};
        return std::string(core::to_text(*m));
    }
    static storage::StoreResult<void> run(Conn& conn, const std::string& sql, std::vector<storage::sql::Value> params) {
        auto done = storage::db::execute_with_params(conn, sql, params);
        if (!done) return rerud::base::unexpected(storage::StoreError(std::move(done).error()));
        return {};
    }
    static storage::StoreResult<void> update(Conn& conn, const std::string& table, const std::string& id,
                                             const Values& columns,
                                             const std::optional<std::string>& if_name = std::nullopt) {
        if (columns.empty()) return {};
        std::string sql = "UPDATE " + table + " SET ";
        std::vector<storage::sql::Value> params;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            if (k > 0) sql += ", ";
            sql += columns[k].first + " = ?" + std::to_string(k + 1);
            params.push_back(columns[k].second);
        }
        sql += " WHERE id = ?" + std::to_string(columns.size() + 1);
        params.emplace_back(id);
        if (if_name) {
            sql += " AND name = ?" + std::to_string(columns.size() + 2);
            params.emplace_back(*if_name);
        }
        return run(conn, sql, std::move(params));
    }
    static storage::StoreResult<void> refuse_if(Conn& conn, const std::string& sql, const std::string& id) {
        auto stmt = conn.prepare(sql);
        if (!stmt) return rerud::base::unexpected(storage::StoreError(stmt.error()));
        (void)stmt->bind(1, storage::sql::Value(id));
        auto row = stmt->step();
        if (!row) return rerud::base::unexpected(storage::StoreError(row.error()));
        if (*row && stmt->row().int64(0).value_or(0) != 0) {
            return rerud::base::unexpected(storage::StoreError::sqlite(storage::sql::kError, "Query is not read-only"));
        }
        return {};
    }
    static storage::StoreResult<void> apply(Conn& conn, const sync::DeleteClient& w) {
        if (auto refused = refuse_if(conn,
                                     "SELECT EXISTS(SELECT 1 FROM time_entry WHERE client_id=?1 COLLATE NOCASE) OR "
                                     "EXISTS(SELECT 1 FROM project WHERE client_id=?1 COLLATE NOCASE)",
                                     w.id);
            !refused) {
            return refused;
        }
        return run(conn, "DELETE FROM client WHERE id=?", {w.id});
    }
    static storage::StoreResult<void> apply(Conn& conn, const sync::DeleteProject& w) {
        if (auto refused =
                refuse_if(conn, "SELECT EXISTS(SELECT 1 FROM time_entry WHERE project_id=? COLLATE NOCASE)", w.id);
            !refused) {
            return refused;
        }
        return run(conn, "DELETE FROM project WHERE id=?", {w.id});
    }
    static storage::StoreResult<void> apply(Conn& conn, const sync::InsertClient& w) {
        const auto& c = w.client;
        return run(conn,
                   "INSERT INTO client (id, name, color, currency_code, hourly_rate, is_active, kg_org_id, "
                   "rounding_increment_minutes, rounding_mode, created_at, updated_at) VALUES "
                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
                   {c.id, c.name, c.color, c.currency_code, c.hourly_rate, c.is_active, c.kg_org_id,
                    c.rounding_increment_minutes, mode_value(c.rounding_mode), time_value(c.created_at),
                    time_value(c.updated_at)});
    }
    static storage::StoreResult<void> apply(Conn& conn, const sync::InsertProject& w) {
        const auto& p = w.project;
        return run(conn,
                   "INSERT INTO project (id, client_id, name, project_description, hourly_rate, billable_default, "
                   "is_active, kg_engagement_id, rounding_increment_minutes, rounding_mode, budget_type, budget_amount, "
                   "budget_period, created_at, updated_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15)",
                   {p.id, p.client_id, p.name, p.project_description, p.hourly_rate, p.billable_default, p.is_active,
                    p.kg_engagement_id, p.rounding_increment_minutes, mode_value(p.rounding_mode),
                    p.budget_type ? storage::sql::Value(std::string(core::to_text(*p.budget_type)))
                                  : storage::sql::Value(),
                    p.budget_amount,
                    p.budget_period ? storage::sql::Value(std::string(core::to_text(*p.budget_period)))
                                    : storage::sql::Value(),
                    time_value(p.created_at), time_value(p.updated_at)});
    }
    // As the app applies a patch: the name (and a client's colour) only while the row still has
    // the name `if_name` when that is set, the other columns either way.
    static storage::StoreResult<void> apply(Conn& conn, const sync::PatchClient& w) {
        Values named;
        if (w.name) named.emplace_back("name", *w.name);
        if (w.color) named.emplace_back("color", *w.color);
        Values v;
        if (w.is_active) v.emplace_back("is_active", *w.is_active);
        if (w.kg_org_id) v.emplace_back("kg_org_id", *w.kg_org_id);
        if (w.updated_at) v.emplace_back("updated_at", time_value(w.updated_at));
        if (auto done = update(conn, "client", w.id, named, w.if_name); !done) return done;
        return update(conn, "client", w.id, v);
    }
    static storage::StoreResult<void> apply(Conn& conn, const sync::PatchProject& w) {
        if (auto done = apply_columns(conn, w); !done) return done;
        // A project moved to another client takes its entries along, as in the app's host.
        if (!w.client_id || w.client_id->empty()) return {};
        return storage::db::move_project_entries_tx(conn, w.id, *w.client_id,
                                                    w.updated_at.value_or(sync::UtcDateTime::now()));
    }
    static storage::StoreResult<void> apply_columns(Conn& conn, const sync::PatchProject& w) {
        if (w.name) {
            if (auto done = update(conn, "project", w.id, {{"name", *w.name}}, w.if_name); !done) return done;
        }
        Values v;
        if (w.is_active) v.emplace_back("is_active", *w.is_active);
        if (w.hourly_rate) v.emplace_back("hourly_rate", *w.hourly_rate);
        if (w.client_id) v.emplace_back("client_id", *w.client_id);
        if (w.kg_engagement_id) v.emplace_back("kg_engagement_id", *w.kg_engagement_id);
        if (w.updated_at) v.emplace_back("updated_at", time_value(w.updated_at));
        return update(conn, "project", w.id, v);
    }
    static storage::StoreResult<void> apply(Conn& conn, const sync::PatchEntry& w) {
        Values v;
        if (w.project_id) v.emplace_back("project_id", storage::sql::Value(*w.project_id));
        if (w.client_id) v.emplace_back("client_id", storage::sql::Value(*w.client_id));
        if (w.billable) v.emplace_back("billable", *w.billable);
        if (w.kg_invoice_ref) v.emplace_back("kg_invoice_ref", storage::sql::Value(*w.kg_invoice_ref));
        if (w.frozen_earnings) v.emplace_back("frozen_earnings", storage::sql::Value(*w.frozen_earnings));
        if (w.updated_at) v.emplace_back("updated_at", time_value(w.updated_at));
        return update(conn, "time_entry", w.id, v);
    }

    const storage::Store& store_;
    std::optional<fs::path> container_;
};

}  // namespace rure::rerud::testing
