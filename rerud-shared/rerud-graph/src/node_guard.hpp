// The props guard of projection node writes, shared by the catalog and the node writers: the
// guards' read-only view of the core store, the entries deleted suite-wide (read once per hold
// of catalog.oslock) and the check of one node's properties against them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rerud/graph/error.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::graph {

struct GraphNode;

namespace catalog::detail {

// None when the catalog holds no state at all (no core.sqlite, or one still being created).
Result<std::optional<sqlite::Connection>> open_guard_core(const std::filesystem::path& folder);
// The state keys of the entries deleted suite-wide; none when they cannot be read.
std::optional<std::vector<std::string>> deleted_state_keys(sqlite::Connection& core);
// Refuses a node whose properties name one of those entries; unreadable keys refuse every
// node whose properties parse.
VoidResult props_not_deleted(sqlite::Connection& core, const std::optional<std::vector<std::string>>& deleted,
                             const GraphNode& node);

}  // namespace catalog::detail
}  // namespace rerud::graph
