// The sensitive-data consent: the apps' sharing switches and the question to the user.
#include <rerud/mcp/server/tool_call.hpp>

#include <fmt/format.h>

#include <vector>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/mcp/client.hpp>

namespace rerud::mcp::server {
namespace {

constexpr std::string_view kFinancialKinds = "zuruz financial data (invoices, offers, receipts, assets)";
constexpr std::string_view kMeetingKinds = "riri meeting content (transcripts, summaries, tasks, decisions)";
constexpr std::string_view kRateKinds = "Rure rates and amounts (hourly rates, billed amounts)";

// "a", "a and b", "a, b and c".
std::string joined_names(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}
constexpr std::string_view kSwitchName = "Share content with AI assistants";

}  // namespace

namespace ai_sharing {

std::filesystem::path settings_path(const std::filesystem::path& container, std::string_view app) {
    return container / "ai-sharing" / (std::string(app) + ".json");
}

bool share_content(const std::filesystem::path& container, std::string_view app) {
    // Only a regular file is a switch: a FIFO in its place grants nothing and is not waited on.
    const auto bytes = rerud::ai::read_file_if_exists(settings_path(container, app));
    if (!bytes || !*bytes) return false;
    // One JSON object with white space only around it: the strict reader also refuses what the
    // JSON library passes over, a NUL byte with anything after it and a leading byte order mark.
    const auto value = rerud::graph::parse_json_object(**bytes);
    if (!value) return false;
    const auto flag = value->find("shareContent");
    return flag != value->end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace ai_sharing

ConsentOutcome sensitive_consent(const ServerState& state, SensitiveWants wants, std::string_view tool,
                                 ClientChannel& channel) {
    ConsentOutcome outcome;
    if (!wants.financial && !wants.meeting_content && !wants.rates) return outcome;
    if (wants.financial) outcome.financial = ai_sharing::share_content(state.container, "zuruz");
    if (wants.meeting_content) outcome.meeting_content = ai_sharing::share_content(state.container, "riri");
    if (wants.rates) outcome.rates = ai_sharing::share_content(state.container, "rure");
    std::vector<std::string_view> needed_kinds;
    std::vector<std::string_view> needed_apps;
    if (wants.financial && !outcome.financial) {
        needed_kinds.push_back(kFinancialKinds);
        needed_apps.push_back("zuruz");
    }
    if (wants.meeting_content && !outcome.meeting_content) {
        needed_kinds.push_back(kMeetingKinds);
        needed_apps.push_back("riri");
    }
    if (wants.rates && !outcome.rates) {
        needed_kinds.push_back(kRateKinds);
        needed_apps.push_back("Rure");
    }
    if (needed_kinds.empty()) return outcome;
    const std::string kinds = joined_names(needed_kinds);
    const std::string apps = joined_names(needed_apps);
    if (state.client_elicitation) {
        const auto question = fmt::format(
            "An AI assistant asks to read your {} through the rerud MCP server (tool {}). Allow it for this request?", kinds,
            tool);
        switch (client::elicit_allow(channel, question)) {
            case client::ElicitOutcome::Allowed:
                outcome.financial = wants.financial;
                outcome.meeting_content = wants.meeting_content;
                outcome.rates = wants.rates;
                return outcome;
            case client::ElicitOutcome::Declined:
                outcome.message = fmt::format(
                    "The user declined to share their {} with this AI assistant. Nothing was shown; do not ask again "
                    "for the same data.",
                    kinds);
                return outcome;
            case client::ElicitOutcome::Unanswered: break;
        }
    }
    outcome.message = fmt::format(
        "The user has not allowed AI assistants to read their {}. Only the user can allow it: in the settings of {} "
        "(MCP section), switch on \"{}\", or use an AI client that asks them (MCP elicitation). Nothing was shown; tell "
        "the user, do not retry until they did.",
        kinds, apps, kSwitchName);
    return outcome;
}

}  // namespace rerud::mcp::server
