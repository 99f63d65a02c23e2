#include "rure/app/orchestrator/meeting_link.hpp"

#include <utility>

#include <rerud/base/log.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/text.hpp>

namespace rure::app::orchestrator::deeplink {

namespace {

auto meeting_log() { return rerud::base::log::get("rure_app::orchestrator::deeplink"); }

bool meeting_source_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool meeting_source_valid(std::string_view source) {
    if (source.size() > kMaxMeetingSourceChars) return false;
    for (const char c : source) {
        if (!meeting_source_char(c)) return false;
    }
    return true;
}

std::optional<std::string> meeting_value(const core::deeplink::QueryMap& query, const char* key) {
    const auto found = query.find(key);
    if (found == query.end()) return std::nullopt;
    return found->second;
}

}  // namespace

std::string_view refusal_text(MeetingRefusal refusal) {
    switch (refusal) {
        case MeetingRefusal::missing: return "rure://meeting: missing or invalid parameters";
        case MeetingRefusal::invalid_source: return "rure://meeting ignored: invalid or too long source";
        case MeetingRefusal::id_too_long: return "rure://meeting ignored: external id too long";
        case MeetingRefusal::implausible_span: return "rure://meeting ignored: implausible time span";
    }
    return "rure://meeting: missing or invalid parameters";
}

MeetingCheck check_meeting_params(const core::deeplink::QueryMap& query, const MeetingTimeReader& read_time) {
    const auto source = meeting_value(query, "source");
    const auto id = meeting_value(query, "id");
    const auto start_text = meeting_value(query, "start");
    const auto end_text = meeting_value(query, "end");
    const auto start = read_time ? read_time(start_text) : std::nullopt;
    const auto end = read_time ? read_time(end_text) : std::nullopt;
    if (!start || !end || !source || source->empty() || !id || id->empty()) return MeetingRefusal::missing;
    if (!meeting_source_valid(*source)) return MeetingRefusal::invalid_source;
    if (core::text::char_count(*id) > kMaxMeetingIdChars) return MeetingRefusal::id_too_long;
    // Whole seconds, cut toward zero: an end 0.5 s after the start is a span of 0 s, yet after it.
    const std::int64_t millis = end->unix_millis() - start->unix_millis();
    if (millis <= 0 || millis / 1000 >= kMaxMeetingSeconds) return MeetingRefusal::implausible_span;

    MeetingParams params{*source, *id, std::nullopt, *start, *end};
    if (const auto raw = meeting_value(query, "title")) {
        std::string title = meeting_title(*raw);
        if (!title.empty()) params.title = std::move(title);
    }
    return params;
}

std::string meeting_title(std::string_view raw) {
    return std::string(core::text::prefix_chars(core::text::trim(raw), kMaxMeetingTitleChars));
}

bool meeting_in_graph(std::string_view source, std::string_view external_id, const std::filesystem::path& container) {
    if (source != "riri") return false;
    auto reader = rerud::graph::GraphReader::open(container);
    const auto node =
        reader.node(rerud::graph::Urn(rerud::graph::SuiteApp::riri, "meeting", std::string(external_id)));
    return node && node->has_value();
}

bool meeting_known_to_suite(const state::AppState& state, std::string_view source, std::string_view external_id) {
    const auto read = state.services().store.begin_suite_read(state.suite_container());
    return read && meeting_in_graph(source, external_id, read->container());
}

core::calc::calendar::LocalDateTime meeting_local_time(const state::AppState& state, core::time::UtcDateTime instant) {
    return core::calc::calendar::to_local(core::calc::calendar::LocalCalendar(state.time_zone()), instant);
}

std::string meeting_question(const state::AppState& state, const MeetingTimes& times, const MeetingImport& meeting) {
    const auto locale = core::locale::with_system_region(state.services().locale, state.ui_language());
    std::pair<std::string, std::string> span;
    if (times.span) {
        span = times.span(meeting_local_time(state, meeting.start), meeting_local_time(state, meeting.end), locale);
    }
    return state.text("menu.deepLink.confirm.meeting.message",
                      {core::text::isolated_name(collapse_whitespace(meeting.title)), span.first, span.second});
}

void handle_meeting_link(const std::shared_ptr<Links>& links, state::AppState& state,
                         const core::deeplink::QueryMap& query) {
    auto checked = check_meeting_params(query, links->hooks.meeting_times.read);
    if (const auto* refusal = std::get_if<MeetingRefusal>(&checked)) {
        meeting_log()->error("{}", refusal_text(*refusal));
        return;
    }
    auto& params = std::get<MeetingParams>(checked);
    MeetingImport meeting{std::move(params.source), std::move(params.external_id),
                          params.title ? std::move(*params.title) : state.text("menu.deepLink.meetingFallbackTitle"),
                          params.start, params.end};
    // A meeting the suite graph knows is asked all the same: the link's values are not the
    // graph's, and only the user's allow lets a link write.
    if (meeting_known_to_suite(state, meeting.source, meeting.external_id)) {
        meeting_log()->info("rure://meeting: known to the suite graph, asking all the same");
    }
    std::string message = meeting_question(state, links->hooks.meeting_times, meeting);
    confirm(links, state, "meeting", "menu.deepLink.confirm.meeting.title", std::move(message),
            [links, meeting = std::move(meeting)](bool declined) { run_meeting_link(links, meeting, declined); });
}

void run_meeting_link(const std::shared_ptr<Links>& links, const MeetingImport& meeting, bool declined) {
    if (!begin_run(*links, "meeting", declined)) return;
    if (const auto state = links->state.lock()) import_meeting(*links, *state, meeting);
}

void import_meeting(Links& links, state::AppState& state, const MeetingImport& meeting) {
    auto imported = state.store().import_entry(meeting.source, meeting.external_id, meeting.title, meeting.start,
                                               meeting.end, state.now());
    if (!imported) {
        meeting_log()->error("rure://meeting import failed: {}", imported.error().text());
        return;
    }
    if (links.hooks.trigger_webhooks && !imported->triggers.empty()) {
        links.hooks.trigger_webhooks(std::move(imported->triggers));
    }
    meeting_log()->info("rure://meeting imported (created: {})", imported->created ? "true" : "false");
    state.request_snapshot(true);
}

}  // namespace rure::app::orchestrator::deeplink
