#include <rerud/ai/agent_tool.hpp>

#include <rerud/graph/text.hpp>

namespace rerud::ai {

namespace {
constexpr std::array<std::string_view, 3> kNames = {"claude", "codex", "antigravity"};

bool is_kept(char32_t c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}
}  // namespace

std::string_view agent_tool_name(AgentTool tool) noexcept { return kNames[static_cast<std::size_t>(tool)]; }

std::optional<AgentTool> agent_tool_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return static_cast<AgentTool>(i);
    }
    return std::nullopt;
}

std::string safe_file_name_part(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size() && out.size() < kMaxFileNamePart) {
        const char32_t c = rerud::graph::text::next_code_point(text, pos);
        out += is_kept(c) ? static_cast<char>(c) : '_';
    }
    return out;
}

std::string event_file_name(std::string_view tool, std::string_view session) {
    std::string name = safe_file_name_part(tool);
    name += '-';
    name += safe_file_name_part(session);
    name += ".jsonl";
    return name;
}

}  // namespace rerud::ai
