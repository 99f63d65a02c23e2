#include <rerud/graph/core_store.hpp>

#include "row_inserts.hpp"
#include "sequence_text.hpp"

#include <algorithm>
#include <unordered_map>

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

// No new reference may point at an entry deleted suite-wide.
VoidResult refuse_deleted(CatalogEntryState state) {
    if (state == CatalogEntryState::Deleted) return fail(GraphError::store_unavailable(texts::kDeletedSuiteWide));
    return {};
}

VoidResult refuse_if_deleted(sqlite::Connection& conn, const Urn& urn) {
    return refuse_deleted(RERUD_TRY(catalog::entry_state(conn, urn)));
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
    std::vector<std::optional<GraphError>> refused;
    RERUD_TRY(insert_edges(conn, std::span<const GraphEdge>(&edge, 1), refused));
    if (refused.front()) return fail(std::move(*refused.front()));
    return {};
}

VoidResult insert_edges(sqlite::Connection& conn, std::span<const GraphEdge> edges,
                        std::vector<std::optional<GraphError>>& refused) {
    refused.clear();
    // The refusal of each URN, read once: none for an entry that is not deleted.
    catalog::EntryStates states(conn);
    std::unordered_map<std::string, std::optional<GraphError>> refusals;
    auto refusal_of = [&](const Urn& urn) -> Result<std::optional<GraphError>> {
        std::string key = urn.to_string();
        if (auto known = refusals.find(key); known != refusals.end()) return known->second;
        std::optional<GraphError> refusal;
        if (auto state = states.get(urn); !state) {
            if (state.error().is(GraphError::Kind::Sqlite)) return fail(std::move(state).error());
            refusal = std::move(state).error();
        } else if (auto refused_state = refuse_deleted(*state); !refused_state) {
            refusal = std::move(refused_state).error();
        }
        refusals.emplace(std::move(key), refusal);
        return refusal;
    };
    std::vector<const GraphEdge*> passed;
    passed.reserve(edges.size());
    for (const GraphEdge& edge : edges) {
        std::optional<GraphError> refusal = RERUD_TRY(refusal_of(edge.fromUrn));
        if (!refusal) refusal = RERUD_TRY(refusal_of(edge.toUrn));
        if (!refusal) passed.push_back(&edge);
        refused.push_back(std::move(refusal));
    }
    return detail::insert_rows(
        conn, "INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)\n    VALUES ",
        "(?, ?, ?, ?, ?, ?, ?)", "\n    ON CONFLICT(fromUrn, toUrn, type) DO UPDATE SET propsJSON = excluded.propsJSON",
        passed.size(), [&](sqlite::Statement& stmt, int& at, std::size_t i) -> VoidResult {
            const GraphEdge& edge = *passed[i];
            RERUD_TRY(stmt.bind(++at, edge.id));
            RERUD_TRY(stmt.bind(++at, edge.fromUrn.to_string()));
            RERUD_TRY(stmt.bind(++at, edge.toUrn.to_string()));
            RERUD_TRY(stmt.bind(++at, edge_type_name(edge.type)));
            RERUD_TRY(stmt.bind(++at, edge.propsJSON));
            RERUD_TRY(stmt.bind(++at, suite_app_name(edge.createdBy)));
            RERUD_TRY(stmt.bind(++at, db::format_time(edge.createdAt)));
            return {};
        });
}

VoidResult delete_edge(sqlite::Connection& conn, std::string_view from_text, std::string_view to_text, EdgeType type) {
    RERUD_TRY(conn.execute("DELETE FROM edges WHERE fromUrn = ?1 AND toUrn = ?2 AND type = ?3", from_text, to_text,
                           edge_type_name(type)));
    return {};
}

Result<std::vector<GraphEdge>> edges_from(sqlite::Connection& conn, std::string_view from_text, EdgeType type) {
    static const std::string sql = std::string(GraphEdge::kSelect) + " WHERE fromUrn = ?1 AND type = ?2";
    auto stmt = RERUD_TRY(conn.prepare_cached(sql));
    RERUD_TRY(stmt.bind_all(from_text, edge_type_name(type)));
    std::vector<GraphEdge> edges;
    for (;;) {
        bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        auto edge = RERUD_TRY(GraphEdge::from_row(stmt));
        if (edge) edges.push_back(std::move(*edge));
    }
    return edges;
}

Result<std::vector<std::vector<GraphEdge>>> edges_from_each(sqlite::Connection& conn,
                                                            std::span<const std::string> from_texts, EdgeType type) {
    std::vector<std::vector<GraphEdge>> out(from_texts.size());
    // The slots in the order of their texts, so that a row finds the slots of its fromUrn.
    std::vector<std::size_t> order(from_texts.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return from_texts[a] < from_texts[b]; });
    std::size_t first = 0;
    while (first < from_texts.size()) {
        std::size_t count = detail::kRowsPerStatement;
        while (count > from_texts.size() - first) count /= 2;
        static const std::string head = std::string(GraphEdge::kSelect) + " WHERE type = ? AND fromUrn IN (";
        auto stmt = RERUD_TRY(conn.prepare_cached(detail::rows_statement(head, "?", count, ")")));
        int at = 0;
        RERUD_TRY(stmt.bind(++at, edge_type_name(type)));
        for (std::size_t i = first; i < first + count; ++i) RERUD_TRY(stmt.bind(++at, from_texts[i]));
        for (;;) {
            const bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            auto edge = RERUD_TRY(GraphEdge::from_row(stmt));
            if (!edge) continue;
            const std::string_view from = stmt.column_text_view(1);
            const auto begin = std::partition_point(order.begin(), order.end(),
                                                    [&](std::size_t i) { return from_texts[i] < from; });
            // A text named twice in this statement gets the edge in each of its slots here.
            for (auto it = begin; it != order.end() && from_texts[*it] == from; ++it) {
                if (*it >= first && *it < first + count) out[*it].push_back(*edge);
            }
        }
        first += count;
    }
    return out;
}

Result<std::int64_t> insert_event(sqlite::Connection& conn, std::string_view type, std::string_view urn_text,
                                  std::string_view payload_json, SuiteApp app, std::string_view ts_text) {
    const NewEvent event{type, std::string(urn_text)};
    RERUD_TRY(insert_events(conn, std::span<const NewEvent>(&event, 1), payload_json, app, ts_text));
    return conn.last_insert_rowid();
}

VoidResult insert_events(sqlite::Connection& conn, std::span<const NewEvent> events, std::string_view payload_json,
                         SuiteApp app, std::string_view ts_text) {
    return detail::insert_rows(conn, "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES ", "(?, ?, ?, ?, ?)",
                               "", events.size(), [&](sqlite::Statement& stmt, int& at, std::size_t i) -> VoidResult {
                                   RERUD_TRY(stmt.bind(++at, events[i].type));
                                   RERUD_TRY(stmt.bind(++at, events[i].urn_text));
                                   RERUD_TRY(stmt.bind(++at, payload_json));
                                   RERUD_TRY(stmt.bind(++at, suite_app_name(app)));
                                   RERUD_TRY(stmt.bind(++at, ts_text));
                                   return {};
                               });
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
        // The lowest number still readable and the highest one the journal ever handed out (none
        // before the first event). SQLite keeps the latter in sqlite_sequence, which exists from
        // the moment the AUTOINCREMENT event_log table does; like SQLite, the newest row counts
        // too, for a copy whose sqlite_sequence lost its row.
        auto bounds = RERUD_TRY(
            conn.prepare_cached("SELECT (SELECT value FROM meta WHERE key = 'minSeq'),\n"
                                "       max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'event_log'), 0),\n"
                                "           coalesce((SELECT max(seq) FROM event_log), 0))"));
        RERUD_TRY(bounds.step());
        const std::int64_t min_seq = parse_min_seq(bounds.column_text(0));
        const std::int64_t handed_out = bounds.column_int64(1);
        if (after < min_seq) return fail(GraphError::event_gap(min_seq));
        // A cursor past every number the journal ever handed out belongs to a journal that has
        // since been replaced (the database restored from an older copy or made anew): reading on
        // from it would pass over every event written from now on. The numbers handed out outlive
        // pruned rows, so a journal pruned beneath the cursor is no gap.
        if (after > min_seq && after > handed_out) return fail(GraphError::event_gap(min_seq));
        auto stmt = RERUD_TRY(conn.prepare_cached(
            "SELECT seq, type, urn, payloadJSON, app, ts FROM event_log\n"
            "    WHERE seq > ?1 ORDER BY seq ASC LIMIT ?2"));
        // Rows this version cannot read (an app or a URN it does not know) are passed over, and
        // the page is filled from the rows behind them: a short page then always means the end of
        // the log, and a page made only of such rows cannot hold a reader at the same place.
        std::vector<GraphEvent> events;
        std::int64_t from = after;
        for (;;) {
            const std::int64_t wanted = limit - static_cast<std::int64_t>(events.size());
            RERUD_TRY(stmt.bind_all(from, wanted));
            std::int64_t rows = 0;
            for (;;) {
                bool row = RERUD_TRY(stmt.step());
                if (!row) break;
                ++rows;
                from = stmt.column_int64(0);
                auto event = RERUD_TRY(GraphEvent::from_row(stmt));
                if (event) events.push_back(std::move(*event));
            }
            stmt.reset();
            if (limit <= 0 || rows < wanted || static_cast<std::int64_t>(events.size()) >= limit) break;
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
    return write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) {
        return core_store::insert_event(conn, type, urn_text, payload_json, app, ts);
    });
}

Result<std::vector<GraphEvent>> CoreStore::events_since(std::int64_t after, std::int64_t limit) {
    auto locked = RERUD_TRY(conn_->lock());
    return core_store::read_events(locked.get(), after, limit);
}

Result<CoreStore::LatestEvents> CoreStore::latest_events_after(std::int64_t after, std::string_view type) {
    auto locked = RERUD_TRY(conn_->lock());
    sqlite::Connection& conn = locked.get();
    LatestEvents latest;
    // The log only grows at its end: bounded by the newest seq read first, the second read sees
    // exactly the rows up to it, whatever was appended in between. Both go along the key from
    // `after` on, so a read after an earlier one looks only at the rows logged since.
    latest.newest = RERUD_TRY(conn.query_int("SELECT coalesce(max(seq), 0) FROM event_log")).value_or(0);
    auto rows = RERUD_TRY(conn.prepare_cached(
        "SELECT urn, max(seq) FROM event_log WHERE seq > ?1 AND seq <= ?2 AND type = ?3 GROUP BY urn"));
    RERUD_TRY(rows.bind_all(after, latest.newest, type));
    while (RERUD_TRY(rows.step())) latest.by_urn.emplace(rows.column_text_view(0), rows.column_int64(1));
    rows.reset();
    return latest;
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
    return write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) {
        return core_store::delete_edge(conn, from_text, to_text, type);
    });
}

}  // namespace rerud::graph
