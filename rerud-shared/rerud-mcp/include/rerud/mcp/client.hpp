// Requests the server sends to the AI client: an elicitation that asks the user to allow one
// thing once, and the list of the client's workspace roots. Callers check the client's
// capabilities first; nothing is cached between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::client {

enum class ElicitOutcome { Allowed, Declined, Unanswered };

// The params of "elicitation/create" for a question: one required boolean "allow".
nlohmann::json elicitation_params(std::string_view question);
// Reads an elicitation answer (none: no result). "accept" allows unless its content sets
// "allow" to the boolean false; any other action declines; no string action is no answer.
ElicitOutcome read_elicitation_answer(const std::optional<nlohmann::json>& result);
// Asks the user once.
ElicitOutcome elicit_allow(server::ClientChannel& channel, std::string_view question);

// The local paths of the client's roots (non-file URIs skipped); none without a usable answer.
std::optional<std::vector<std::string>> list_roots(server::ClientChannel& channel);
// "file://" + empty or "localhost" authority + percent-decoded UTF-8 path; "/C:/x" gives "C:/x".
std::optional<std::string> file_uri_to_path(std::string_view uri);

}  // namespace rerud::mcp::client
