// The meeting link "rure://meeting?source=…&id=…&start=…&end=…[&title=…]": another program,
// above all the suite's meetings app (riri), hands over a finished meeting to be recorded as a
// time entry. Its values are untrusted: they are checked strictly, and the meeting is written
// only after the user allowed it, also when the suite graph knows it. The entry's id is the
// source, "-" and the meeting's id, so the same meeting is never recorded twice.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <rure/app/orchestrator/deeplink.hpp>
#include <rure/core/calc/calendar.hpp>

namespace rure::app::orchestrator::deeplink {

inline constexpr std::size_t kMaxMeetingSourceChars = 64;
inline constexpr std::size_t kMaxMeetingIdChars = 128;
inline constexpr std::size_t kMaxMeetingTitleChars = 200;
// A meeting lasts less than a day.
inline constexpr std::int64_t kMaxMeetingSeconds = 86'400;

// What an allowed meeting link writes.
struct MeetingImport {
    std::string source;
    std::string external_id;
    std::string title;  // clipped, not collapsed; the fallback title when none was given
    core::time::UtcDateTime start;
    core::time::UtcDateTime end;
    bool operator==(const MeetingImport&) const = default;
};

// Why a meeting link's values were refused; each one's log line (error level).
enum class MeetingRefusal {
    missing,          // "rure://meeting: missing or invalid parameters"
    invalid_source,   // "rure://meeting ignored: invalid or too long source"
    id_too_long,      // "rure://meeting ignored: external id too long"
    implausible_span  // "rure://meeting ignored: implausible time span"
};
std::string_view refusal_text(MeetingRefusal refusal);

// The checked values of a meeting link; the title is the clipped one, none when absent or blank.
struct MeetingParams {
    std::string source;
    std::string external_id;
    std::optional<std::string> title;
    core::time::UtcDateTime start;
    core::time::UtcDateTime end;
};
using MeetingCheck = std::variant<MeetingParams, MeetingRefusal>;

// The link's values checked in this order: start and end readable and source and id present;
// the source 1 to 64 of a-z, 0-9, ".", "-", "_"; the id at most 128 characters; the end after
// the start and less than 86,400 whole seconds later. Source and id are kept as given.
MeetingCheck check_meeting_params(const core::deeplink::QueryMap& query, const MeetingTimeReader& read_time);

// The title trimmed of white space and cut to its first 200 characters.
std::string meeting_title(std::string_view raw);

// Whether the suite graph in `container` has the riri meeting `external_id` (source exactly
// "riri"); any read error counts as no.
bool meeting_in_graph(std::string_view source, std::string_view external_id, const std::filesystem::path& container);
// meeting_in_graph over the state's suite container, as one read of the graph the quit's stop of
// suite sync waits for (a reader still open when suite sync closes its writers would keep the
// graph's write-ahead logs beside the files); no without a suite container or once the quit
// closed the graph.
bool meeting_known_to_suite(const state::AppState& state, std::string_view source, std::string_view external_id);

// The instant's wall-clock time in the app's current time zone.
core::calc::calendar::LocalDateTime meeting_local_time(const state::AppState& state, core::time::UtcDateTime instant);

// The question's message: the collapsed title, set apart when it reads right to left or holds
// direction marks, and the span in the user's locale (the end as a time of day alone when it falls
// on the start's local date).
std::string meeting_question(const state::AppState& state, const MeetingTimes& times, const MeetingImport& meeting);

// Checks the link's values and asks the user; only an allowed meeting is imported.
void handle_meeting_link(const std::shared_ptr<Links>& links, state::AppState& state,
                         const core::deeplink::QueryMap& query);

// The meeting question's runner: clears the waiting mark, and imports only when allowed.
void run_meeting_link(const std::shared_ptr<Links>& links, const MeetingImport& meeting, bool declined);

// Writes the meeting's entry (or finds it again), fires its webhooks and asks for a snapshot.
void import_meeting(Links& links, state::AppState& state, const MeetingImport& meeting);

}  // namespace rure::app::orchestrator::deeplink
