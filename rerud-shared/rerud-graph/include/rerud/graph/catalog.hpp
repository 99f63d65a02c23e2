// Catalog state of organisations and engagements, their suite-wide retirement and restoration,
// catalog sources, and the two guards that keep new references to deleted entries out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <rerud/graph/error.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/urn.hpp>

struct sqlite3;

namespace rerud::graph {

class CoreStore;
class ProjectionStore;
struct GraphNode;

enum class CatalogEntryState : std::uint8_t { Active, Archived, Deleted };
std::string_view catalog_entry_state_name(CatalogEntryState state) noexcept;  // "active", "archived", "deleted"

namespace catalog {

// (row key, URN text); ordered by key, then URN, byte-wise.
using ReferencePair = std::pair<std::string, std::string>;
using ReferenceSet = std::set<ReferencePair>;

// "catalog.state." + URN text.
std::string state_key(const Urn& urn);
// The organisation id an engagement's orgId names: a "rerud:core/org/" prefix is dropped and
// ASCII letters are lower-cased. Every catalog comparison of organisation ids goes through it.
std::string normalize_org_id(std::string_view org_id);
// The organisation URN of an orgId text (normalised id).
Urn org_urn(std::string_view org_id);
Urn engagement_urn(std::string_view engagement_id);

// The entry's state; ids compare without regard to ASCII case, and when several spellings have
// rows the strictest state wins. A stored value other than "archived"/"deleted" fails with
// StoreUnavailable "Ungültiger Katalogstatus.".
Result<CatalogEntryState> entry_state(sqlite3* core, const Urn& urn);
// The same read through the connection's statement cache (writes that check many URNs).
Result<CatalogEntryState> entry_state(sqlite::Connection& core, const Urn& urn);

// The states of many URNs read in one transaction (the edges of an uplift): a URN type under
// which no state is stored at all answers active for every URN without a read of its own.
class EntryStates {
public:
    explicit EntryStates(sqlite::Connection& core) : core_(core) {}
    Result<CatalogEntryState> get(const Urn& urn);

private:
    sqlite::Connection& core_;
    std::map<std::string, bool, std::less<>> type_has_states_;  // by the key prefix of the type
};

// The app's reference query on its own database: rure (time entries and projects), zuruz
// (invoices); empty for other apps.
Result<ReferenceSet> referenced_entries(sqlite3* app_db, SuiteApp app);

// Whether a file of the container is there: absent (for core.sqlite the guards then pass every
// write), present, or there but unusable, not a regular file or its status unreadable (the guards
// refuse new references; retirement counts an app whose projection or registration is so as one
// that may still refer to the entry).
enum class CorePresence : std::uint8_t { Absent, Present, Unreadable };
CorePresence core_presence(const std::filesystem::path& core_path);

// The catalog URNs (lower-cased text) whose stored state would make the guard refuse a new
// reference to them: deleted entries and states it cannot read; archived ones are left out.
Result<std::set<std::string>> guarded_urns(sqlite::Connection& core);

// The pairs of referenced_entries that name one of `urns` (lower-cased catalog URN texts).
// For rure they are read through the indexes on the entries' client and project ids, so the
// cost follows the rows of the clients and projects concerned, not the number of entries.
Result<ReferenceSet> references_to(sqlite3* app_db, SuiteApp app, const std::set<std::string>& urns);

// The rows of the time tracker's database that one write inserted or changed, by id. Rows it
// deleted are not among them: taking a row away never adds a reference.
struct TouchedRows {
    std::vector<std::string> clients;
    std::vector<std::string> projects;
    std::vector<std::string> entries;
};

// The pairs of referenced_entries that can differ after a write that touched `rows`: those of
// the touched entries and projects, of a touched project's entries, and of a touched client's
// projects and entries, each read through the index of its id, project or client (statements
// from the connection's cache). With `urns` (lower-cased catalog URN texts) only the pairs
// naming one of them. For an app other than rure every pair.
Result<ReferenceSet> references_of_rows(sqlite::Connection& app_db, SuiteApp app, const TouchedRows& rows,
                                       const std::set<std::string>* urns);

// The pairs of referenced_entries whose row key is one of `keys`.
Result<ReferenceSet> references_with_keys(sqlite3* app_db, SuiteApp app, const std::set<std::string>& keys);

// The app-store write guard's view of the suite catalog, kept from one write to the next: the
// catalog entries whose state would refuse a new reference (guarded_urns), read through a
// read-only connection to core.sqlite that stays open. They are read again only when the core
// store has changed since (db::KeptVersion): another connection committed, or the file was
// replaced or written otherwise.
// A write on an unchanged catalog costs one stat and one pragma. Not thread-safe: the store
// keeps one per connection and uses it under the connection's lock.
class GuardStates {
public:
    enum class Scope : std::uint8_t {
        None,     // no core.sqlite, or nothing in it the guard could refuse
        Guarded,  // only references to the guarded entries are compared
        All,      // core.sqlite is there but its states cannot be read: every reference is compared
    };
    struct View {
        Scope scope = Scope::None;
        std::shared_ptr<const std::set<std::string>> urns;  // Guarded: the lower-cased URN texts
    };

    // The catalog as core.sqlite in the guard folder holds it now. A core store that cannot be
    // read gives All and is looked at afresh on the next call.
    View refresh(const std::filesystem::path& guard_folder);
    // Closes the kept connection and keeps none from then on: each later refresh reads the
    // states through a connection that it closes before it returns. While one is kept this
    // process holds core.sqlite open, so the graph writer that closes last does not find
    // itself last and leaves the write-ahead log beside the file, for the next open to read
    // back; a read-only connection cannot merge and remove it itself. Released for the quit,
    // the view is not opened again by the writes that still come (the catalog links of a
    // suite sync pass that runs on), which would hold the file when the writers close.
    void release() noexcept {
        forget();
        keep_ = false;
    }

private:
    void forget() noexcept;

    bool keep_ = true;
    std::filesystem::path folder_;
    std::optional<db::KeptVersion> kept_;
    db::KeptVersion::Mark mark_;
    View view_;
};

// The guard of an app-store write, after its statements and inside its transaction: every new
// reference pair must not point at a deleted entry. Without core.sqlite in the guard folder it
// passes; when core.sqlite exists but cannot be read it refuses ("Katalog nicht verfügbar.").
VoidResult ensure_not_deleted(const std::filesystem::path& guard_folder, const ReferenceSet& before, sqlite3* app_db,
                              SuiteApp app);
// The same verdict on the pairs a write added, worked out by the caller.
VoidResult ensure_added_not_deleted(const std::filesystem::path& guard_folder, const ReferenceSet& added);

// The guard of a projection node write.
VoidResult ensure_props_not_deleted(const std::filesystem::path& container, const GraphNode& node);
VoidResult ensure_node_refs_not_deleted(const ProjectionStore& store, const GraphNode& node);

// True when the JSON value refers to the catalog URN.
bool props_reference(const nlohmann::json& value, const Urn& urn);

// The in-use rule, inside the retire transaction.
Result<bool> is_in_use(sqlite::Connection& core, const std::filesystem::path& container, const Urn& urn);

// Retires one entry inside an open transaction: archived when kept or in use, deleted otherwise.
Result<CatalogEntryState> retire_entry(sqlite::Connection& core, const std::filesystem::path& container, const Urn& urn,
                                       const std::vector<Urn>& keep);

// Retires under catalog.oslock and core.oslock, each waited for until `deadline`; posts the
// change bus after the commit.
Result<CatalogEntryState> retire(CoreStore& store, const Urn& urn, const std::vector<Urn>& keep = {},
                                 std::chrono::nanoseconds deadline = kGraphWriteDeadline);
Result<CatalogEntryState> retire_organization(CoreStore& store, std::string_view id);
Result<CatalogEntryState> retire_engagement(CoreStore& store, std::string_view id);

// Restores an archived (or active) entry; refuses a deleted one. Posts the change bus.
VoidResult restore(CoreStore& store, const Urn& urn);
// The restore statements inside the caller's transaction.
VoidResult restore_tx(sqlite::Connection& core, const Urn& urn);

// Registers the app's database (canonical path) as its catalog source; rure and zuruz only.
VoidResult register_source(const std::filesystem::path& container, SuiteApp app, const std::filesystem::path& database);

// Read-only connection with a busy timeout of 5000 ms; no marker wait, no migrations.
Result<sqlite::Connection> open_core_read_only(const std::filesystem::path& core_path);

// Appends the "catalog.changed" event for the URN inside the caller's transaction.
VoidResult append_changed_event(sqlite::Connection& core, const Urn& urn);
inline VoidResult record_change(sqlite::Connection& core, const Urn& urn) { return append_changed_event(core, urn); }

// Writes one node under catalog.oslock after the props guard (one attempt, no repetition).
VoidResult with_catalog_lock(const std::filesystem::path& container, ProjectionStore& store, const GraphNode& node);

// The same writes for a pass over many nodes: the guard's read-only view of the core store is
// opened once, on the first write that finds catalog state, and kept for the later ones while
// core.sqlite is still the file it opened.
class GuardedNodeWrites {
public:
    GuardedNodeWrites(std::filesystem::path container, ProjectionStore& store);
    VoidResult write(const GraphNode& node);
    // Writes the nodes in order under one hold of catalog.oslock and in one transaction. A node
    // the guard refuses is left out; `refused` gets one slot per node, holding that node's
    // refusal or none. A failure (the lock, the transaction) writes none of them and leaves
    // `refused` empty.
    VoidResult write_all(std::span<const GraphNode* const> nodes, std::vector<std::optional<GraphError>>& refused);

private:
    std::filesystem::path container_;
    ProjectionStore& store_;
    std::optional<sqlite::Connection> core_;
    std::optional<db::FileStamp> core_file_;  // of core.sqlite, taken before core_ was opened
};

}  // namespace catalog
}  // namespace rerud::graph
