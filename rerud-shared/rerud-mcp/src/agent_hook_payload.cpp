#include "rerud/mcp/agent_hook_payload.hpp"

#include <unistd.h>

#include <cstdio>
#include <initializer_list>

#include <rerud/ai/shell.hpp>
#include <rerud/base/fd_io.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>

namespace rerud::mcp {
namespace {

using json = nlohmann::json;

// The status that sends the payload to the script's Python reader.
constexpr int kPayloadForPython = 3;

// The script hands the values to agent-hook-emit as arguments, and Linux refuses to start a
// program with one argument of 32 pages (128 KiB, its NUL included) or more.
constexpr std::size_t kMaxArgumentBytes = 128 * 1024 - 1;

// Python's truth of a JSON value: null, false, zero and empty texts, arrays and objects are false.
bool payload_value_is_true(const json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();  // arrays and objects
}

// The field under the first key with a true value; "" when none has one; nothing when that value
// is not a string (Python would print its own text form of it).
std::optional<std::string> payload_field(const json& payload, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto it = payload.find(key);
        if (it == payload.end()) continue;
        const json* value = &*it;
        if (value->is_array()) {
            if (value->empty()) continue;
            value = &(*value)[0];
        }
        if (!payload_value_is_true(*value)) continue;
        if (!value->is_string()) return std::nullopt;
        std::string text;
        for (const char c : value->get_ref<const std::string&>()) {
            if (c != '\0') text += c;
        }
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    return std::string();
}

}  // namespace

std::optional<HookPayloadFields> read_hook_payload(std::string_view payload) {
    // A NUL byte is never JSON text, in a string or between tokens: Python's reader finds no
    // object and so no session.
    if (payload.find('\0') != std::string_view::npos) return HookPayloadFields{};
    // Python replaces malformed bytes before it parses, and refuses a leading byte order mark
    // that our reader would skip: such payloads stay with it.
    if (!rerud::graph::text::is_valid_utf8(payload) || payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    const auto object = rerud::graph::parse_json_object(payload);
    if (!object) return std::nullopt;
    auto session = payload_field(*object, {"session_id", "thread-id", "conversation_id", "conversationId", "sessionId"});
    auto cwd = payload_field(*object, {"cwd", "workingDirectory", "workspacePaths"});
    auto transcript = payload_field(*object, {"transcript_path", "transcriptPath"});
    if (!session || !cwd || !transcript) return std::nullopt;
    for (const std::string* value : {&*session, &*cwd, &*transcript}) {
        if (value->size() > kMaxArgumentBytes) return std::nullopt;
    }
    return HookPayloadFields{std::move(*session), std::move(*cwd), std::move(*transcript)};
}

std::string hook_payload_assignments(const HookPayloadFields& fields) {
    return "session=" + rerud::ai::shell_single_quote(fields.session) + "\ncwd=" +
           rerud::ai::shell_single_quote(fields.cwd) + "\ntranscript=" + rerud::ai::shell_single_quote(fields.transcript) +
           "\n";
}

std::string hook_payload_handback(std::string_view payload) {
    std::string text;
    text.reserve(payload.size());
    for (const char c : payload) {
        if (c != '\0') text += c;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return "payload=" + rerud::ai::shell_single_quote(text) + "\n";
}

int agent_hook_payload_command(const std::vector<std::string>& args) {
    const bool hand_back = args.size() == 1 && args[0] == "--hand-back";
    if (!args.empty() && !hand_back) {
        std::fputs("usage: rerud-mcp agent-hook-payload [--hand-back] < payload.json\n", stderr);
        return 2;
    }
    std::string payload;
    const bool read = rerud::base::fd_io::read_to_end(STDIN_FILENO, payload) == 0;
    const auto fields = read ? read_hook_payload(payload) : std::nullopt;
    if (!fields) {
        // What could be read goes back, as cat(1) would have left it to the script.
        if (hand_back && rerud::base::fd_io::write_all(STDOUT_FILENO, hook_payload_handback(payload)) != 0) return 1;
        return kPayloadForPython;
    }
    if (rerud::base::fd_io::write_all(STDOUT_FILENO, hook_payload_assignments(*fields)) != 0) return 1;
    return 0;
}

}  // namespace rerud::mcp
