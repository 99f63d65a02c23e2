// How suite sync reaches the app: the app-store interface `SyncHost` (reads of clients,
// projects and time entries, the meeting import, and catalog writes learned from the graph)
// and the figures interface `SyncFiguresHost` (rounding, billed minutes, rates, currency and
// earnings of one entry). The app implements both over its store and settings; suite sync
// holds them for its whole life and calls them from its own threads; the figures also from
// several threads at once (a full repair computes the entries' nodes in parallel).
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/model.hpp>

namespace rure::rerud::sync {

using core::Client;
using core::Project;
using core::TimeEntry;
using core::UtcDateTime;
using core::calc::RoundingRule;

// A failed app-store operation: the store error's display text, and whether trying again
// unchanged can succeed (the database was busy, the suite writer lock was not free in time,
// or the machine failed the write: see `sqlite_failure_is_transient`). Transient failures are
// retried; other failures of a graph event are given up on after a few drains.
struct HostFailure {
    std::string message;
    bool transient = false;
};

// Whether a database failure with this SQLite result code (extended or primary) can pass
// when tried again unchanged: a busy database, or a failure of the machine rather than of
// what was written (a full disk, an I/O error, a file that cannot be opened or written for
// now, no memory), which the same write gets past once the machine is mended.
constexpr bool sqlite_failure_is_transient(int code) noexcept {
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN: return true;
        default: return false;
    }
}

template <class T>
using HostResult = ::rerud::base::expected<T, HostFailure>;

// A column a patch may leave unchanged (none), set to NULL (an empty inner value) or set.
template <class T>
using ColumnChange = std::optional<std::optional<T>>;
// A change that sets the column to the value, or to NULL for none.
template <class T>
ColumnChange<T> set_column(std::optional<T> value) {
    return ColumnChange<T>(std::in_place, std::move(value));
}

// Deletes the client; refused (the whole list fails) while a time entry or project refers to it.
struct DeleteClient {
    std::string id;
};
// Deletes the project; refused while a time entry refers to it.
struct DeleteProject {
    std::string id;
};
// Inserts the whole row; an existing id fails the list.
struct InsertClient {
    Client client;
};
struct InsertProject {
    Project project;
};
// Updates the columns that are present of the row with the id. With `if_name` (the name the
// row had when sync read it) the name, and a client's colour, are set only while the row still
// has that name: a rename the user made since then wins, without sync holding its lock over
// every catalog edit. The other columns are set either way.
struct PatchClient {
    std::string id;
    std::optional<bool> is_active{};
    std::optional<std::string> name{};
    std::optional<std::string> color{};
    std::optional<std::string> kg_org_id{};
    std::optional<UtcDateTime> updated_at{};
    std::optional<std::string> if_name{};
};
struct PatchProject {
    std::string id;
    std::optional<std::string> name{};
    std::optional<bool> is_active{};
    std::optional<double> hourly_rate{};
    std::optional<std::string> client_id{};
    std::optional<std::string> kg_engagement_id{};
    std::optional<UtcDateTime> updated_at{};
    std::optional<std::string> if_name{};
};
struct PatchEntry {
    std::string id;
    ColumnChange<std::string> project_id{};
    ColumnChange<std::string> client_id{};
    std::optional<bool> billable{};
    ColumnChange<std::string> kg_invoice_ref{};
    ColumnChange<double> frozen_earnings{};
    std::optional<UtcDateTime> updated_at{};
};

// One write on the app store, keyed by a row id.
using CatalogWrite =
    std::variant<DeleteClient, DeleteProject, InsertClient, InsertProject, PatchClient, PatchProject, PatchEntry>;

// The entry a finished meeting becomes: id source + "-" + external id, unless it exists.
struct MeetingImport {
    std::string source;  // "riri"
    std::string external_id;
    std::string title;
    UtcDateTime start;
    UtcDateTime end;
};

class SyncHost {
public:
    virtual ~SyncHost() = default;

    // Every client, by name.
    virtual HostResult<std::vector<Client>> clients() const = 0;
    // Every project, by name.
    virtual HostResult<std::vector<Project>> projects() const = 0;
    virtual HostResult<std::optional<Client>> client(std::string_view id) const = 0;
    virtual HostResult<std::optional<Project>> project(std::string_view id) const = 0;
    // Every client whose kg_org_id or id equals the key without regard to ASCII case (every
    // project whose kg_engagement_id or id does), by name. The rows a catalog entry's link
    // is looked for in: a host may give more of them, up to all, in the same order.
    virtual HostResult<std::vector<Client>> clients_for_catalog_key(std::string_view key) const {
        (void)key;
        return clients();
    }
    virtual HostResult<std::vector<Project>> projects_for_catalog_key(std::string_view key) const {
        (void)key;
        return projects();
    }
    // The entry, running or not.
    virtual HostResult<std::optional<TimeEntry>> entry(std::string_view id) const = 0;
    // The first project (by name) whose kg_engagement_id equals the id exactly.
    virtual HostResult<std::optional<Project>> project_for_engagement(std::string_view engagement_id) const = 0;
    // The first client (by name) whose kg_org_id equals the id exactly.
    virtual HostResult<std::optional<Client>> client_for_org(std::string_view org_id) const = 0;
    // Entries that are not running and have an end, by start time.
    virtual HostResult<std::vector<TimeEntry>> finished_entries() const = 0;
    // The same list for a full repair of the entries' nodes: only the fields a time-entry node
    // reads need to be filled (id, client, project, description, start, end, duration, the
    // running, manual and billable flags, the invoice reference). `in_halves`: the caller has
    // cores to spare, and a host that can read the list in parts side by side may do so.
    virtual HostResult<std::vector<TimeEntry>> finished_entry_nodes(bool in_halves) const {
        (void)in_halves;
        return finished_entries();
    }
    // Finished entries whose client is one of the first ids or whose project is one of the
    // second, each once, by start time.
    virtual HostResult<std::vector<TimeEntry>> finished_entries_for(const std::vector<std::string>& client_ids,
                                                                   const std::vector<std::string>& project_ids) const = 0;
    // The same entries for an incremental pass, which reads only what their nodes need (the
    // fields finished_entry_nodes() fills), in any order.
    virtual HostResult<std::vector<TimeEntry>> finished_entry_nodes_for(const std::vector<std::string>& client_ids,
                                                                       const std::vector<std::string>& project_ids) const {
        return finished_entries_for(client_ids, project_ids);
    }
    // The projects of each client, concatenated in the order of the ids.
    virtual HostResult<std::vector<Project>> projects_of_clients(const std::vector<std::string>& client_ids) const = 0;
    // Entries whose id starts with "riri-".
    virtual HostResult<std::vector<TimeEntry>> meeting_entries() const = 0;
    // Inserts the meeting's entry unless its id exists; the entry as stored.
    virtual HostResult<TimeEntry> import_meeting_entry(const MeetingImport& meeting) const = 0;
    // All writes in one app-store transaction under the suite writer lock, or none of them.
    virtual HostResult<void> apply_catalog_writes(const std::vector<CatalogWrite>& writes) const = 0;
};

// An entry with its client and project, as far as they exist. The records are borrowed for
// one call; a project or client whose id is not the entry's own is ignored.
struct PricedEntry {
    const TimeEntry& entry;
    const Project* project = nullptr;
    const Client* client = nullptr;
};

class SyncFiguresHost {
public:
    virtual ~SyncFiguresHost() = default;

    // The project's increment and mode when it has an increment, else the client's, else the
    // app's default; a missing mode is the default mode.
    virtual RoundingRule rounding_rule(const PricedEntry& priced) const = 0;
    virtual std::int64_t billed_minutes(const PricedEntry& priced, UtcDateTime now) const = 0;
    // The project's rate when above 0, else the client's, else 0.
    virtual double hourly_rate(const PricedEntry& priced) const = 0;
    // The client's currency when set and not empty, else the app's default.
    virtual std::string currency_code(const PricedEntry& priced) const = 0;
    // Frozen earnings of an invoiced entry; 0 for a non-billable one when `billable_only`;
    // else billed minutes / 60 × the hourly rate.
    virtual double earnings(const PricedEntry& priced, UtcDateTime now, bool billable_only) const = 0;
    // The app's defaults the figures fall back to, as a text that differs whenever they do;
    // none when the figures cannot tell (a full repair then compares every node).
    virtual std::optional<std::string> defaults_key() const { return std::nullopt; }

    // The figures of an entry's node, as the four calls above give them in this order; figures
    // that can work them out together (the defaults asked once) say so here.
    struct NodeFigures {
        RoundingRule rule;
        std::int64_t billed_minutes = 0;
        double hourly_rate = 0.0;
        std::string currency_code;
    };
    virtual NodeFigures node_figures(const PricedEntry& priced, UtcDateTime now) const {
        return {rounding_rule(priced), billed_minutes(priced, now), hourly_rate(priced), currency_code(priced)};
    }
};

// The app's billing defaults the figures fall back to.
struct BillingDefaults {
    std::string currency_code;
    RoundingRule rule;
};

// The figures computed by the core billing rules. `defaults` is asked on every call, so a
// settings change applies from the next call on.
class CalcFigures final : public SyncFiguresHost {
public:
    using DefaultsSource = std::function<BillingDefaults()>;
    explicit CalcFigures(DefaultsSource defaults) : defaults_(std::move(defaults)) {}

    RoundingRule rounding_rule(const PricedEntry& priced) const override;
    std::int64_t billed_minutes(const PricedEntry& priced, UtcDateTime now) const override;
    double hourly_rate(const PricedEntry& priced) const override;
    std::string currency_code(const PricedEntry& priced) const override;
    double earnings(const PricedEntry& priced, UtcDateTime now, bool billable_only) const override;
    std::optional<std::string> defaults_key() const override;
    NodeFigures node_figures(const PricedEntry& priced, UtcDateTime now) const override;

private:
    DefaultsSource defaults_;
};

}  // namespace rure::rerud::sync
