// libFuzzer target: one line of an agent session event file. The first byte picks the reader:
// the event line itself, the arguments of agent-hook-emit (split at NUL bytes), whose written
// line must read back as the event they name, or the strict JSON reader of the agent folders.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/mcp/agent_hook_emit.hpp>
#include <rure/agents/event.hpp>

#include "strict_json.hpp"

namespace {

using rure::agents::AgentSessionEvent;

void emitted(std::string_view input) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = input.find('\0', start);
        args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
        if (nul == std::string_view::npos) break;
        start = nul + 1;
    }
    const auto parsed = rerud::mcp::parse_hook_emit_args(args);
    if (!parsed) return;
    std::string line = rerud::mcp::hook_event_line(*parsed, "2026-03-01T10:00:00Z");
    if (line.empty() || line.back() != '\n') __builtin_trap();
    line.pop_back();
    const auto event = AgentSessionEvent::from_line(line);
    const bool known_tool = parsed->tool == "claude" || parsed->tool == "codex" || parsed->tool == "antigravity";
    const bool known_kind = parsed->kind == "start" || parsed->kind == "activity" || parsed->kind == "end";
    if (!known_tool || !known_kind) {
        if (event) __builtin_trap();
        return;
    }
    if (!event || event->session_id != parsed->session || event->cwd != parsed->cwd ||
        event->project.value_or("") != parsed->project || event->transcript_path.value_or("") != parsed->transcript) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: (void)AgentSessionEvent::from_line(text); break;
        case 1: emitted(text); break;
        default:
            // One JSON value with white space around it holds no NUL byte, which the JSON
            // library takes for the end of its input.
            if (rure::agents::detail::parse_strict_document(text, {"a", "b"}) &&
                text.find('\0') != std::string_view::npos) {
                __builtin_trap();
            }
            break;
    }
    return 0;
}
