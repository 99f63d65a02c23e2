#include "rerud/mcp/prompts.hpp"

#include <array>
#include <vector>

#include <rerud/graph/text.hpp>

namespace rerud::mcp::prompts {
namespace {

using nlohmann::json;

struct PromptArgumentDef {
    std::string_view name;
    std::string_view description;
    bool required;
};

struct PromptDef {
    std::string_view name;
    std::string_view title;
    std::string_view description;
    std::vector<PromptArgumentDef> arguments;
};

const std::array<PromptDef, 3>& prompt_table() {
    static const std::array<PromptDef, 3> table = {{
        {"week_review",
         "Week review of tracked time",
         "Review a week of Rure time tracking: what was tracked, what is not billed yet, and gaps worth asking about.",
         {{"week", "Which week, e.g. \"last week\" or a start date (YYYY-MM-DD). Default: the current week.", false}}},
        {"prepare_invoice",
         "Prepare an invoice for a client",
         "Collect the unbilled, billable time of a client's projects so an invoice can be written in zuruz.",
         {{"client", "The client's name as shown in list_projects.", true}}},
        {"meeting_follow_up",
         "Follow up the latest meeting",
         "Recap the latest riri meeting (summary, action items) and draft a follow-up message.",
         {}},
    }};
    return table;
}

constexpr std::string_view kPromptRules =
    "Rules:\n"
    "- Use only the rerud tools; they read local data and change nothing.\n"
    "- Respect the sensitive-data confirmation: riri transcripts and zuruz financial data (invoices, offers, receipts, "
    "assets) enter this conversation. Pass sensitive_data_confirmed: true only after the user explicitly confirmed "
    "they want that data here; otherwise ask first.\n"
    "- Ask the user before invoking any action (invoke_action), and invoke only what they approved.\n"
    "- Answer in the user's language. Say plainly when data is missing instead of guessing.";

std::string week_review_body(const std::optional<std::string>& week) {
    const std::string which = week ? "the week the user called \"" + *week + "\"" : "the current week (Monday to today)";
    return "Review my tracked time in Rure for " + which +
           ".\n"
           "1. Call list_nodes with node_type \"timeentry\" and keep the entries of that week (props.startTime).\n"
           "2. Summarise per day and per project: tracked hours, billable vs. not billable.\n"
           "3. Call get_engagement_summary: list what is billable but not invoiced yet, and the entries without a rate "
           "(rateMissing) or without a client (unassigned).\n"
           "4. Point out gaps worth asking me about: working days without entries, unusually long or overlapping "
           "entries, entries without a description.\n"
           "End with at most three short questions about those gaps.";
}

std::string prepare_invoice_body(const std::string& client) {
    return "Prepare an invoice for the client \"" + client +
           "\".\n"
           "1. Call list_projects and pick the projects whose client matches \"" +
           client +
           "\" (case-insensitive). If none or several clients match, ask me which one I mean before going on.\n"
           "2. Call get_engagement_summary and take the ready entries of those projects (engagementId = project id): "
           "unbilled minutes, amount and currency per project.\n"
           "3. If it helps, call list_nodes with node_type \"timeentry\" to describe the work per project "
           "(descriptions, dates) for the invoice lines.\n"
           "4. Show a draft: one line per project with hours, rate and amount, plus the total. Mention entries without "
           "a rate or client that would be missing.\n"
           "Do not create the invoice yourself; tell me which numbers to enter in zuruz, or ask whether to run an "
           "action if one is available.";
}

constexpr std::string_view kMeetingFollowUpBody =
    "Follow up my latest riri meeting.\n"
    "1. The meeting content is sensitive. Confirm with me that I want the latest meeting's summary, action items and "
    "transcript read into this conversation. Only then call get_meeting_transcript without uuid and with "
    "sensitive_data_confirmed: true.\n"
    "2. Give a short recap: title, date, attendees, the key points of the summary.\n"
    "3. List the action items with their assignee and whether they are done.\n"
    "4. Draft a short follow-up message to the attendees with the decisions and open action items. Do not send it; "
    "show it to me.";

server::MethodResult invalid_params(std::string message) {
    return rerud::base::unexpected<server::RpcError>(server::RpcError{-32602, "Invalid params: " + std::move(message)});
}

}  // namespace

std::string blank_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = rerud::graph::text::next_code_point(text, i);
        if (rerud::graph::text::is_control(cp)) {
            out += ' ';
        } else {
            out.append(text, at, i - at);
        }
    }
    return out;
}

std::optional<std::string> argument_text(const json& arguments, std::string_view name) {
    if (!arguments.is_object()) return std::nullopt;
    const auto it = arguments.find(name);
    if (it == arguments.end() || !it->is_string()) return std::nullopt;
    const std::string blanked = blank_controls(it->get_ref<const std::string&>());
    std::string joined;
    std::string word;
    auto flush_word = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    for (std::size_t i = 0; i < blanked.size();) {
        const std::size_t at = i;
        const char32_t cp = rerud::graph::text::next_code_point(blanked, i);
        if (rerud::graph::text::is_unicode_white_space(cp)) {
            flush_word();
        } else {
            word.append(blanked, at, i - at);
        }
    }
    flush_word();
    std::string kept(rerud::graph::text::first_code_points(joined, 200));
    if (kept.empty()) return std::nullopt;
    return kept;
}

json list() {
    json prompts = json::array();
    for (const auto& def : prompt_table()) {
        json arguments = json::array();
        for (const auto& arg : def.arguments) {
            arguments.push_back(json{{"name", arg.name}, {"description", arg.description}, {"required", arg.required}});
        }
        prompts.push_back(
            json{{"name", def.name}, {"title", def.title}, {"description", def.description}, {"arguments", arguments}});
    }
    return prompts;
}

server::MethodResult get(const json& params) {
    const auto name_it = params.is_object() ? params.find("name") : params.end();
    if (!params.is_object() || name_it == params.end() || !name_it->is_string()) {
        return invalid_params("missing prompt name");
    }
    const auto& name = name_it->get_ref<const std::string&>();
    const PromptDef* def = nullptr;
    for (const auto& candidate : prompt_table()) {
        if (candidate.name == name) def = &candidate;
    }
    if (def == nullptr) return invalid_params("unknown prompt: " + name);
    const auto args_it = params.find("arguments");
    const json arguments = (args_it != params.end() && args_it->is_object()) ? *args_it : json::object();
    for (const auto& arg : def->arguments) {
        if (arg.required && !argument_text(arguments, arg.name)) {
            return invalid_params("missing required argument: " + std::string(arg.name));
        }
    }
    std::string body;
    if (def->name == "week_review") {
        body = week_review_body(argument_text(arguments, "week"));
    } else if (def->name == "prepare_invoice") {
        body = prepare_invoice_body(*argument_text(arguments, "client"));
    } else {
        body = kMeetingFollowUpBody;
    }
    body += "\n\n";
    body += kPromptRules;
    return json{{"description", def->description},
                {"messages", json::array({json{{"role", "user"}, {"content", {{"type", "text"}, {"text", body}}}}})}};
}

}  // namespace rerud::mcp::prompts
