// The snapshot's records that show one day at a glance and help fill it: the day timeline
// with its blocks, gaps and activity segments (also the result of get_day_timeline), the
// project suggested for the next start with its reason, the quick-start chips, the current
// stretch of untracked work and the entries still without a project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/calc/day_timeline.hpp>
#include <rure/core/model.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::calc::day_timeline::TimelineSegment;
using core::calc::day_timeline::TimeSpan;
using core::time::UtcDateTime;

struct TimelineBlock {
    std::string entry_id;
    UtcDateTime start;
    UtcDateTime end;
    std::int32_t lane = 0;
    bool unassigned = false;
    bool running = false;
    std::optional<std::string> color;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<std::string> client_name;
    std::optional<std::string> project_name;
    std::optional<std::string> project_id;
    bool operator==(const TimelineBlock&) const = default;
};

// The default value is the empty timeline a snapshot shows when today's could not be
// computed: every instant the Unix epoch, no lists, no counts.
struct DayTimeline {
    std::int32_t day_offset = 0;
    UtcDateTime day_start;
    UtcDateTime day_end;
    bool is_today = false;
    TimeSpan window;
    std::vector<UtcDateTime> hour_ticks;
    std::vector<TimelineBlock> blocks;
    std::int32_t lane_count = 0;
    std::vector<TimeSpan> gaps;
    std::vector<TimelineSegment> segments;
    std::int64_t tracked_seconds = 0;
    std::int32_t unassigned_count = 0;
    bool capture_enabled = false;
    bool operator==(const DayTimeline&) const = default;
};

struct SuggestionReason {
    SuggestionReasonKind kind = SuggestionReasonKind::recent;
    std::optional<std::string> app_name;
    std::optional<std::string> app_key;
    std::optional<std::string> icon_data_url;
    std::optional<std::int64_t> untracked_minutes;
    bool operator==(const SuggestionReason&) const = default;
};

struct MenuSuggestion {
    std::string project_id;
    std::string project_name;
    std::string client_id;
    std::string client_name;
    std::optional<std::string> client_color;
    SuggestionReason reason;
    bool operator==(const MenuSuggestion&) const = default;
};

struct SuggestionChip {
    std::string project_id;
    std::string project_name;
    std::string client_id;
    std::string client_name;
    std::optional<std::string> client_color;
    bool operator==(const SuggestionChip&) const = default;
};

struct UntrackedPhase {
    UtcDateTime working_since;
    UtcDateTime backdated_start;
    std::int64_t minutes = 0;
    bool operator==(const UntrackedPhase&) const = default;
};

// An entry without project as the unassigned and ignored lists show it, with where it came
// from (the origin rule of views/origin.hpp).
struct UnassignedEntry {
    std::string id;
    std::optional<std::string> description;
    std::optional<UtcDateTime> start_time;
    std::optional<UtcDateTime> end_time;
    std::int64_t duration_minutes = 0;
    EntrySource origin = EntrySource::timer;
    std::optional<std::string> riri_meeting_uuid;
    std::optional<std::string> client_id;
    bool operator==(const UnassignedEntry&) const = default;

    // The row of a stored entry: its whole id, the stored minutes (not counted up while it
    // runs) and its origin.
    static UnassignedEntry from_entry(core::TimeEntry entry);
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<calc::day_timeline::TimeSpan> {
    using R = calc::day_timeline::TimeSpan;
    static constexpr auto value = record<R>("TimeSpan", field("start", &R::start), field("end", &R::end));
};

template <>
struct Describe<calc::day_timeline::TimelineSegment> {
    using R = calc::day_timeline::TimelineSegment;
    static constexpr auto value = record<R>(
        "TimelineSegment", field("start", &R::start), field("end", &R::end), field("topApps", &R::top_apps),
        field("topTitles", &R::top_titles));
};

template <>
struct Describe<app::ipc::TimelineBlock> {
    using R = app::ipc::TimelineBlock;
    static constexpr auto value = record<R>(
        "TimelineBlock", field("entryId", &R::entry_id), field("start", &R::start), field("end", &R::end),
        field("lane", &R::lane), field("unassigned", &R::unassigned), field("running", &R::running),
        field("color", &R::color), field("description", &R::description), field("notes", &R::notes),
        field("clientName", &R::client_name), field("projectName", &R::project_name),
        field("projectId", &R::project_id));
};

template <>
struct Describe<app::ipc::DayTimeline> {
    using R = app::ipc::DayTimeline;
    static constexpr auto value = record<R>(
        "DayTimeline", field("dayOffset", &R::day_offset), field("dayStart", &R::day_start),
        field("dayEnd", &R::day_end), field("isToday", &R::is_today), field("window", &R::window),
        field("hourTicks", &R::hour_ticks), field("blocks", &R::blocks), field("laneCount", &R::lane_count),
        field("gaps", &R::gaps), field("segments", &R::segments), field("trackedSeconds", &R::tracked_seconds),
        field("unassignedCount", &R::unassigned_count), field("captureEnabled", &R::capture_enabled));
};

template <>
struct Describe<app::ipc::SuggestionReason> {
    using R = app::ipc::SuggestionReason;
    static constexpr auto value = record<R>(
        "SuggestionReason", field("kind", &R::kind), field("appName", &R::app_name), field("appKey", &R::app_key),
        field("iconDataUrl", &R::icon_data_url), field("untrackedMinutes", &R::untracked_minutes));
};

template <>
struct Describe<app::ipc::MenuSuggestion> {
    using R = app::ipc::MenuSuggestion;
    static constexpr auto value = record<R>(
        "MenuSuggestion", field("projectId", &R::project_id), field("projectName", &R::project_name),
        field("clientId", &R::client_id), field("clientName", &R::client_name),
        field("clientColor", &R::client_color), field("reason", &R::reason));
};

template <>
struct Describe<app::ipc::SuggestionChip> {
    using R = app::ipc::SuggestionChip;
    static constexpr auto value = record<R>(
        "SuggestionChip", field("projectId", &R::project_id), field("projectName", &R::project_name),
        field("clientId", &R::client_id), field("clientName", &R::client_name),
        field("clientColor", &R::client_color));
};

template <>
struct Describe<app::ipc::UntrackedPhase> {
    using R = app::ipc::UntrackedPhase;
    static constexpr auto value = record<R>(
        "UntrackedPhase", field("workingSince", &R::working_since), field("backdatedStart", &R::backdated_start),
        field("minutes", &R::minutes));
};

template <>
struct Describe<app::ipc::UnassignedEntry> {
    using R = app::ipc::UnassignedEntry;
    static constexpr auto value = record<R>(
        "UnassignedEntry", field("id", &R::id), field("description", &R::description),
        field("startTime", &R::start_time), field("endTime", &R::end_time),
        field("durationMinutes", &R::duration_minutes), field("origin", &R::origin),
        field("ririMeetingUuid", &R::riri_meeting_uuid), field("clientId", &R::client_id));
};

}  // namespace rure::core::record
