#include <rerud/graph/catalog.hpp>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include <rerud/base/ascii.hpp>

#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/time.hpp>

#include <rerud/graph/text.hpp>

#include "catalog_refs.hpp"

namespace rerud::graph {

namespace fs = std::filesystem;
namespace ascii = ::rerud::base::ascii;
using nlohmann::json;

std::string_view catalog_entry_state_name(CatalogEntryState state) noexcept {
    switch (state) {
        case CatalogEntryState::Active: return "active";
        case CatalogEntryState::Archived: return "archived";
        case CatalogEntryState::Deleted: return "deleted";
    }
    return "active";
}

namespace catalog {

namespace {

using detail::kStatePrefix;
constexpr std::string_view kSourcePrefix = "catalog.source.";
constexpr std::string_view kOrgUrnPrefix = "rerud:core/org/";

// The organisation id of an orgId column, in SQL.
const std::string& normalized_org_id_column() {
    static const std::string sql = detail::normalized_org_id_sql("orgId");
    return sql;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string_view table_of(const Urn& urn) { return urn.type == "org" ? "organizations" : "engagements"; }

// The index range of the state keys of one URN type: [prefix, prefix with the last "/" bumped).
std::pair<std::string, std::string> state_key_range(const Urn& urn) {
    std::string lo = std::string(kStatePrefix) + "rerud:" + std::string(suite_app_name(urn.app)) + "/" + urn.type + "/";
    std::string hi = lo;
    hi.back() = static_cast<char>('/' + 1);
    return {lo, hi};
}

// What one projection's node properties refer to, gathered once per retirement.
struct PropsIndex {
    std::unordered_set<std::string> org_ids;         // lower-cased "orgId" member strings
    std::unordered_set<std::string> engagement_ids;  // lower-cased "engagementId" member strings
    std::unordered_set<std::string> urn_strings;     // lower-cased string values that look like URNs

    // Adds one properties text without building a document; false when the text is no JSON.
    bool add(std::string_view text);

    bool refers_to(const Urn& urn, const std::string& lowered_urn_text) const {
        const std::string id = ascii::to_lower(urn.id);
        if (urn.type == "org" ? org_ids.count(id) : engagement_ids.count(id)) return true;
        return urn_strings.count(lowered_urn_text) > 0;
    }
};

// Collects the strings of one JSON text that props_reference could match.
class PropsSax {
public:
    explicit PropsSax(PropsIndex& index) : index_(index) {}

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool string(json::string_t& text) {
        if (in_object_member()) {
            if (key_ == "orgId") index_.org_ids.insert(ascii::to_lower(text));
            else if (key_ == "engagementId") index_.engagement_ids.insert(ascii::to_lower(text));
        }
        // Only texts that start like a URN can equal one.
        if (text.size() > 6 && ascii::iequals(std::string_view(text).substr(0, 6), "rerud:")) {
            index_.urn_strings.insert(ascii::to_lower(text));
        }
        return value();
    }
    bool start_object(std::size_t) {
        stack_.push_back(true);
        return true;
    }
    bool key(json::string_t& k) {
        key_ = k;
        expecting_value_ = true;
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return value();
    }
    bool start_array(std::size_t) {
        stack_.push_back(false);
        expecting_value_ = false;
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return value();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool in_object_member() const { return !stack_.empty() && stack_.back() && expecting_value_; }
    bool value() {
        expecting_value_ = false;
        return true;
    }

    PropsIndex& index_;
    std::vector<bool> stack_;  // true: object, false: array
    std::string key_;
    bool expecting_value_ = false;
};

bool PropsIndex::add(std::string_view text) {
    PropsSax sax(*this);
    return json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true);
}

// What one registered catalog source refers to.
struct SourceIndex {
    enum class Status { Cleared, InUse, Loaded } status = Status::Cleared;
    // Lower-cased URN text -> whether a pair other than a project key refers to it, and the
    // project keys' own engagement URNs.
    struct Refs {
        bool direct = false;
        std::vector<std::string> project_engagements;
    };
    std::unordered_map<std::string, Refs> refs;
};

// Adds one stored state value of an entry to what its other values gave: "deleted" wins over
// "archived", which wins over none; any other value makes the catalog unreadable.
VoidResult merge_catalog_state(CatalogEntryState& state, std::string_view value) {
    if (value == "deleted") {
        state = CatalogEntryState::Deleted;
    } else if (value == "archived") {
        if (state == CatalogEntryState::Active) state = CatalogEntryState::Archived;
    } else {
        return fail(GraphError::store_unavailable(texts::kInvalidCatalogState));
    }
    return {};
}

}  // namespace

// All catalog states of the core store, read once per retire transaction and kept in step with
// the transaction's own writes. Keys compare without regard to ASCII case, like entry_state.
class StateCache {
public:
    Result<CatalogEntryState> get(sqlite::Connection& core, const Urn& urn) {
        RERUD_TRY(load(core));
        auto it = states_.find(ascii::to_lower(state_key(urn)));
        if (it == states_.end()) return CatalogEntryState::Active;
        CatalogEntryState state = CatalogEntryState::Active;
        for (const auto& [key, value] : it->second) RERUD_TRY(merge_catalog_state(state, value));
        return state;
    }
    void put(const Urn& urn, std::string_view value) {
        const std::string key = state_key(urn);
        states_[ascii::to_lower(key)][key] = std::string(value);
    }

private:
    VoidResult load(sqlite::Connection& core) {
        if (loaded_) return {};
        auto stmt = RERUD_TRY(core.prepare(
            "SELECT key, value FROM meta WHERE key >= 'catalog.state.' AND key < 'catalog.state/' AND value IS NOT NULL"));
        for (;;) {
            bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            std::string key(stmt.column_text_view(0));
            states_[ascii::to_lower(key)][key] = std::string(stmt.column_text_view(1));
        }
        loaded_ = true;
        return {};
    }

    bool loaded_ = false;
    std::unordered_map<std::string, std::map<std::string, std::string>> states_;
};

// The in-use rule's view of the suite, built lazily and kept for one retire transaction.
class InUseContext {
public:
    explicit InUseContext(fs::path container) : container_(std::move(container)) {}

    StateCache& states() noexcept { return states_; }

    Result<bool> is_in_use(sqlite::Connection& core, const Urn& urn) {
        const std::string text = urn.to_string();
        const std::string lowered = ascii::to_lower(text);

        // 1. Edges, other than an engagement's own outgoing belongs_to edges.
        // Two index lookups (source, target); the same rows as one OR over both columns.
        auto edge = RERUD_TRY(core.query_int(
            "SELECT EXISTS(SELECT 1 FROM edges WHERE fromUrn IN (?1, ?3) AND NOT(type='belongs_to' AND ?2='engagement')) "
            "OR EXISTS(SELECT 1 FROM edges WHERE toUrn IN (?1, ?3) "
            "AND NOT(fromUrn IN (?1, ?3) AND type='belongs_to' AND ?2='engagement'))",
            text, urn.type, lowered));
        if (edge && *edge) return true;

        // 2. An organisation's engagements and contacts.
        if (urn.type == "org") {
            const std::string sql = "SELECT EXISTS(SELECT 1 FROM engagements WHERE " + normalized_org_id_column() +
                                    " = ?1) OR EXISTS(SELECT 1 FROM contacts WHERE " + normalized_org_id_column() +
                                    " = ?1)";
            auto used = RERUD_TRY(core.query_int(sql, normalize_org_id(urn.id)));
            if (used && *used) return true;
        }

        // 3. Node properties of every projection.
        load_projections();
        if (projections_force_in_use_) return true;
        for (const auto& index : projections_) {
            if (index.refers_to(urn, lowered)) return true;
        }

        // 4. Catalog sources.
        for (SuiteApp app : {SuiteApp::rure, SuiteApp::zuruz}) {
            SourceIndex* loaded = RERUD_TRY(load_source(core, app));
            const SourceIndex& source = *loaded;
            switch (source.status) {
                case SourceIndex::Status::Cleared: break;
                case SourceIndex::Status::InUse: return true;
                case SourceIndex::Status::Loaded: {
                    auto it = source.refs.find(lowered);
                    if (it == source.refs.end()) break;
                    if (it->second.direct) return true;
                    for (const auto& engagement : it->second.project_engagements) {
                        // A project whose own engagement is deleted suite-wide no longer holds its organisation.
                        auto project_urn = Urn::parse(engagement);
                        if (!project_urn) return true;
                        auto state = states_.get(core, *project_urn);
                        if (!state || state.value() != CatalogEntryState::Deleted) return true;
                    }
                    break;
                }
            }
        }
        return false;
    }

private:
    void load_projections() {
        if (projections_loaded_) return;
        projections_loaded_ = true;
        for (SuiteApp app : kAllSuiteApps) {
            if (app == SuiteApp::core) continue;
            fs::path path = RerudContainer::projection_path(container_, app);
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) continue;
            auto conn = open_core_read_only(path);
            if (!conn) {
                projections_force_in_use_ = true;
                return;
            }
            auto stmt = conn.value().prepare("SELECT propsJSON FROM nodes");
            if (!stmt) {
                projections_force_in_use_ = true;
                return;
            }
            PropsIndex index;
            for (;;) {
                auto row = stmt.value().step();
                if (!row) {
                    projections_force_in_use_ = true;
                    return;
                }
                if (!row.value()) break;
                if (!index.add(stmt.value().column_text_view(0))) {
                    projections_force_in_use_ = true;
                    return;
                }
            }
            projections_.push_back(std::move(index));
        }
    }

    Result<SourceIndex*> load_source(sqlite::Connection& core, SuiteApp app) {
        auto& slot = sources_[static_cast<std::size_t>(app)];
        if (slot) return slot.get();
        SourceIndex index;
        auto registered = RERUD_TRY(
            core.query_text("SELECT value FROM meta WHERE key=?", std::string(kSourcePrefix) + std::string(suite_app_name(app))));
        if (!registered) {
            fs::path registration = container_ / std::string(container_files::kRuntime) / "apps" /
                                    (std::string(suite_app_name(app)) + ".json");
            // Only a file known to be absent clears the app: one whose status cannot be read
            // may be there.
            const auto absent = [](const fs::path& path) { return core_presence(path) == CorePresence::Absent; };
            const bool cleared = absent(RerudContainer::projection_path(container_, app)) && absent(registration);
            index.status = cleared ? SourceIndex::Status::Cleared : SourceIndex::Status::InUse;
        } else {
            index.status = SourceIndex::Status::InUse;
            fs::path path(*registered);
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                if (auto conn = open_core_read_only(path)) {
                    std::unordered_map<std::string, SourceIndex::Refs> refs;
                    auto read = detail::for_each_reference(conn.value().handle(), app, [&](std::string_view key, const Urn& urn) {
                        auto& entry = refs[ascii::to_lower(urn.to_string())];
                        if (app == SuiteApp::rure && starts_with(key, "project:")) {
                            entry.project_engagements.emplace_back(key.substr(8));
                        } else {
                            entry.direct = true;
                        }
                    });
                    if (read) {
                        index.status = SourceIndex::Status::Loaded;
                        index.refs = std::move(refs);
                    }
                }
            }
        }
        slot = std::make_unique<SourceIndex>(std::move(index));
        return slot.get();
    }

    fs::path container_;
    StateCache states_;
    bool projections_loaded_ = false;
    bool projections_force_in_use_ = false;
    std::vector<PropsIndex> projections_;
    std::unique_ptr<SourceIndex> sources_[5];
};

std::string state_key(const Urn& urn) { return std::string(kStatePrefix) + urn.to_string(); }

namespace detail {

std::string normalized_org_id_sql(std::string_view column) {
    // The prefix is ASCII, so SQLite's counts of characters are its bytes, as normalize_org_id counts.
    const std::string c(column);
    const std::string size = std::to_string(kOrgUrnPrefix.size());
    return "lower(CASE WHEN length(" + c + ")>" + size + " AND substr(" + c + ",1," + size + ")='" +
           std::string(kOrgUrnPrefix) + "' THEN substr(" + c + "," + std::to_string(kOrgUrnPrefix.size() + 1) +
           ") ELSE " + c + " END)";
}

}  // namespace detail

std::string normalize_org_id(std::string_view org_id) {
    if (starts_with(org_id, kOrgUrnPrefix) && org_id.size() > kOrgUrnPrefix.size()) org_id.remove_prefix(kOrgUrnPrefix.size());
    return ascii::to_lower(org_id);
}

Urn org_urn(std::string_view org_id) { return Urn(SuiteApp::core, "org", normalize_org_id(org_id)); }

Urn engagement_urn(std::string_view engagement_id) { return Urn(SuiteApp::core, "engagement", std::string(engagement_id)); }

namespace {

constexpr std::string_view kEntryStateSql = "SELECT value FROM meta WHERE key >= ?2 AND key < ?3 AND key = ?1 COLLATE NOCASE";

Result<CatalogEntryState> read_entry_state(sqlite::Statement& stmt, const Urn& urn) {
    auto [lo, hi] = state_key_range(urn);
    RERUD_TRY(stmt.bind_all(state_key(urn), lo, hi));
    CatalogEntryState state = CatalogEntryState::Active;
    for (;;) {
        bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        if (stmt.column_is_null(0)) continue;
        RERUD_TRY(merge_catalog_state(state, stmt.column_text_view(0)));
    }
    return state;
}

}  // namespace

Result<CatalogEntryState> entry_state(sqlite3* core, const Urn& urn) {
    auto stmt = RERUD_TRY(sqlite::Statement::prepare_on(core, kEntryStateSql));
    return read_entry_state(stmt, urn);
}

Result<CatalogEntryState> entry_state(sqlite::Connection& core, const Urn& urn) {
    auto stmt = RERUD_TRY(core.prepare_cached(kEntryStateSql));
    return read_entry_state(stmt, urn);
}

Result<std::vector<std::pair<Urn, CatalogEntryState>>> entry_states(GraphReader& reader) {
    std::vector<std::pair<Urn, CatalogEntryState>> out;
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return out;
    // Every state row in one read. The state of a key's URN merges the rows entry_state reads
    // for it, those of its type's key range whose key is the URN's state key in any ASCII
    // case: found here by the lowered key, where a read per key would scan the whole range.
    struct Row {
        std::string key;
        std::optional<std::string> value;
    };
    std::vector<Row> rows;
    {
        auto stmt = RERUD_TRY(
            core->prepare("SELECT key, value FROM meta WHERE substr(key,1,14)='catalog.state.' ORDER BY key"));
        for (;;) {
            const bool row = RERUD_TRY(stmt.step());
            if (!row) break;
            rows.push_back(Row{stmt.column_text(0).value_or(""), stmt.column_text(1)});
        }
    }
    std::unordered_map<std::string, std::vector<const Row*>> by_lowered_key;
    for (const Row& row : rows) by_lowered_key[ascii::to_lower(row.key)].push_back(&row);
    for (const Row& row : rows) {
        auto urn = Urn::parse(std::string_view(row.key).substr(std::min<std::size_t>(kStatePrefix.size(), row.key.size())));
        if (!urn) continue;
        const auto [lo, hi] = state_key_range(*urn);
        CatalogEntryState state = CatalogEntryState::Active;
        if (const auto same = by_lowered_key.find(ascii::to_lower(state_key(*urn))); same != by_lowered_key.end()) {
            for (const Row* r : same->second) {
                if (r->key < lo || r->key >= hi || !r->value) continue;
                RERUD_TRY(merge_catalog_state(state, *r->value));
            }
        }
        out.emplace_back(std::move(*urn), state);
    }
    return out;
}

Result<CatalogEntryState> EntryStates::get(const Urn& urn) {
    auto [lo, hi] = state_key_range(urn);
    auto known = type_has_states_.find(lo);
    if (known == type_has_states_.end()) {
        auto any = RERUD_TRY(core_.query_int("SELECT 1 FROM meta WHERE key >= ?1 AND key < ?2 LIMIT 1", lo, hi));
        known = type_has_states_.emplace(std::move(lo), any.has_value()).first;
    }
    if (!known->second) return CatalogEntryState::Active;
    return entry_state(core_, urn);
}

Result<bool> is_in_use(sqlite::Connection& core, const fs::path& container, const Urn& urn) {
    InUseContext context(container);
    return context.is_in_use(core, urn);
}

namespace {

Result<CatalogEntryState> retire_entry_with(sqlite::Connection& core, InUseContext& context, const Urn& urn,
                                            const std::vector<Urn>& keep) {
    auto state = RERUD_TRY(context.states().get(core, urn));
    if (state == CatalogEntryState::Deleted) return CatalogEntryState::Deleted;
    const std::string table(table_of(urn));
    auto exists = RERUD_TRY(core.query_int("SELECT EXISTS(SELECT 1 FROM " + table + " WHERE id=?)", urn.id));
    if (!exists || *exists == 0) return fail(GraphError::store_unavailable(texts::kEntryNotFound));

    bool kept = std::any_of(keep.begin(), keep.end(), [&](const Urn& k) { return k == urn; });
    bool archive = kept;
    if (!archive) archive = RERUD_TRY(context.is_in_use(core, urn));

    CatalogEntryState result;
    if (archive) {
        if (urn.type != "org") {
            RERUD_TRY(core.execute("UPDATE engagements SET status='archived',updatedAt=? WHERE id=?",
                                   db::format_time(graph_now()), urn.id));
        }
        result = CatalogEntryState::Archived;
    } else {
        RERUD_TRY(core.execute("DELETE FROM " + table + " WHERE id=?", urn.id));
        RERUD_TRY(core.execute("DELETE FROM edges WHERE fromUrn=? AND type='belongs_to'", urn.to_string()));
        result = CatalogEntryState::Deleted;
    }
    RERUD_TRY(core.execute("INSERT OR REPLACE INTO meta(key,value) VALUES (?,?)", state_key(urn),
                           catalog_entry_state_name(result)));
    context.states().put(urn, catalog_entry_state_name(result));
    RERUD_TRY(append_changed_event(core, urn));
    return result;
}

}  // namespace

Result<CatalogEntryState> retire_entry(sqlite::Connection& core, const fs::path& container, const Urn& urn,
                                       const std::vector<Urn>& keep) {
    InUseContext context(container);
    return retire_entry_with(core, context, urn, keep);
}

Result<CatalogEntryState> retire(CoreStore& store, const Urn& urn, const std::vector<Urn>& keep,
                                 std::chrono::nanoseconds deadline) {
    fs::path container = store.database_path().parent_path();
    if (container.empty()) return fail(detail::catalog_unavailable());
    RERUD_TRY(RerudContainer::ensure_dir(container));
    MigrationLock catalog_lock =
        MigrationLock::writer(RerudContainer::lock_path(container, container_files::kCatalogLock));
    auto state = RERUD_TRY(catalog_lock.with_writer(deadline, [&]() {
        return store.write_transaction(deadline, [&](sqlite::Connection& core) -> Result<CatalogEntryState> {
            // One view of the suite per attempt: the rows it reads do not change while both locks are held.
            InUseContext context(container);
            if (urn.type == "org") {
                std::vector<std::string> ids;
                {
                    auto stmt = RERUD_TRY(core.prepare("SELECT id FROM engagements WHERE " + normalized_org_id_column() +
                                                       " = ?1"));
                    RERUD_TRY(stmt.bind(1, normalize_org_id(urn.id)));
                    for (;;) {
                        bool row = RERUD_TRY(stmt.step());
                        if (!row) break;
                        auto id = stmt.column_text(0);
                        if (!id) return fail(GraphError::sqlite(SQLITE_MISMATCH, "engagement id is NULL"));
                        ids.push_back(std::move(*id));
                    }
                }
                for (const auto& id : ids) {
                    RERUD_TRY(retire_entry_with(core, context, engagement_urn(id), keep));
                }
            }
            return retire_entry_with(core, context, urn, keep);
        });
    }));
    ChangeBus(container).post();
    return state;
}

Result<CatalogEntryState> retire_organization(CoreStore& store, std::string_view id) {
    return retire(store, Urn(SuiteApp::core, "org", std::string(id)), {});
}

Result<CatalogEntryState> retire_engagement(CoreStore& store, std::string_view id) {
    return retire(store, Urn(SuiteApp::core, "engagement", std::string(id)), {});
}

VoidResult restore_tx(sqlite::Connection& core, const Urn& urn) {
    auto state = RERUD_TRY(entry_state(core, urn));
    if (state == CatalogEntryState::Deleted) return fail(detail::deleted_refusal());
    // Every spelling of the entry's key, so no archived variant stays behind.
    auto [lo, hi] = state_key_range(urn);
    RERUD_TRY(core.execute("DELETE FROM meta WHERE key >= ?2 AND key < ?3 AND key = ?1 COLLATE NOCASE", state_key(urn), lo, hi));
    if (urn.type == "engagement") {
        RERUD_TRY(core.execute("UPDATE engagements SET status='active', updatedAt=? WHERE id=?", db::format_time(graph_now()),
                               urn.id));
    }
    return append_changed_event(core, urn);
}

VoidResult restore(CoreStore& store, const Urn& urn) {
    RERUD_TRY(store.write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& core) { return restore_tx(core, urn); }));
    fs::path container = store.database_path().parent_path();
    if (!container.empty()) ChangeBus(container).post();
    return {};
}

VoidResult register_source(const fs::path& container, SuiteApp app, const fs::path& database) {
    if (app != SuiteApp::rure && app != SuiteApp::zuruz) {
        return fail(GraphError::store_unavailable(texts::kCatalogSourceUnavailable));
    }
    struct stat st {};
    if (::stat(database.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fail(GraphError::store_unavailable(texts::kCatalogSourceUnavailable));
    }
    std::error_code ec;
    fs::path canonical = fs::canonical(database, ec);
    if (ec) return fail(GraphError::io(ec));
    auto store = RERUD_TRY(CoreStore::open(container));
    const std::string key = std::string(kSourcePrefix) + std::string(suite_app_name(app));
    const std::string path_text = canonical.native();
    return store.write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& core) -> VoidResult {
        if (!text::is_valid_utf8(path_text)) return fail(GraphError::store_unavailable(texts::kInvalidDataPath));
        // The app registers its store at every start, nearly always the same path: a row that
        // already holds it is left alone, so the start commits nothing to the core database.
        const auto held = RERUD_TRY(core.query_int("SELECT count(*) FROM meta WHERE key = ?1 AND value = ?2", key, path_text));
        if (held.value_or(0) != 0) return {};
        RERUD_TRY(core.execute("INSERT OR REPLACE INTO meta(key,value) VALUES (?,?)", key, path_text));
        return {};
    });
}

Result<sqlite::Connection> open_core_read_only(const fs::path& core_path) {
    RERUD_TRY(db::readable_database_file(core_path));
    auto conn = RERUD_TRY(sqlite::Connection::open(core_path, sqlite::Connection::kReadOnly | sqlite::Connection::kNoMutex));
    RERUD_TRY(conn.set_busy_timeout(5000));
    return conn;
}

VoidResult append_changed_event(sqlite::Connection& core, const Urn& urn) {
    RERUD_TRY(core.execute("INSERT INTO event_log(type,urn,payloadJSON,app,ts) VALUES (?,?, '{}','core',?)", "catalog.changed",
                           urn.to_string(), db::format_time(graph_now())));
    return {};
}

}  // namespace catalog
}  // namespace rerud::graph
