// "tools/call": reads a tool's arguments, passes the gated tools through the sensitive-data
// consent, runs the tool and wraps its text into the MCP tool result. Everything that goes wrong
// inside a tool is a tool result; only a missing tool name is a protocol error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/mcp/graph_service.hpp>
#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::server {

// What a tool yields: its text and whether it failed.
struct ToolOutcome {
    std::string text;
    bool is_error = false;
};

// {"content": [{"text", "type": "text"}], "isError"}.
json tool_result(const ToolOutcome& outcome);
// The tool result, or -32602 "Invalid params: missing tool name".
MethodResult call_tool(ServerState& state, const json& params, ClientChannel& channel);

// A JSON string argument (the empty string counts).
std::optional<std::string> arg_str(const json& arguments, std::string_view key);
// A JSON integer 0..2^63-1 as it is, a negative integer as 0, anything else the default.
std::uint64_t arg_count(const json& arguments, std::string_view key, std::uint64_t fallback);

// The per-app switch "Share content with AI assistants", kept by each app in the container.
namespace ai_sharing {
// container/ai-sharing/<app>.json
std::filesystem::path settings_path(const std::filesystem::path& container, std::string_view app);
// The file's "shareContent" when it is a JSON boolean; off for anything else.
bool share_content(const std::filesystem::path& container, std::string_view app);
}  // namespace ai_sharing

// The sensitive classes one call wants to show: zuruz's financial data, riri's meeting content
// and Rure's rates and amounts.
struct SensitiveWants {
    bool financial = false;
    bool meeting_content = false;
    bool rates = false;
};

// One decision on what a call may show of the sensitive classes it wants.
struct ConsentOutcome {
    bool financial = false;
    bool meeting_content = false;
    bool rates = false;
    std::optional<std::string> message;  // why something wanted was not granted
};

// Reads the switches and, when they do not allow all that is wanted and the client can ask,
// asks the user once for this request.
ConsentOutcome sensitive_consent(const ServerState& state, SensitiveWants wants, std::string_view tool,
                                 ClientChannel& channel);

}  // namespace rerud::mcp::server
