// Converting a store of the older macOS app into a fresh store of the current schema: the
// value readers with their tally of values that cannot be taken over, the id claim, the six
// table conversions and the import report.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rure/storage/backup/coredata.hpp"
#include "rure/storage/backup/format.hpp"
#include "rure/storage/error.hpp"
#include "rure/storage/records.hpp"
#include "rure/storage/sqlite.hpp"

namespace rure::storage::backup::macos {

using coredata::ModelVersion;
using coredata::UnknownColumn;
using coredata::UnknownTable;

// (Z-table, Z-column) → number of values that could not be taken over; byte order.
using LossyTally = std::map<std::pair<std::string, std::string>, std::uint64_t>;
// Ids already given to rows of one table, in ASCII lower case.
using IdRegistry = std::unordered_set<std::string>;
// Z_PK → the id written for that row.
using KeyMap = std::unordered_map<std::int64_t, std::string>;

// Column positions of a statement's result, looked up by name ignoring ASCII case.
class ColumnLookup {
public:
    static ColumnLookup of(const sql::Statement& statement);
    std::optional<int> find(std::string_view name) const;

private:
    std::unordered_map<std::string, int> by_lower_;
};

// What a value reader needs about the row being converted.
struct RowContext {
    const sql::Row& row;
    const ColumnLookup& columns;
    std::string_view table;
    LossyTally& lossy;
};

// Value readers: a missing column gives nothing and counts nothing; a value of the wrong kind
// gives nothing and one lossy note.
std::optional<std::string> text_value(RowContext& ctx, std::string_view column);
std::optional<std::int64_t> integer_value(RowContext& ctx, std::string_view column);
std::optional<UtcDateTime> date_value(RowContext& ctx, std::string_view column);
std::optional<RoundingMode> rounding_mode_value(RowContext& ctx);
void note_lossy(RowContext& ctx, std::string_view column);
// Seconds since 2001-01-01 UTC as an instant; nothing when not finite or outside the years 1 to 9999.
std::optional<UtcDateTime> core_data_date(double seconds);

struct ReassignedId {
    std::string new_id;
    std::optional<std::string> former_id;
    std::int64_t z_pk = 0;
    bool duplicate = false;
    friend bool operator==(const ReassignedId&, const ReassignedId&) = default;
};
struct ClaimedId {
    std::string id;
    std::optional<ReassignedId> reassigned;
};
// The row's ZID when it is a non-empty text not yet taken (ignoring ASCII case); else a new id.
ClaimedId claim_id(IdRegistry& registry, std::int64_t z_pk, const std::optional<std::string>& zid);

struct ReassignedCounts {
    std::uint64_t clients = 0, projects = 0, entries = 0, webhooks = 0, deliveries = 0;
    friend bool operator==(const ReassignedCounts&, const ReassignedCounts&) = default;
};
struct DanglingRef {
    std::string id;
    std::string entity;  // "project", "timeEntry", "webhookDelivery"
    std::string target;  // "client", "project", "webhook"
    std::int64_t z_pk = 0;
    friend bool operator==(const DanglingRef&, const DanglingRef&) = default;
};
struct LossyColumn {
    std::string table;
    std::string column;
    std::uint64_t rows = 0;
    friend bool operator==(const LossyColumn&, const LossyColumn&) = default;
};
struct CountPair {
    std::string label;
    std::uint64_t expected = 0;
    std::uint64_t actual = 0;
    bool differs() const noexcept { return expected != actual; }
    friend bool operator==(const CountPair&, const CountPair&) = default;
};
// A webhook secret found in the old store; kept only in memory, never written to a table.
struct LegacyWebhookSecret {
    std::string webhook_id;
    std::string secret;
};

struct MacosImportReport {
    std::uint64_t clients = 0;
    std::uint64_t projects = 0;
    std::uint64_t entries = 0;
    std::uint64_t webhooks = 0;
    std::uint64_t deliveries = 0;
    std::uint64_t activity_samples = 0;
    std::uint64_t reassigned_ids = 0;
    ReassignedCounts reassigned;
    std::vector<DanglingRef> dangling_refs;
    std::uint64_t running_entries = 0;
    std::uint64_t open_deliveries = 0;
    std::optional<ModelVersion> claimed_model;
    std::optional<ModelVersion> detected_model;
    std::vector<UnknownColumn> unknown_columns;
    std::vector<UnknownTable> unknown_tables;
    std::vector<std::string> unknown_entities;
    std::vector<std::string> missing_tables;
    std::vector<std::string> missing_columns;
    std::vector<LossyColumn> lossy_values;
    std::optional<std::vector<CountPair>> summary_check;
    std::vector<LegacyWebhookSecret> legacy_webhook_secrets;

    // Something the user should look at (replaced ids, dangling references, lost values,
    // unknown or missing structure, a summary that does not match).
    bool needs_attention() const;
    // One line for the log; secrets appear only as their number.
    std::string text() const;
};

// True when a file without the current tables is an older macOS store.
sql::Result<bool> is_macos_store(sql::Connection& conn);
sql::Result<bool> table_exists(sql::Connection& conn, std::string_view table);

// The whole conversion into `destination` (current schema, foreign keys on, a transaction
// open that the caller commits or rolls back).
StoreResult<MacosImportReport> convert(sql::Connection& source, sql::Connection& destination,
                                       const std::optional<BackupSummary>& summary);

// The last three table conversions (called by convert, in this order).
StoreResult<void> import_webhook_configs(sql::Connection& source, LossyTally& lossy, IdRegistry& registry,
                                         std::uint64_t& webhooks, std::uint64_t& reassigned,
                                         std::vector<LegacyWebhookSecret>& secrets, sql::Connection& destination,
                                         KeyMap& webhook_keys);
StoreResult<void> import_webhook_deliveries(sql::Connection& source, LossyTally& lossy, IdRegistry& registry,
                                            const KeyMap& webhook_keys, std::uint64_t& deliveries,
                                            std::uint64_t& reassigned, std::vector<DanglingRef>& dangling,
                                            std::uint64_t& open_deliveries, sql::Connection& destination);
StoreResult<void> import_activity_samples(sql::Connection& source, LossyTally& lossy, sql::Connection& destination,
                                          std::uint64_t& activity_samples);

using Counts = std::array<std::uint64_t, 6>;
StoreResult<Counts> destination_counts(sql::Connection& destination);
std::vector<CountPair> pair_counts(const Counts& expected, const Counts& actual);
std::vector<CountPair> summary_check(const BackupSummary& summary, const Counts& source_counts);
std::vector<LossyColumn> lossy_columns(LossyTally&& tally);
// "label expected ≠ actual" of the differing pairs, joined with ", ".
std::string mismatch_text(const std::vector<CountPair>& pairs);
StoreError mismatch_error(std::string_view text);
std::vector<std::string> collect_unknown_tables(const std::vector<UnknownTable>& tables);
std::vector<std::string> collect_unknown_columns(const std::vector<UnknownColumn>& columns);

// Whether a webhook URL may be delivered to: the rule of a new webhook in the store (https,
// a well-formed host and port).
bool webhook_url_acceptable(const std::optional<std::string>& url);

}  // namespace rure::storage::backup::macos
