#include "rerud/mcp/client.hpp"

#include <rerud/graph/text.hpp>

namespace rerud::mcp::client {
namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

nlohmann::json elicitation_params(std::string_view question) {
    nlohmann::json allow = {{"default", true}, {"description", "Allow this once"}, {"title", "Allow"}, {"type", "boolean"}};
    return nlohmann::json{{"message", question},
                          {"requestedSchema",
                           {{"properties", {{"allow", std::move(allow)}}},
                            {"required", nlohmann::json::array({"allow"})},
                            {"type", "object"}}}};
}

ElicitOutcome read_elicitation_answer(const std::optional<nlohmann::json>& result) {
    if (!result || !result->is_object()) return ElicitOutcome::Unanswered;
    const auto action = result->find("action");
    if (action == result->end() || !action->is_string()) return ElicitOutcome::Unanswered;
    if (action->get_ref<const std::string&>() != "accept") return ElicitOutcome::Declined;
    // Clients that send no form content on Accept still mean yes.
    const auto content = result->find("content");
    if (content == result->end() || !content->is_object()) return ElicitOutcome::Allowed;
    const auto allow = content->find("allow");
    if (allow != content->end() && allow->is_boolean() && !allow->get<bool>()) return ElicitOutcome::Declined;
    return ElicitOutcome::Allowed;
}

ElicitOutcome elicit_allow(server::ClientChannel& channel, std::string_view question) {
    return read_elicitation_answer(channel.request("elicitation/create", elicitation_params(question)));
}

std::optional<std::vector<std::string>> list_roots(server::ClientChannel& channel) {
    const auto result = channel.request("roots/list", nlohmann::json::object());
    if (!result || !result->is_object()) return std::nullopt;
    const auto roots = result->find("roots");
    if (roots == result->end() || !roots->is_array()) return std::nullopt;
    std::vector<std::string> paths;
    for (const auto& root : *roots) {
        if (!root.is_object()) continue;
        const auto uri = root.find("uri");
        if (uri == root.end() || !uri->is_string()) continue;
        if (auto path = file_uri_to_path(uri->get_ref<const std::string&>())) paths.push_back(std::move(*path));
    }
    return paths;
}

std::optional<std::string> file_uri_to_path(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    const std::string_view rest = uri.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view authority = rest.substr(0, slash);
    if (!authority.empty() && !equals_ascii_ignoring_case(authority, "localhost")) return std::nullopt;
    const std::string_view encoded = rest.substr(slash);
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path += encoded[i];
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int hi = hex_digit_value(encoded[i + 1]);
        const int lo = hex_digit_value(encoded[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!rerud::graph::text::is_valid_utf8(path)) return std::nullopt;
    const bool drive = path.size() >= 3 && path[0] == '/' &&
                       ((path[1] >= 'a' && path[1] <= 'z') || (path[1] >= 'A' && path[1] <= 'Z')) && path[2] == ':';
    if (drive) path.erase(0, 1);
    return path;
}

}  // namespace rerud::mcp::client
