// The two guards that keep new references to catalog entries deleted suite-wide out of the
// suite: the guard of app-store writes (the apps' reference pairs, the catalog states it keeps
// between writes) and the guard of projection node writes.
#include <rerud/graph/catalog.hpp>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/base/ascii.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/text.hpp>

#include "catalog_refs.hpp"

namespace rerud::graph::catalog {

namespace fs = std::filesystem;
namespace ascii = ::rerud::base::ascii;
using nlohmann::json;

namespace detail {

GraphError deleted_refusal() { return GraphError::store_unavailable(texts::kDeletedSuiteWide); }
GraphError catalog_unavailable() { return GraphError::store_unavailable(texts::kCatalogUnavailable); }

std::optional<Urn> catalog_urn_of(std::string_view text) {
    auto urn = Urn::parse(text);
    if (!urn || urn->app != SuiteApp::core || (urn->type != "org" && urn->type != "engagement")) return std::nullopt;
    if (urn->type == "org") urn->id = normalize_org_id(urn->id);
    return urn;
}

}  // namespace detail

namespace {

using detail::catalog_unavailable;
using detail::deleted_refusal;

// Whether core.sqlite is there, with its status when it is.
CorePresence stat_core(const fs::path& core_path, struct stat& st) {
    if (::stat(core_path.c_str(), &st) != 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? CorePresence::Absent : CorePresence::Unreadable;
    }
    return S_ISREG(st.st_mode) ? CorePresence::Present : CorePresence::Unreadable;
}

// The lower-cased ids in column 0 of the rows whose catalog URN text in column 1 is one of `urns`.
Result<std::set<std::string>> ids_naming(sqlite3* app_db, std::string_view sql, const std::set<std::string>& urns) {
    std::set<std::string> ids;
    auto stmt = RERUD_TRY(sqlite::Statement::prepare_on(app_db, sql));
    for (;;) {
        bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        if (stmt.column_is_null(0) || stmt.column_is_null(1)) continue;
        auto urn = detail::catalog_urn_of(stmt.column_text_view(1));
        if (urn && urns.count(ascii::to_lower(urn->to_string()))) ids.insert(ascii::to_lower(stmt.column_text_view(0)));
    }
    return ids;
}

Result<bool> has_meta_table(sqlite::Connection& conn) {
    auto found = RERUD_TRY(conn.query_int("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'"));
    return found.has_value();
}

// Collects reference pairs, only those naming one of `urns` when it is given.
class PairCollector {
public:
    explicit PairCollector(const std::set<std::string>* urns) : urns_(urns) {}
    void operator()(std::string_view key, const Urn& urn) {
        std::string text = urn.to_string();
        if (!urns_ || urns_->count(ascii::to_lower(text))) set_.emplace(std::string(key), std::move(text));
    }
    ReferenceSet take() { return std::move(set_); }

private:
    const std::set<std::string>* urns_;
    ReferenceSet set_;
};

// Runs one of rure's reference queries narrowed by `?1` for each id, on the connection's
// statement cache.
VoidResult visit_rows(sqlite::Connection& app_db, std::string_view query, std::string_view where,
                      const std::set<std::string>& ids, PairCollector& collect) {
    if (ids.empty()) return {};
    auto stmt = RERUD_TRY(app_db.prepare_cached(std::string(query) + " WHERE " + std::string(where) + " = ?1"));
    for (const auto& id : ids) {
        RERUD_TRY(stmt.bind(1, id));
        RERUD_TRY(detail::visit_references(stmt, collect));
        stmt.reset();
    }
    return {};
}

// Ids in a set that compares them as the store's id columns do, without regard to ASCII case.
std::set<std::string> lowered(const std::vector<std::string>& ids) {
    std::set<std::string> out;
    for (const auto& id : ids) out.insert(ascii::to_lower(id));
    return out;
}

}  // namespace

CorePresence core_presence(const fs::path& core_path) {
    struct stat st {};
    return stat_core(core_path, st);
}

namespace detail {

Result<std::optional<sqlite::Connection>> open_guard_core(const fs::path& folder) {
    using R = std::optional<sqlite::Connection>;
    fs::path path = RerudContainer::core_path(folder);
    switch (core_presence(path)) {
        case CorePresence::Absent: return R();
        case CorePresence::Unreadable: return fail(catalog_unavailable());
        case CorePresence::Present: break;
    }
    auto conn = open_core_read_only(path);
    if (!conn) return fail(catalog_unavailable());
    auto meta = has_meta_table(conn.value());
    if (!meta) return fail(catalog_unavailable());
    // A database still being created has no catalog state yet.
    if (!meta.value()) return R();
    return R(std::move(conn).value());
}

}  // namespace detail

// ---------------------------------------------------------------- reference pairs

Result<ReferenceSet> referenced_entries(sqlite3* app_db, SuiteApp app) {
    ReferenceSet set;
    RERUD_TRY(detail::for_each_reference(app_db, app, [&](std::string_view key, const Urn& urn) {
        set.emplace(std::string(key), urn.to_string());
    }));
    return set;
}

Result<ReferenceSet> references_to(sqlite3* app_db, SuiteApp app, const std::set<std::string>& urns) {
    PairCollector keep(&urns);
    if (urns.empty()) return keep.take();
    if (app != SuiteApp::rure) {
        RERUD_TRY(detail::for_each_reference(app_db, app, keep));
        return keep.take();
    }
    // The clients and projects whose own catalog entry is guarded, and the projects of those
    // clients (an entry without a client of its own takes its project's), their URNs as the
    // reference query gives them.
    static const std::string kClientUrns =
        std::string("SELECT lower(c.id), ").append(detail::kClientOrgUrnSql).append(" FROM client c");
    static const std::string kProjectUrns = std::string("SELECT lower(p.id), 'rerud:core/engagement/' || ")
                                                .append(detail::kProjectEngagementIdSql)
                                                .append(" FROM project p");
    const auto clients = RERUD_TRY(ids_naming(app_db, kClientUrns, urns));
    auto projects = RERUD_TRY(ids_naming(app_db, kProjectUrns, urns));
    if (!clients.empty()) {
        auto stmt = RERUD_TRY(sqlite::Statement::prepare_on(app_db, "SELECT lower(id), lower(client_id) FROM project"));
        for (;;) {
            bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            if (!stmt.column_is_null(1) && clients.count(std::string(stmt.column_text_view(1)))) {
                projects.insert(std::string(stmt.column_text_view(0)));
            }
        }
    }
    auto projects_of = RERUD_TRY(sqlite::Statement::prepare_on(app_db, detail::kRureProjectReferences));
    RERUD_TRY(detail::visit_references(projects_of, keep));
    // The entries of those rows, each through the index on its column.
    auto entries_of = [&](std::string_view column, const std::set<std::string>& ids) -> VoidResult {
        if (ids.empty()) return {};
        auto stmt = RERUD_TRY(sqlite::Statement::prepare_on(
            app_db, detail::kRureEntryReferences + " WHERE e." + std::string(column) + " = ?1"));
        for (const auto& id : ids) {
            RERUD_TRY(stmt.bind(1, id));
            RERUD_TRY(detail::visit_references(stmt, keep));
            stmt.reset();
        }
        return {};
    };
    RERUD_TRY(entries_of("project_id", projects));
    RERUD_TRY(entries_of("client_id", clients));
    return keep.take();
}

Result<ReferenceSet> references_of_rows(sqlite::Connection& app_db, SuiteApp app, const TouchedRows& rows,
                                       const std::set<std::string>* urns) {
    PairCollector collect(urns);
    if (app != SuiteApp::rure) {
        RERUD_TRY(detail::for_each_reference(app_db.handle(), app, collect));
        return collect.take();
    }
    const std::set<std::string> clients = lowered(rows.clients);
    std::set<std::string> projects = lowered(rows.projects);
    // A touched client's projects take part with their own pairs and with their entries'.
    if (!clients.empty()) {
        auto stmt = RERUD_TRY(app_db.prepare_cached("SELECT lower(id) FROM project WHERE client_id = ?1"));
        for (const auto& id : clients) {
            RERUD_TRY(stmt.bind(1, id));
            for (;;) {
                bool row = RERUD_TRY(stmt.step());
                if (!row) break;
                projects.insert(std::string(stmt.column_text_view(0)));
            }
            stmt.reset();
        }
    }
    RERUD_TRY(visit_rows(app_db, detail::kRureEntryReferences, "e.id", lowered(rows.entries), collect));
    RERUD_TRY(visit_rows(app_db, detail::kRureEntryReferences, "e.project_id", projects, collect));
    RERUD_TRY(visit_rows(app_db, detail::kRureEntryReferences, "e.client_id", clients, collect));
    RERUD_TRY(visit_rows(app_db, detail::kRureProjectReferences, "p.id", projects, collect));
    return collect.take();
}

Result<ReferenceSet> references_with_keys(sqlite3* app_db, SuiteApp app, const std::set<std::string>& keys) {
    ReferenceSet set;
    auto keep = [&](std::string_view key, const Urn& urn) {
        if (keys.count(std::string(key))) set.emplace(std::string(key), urn.to_string());
    };
    if (app != SuiteApp::rure) {
        RERUD_TRY(detail::for_each_reference(app_db, app, keep));
        return set;
    }
    constexpr std::string_view kEntry = "entry:";
    constexpr std::string_view kProject = "project:rerud:core/engagement/";
    std::optional<sqlite::Statement> entries;
    std::optional<sqlite::Statement> projects;
    for (const auto& key : keys) {
        const bool entry = key.starts_with(kEntry);
        if (!entry && !key.starts_with(kProject)) continue;
        auto& stmt = entry ? entries : projects;
        if (!stmt) {
            // A project's key is its engagement: every project of that engagement makes pairs under it.
            const std::string sql =
                entry ? detail::kRureEntryReferences + " WHERE e.id = ?1"
                      : std::string(detail::kRureProjectReferences)
                            .append(" WHERE ")
                            .append(detail::kProjectEngagementIdSql)
                            .append(" = ?1");
            stmt = RERUD_TRY(sqlite::Statement::prepare_on(app_db, sql));
        }
        RERUD_TRY(stmt->bind(1, std::string_view(key).substr(entry ? kEntry.size() : kProject.size())));
        RERUD_TRY(detail::visit_references(*stmt, keep));
        stmt->reset();
    }
    return set;
}

// ---------------------------------------------------------------- the app-store write guard

Result<std::set<std::string>> guarded_urns(sqlite::Connection& core) {
    std::set<std::string> urns;
    auto stmt = RERUD_TRY(core.prepare_cached(
        "SELECT key FROM meta WHERE key >= 'catalog.state.' AND key < 'catalog.state/' AND value IS NOT NULL "
        "AND value <> 'archived'"));
    for (;;) {
        bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        std::string_view key = stmt.column_text_view(0);
        std::string_view text = key.substr(detail::kStatePrefix.size());
        // entry_state compares the id without regard to case within the exact prefix of its type.
        for (std::string_view prefix : {std::string_view("rerud:core/org/"), std::string_view("rerud:core/engagement/")}) {
            if (text.starts_with(prefix)) urns.insert(std::string(prefix) + ascii::to_lower(text.substr(prefix.size())));
        }
    }
    return urns;
}

GuardStates::View GuardStates::refresh(const fs::path& guard_folder) {
    if (guard_folder != folder_) {
        forget();
        folder_ = guard_folder;
    }
    const fs::path path = RerudContainer::core_path(guard_folder);
    struct stat st {};
    switch (stat_core(path, st)) {
        case CorePresence::Absent: forget(); return View{Scope::None, nullptr};
        case CorePresence::Unreadable: forget(); return View{Scope::All, nullptr};
        case CorePresence::Present: break;
    }
    const db::FileStamp file = db::FileStamp::of(st);
    if (kept_) {
        if (auto now = kept_->mark(file); now && *now == mark_) return view_;
    }
    // Opened afresh whenever the file is not the one read last (replaced, or rewritten outside
    // a transaction): a connection to the old file would never see another commit.
    forget();
    auto conn = open_core_read_only(path);
    if (!conn) return View{Scope::All, nullptr};
    // Filed under the stamp taken before the open: a file changed or replaced in between is
    // met as changed by the next write.
    db::KeptVersion kept(path, file, std::move(conn).value());
    // The mark is taken before the states: a commit between the two makes the next write read
    // them again instead of keeping a view older than the mark it is filed under.
    const auto mark = kept.mark(file);
    if (!mark) return View{Scope::All, nullptr};
    auto urns = guarded_urns(kept.connection());
    if (!urns) return View{Scope::All, nullptr};
    View view{urns->empty() ? Scope::None : Scope::Guarded,
              std::make_shared<const std::set<std::string>>(std::move(urns).value())};
    // Released: the connection closes here.
    if (!keep_) return view;
    kept_.emplace(std::move(kept));
    mark_ = *mark;
    view_ = std::move(view);
    return view_;
}

void GuardStates::forget() noexcept {
    kept_.reset();
    view_ = View{};
}

VoidResult ensure_not_deleted(const fs::path& guard_folder, const ReferenceSet& before, sqlite3* app_db, SuiteApp app) {
    // The pairs after the write that were not there before, without building the whole set again.
    ReferenceSet added;
    ReferencePair probe;
    RERUD_TRY(detail::for_each_reference(app_db, app, [&](std::string_view key, const Urn& urn) {
        probe.first.assign(key);
        probe.second = urn.to_string();
        if (!before.count(probe)) added.insert(probe);
    }));
    return ensure_added_not_deleted(guard_folder, added);
}

VoidResult ensure_added_not_deleted(const fs::path& guard_folder, const ReferenceSet& added) {
    if (added.empty()) return {};
    auto core = RERUD_TRY(detail::open_guard_core(guard_folder));
    if (!core) return {};
    for (const ReferencePair& pair : added) {
        auto urn = Urn::parse(pair.second);
        if (!urn) continue;
        auto state = entry_state(core->handle(), *urn);
        if (!state) {
            if (state.error().is(GraphError::Kind::StoreUnavailable)) return fail(std::move(state).error());
            return fail(catalog_unavailable());
        }
        if (state.value() == CatalogEntryState::Deleted) return fail(deleted_refusal());
    }
    return {};
}

// ---------------------------------------------------------------- the projection node guard

namespace {

// Searches a JSON value for a reference to the URN without recursion.
bool props_reference_impl(const json& root, const Urn& urn, const std::string& urn_text) {
    const bool is_org = urn.type == "org";
    const std::string_view member = is_org ? "orgId" : "engagementId";
    std::vector<const json*> stack{&root};
    while (!stack.empty()) {
        const json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (it.key() == member && it.value().is_string() && ascii::iequals(it.value().get_ref<const std::string&>(), urn.id)) {
                    return true;
                }
                stack.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const auto& element : *v) stack.push_back(&element);
        } else if (v->is_string()) {
            if (ascii::iequals(v->get_ref<const std::string&>(), urn_text)) return true;
        }
    }
    return false;
}

// The state keys of the entries deleted suite-wide; none when they cannot be read.
std::optional<std::vector<std::string>> deleted_state_keys(sqlite::Connection& core) {
    auto stmt = core.prepare_cached("SELECT key FROM meta WHERE substr(key,1,14)='catalog.state.' AND value='deleted'");
    if (!stmt) return std::nullopt;
    std::vector<std::string> keys;
    for (;;) {
        auto row = stmt.value().step();
        if (!row) return std::nullopt;
        if (!row.value()) break;
        keys.emplace_back(stmt.value().column_text_view(0));
    }
    return keys;
}

// The props guard on an open view of the core store, given its deleted entries (read once for
// many nodes): with none (the usual case) the props need no parsing; unreadable keys refuse
// every node whose props parse.
VoidResult props_not_deleted(sqlite::Connection& core, const std::optional<std::vector<std::string>>& deleted,
                             const GraphNode& node) {
    if (deleted && deleted->empty()) return {};
    auto props = json::parse(node.propsJSON, nullptr, false);
    if (props.is_discarded()) return {};
    if (!deleted) return fail(catalog_unavailable());
    for (const auto& key : *deleted) {
        auto urn = Urn::parse(std::string_view(key).substr(detail::kStatePrefix.size()));
        if (!urn) continue;
        if (!props_reference_impl(props, *urn, urn->to_string())) continue;
        auto state = entry_state(core.handle(), *urn);
        if (!state) {
            if (state.error().is(GraphError::Kind::StoreUnavailable)) return fail(std::move(state).error());
            return fail(catalog_unavailable());
        }
        if (state.value() == CatalogEntryState::Deleted) return fail(deleted_refusal());
    }
    return {};
}

}  // namespace

VoidResult ensure_props_not_deleted(const fs::path& container, const GraphNode& node) {
    auto core = RERUD_TRY(detail::open_guard_core(container));
    if (!core) return {};
    return props_not_deleted(*core, deleted_state_keys(*core), node);
}

VoidResult ensure_node_refs_not_deleted(const ProjectionStore& store, const GraphNode& node) {
    return ensure_props_not_deleted(store.container(), node);
}

bool props_reference(const json& value, const Urn& urn) { return props_reference_impl(value, urn, urn.to_string()); }

VoidResult with_catalog_lock(const fs::path& container, ProjectionStore& store, const GraphNode& node) {
    GuardedNodeWrites writes(container, store);
    return writes.write(node);
}

GuardedNodeWrites::GuardedNodeWrites(fs::path container, ProjectionStore& store)
    : container_(std::move(container)), store_(store) {}

VoidResult GuardedNodeWrites::write(const GraphNode& node) {
    const GraphNode* one[] = {&node};
    std::vector<std::optional<GraphError>> refused;
    RERUD_TRY(write_all(one, refused));
    if (refused.front()) return fail(std::move(*refused.front()));
    return {};
}

VoidResult GuardedNodeWrites::write_all(std::span<const GraphNode* const> nodes,
                                        std::vector<std::optional<GraphError>>& refused) {
    refused.clear();
    if (nodes.empty()) return {};
    RERUD_TRY(RerudContainer::ensure_dir(container_));
    MigrationLock lock = MigrationLock::writer(RerudContainer::lock_path(container_, container_files::kCatalogLock));
    return lock.with_writer(kGraphWriteDeadline, [&]() -> VoidResult {
        // A view not opened yet (or no catalog state yet) is looked for again on each hold, and
        // so is one whose file has since been replaced by another or removed: its connection
        // would go on reading the old file.
        const fs::path core_path = RerudContainer::core_path(store_.container());
        if (core_) {
            const auto now = db::FileStamp::of(core_path);
            if (!now || !core_file_ || !now->same_file(*core_file_)) core_.reset();
        }
        if (!core_) {
            core_file_ = db::FileStamp::of(core_path);
            core_ = RERUD_TRY(detail::open_guard_core(store_.container()));
        }
        // Catalog states change only under this lock: one read serves every node of the hold.
        std::optional<std::vector<std::string>> deleted;
        if (core_) deleted = deleted_state_keys(*core_);
        std::vector<const GraphNode*> passed;
        passed.reserve(nodes.size());
        for (const GraphNode* node : nodes) {
            std::optional<GraphError> refusal;
            if (core_) {
                if (auto checked = props_not_deleted(*core_, deleted, *node); !checked) {
                    refusal = std::move(checked).error();
                }
            }
            if (!refusal) passed.push_back(node);
            refused.push_back(std::move(refusal));
        }
        if (passed.empty()) return {};
        auto locked = RERUD_TRY(store_.lock_conn());
        auto op = [&](sqlite::Connection& conn) { return projection_store::upsert_nodes(conn, passed); };
        auto written = core_store::run_immediate_transaction(locked.get(), op);
        if (!written) refused.clear();
        return written;
    });
}

}  // namespace rerud::graph::catalog
