// The catalog writes suite sync learned from the shared graph (reconciliation, materialised
// engagements, invoice events), applied to the app database as one list: all of them or none.
// They run in the store's own write frame on its connection, under the suite writer lock
// "catalog.oslock" of the container (up to 10 s) and the suite-wide deletion guard, but tell
// the store's listeners nothing: suite sync queues what it wrote for its uplift itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rure/rerud/sync/host.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::services::sql {

using Column = std::pair<std::string, storage::sql::Value>;

// NULL without a time, else the store's timestamp text (milliseconds, truncated).
storage::sql::Value time_value(const std::optional<core::time::UtcDateTime>& time);

// The columns a patch sets, in their fixed order: the present fields (and, of an entry patch,
// the three-way fields that are not left unchanged).
std::vector<Column> patch_columns(const rerud::sync::PatchClient& patch);
std::vector<Column> patch_columns(const rerud::sync::PatchProject& patch);
std::vector<Column> patch_columns(const rerud::sync::PatchEntry& patch);

// "UPDATE {table} SET a = ?1, b = ?2 WHERE id = ?3" for the columns a and b; with `if_name`
// "... WHERE id = ?3 AND name = ?4".
std::string update_statement(std::string_view table, const std::vector<Column>& columns, bool if_name = false);

// Sets the columns of the row with the id, with `if_name` only while the row has that name
// (compared exactly); the rows changed (0 without columns, with no statement run).
storage::StoreResult<std::int64_t> update_columns(storage::sql::Connection& conn, std::string_view table,
                                                  std::string_view id, const std::vector<Column>& columns,
                                                  std::optional<std::string_view> if_name = std::nullopt);

// The statements of the list on an open transaction, in list order; the rows the writes
// changed. A client still referred to by an entry or a project, or a project still referred
// to by an entry, is refused with "Query is not read-only".
storage::StoreResult<std::int64_t> save_catalog_tx(storage::sql::Connection& conn,
                                                   const std::vector<rerud::sync::CatalogWrite>& writes);

// The list in one write frame, locked and guarded with the store's attached container; true
// when a row changed.
storage::StoreResult<bool> save_catalog(const storage::Store& store, const std::vector<rerud::sync::CatalogWrite>& writes);

}  // namespace rure::app::services::sql
