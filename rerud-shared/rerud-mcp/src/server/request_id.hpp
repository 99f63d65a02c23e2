// Request ids as the client wrote them. The JSON reader keeps a number as a 64-bit integer or a
// double, so an id past 64 bits, with an exponent or with a fraction would come back rewritten
// ("1e2" as 100.0); the server echoes each numeric id in the very text it arrived in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <rerud/mcp/server/server.hpp>

namespace rerud::mcp::server {

// The text of the numeric "id" of each message of a line the JSON reader has accepted: one entry
// for a line holding one value, one per element for a batch. An entry is empty when that message
// is not an object or its id is missing or not a number. A repeated "id" counts by its last
// occurrence, as the reader keeps it.
std::vector<std::string_view> number_id_texts(std::string_view line);

// The response in compact form, its numeric id written as `id_text` (when not empty).
std::string response_text(const json& response, std::string_view id_text);

}  // namespace rerud::mcp::server
