// The MCP server of rerud-mcp: JSON-RPC 2.0 over standard input and output, one message per
// line, handled one at a time on the calling thread. A handler may ask the client something
// (elicitation, roots) through the ClientChannel and waits for the answer; pings are answered
// meanwhile and other client messages wait until the handler's own response is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/base/expected.hpp>

namespace rerud::mcp::server {

using nlohmann::json;

// The program's version, also the server version reported to clients.
inline constexpr std::string_view kProgramVersion = "1.8.1";

// What one server process knows: the suite container and what the client offered at
// "initialize" (all false until then; a second "initialize" replaces them).
struct ServerState {
    std::filesystem::path container;
    bool client_elicitation = false;
    bool client_roots = false;
    bool client_ui = false;
};

// A JSON-RPC error a method handler answers instead of a result.
struct RpcError {
    std::int64_t code = 0;
    std::string message;
};

using MethodResult = rerud::base::expected<json, RpcError>;

// The way a handler sends a request to the client and waits for its "result".
class ClientChannel {
public:
    virtual ~ClientChannel() = default;
    // The answer's "result", or none (an error answer, the end of input, a stream failure).
    virtual std::optional<json> request(std::string_view method, json params) = 0;
};

// A failure of the standard streams that ends the server.
struct StreamError {
    int code = 0;  // errno; EILSEQ for input that is not UTF-8
    std::string description;
    bool is_broken_pipe() const noexcept;
};

// Serves until the input ends (success) or a stream fails. The descriptors are read and written
// directly; nothing else may use them meanwhile.
rerud::base::expected<void, StreamError> serve(const std::filesystem::path& container, int in_fd, int out_fd);
inline rerud::base::expected<void, StreamError> serve_stdio(const std::filesystem::path& container) {
    return serve(container, 0, 1);
}

// One input line to its compact response text, or none (a notification, an empty batch).
std::optional<std::string> handle_line(ServerState& state, std::string_view line, ClientChannel& channel);
// One message (not a batch) to its response, or none for a notification.
std::optional<json> route_request(ServerState& state, const json& message, ClientChannel& channel);
// {"error": {"code", "message"}, "id", "jsonrpc": "2.0"}.
json error_response(const json& id, std::int64_t code, std::string_view message);

// "initialize": records the client's capabilities and answers with the server's.
json initialize_result(const json& params, ServerState& state);
// Whether the params announce the UI extension with the MIME type "text/html;profile=mcp-app".
bool client_supports_ui(const json& params);
// The fixed instructions text of "initialize".
const std::string& server_instructions();

// The ten tools, the same for every client.
json tool_catalogue();
// The catalogue, with the view links when the client shows views.
json list_tools(const ServerState& state);

}  // namespace rerud::mcp::server
