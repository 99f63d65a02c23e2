// Reading a store of the older macOS app (Core Data layout: tables "Z" + entity name, rows
// keyed by Z_PK, dates as seconds since 2001-01-01 UTC): the model versions and entities the
// importer knows, the inventory of a store, and the check whether the import may run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rure/storage/error.hpp"
#include "rure/storage/sqlite.hpp"

namespace rure::storage::backup::coredata {

enum class ModelVersion : std::uint8_t { V1 = 1, V2, V3, V4, V5, V6, V7 };
std::string_view to_text(ModelVersion v) noexcept;  // "V1" … "V7"
// The version a claimed model name stands for ("" and "Quillomar" → V1, "2" … "7").
std::optional<ModelVersion> model_from_name(std::string_view name) noexcept;

struct ColumnSpec {
    std::string_view name;
    ModelVersion since;
};
struct EntitySpec {
    std::string_view entity;
    std::string_view table;
    std::vector<ColumnSpec> columns;
    ModelVersion since;
};
// The six known entities in their fixed order.
const std::array<EntitySpec, 6>& known_entities();

struct CoreDataTable {
    std::string table;
    std::vector<std::string> columns;
    std::int64_t rows = 0;
    friend bool operator==(const CoreDataTable&, const CoreDataTable&) = default;
};
struct UnknownTable {
    std::string table;
    std::uint64_t rows = 0;
    friend bool operator==(const UnknownTable&, const UnknownTable&) = default;
};
struct UnknownColumn {
    std::string table;
    std::string column;
    std::uint64_t non_null_rows = 0;
    friend bool operator==(const UnknownColumn&, const UnknownColumn&) = default;
};

// Row counts of ZCLIENT, ZPROJECT, ZTIMEENTRY, ZWEBHOOKCONFIG, ZWEBHOOKDELIVERY, ZACTIVITYSAMPLE.
using SourceCounts = std::array<std::uint64_t, 6>;

struct CoreDataSnapshot {
    std::vector<CoreDataTable> tables;
    std::vector<std::string> missing_tables;
    std::vector<std::string> missing_columns;
    std::vector<UnknownTable> unknown_tables;
    std::vector<UnknownColumn> unknown_columns;
    std::vector<std::string> unknown_entities;
    std::vector<std::string> newer_than_claimed;
    std::vector<std::string> missing_z_pk;
    std::vector<std::string> first_model_missing;
    std::optional<std::string> claimed_name;
    SourceCounts source_counts{};
    std::optional<ModelVersion> claimed_model;
    ModelVersion detected_model = ModelVersion::V1;
};

// The inventory of an older store, read through a read-only connection.
StoreResult<CoreDataSnapshot> read_store(sql::Connection& conn, std::optional<std::string_view> claimed_name);
// Nothing when the import may run; else BackupError::UnknownCoreDataModel with every finding.
StoreResult<void> check_model(const CoreDataSnapshot& snapshot);

// Small SQL operations.
sql::Result<std::uint64_t> count_rows(sql::Connection& conn, std::string_view table);
sql::Result<std::vector<std::string>> column_names(sql::Connection& conn, std::string_view table);
std::string quote_ident(std::string_view name);

// Text builders.
std::string shorten(std::string_view text);  // 60 characters, then "…"
std::string list_text(const std::vector<std::string>& items);  // 10 items, then ", … (+N)"

}  // namespace rure::storage::backup::coredata
