// The three MCP prompts: ready-made user messages that tell the AI client which of the
// server's tools to call for a week review, an invoice draft and a meeting follow-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::prompts {

// The prompt list of "prompts/list", in table order.
nlohmann::json list();
// The result of "prompts/get", or -32602 with the missing or unknown name.
server::MethodResult get(const nlohmann::json& params);
// An argument's string value with control characters blanked, white space collapsed and at
// most 200 characters kept; none when missing, not a string or blank.
std::optional<std::string> argument_text(const nlohmann::json& arguments, std::string_view name);
// The text with every control character (U+0000..U+001F, U+007F..U+009F) replaced by a space.
std::string blank_controls(std::string_view text);

}  // namespace rerud::mcp::prompts
