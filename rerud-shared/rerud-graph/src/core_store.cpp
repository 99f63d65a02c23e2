#include <rerud/graph/core_store.hpp>

#include "sequence_text.hpp"

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::graph {

namespace fs = std::filesystem;

namespace {

void post_change_bus_for(const fs::path& database_path) {
    fs::path parent = database_path.parent_path();
    if (parent.empty()) return;
    ChangeBus(parent).post();
}

VoidResult refuse_if_deleted(sqlite::Connection& conn, const Urn& urn) {
    auto state = RERUD_TRY(catalog::entry_state(conn, urn));
    if (state == CatalogEntryState::Deleted) return fail(GraphError::store_unavailable(texts::kDeletedSuiteWide));
    return {};
}

}  // namespace

namespace core_store {

std::int64_t parse_min_seq(const std::optional<std::string>& text) noexcept {
    return text ? detail::parse_sequence(*text) : 0;
}

VoidResult insert_queued_action(sqlite::Connection& conn, std::string_view id, std::string_view action_id,
                                std::string_view params_json, std::string_view timestamp_text) {
    auto app = RERUD_TRY(conn.query_text("SELECT app FROM action_registry WHERE actionId = ?1", action_id));
    std::string_view state = (!app || *app == "rure") ? "pending" : "pending-app";
    RERUD_TRY(conn.execute(
        "INSERT INTO action_queue (id, actionId, paramsJSON, state, createdAt, updatedAt)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        id, action_id, params_json, state, timestamp_text));
    return {};
}

VoidResult insert_edge(sqlite::Connection& conn, const GraphEdge& edge) {
    RERUD_TRY(refuse_if_deleted(conn, edge.fromUrn));
    RERUD_TRY(refuse_if_deleted(conn, edge.toUrn));
    RERUD_TRY(conn.execute(
        "INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)\n"
        "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
        "    ON CONFLICT(fromUrn, toUrn, type) DO UPDATE SET propsJSON = excluded.propsJSON",
        edge.id, edge.fromUrn.to_string(), edge.toUrn.to_string(), edge_type_name(edge.type), edge.propsJSON,
        suite_app_name(edge.createdBy), db::format_time(edge.createdAt)));
    return {};
}

VoidResult upsert_organization_tx(sqlite::Connection& conn, const Organization& org) {
    Urn urn = catalog::org_urn(org.id);
    RERUD_TRY(refuse_if_deleted(conn, urn));
    RERUD_TRY(conn.execute(
        "INSERT INTO organizations (id, name, domain, vatId, address, color, createdAt, updatedAt)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
        "ON CONFLICT(id) DO UPDATE SET\n"
        "name = excluded.name, domain = excluded.domain, vatId = excluded.vatId,\n"
        "address = excluded.address, color = excluded.color, updatedAt = excluded.updatedAt",
        org.id, org.name, org.domain, org.vatId, org.address, org.color, db::format_time(org.createdAt),
        db::format_time(org.updatedAt)));
    return catalog::append_changed_event(conn, Urn(SuiteApp::core, "org", org.id));
}

VoidResult upsert_engagement_tx(sqlite::Connection& conn, const Engagement& engagement) {
    Urn urn(SuiteApp::core, "engagement", engagement.id);
    RERUD_TRY(refuse_if_deleted(conn, urn));
    if (engagement.orgId) RERUD_TRY(refuse_if_deleted(conn, catalog::org_urn(*engagement.orgId)));
    auto state = RERUD_TRY(catalog::entry_state(conn, urn));
    std::string_view status = (state == CatalogEntryState::Archived) ? "archived" : engagement_status_name(engagement.status);
    RERUD_TRY(conn.execute(
        "INSERT INTO engagements (id, title, orgId, contactId, status, defaultHourlyRate, currencyCode, createdAt, updatedAt)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
        "ON CONFLICT(id) DO UPDATE SET\n"
        "title = excluded.title, orgId = excluded.orgId, contactId = excluded.contactId,\n"
        "status = excluded.status, defaultHourlyRate = excluded.defaultHourlyRate,\n"
        "currencyCode = excluded.currencyCode, updatedAt = excluded.updatedAt",
        engagement.id, engagement.title, engagement.orgId, engagement.contactId, status, engagement.defaultHourlyRate,
        engagement.currencyCode, db::format_time(engagement.createdAt), db::format_time(engagement.updatedAt)));
    return catalog::append_changed_event(conn, urn);
}

Result<std::vector<GraphEvent>> read_events(sqlite::Connection& conn, std::int64_t after, std::int64_t limit) {
    RERUD_TRY(conn.execute_batch("BEGIN DEFERRED"));
    auto body = [&]() -> Result<std::vector<GraphEvent>> {
        auto min_text = RERUD_TRY(conn.query_text("SELECT value FROM meta WHERE key = 'minSeq'"));
        std::int64_t min_seq = parse_min_seq(min_text);
        if (after < min_seq) return fail(GraphError::event_gap(min_seq));
        auto stmt = RERUD_TRY(conn.prepare_cached(
            "SELECT seq, type, urn, payloadJSON, app, ts FROM event_log\n"
            "    WHERE seq > ?1 ORDER BY seq ASC LIMIT ?2"));
        RERUD_TRY(stmt.bind_all(after, limit));
        std::vector<GraphEvent> events;
        for (;;) {
            bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            auto event = RERUD_TRY(GraphEvent::from_row(stmt));
            if (event) events.push_back(std::move(*event));
        }
        return events;
    }();
    if (!body) {
        (void)conn.execute_batch("ROLLBACK");
        return body;
    }
    if (auto committed = conn.execute_batch("COMMIT"); !committed) {
        (void)conn.execute_batch("ROLLBACK");
        return fail(std::move(committed).error());
    }
    return body;
}

}  // namespace core_store

Result<CoreStore> CoreStore::open(const fs::path& container) {
    RERUD_TRY(RerudContainer::ensure_dir(container));
    CoreStore store;
    store.container_ = container;
    store.database_path_ = RerudContainer::core_path(container);
    store.lock_ = MigrationLock::writer(RerudContainer::lock_path(container, container_files::kCoreLock));
    auto conn = RERUD_TRY(db::open_writer(store.database_path_, db::core_migrations()));
    store.conn_ = std::make_unique<GuardedConnection>(std::move(conn), texts::kCorePoisoned);
    return store;
}

Result<std::int64_t> CoreStore::append_event(std::string_view type, const Urn& urn, std::string_view payload_json,
                                             SuiteApp app) {
    const std::string ts = db::format_time(graph_now());
    const std::string urn_text = urn.to_string();
    return write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) -> Result<std::int64_t> {
        RERUD_TRY(conn.execute("INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES (?1, ?2, ?3, ?4, ?5)", type,
                               urn_text, payload_json, suite_app_name(app), ts));
        return conn.last_insert_rowid();
    });
}

Result<std::vector<GraphEvent>> CoreStore::events_since(std::int64_t after, std::int64_t limit) {
    auto locked = RERUD_TRY(conn_->lock());
    return core_store::read_events(locked.get(), after, limit);
}

Result<std::string> CoreStore::enqueue_action(std::string_view action_id, std::string_view params_json) {
    const std::string id = new_uuid_string();
    const std::string now = db::format_time(graph_now());
    RERUD_TRY(write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) -> VoidResult {
        return core_store::insert_queued_action(conn, id, action_id, params_json, now);
    }));
    return id;
}

Result<std::optional<std::string>> CoreStore::enqueue_action_once(std::string_view action_id, std::string_view params_json) {
    const std::string id = new_uuid_string();
    const std::string now = db::format_time(graph_now());
    return write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) -> Result<std::optional<std::string>> {
        auto existing = RERUD_TRY(conn.query_int(
            "SELECT 1 FROM action_queue WHERE actionId = ?1 AND state IN ('pending', ?2, 'running') LIMIT 1", action_id,
            "pending-app"));
        if (existing) return std::optional<std::string>();
        RERUD_TRY(core_store::insert_queued_action(conn, id, action_id, params_json, now));
        return std::optional<std::string>(id);
    });
}

VoidResult CoreStore::upsert_organization(const Organization& org) {
    RERUD_TRY(write_transaction(kGraphWriteDeadline,
                                [&](sqlite::Connection& conn) { return core_store::upsert_organization_tx(conn, org); }));
    post_change_bus_for(database_path_);
    return {};
}

VoidResult CoreStore::upsert_engagement(const Engagement& engagement) {
    RERUD_TRY(write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) {
        return core_store::upsert_engagement_tx(conn, engagement);
    }));
    post_change_bus_for(database_path_);
    return {};
}

VoidResult CoreStore::reactivate_entry(const Urn& urn) { return catalog::restore(*this, urn); }

VoidResult CoreStore::add_edge(const GraphEdge& edge) {
    return write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) { return core_store::insert_edge(conn, edge); });
}

VoidResult CoreStore::remove_edge(const Urn& from, const Urn& to, EdgeType type) {
    const std::string from_text = from.to_string();
    const std::string to_text = to.to_string();
    return write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) -> VoidResult {
        RERUD_TRY(conn.execute("DELETE FROM edges WHERE fromUrn = ?1 AND toUrn = ?2 AND type = ?3", from_text, to_text,
                               edge_type_name(type)));
        return {};
    });
}

}  // namespace rerud::graph
