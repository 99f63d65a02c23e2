// Clients, projects and the internal area: the reads of the catalog and the writes that
// create, edit, restore and seed it.
#include <map>
#include <mutex>

#include <rure/core/ids.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/store_helpers.hpp>
#include <rure/storage/validation.hpp>
#include <rure/storage/write_ops.hpp>

#include "app_common.hpp"

namespace rure::storage {

using core::is_internal_id;
using core::time::format_db_timestamp;
using core::time::truncate_to_millis;
using rerud::base::unexpected;

namespace {

// The rounding mode is kept only with an increment of 2 minutes or more.
std::optional<RoundingMode> effective_mode(std::int32_t increment, std::optional<RoundingMode> mode) {
    return increment >= 2 ? mode : std::nullopt;
}

void set_client_times(Client& c, std::optional<UtcDateTime> created, UtcDateTime updated) {
    if (created) {
        c.created_at = created;
        c.unread.erase("created_at");
    }
    c.updated_at = updated;
    c.unread.erase("updated_at");
}

void set_project_times(Project& p, std::optional<UtcDateTime> created, UtcDateTime updated) {
    if (created) {
        p.created_at = created;
        p.unread.erase("created_at");
    }
    p.updated_at = updated;
    p.unread.erase("updated_at");
}

void apply_client_input(Client& c, const ClientInput& in) {
    c.name = in.name;
    c.color = in.color;
    c.currency_code = in.currency_code;
    c.hourly_rate = in.hourly_rate;
    c.rounding_increment_minutes = in.rounding_increment_minutes;
    c.rounding_mode = effective_mode(in.rounding_increment_minutes, in.rounding_mode);
    c.unread.erase("rounding_mode");
}

void apply_project_input(Project& p, const ProjectInput& in) {
    p.name = in.name;
    p.project_description =
        in.project_description && !in.project_description->empty() ? in.project_description : std::nullopt;
    p.hourly_rate = in.hourly_rate.value_or(0.0);
    p.billable_default = in.billable_default;
    p.rounding_increment_minutes = in.rounding_increment_minutes;
    p.rounding_mode = effective_mode(in.rounding_increment_minutes, in.rounding_mode);
    p.budget_type = in.budget_type;
    p.budget_amount = in.budget_type ? in.budget_amount : 0.0;
    p.budget_period = in.budget_type ? in.budget_period : std::nullopt;
    for (const char* column : {"rounding_mode", "budget_type", "budget_period"}) p.unread.erase(column);
}

// Projects of the internal client are stored not billable; the record says what is stored.
StoreResult<Project> write_project(sql::Connection& conn, Project p) {
    if (p.client_id && is_internal_id(*p.client_id)) p.billable_default = false;
    RERUD_TRY(rows::upsert_project(conn, p));
    return p;
}

Client new_client(std::string id, std::string name, std::string_view color, double rate, UtcDateTime now) {
    Client c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.color = std::string(color);
    c.currency_code = std::nullopt;
    c.hourly_rate = rate;
    c.rounding_increment_minutes = 0;
    c.rounding_mode = std::nullopt;
    c.is_active = true;
    c.kg_org_id = std::nullopt;
    c.created_at = now;
    c.updated_at = now;
    return c;
}

Project new_plain_project(std::string id, std::string client_id, std::string name, bool billable, UtcDateTime now) {
    Project p;
    p.id = std::move(id);
    p.client_id = std::move(client_id);
    p.name = std::move(name);
    p.project_description = std::nullopt;
    p.hourly_rate = 0.0;
    p.billable_default = billable;
    p.is_active = true;
    p.kg_engagement_id = std::nullopt;
    p.rounding_increment_minutes = 0;
    p.rounding_mode = std::nullopt;
    p.budget_type = std::nullopt;
    p.budget_amount = 0.0;
    p.budget_period = std::nullopt;
    p.created_at = now;
    p.updated_at = now;
    return p;
}

constexpr StoreTable kClientTables[] = {StoreTable::Client};
constexpr StoreTable kProjectTables[] = {StoreTable::Project};

const std::string& client_select(std::string_view clause) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(clause);
    if (it == cache.end()) {
        it = cache.emplace(std::string(clause), rows::with_columns(std::string("SELECT {} FROM client") +
                                                                        std::string(clause),
                                                                    rows::kClientColumns))
                 .first;
    }
    return it->second;
}

const std::string& project_select(std::string_view clause) {
    static std::mutex mutex;
    static std::map<std::string, std::string, std::less<>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(clause);
    if (it == cache.end()) {
        it = cache.emplace(std::string(clause), rows::with_columns(std::string("SELECT {} FROM project") +
                                                                        std::string(clause),
                                                                    rows::kProjectColumns))
                 .first;
    }
    return it->second;
}

}  // namespace

// ---- reads

StoreResult<std::vector<Client>> Store::list_clients() const {
    auto held = lock();
    return app::read_list<Client>(*held, client_select(" ORDER BY name ASC"), {}, "client", rows::client_from_row);
}

StoreResult<std::vector<Client>> Store::list_active_clients() const {
    auto held = lock();
    return app::read_list<Client>(*held, client_select(" WHERE is_active = 1 ORDER BY name ASC"), {}, "client",
                                  rows::client_from_row);
}

StoreResult<std::optional<Client>> Store::get_client(std::string_view id) const {
    auto held = lock();
    return rows::select_client(*held, id);
}

StoreResult<std::vector<Project>> Store::list_projects() const {
    auto held = lock();
    return app::read_list<Project>(*held, project_select(" ORDER BY name ASC"), {}, "project", rows::project_from_row);
}

StoreResult<std::vector<Client>> Store::list_clients_for_catalog_key(std::string_view key) const {
    auto held = lock();
    return app::read_list<Client>(*held,
                                  client_select(" WHERE kg_org_id = ?1 COLLATE NOCASE OR id = ?1 COLLATE NOCASE"
                                                " ORDER BY name ASC"),
                                  {sql::Value(key)}, "client", rows::client_from_row);
}

StoreResult<std::vector<Project>> Store::list_projects_for_catalog_key(std::string_view key) const {
    auto held = lock();
    return app::read_list<Project>(*held,
                                   project_select(" WHERE kg_engagement_id = ?1 COLLATE NOCASE OR id = ?1 COLLATE NOCASE"
                                                  " ORDER BY name ASC"),
                                   {sql::Value(key)}, "project", rows::project_from_row);
}

StoreResult<std::vector<Project>> Store::list_active_projects(std::optional<std::string_view> client_id) const {
    auto held = lock();
    if (client_id) {
        return app::read_list<Project>(*held, project_select(" WHERE client_id = ?1 AND is_active = 1 ORDER BY name ASC"),
                                       {sql::Value(*client_id)}, "project", rows::project_from_row);
    }
    return app::read_list<Project>(*held, project_select(" WHERE is_active = 1 ORDER BY name ASC"), {}, "project",
                                   rows::project_from_row);
}

StoreResult<std::vector<Project>> Store::list_client_projects(std::string_view client_id) const {
    auto held = lock();
    return app::read_list<Project>(*held, project_select(" WHERE client_id = ?1"), {sql::Value(client_id)}, "project",
                                   rows::project_from_row);
}

StoreResult<std::optional<Project>> Store::get_project(std::string_view id) const {
    auto held = lock();
    return rows::select_project(*held, id);
}

// ---- client writes

StoreResult<ClientWrite> Store::create_client(const ClientInput& input, UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<ClientWrite>(
        *this, "create_client", WriteScope::SuiteBound, db::table_set_from_array(kClientTables),
        [&](sql::Connection& conn) -> StoreResult<ClientWrite> {
            RERUD_TRY(db::validate_client_name(conn, input.name, std::nullopt));
            Client c;
            c.id = new_id();
            apply_client_input(c, input);
            c.is_active = true;
            c.kg_org_id = std::nullopt;
            set_client_times(c, at, at);
            RERUD_TRY(rows::upsert_client(conn, c));
            ClientWrite out{c, {}};
            out.triggers.push_back(WebhookTrigger{std::move(c), WebhookEvent::client_created});
            return out;
        });
}

StoreResult<ClientWrite> Store::update_client(std::string_view client_id, const ClientInput& input,
                                              UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<ClientWrite>(
        *this, "update_client", WriteScope::SuiteBound, db::table_set_from_array(kClientTables),
        [&](sql::Connection& conn) -> StoreResult<ClientWrite> {
            Client c = RERUD_TRY(rows::require_client(conn, client_id));
            if (is_internal_id(c.id)) return unexpected(StoreError::client(ClientError::Kind::Internal));
            std::string previous_name = c.name.value_or("");
            std::string previous_color = c.color.value_or("");
            const double previous_rate = c.hourly_rate;
            RERUD_TRY(db::validate_client_name(conn, input.name, std::string_view(c.id)));
            apply_client_input(c, input);
            set_client_times(c, std::nullopt, at);
            RERUD_TRY(rows::upsert_client(conn, c));
            ClientWrite out{c, {}};
            out.triggers.push_back(WebhookTrigger{
                ClientChange{std::move(c), std::move(previous_name), std::move(previous_color), previous_rate},
                WebhookEvent::client_updated});
            return out;
        });
}

StoreResult<Client> Store::restore_client(std::string_view client_id, UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<Client>(*this, "restore_client", WriteScope::SuiteBound, db::table_set_from_array(kClientTables),
                             [&](sql::Connection& conn) -> StoreResult<Client> {
                                 Client c = RERUD_TRY(rows::require_client(conn, client_id));
                                 c.is_active = true;
                                 set_client_times(c, std::nullopt, at);
                                 RERUD_TRY(rows::upsert_client(conn, c));
                                 return c;
                             });
}

// ---- project writes

StoreResult<ProjectWrite> Store::create_project(std::string_view client_id, const ProjectInput& input,
                                                UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<ProjectWrite>(
        *this, "create_project", WriteScope::SuiteBound, db::table_set_from_array(kProjectTables),
        [&](sql::Connection& conn) -> StoreResult<ProjectWrite> {
            RERUD_TRY(db::validate_project_name(conn, input.name, client_id, std::nullopt));
            auto client = RERUD_TRY(rows::select_client(conn, client_id));
            if (!client) return unexpected(StoreError::project(ProjectError::Kind::ClientNotFound));
            Project p;
            p.id = new_id();
            p.client_id = client->id;
            apply_project_input(p, input);
            p.kg_engagement_id = std::nullopt;
            p.is_active = true;
            set_project_times(p, at, at);
            p = RERUD_TRY(write_project(conn, std::move(p)));
            ProjectWrite out{p, {}};
            out.triggers.push_back(
                WebhookTrigger{ProjectWithClient{std::move(p), std::move(client)}, WebhookEvent::project_created});
            return out;
        });
}

StoreResult<ProjectWrite> Store::update_project(std::string_view project_id,
                                                std::optional<std::string_view> new_client_id,
                                                const ProjectInput& input, UtcDateTime now) const {
    constexpr StoreTable tables[] = {StoreTable::Project, StoreTable::TimeEntry};
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<ProjectWrite>(
        *this, "update_project", WriteScope::SuiteBound, db::table_set_from_array(tables),
        [&](sql::Connection& conn) -> StoreResult<ProjectWrite> {
            Project p = RERUD_TRY(rows::require_project(conn, project_id));
            std::string previous_name = p.name.value_or("");
            std::string previous_description = p.project_description.value_or("");
            const double previous_rate = p.hourly_rate;

            const bool move = new_client_id && !new_client_id->empty() &&
                              (!p.client_id || ids_differ_ignore_case(*p.client_id, *new_client_id));
            if (move) {
                if (!ids_differ_ignore_case(p.id, core::kInternalProjectId)) {
                    return unexpected(StoreError::client(ClientError::Kind::Internal));
                }
                auto client = RERUD_TRY(rows::select_client(conn, *new_client_id));
                if (!client) return unexpected(StoreError::project(ProjectError::Kind::ClientNotFound));
                p.client_id = client->id;
                RERUD_TRY(db::move_project_entries_tx(conn, p.id, client->id, at));
            }
            apply_project_input(p, input);
            RERUD_TRY(db::validate_project_name(conn, input.name, p.client_id.value_or(""), std::string_view(p.id)));
            set_project_times(p, std::nullopt, at);
            p = RERUD_TRY(write_project(conn, std::move(p)));
            std::optional<Client> client;
            if (p.client_id) client = RERUD_TRY(rows::select_client(conn, *p.client_id));
            ProjectWrite out{p, {}};
            out.triggers.push_back(WebhookTrigger{ProjectChange{std::move(p), std::move(client),
                                                                std::move(previous_name),
                                                                std::move(previous_description), previous_rate},
                                                  WebhookEvent::project_updated});
            return out;
        });
}

StoreResult<Project> Store::restore_project(std::string_view project_id, UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<Project>(*this, "restore_project", WriteScope::SuiteBound,
                              db::table_set_from_array(kProjectTables),
                              [&](sql::Connection& conn) -> StoreResult<Project> {
                                  Project p = RERUD_TRY(rows::require_project(conn, project_id));
                                  p.is_active = true;
                                  set_project_times(p, std::nullopt, at);
                                  return write_project(conn, std::move(p));
                              });
}

StoreResult<void> Store::save_project(const Project& project) const {
    auto done = run_write<NoValue>(*this, "save_project", WriteScope::SuiteBound,
                                   db::table_set_from_array(kProjectTables),
                                   [&](sql::Connection& conn) -> StoreResult<NoValue> {
                                       RERUD_TRY(write_project(conn, project));
                                       return NoValue{};
                                   });
    if (!done) return unexpected(std::move(done).error());
    return {};
}

// ---- internal area and onboarding

StoreResult<InternalArea> Store::ensure_internal_area(std::string_view client_name, std::string_view project_name,
                                                      UtcDateTime now) const {
    constexpr StoreTable tables[] = {StoreTable::Client, StoreTable::Project};
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<InternalArea>(
        *this, "ensure_internal_area", WriteScope::SuiteBound, db::table_set_from_array(tables),
        [&](sql::Connection& conn) -> StoreResult<InternalArea> {
            auto client = RERUD_TRY(rows::select_client(conn, core::kInternalClientId));
            if (!client) {
                client = new_client(std::string(core::kInternalClientId), std::string(client_name),
                                    kInternalClientColor, 0.0, at);
                RERUD_TRY(rows::upsert_client(conn, *client));
            } else if (!client->is_active) {
                client->is_active = true;
                set_client_times(*client, std::nullopt, at);
                RERUD_TRY(rows::upsert_client(conn, *client));
            }
            auto project = RERUD_TRY(rows::select_project(conn, core::kInternalProjectId));
            if (!project) {
                project = RERUD_TRY(write_project(conn, new_plain_project(std::string(core::kInternalProjectId),
                                                                          client->id, std::string(project_name),
                                                                          false, at)));
            } else if (!project->is_active) {
                project->is_active = true;
                set_project_times(*project, std::nullopt, at);
                project = RERUD_TRY(write_project(conn, std::move(*project)));
            }
            auto stored = RERUD_TRY(rows::select_project(conn, project->id));
            if (stored) project = std::move(stored);
            return InternalArea{std::move(*client), std::move(*project)};
        });
}

StoreResult<ClientWithProject> Store::create_client_with_project(std::string_view client_name,
                                                                 double client_hourly_rate,
                                                                 std::string_view project_name,
                                                                 UtcDateTime now) const {
    constexpr StoreTable tables[] = {StoreTable::Client, StoreTable::Project};
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<ClientWithProject>(
        *this, "create_client_with_project", WriteScope::SuiteBound, db::table_set_from_array(tables),
        [&](sql::Connection& conn) -> StoreResult<ClientWithProject> {
            // The same name rules as creating a client and then a project under it.
            RERUD_TRY(db::validate_client_name(conn, client_name, std::nullopt));
            Client client = new_client(new_id(), std::string(client_name), kOnboardingClientColor,
                                       client_hourly_rate, at);
            RERUD_TRY(rows::upsert_client(conn, client));
            RERUD_TRY(db::validate_project_name(conn, project_name, client.id, std::nullopt));
            Project project = RERUD_TRY(
                write_project(conn, new_plain_project(new_id(), client.id, std::string(project_name), true, at)));
            return ClientWithProject{std::move(client), std::move(project)};
        });
}

}  // namespace rure::storage
