// The sensitive-data consent: the apps' sharing switches and the question to the user.
#include <rerud/mcp/server/tool_call.hpp>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include <rerud/mcp/client.hpp>

namespace rerud::mcp::server {
namespace {

constexpr std::string_view kFinancialKinds = "zuruz financial data (invoices, offers, receipts, assets)";
constexpr std::string_view kMeetingKinds = "riri meeting content (transcripts, summaries, tasks, decisions)";
constexpr std::string_view kSwitchName = "Share content with AI assistants";

}  // namespace

namespace ai_sharing {

std::filesystem::path settings_path(const std::filesystem::path& container, std::string_view app) {
    return container / "ai-sharing" / (std::string(app) + ".json");
}

bool share_content(const std::filesystem::path& container, std::string_view app) {
    std::ifstream in(settings_path(container, app), std::ios::binary);
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return false;
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return false;
    const auto flag = value.find("shareContent");
    return flag != value.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace ai_sharing

ConsentOutcome sensitive_consent(const ServerState& state, bool want_financial, bool want_meeting_content,
                                 std::string_view tool, ClientChannel& channel) {
    ConsentOutcome outcome;
    if (!want_financial && !want_meeting_content) return outcome;
    if (want_financial) outcome.financial = ai_sharing::share_content(state.container, "zuruz");
    if (want_meeting_content) outcome.meeting_content = ai_sharing::share_content(state.container, "riri");
    const bool need_financial = want_financial && !outcome.financial;
    const bool need_meeting = want_meeting_content && !outcome.meeting_content;
    if (!need_financial && !need_meeting) return outcome;

    std::string kinds;
    std::string apps;
    if (need_financial) {
        kinds = kFinancialKinds;
        apps = "zuruz";
    }
    if (need_meeting) {
        kinds += kinds.empty() ? std::string(kMeetingKinds) : " and " + std::string(kMeetingKinds);
        apps += apps.empty() ? "riri" : " and riri";
    }
    if (state.client_elicitation) {
        const auto question = fmt::format(
            "An AI assistant asks to read your {} through the rerud MCP server (tool {}). Allow it for this request?", kinds,
            tool);
        switch (client::elicit_allow(channel, question)) {
            case client::ElicitOutcome::Allowed:
                outcome.financial = want_financial;
                outcome.meeting_content = want_meeting_content;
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
