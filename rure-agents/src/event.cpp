#include <rure/agents/event.hpp>

#include <array>

#include "strict_json.hpp"

namespace rure::agents {

using nlohmann::json;

namespace {
constexpr std::array<std::string_view, 3> kKindNames = {"start", "activity", "end"};
constexpr std::size_t kFieldCount = 7;

std::optional<std::string> required_text(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}
}  // namespace

std::string_view event_kind_name(AgentEventKind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<AgentSessionEvent> AgentSessionEvent::from_line(std::string_view line) {
    auto doc = detail::parse_strict_document(
        line, {"tool", "sessionId", "cwd", "project", "transcriptPath", "kind", "timestamp"});
    if (!doc || doc->repeated_key) return std::nullopt;
    const json& v = doc->value;
    if (!(v.is_object() || (v.is_array() && v.size() == kFieldCount))) return std::nullopt;

    AgentSessionEvent event;
    const auto tool = required_text(detail::field(v, "tool", 0));
    const auto tool_value = tool ? rerud::ai::agent_tool_from_name(*tool) : std::nullopt;
    if (!tool_value) return std::nullopt;
    event.tool = *tool_value;

    auto session = required_text(detail::field(v, "sessionId", 1));
    auto cwd = required_text(detail::field(v, "cwd", 2));
    if (!session || !cwd) return std::nullopt;
    event.session_id = std::move(*session);
    event.cwd = std::move(*cwd);
    if (!detail::read_optional_text(detail::field(v, "project", 3), event.project)) return std::nullopt;
    if (!detail::read_optional_text(detail::field(v, "transcriptPath", 4), event.transcript_path)) return std::nullopt;

    const auto kind = required_text(detail::field(v, "kind", 5));
    if (!kind) return std::nullopt;
    std::optional<AgentEventKind> kind_value;
    for (std::size_t i = 0; i < kKindNames.size(); ++i) {
        if (kKindNames[i] == *kind) kind_value = static_cast<AgentEventKind>(i);
    }
    if (!kind_value) return std::nullopt;
    event.kind = *kind_value;

    const auto timestamp = required_text(detail::field(v, "timestamp", 6));
    if (!timestamp) return std::nullopt;
    auto instant = core::time::parse_rfc3339(*timestamp);
    if (!instant) return std::nullopt;
    event.timestamp = *instant;
    return event;
}

}  // namespace rure::agents
