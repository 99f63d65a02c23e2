// The suite actions as MCP tools: what list_actions shows of each registered action, which
// invoke_action calls may go ahead (user-only actions never; actions that change data only after
// the user confirmed them, in the client or in the owning app's window), and the answer built
// from the queue row once the owning app ran the request or the wait ended.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include <rerud/graph/error.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::graph_service {

// How the texts the user or the client reads name an app: "riri", "Rure", "zuruz", "rerud", "Zar".
std::string_view app_display_name(rerud::graph::SuiteApp app) noexcept;

// True only when the dispatch description's member is the JSON boolean true.
bool dispatch_flag(std::string_view dispatch_json, std::string_view key);
// The entry list_actions shows for one registered action.
nlohmann::json action_entry(const rerud::graph::RegisteredAction& action);
// The registered actions (of one app when the name is an app's), as pretty JSON text.
rerud::graph::Result<std::string> list_actions(const std::filesystem::path& container, std::optional<std::string_view> app);

// The action to run, or the refusal text (unknown, user-only, a missing required parameter).
using ResolvedAction = std::variant<rerud::graph::RegisteredAction, std::string>;
rerud::graph::Result<ResolvedAction> resolve_action(const std::filesystem::path& container, std::string_view action_id,
                                                    std::string_view params_json);

// The text without control characters, line or paragraph separators and format characters, at
// most `limit` characters; `cut` tells whether more followed.
std::string sanitize_param_value(std::string_view text, std::size_t limit, bool* cut = nullptr);
// The text without control characters and line or paragraph separators: it stays on one line, and
// keeps the format characters that belong to how it is written.
std::string one_line_param_value(std::string_view text);
// The question the user answers before an action that changes data runs.
std::string confirmation_question(const rerud::graph::RegisteredAction& action, std::string_view params_json);

// The answer to the client once the wait ended: done, failed, still pending or running, or lost.
std::string outcome_json(std::string_view id, const std::optional<rerud::graph::QueuedAction>& row);

// Resolves, confirms and hands the action to the owning app; a refusal or the outcome as text.
rerud::graph::Result<std::string> invoke_registered_action(const server::ServerState& state, std::string_view action_id,
                                                           std::string_view params_json, server::ClientChannel& channel);

}  // namespace rerud::mcp::graph_service
