// The schema of rure.sqlite: five migrations with fixed identifiers, applied in a fixed
// order and recorded in the table grdb_migrations.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/storage/error.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage::migrations {

struct Migration {
    std::string_view identifier;
    std::string_view sql;  // one or more statements, executed as a batch
};

// The five migrations in their order: "v1_schema", "v2_ignored_entries", "v3_saved_filters",
// "v4_day_review", "v5_activity_title".
const std::array<Migration, 5>& all();
bool is_known(std::string_view identifier) noexcept;

// The identifiers in grdb_migrations in query order; none while that table does not exist.
sql::Result<std::vector<std::string>> applied(sql::Connection& conn);
// True when at least one known identifier is missing from the list (exact comparison).
bool has_pending(const std::vector<std::string>& applied) noexcept;
// The first listed identifier that is none of the five, if any.
std::optional<std::string> first_unknown_applied(const std::vector<std::string>& applied);
// Called once the store is known to be an older one about to be upgraded (some migrations
// applied, some missing), with the write lock held and nothing changed yet.
using BeforeUpgrade = std::function<void()>;
// Applies every missing migration in order, each with its row in grdb_migrations, all under one
// immediate transaction that first reads which migrations are applied (creating the table when
// missing), so several processes opening one new store apply each migration once and the others
// only ever see the store before or after. Stops at the first failure (that migration rolled
// back, the earlier ones kept) and returns it.
StoreResult<void> run_pending(sql::Connection& conn, const BeforeUpgrade& before_upgrade = {});

}  // namespace rure::storage::migrations
