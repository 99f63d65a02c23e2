// The request loop and router of the MCP server.
#include <rerud/mcp/server/server.hpp>

#include <errno.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include <rerud/base/fd_io.hpp>
#include <rerud/base/json_nesting.hpp>
#include <rerud/base/os_error.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/prompts.hpp>
#include <rerud/mcp/server/tool_call.hpp>
#include <rerud/mcp/ui.hpp>

#include "server/request_id.hpp"
#include "server/stdio_channel.hpp"

namespace rerud::mcp::server {
namespace {

// Deeper nesting than any MCP message needs; refused before the parser sees it.
constexpr std::size_t kMaxJsonNesting = 512;

// The input buffer keeps at most this much room between lines.
constexpr std::size_t kKeptBufferBytes = std::size_t{1} << 20;

StreamError stream_error(int code) { return StreamError{code, rerud::base::os_error_text(code)}; }

// One JSON value, or the reader's description of the fault.
rerud::base::expected<json, std::string> parse_message(std::string_view line) {
    // The reader takes a NUL byte for the end of its input and would accept whatever follows one.
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) {
        return rerud::base::unexpected<std::string>("a NUL byte at byte " + std::to_string(nul + 1) + " is not JSON");
    }
    if (rerud::base::json_nests_deeper_than(line, kMaxJsonNesting)) {
        return rerud::base::unexpected<std::string>("nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels");
    }
    try {
        return json::parse(line.begin(), line.end());
    } catch (const json::exception& e) {
        // nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
        std::string text = e.what();
        if (text.starts_with("[json.exception.")) {
            if (const auto close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
        }
        return rerud::base::unexpected<std::string>(std::move(text));
    }
}

std::string compact(const json& value) {
    std::string out;
    out.reserve(128);
    rerud::graph::write_sorted_json(out, value, 0);
    return out;
}

bool is_blank(std::string_view line) { return rerud::graph::text::trim_unicode(line).empty(); }

// An answer of at least this size is followed by a trim of the heap.
constexpr std::size_t kTrimAfterAnswerBytes = std::size_t{1} << 20;

// The server lives as long as the AI client's session, hours mostly. A large answer (a
// list_nodes of 100,000 time entries is some 30 MB of JSON, its rows and node values several
// times that) leaves its freed memory with the allocator, which keeps it for the process: some
// 200 MB held at rest until the session ends. Once such an answer is written the free heap goes
// back to the system; the small answers, nearly all of them, do not pay for a trim.
void release_heap_after_answer(std::size_t answer_bytes) {
    if (answer_bytes >= kTrimAfterAnswerBytes) ::malloc_trim(0);
}

MethodResult dispatch_method(ServerState& state, std::string_view method, const json& params, ClientChannel& channel) {
    if (method == "ping") return json::object();
    if (method == "initialize") return initialize_result(params, state);
    if (method == "tools/list") return json{{"tools", list_tools(state)}};
    if (method == "tools/call") return call_tool(state, params, channel);
    if (method == "prompts/list") return json{{"prompts", prompts::list()}};
    if (method == "prompts/get") return prompts::get(params);
    if (method == "resources/list") return json{{"resources", state.client_ui ? ui::list_resources() : json::array()}};
    if (method == "resources/read") return read_resource_request(params);
    return rerud::base::unexpected<RpcError>(RpcError{-32601, "Method not found: " + std::string(method)});
}

}  // namespace

bool StreamError::is_broken_pipe() const noexcept { return code == EPIPE; }

json error_response(const json& id, std::int64_t code, std::string_view message) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::optional<json> route_request(ServerState& state, const json& message, ClientChannel& channel) {
    if (!message.is_object()) return error_response(nullptr, -32600, "Invalid Request");
    const auto id = message.find("id");
    if (id == message.end()) return std::nullopt;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return error_response(*id, -32600, "Invalid Request");
    const auto params_it = message.find("params");
    static const json kNoParams;
    const json& params = params_it == message.end() ? kNoParams : *params_it;
    auto result = dispatch_method(state, method->get_ref<const std::string&>(), params, channel);
    if (!result) return error_response(*id, result.error().code, result.error().message);
    return json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(*result)}};
}

std::optional<std::string> handle_line(ServerState& state, std::string_view line, ClientChannel& channel) {
    auto message = parse_message(line);
    if (!message) return compact(error_response(nullptr, -32700, "Parse error: " + message.error()));
    const auto ids = number_id_texts(line);
    if (message->is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < message->size(); ++i) {
            auto response = route_request(state, (*message)[i], channel);
            if (!response) continue;
            if (out.size() > 1) out += ',';
            out += response_text(*response, i < ids.size() ? ids[i] : std::string_view());
        }
        if (out.size() == 1) return std::nullopt;
        return out + ']';
    }
    auto response = route_request(state, *message, channel);
    if (!response) return std::nullopt;
    return response_text(*response, ids.empty() ? std::string_view() : ids.front());
}

// ---- streams -----------------------------------------------------------------------------------

rerud::base::expected<std::optional<std::string>, StreamError> LineReader::next() {
    // A handler that asks the client again after the stream broke gets no line from past the break.
    if (failed_) return rerud::base::unexpected<StreamError>(*failed_);
    auto line = read_line();
    if (!line) failed_ = line.error();
    return line;
}

rerud::base::expected<std::optional<std::string>, StreamError> LineReader::read_line() {
    for (;;) {
        // Bytes already searched are not searched again: a long line arrives in many reads.
        const auto feed = buffer_.find('\n', std::max(start_, scanned_));
        if (feed != std::string::npos || (ended_ && start_ < buffer_.size())) {
            const std::size_t end = feed == std::string::npos ? buffer_.size() : feed;
            std::string line = buffer_.substr(start_, end - start_);
            start_ = feed == std::string::npos ? buffer_.size() : feed + 1;
            if (start_ > 65536) {
                buffer_.erase(0, start_);
                start_ = 0;
                // One very long line leaves no buffer of its size behind.
                if (buffer_.capacity() > kKeptBufferBytes && buffer_.size() < kKeptBufferBytes) buffer_.shrink_to_fit();
            }
            scanned_ = start_;
            if (!rerud::graph::text::is_valid_utf8(line)) {
                return rerud::base::unexpected<StreamError>(StreamError{EILSEQ, "stream did not contain valid UTF-8"});
            }
            if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        scanned_ = buffer_.size();
        if (ended_) return std::optional<std::string>();
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const int err = rerud::base::fd_io::wait_until_ready(fd_, POLLIN); err != 0) {
                    return rerud::base::unexpected<StreamError>(stream_error(err));
                }
                continue;
            }
            return rerud::base::unexpected<StreamError>(stream_error(errno));
        }
        if (n == 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

rerud::base::expected<void, StreamError> write_line(int fd, std::string line) {
    line += '\n';
    if (const int err = rerud::base::fd_io::write_all(fd, line); err != 0) {
        return rerud::base::unexpected<StreamError>(stream_error(err));
    }
    return {};
}

std::optional<json> StdioChannel::request(std::string_view method, json params) {
    ++next_request_id_;
    const std::string id = "rerud-" + std::to_string(next_request_id_);
    const json message{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
    if (auto written = write_line(out_fd_, compact(message)); !written) {
        fatal_error_ = written.error();
        return std::nullopt;
    }
    for (;;) {
        auto line = input_.next();
        if (!line) {
            fatal_error_ = line.error();
            return std::nullopt;
        }
        if (!*line) return std::nullopt;
        std::string text = std::move(**line);
        auto value = parse_message(text);
        if (!value || value->is_array()) {
            pending_lines_.push_back(std::move(text));
            continue;
        }
        if (!value->is_object()) continue;
        const auto its_method = value->find("method");
        const auto its_id = value->find("id");
        if (its_method == value->end()) {
            if (its_id != value->end() && its_id->is_string() && its_id->get_ref<const std::string&>() == id) {
                const auto result = value->find("result");
                if (result == value->end()) return std::nullopt;
                return *result;
            }
            continue;
        }
        if (!its_method->is_string()) {
            pending_lines_.push_back(std::move(text));
            continue;
        }
        const auto& name = its_method->get_ref<const std::string&>();
        if (its_id != value->end()) {
            if (name == "ping") {
                const json pong{{"id", *its_id}, {"jsonrpc", "2.0"}, {"result", json::object()}};
                const auto ids = number_id_texts(text);
                if (auto written = write_line(out_fd_, response_text(pong, ids.empty() ? "" : ids.front())); !written) {
                    fatal_error_ = written.error();
                    return std::nullopt;
                }
                continue;
            }
            pending_lines_.push_back(std::move(text));
            continue;
        }
        if (name == "notifications/cancelled") {
            if (method == "elicitation/create") return json{{"action", "cancel"}};
            return std::nullopt;
        }
    }
}

rerud::base::expected<void, StreamError> serve(const std::filesystem::path& container, int in_fd, int out_fd) {
    ServerState state;
    state.container = container;
    LineReader input(in_fd);
    StdioChannel channel(input, out_fd);
    for (;;) {
        std::string line;
        if (!channel.pending_lines().empty()) {
            line = std::move(channel.pending_lines().front());
            channel.pending_lines().pop_front();
        } else {
            auto next = input.next();
            if (!next) return rerud::base::unexpected<StreamError>(next.error());
            if (!*next) return {};
            line = std::move(**next);
        }
        if (is_blank(line)) continue;
        auto response = handle_line(state, line, channel);
        if (auto fatal = channel.take_fatal_error()) return rerud::base::unexpected<StreamError>(std::move(*fatal));
        if (response) {
            const std::size_t answer_bytes = response->size();
            if (auto written = write_line(out_fd, std::move(*response)); !written) {
                return rerud::base::unexpected<StreamError>(written.error());
            }
            release_heap_after_answer(answer_bytes);
        }
    }
}

}  // namespace rerud::mcp::server
