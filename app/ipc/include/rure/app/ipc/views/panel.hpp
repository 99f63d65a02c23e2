// The snapshot's records of time being tracked: the running timers, the totals the web UI
// keeps ticking between snapshots (`LiveTotal` with its running parts), the panel's period
// with its client and project rows, the entry the panel marks, and a range of instants.
// Written into the snapshot and read back from it by the desktop surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::calc::RoundingRule;
using core::time::UtcDateTime;

struct RunningTimer {
    std::string entry_id;
    UtcDateTime started_at;
    std::optional<std::string> description;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::optional<std::string> client_id;
    std::optional<std::string> client_name;
    std::optional<std::string> client_color;
    bool billable = false;
    bool is_agent_session = false;
    std::optional<UtcDateTime> last_heartbeat;
    bool operator==(const RunningTimer&) const = default;
};

// The share of one running entry: what a reader needs to add its minutes and earnings as
// time passes.
struct RunningPart {
    std::string entry_id;
    UtcDateTime started_at;
    bool billable = false;
    double hourly_rate = 0.0;
    RoundingRule rounding;
    bool operator==(const RunningPart&) const = default;
};

struct LiveTotal {
    std::int64_t base_minutes = 0;
    double base_earnings = 0.0;
    std::string currency_code;
    std::vector<RunningPart> running;
    bool operator==(const LiveTotal&) const = default;
};

// A period resolved to instants: `end` is the first instant after it; neither for all time.
struct DateRange {
    std::optional<UtcDateTime> start;
    std::optional<UtcDateTime> end;
    bool operator==(const DateRange&) const = default;
};

struct PanelProject {
    std::string id;
    std::string client_id;
    std::string name;
    LiveTotal totals;
    std::vector<std::string> running_entry_ids;
    bool operator==(const PanelProject&) const = default;
};

struct PanelClient {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    std::string currency_code;
    LiveTotal totals;
    std::vector<PanelProject> projects;
    bool has_running_timer = false;
    bool operator==(const PanelClient&) const = default;
};

struct EntryHighlight {
    std::string entry_id;
    std::optional<std::string> client_id;
    std::optional<std::string> project_id;
    UtcDateTime until;
    bool operator==(const EntryHighlight&) const = default;
};

struct PanelData {
    Period period = Period::thisMonth;
    DateRange range;
    LiveTotal totals;
    std::vector<PanelClient> clients;
    std::optional<std::string> clients_error;
    std::vector<std::string> default_expanded_client_ids;
    bool visible = false;
    PanelPresentation mode = PanelPresentation::popover;
    bool show_onboarding = false;
    std::optional<EntryHighlight> highlight;
    std::optional<std::string> first_play_project_id;
    bool operator==(const PanelData&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::RunningTimer> {
    using R = app::ipc::RunningTimer;
    static constexpr auto value = record<R>(
        "RunningTimer", field("entryId", &R::entry_id), field("startedAt", &R::started_at),
        field("description", &R::description), field("projectId", &R::project_id),
        field("projectName", &R::project_name), field("clientId", &R::client_id),
        field("clientName", &R::client_name), field("clientColor", &R::client_color), field("billable", &R::billable),
        field("isAgentSession", &R::is_agent_session), field("lastHeartbeat", &R::last_heartbeat));
};

template <>
struct Describe<app::ipc::RunningPart> {
    using R = app::ipc::RunningPart;
    static constexpr auto value = record<R>(
        "RunningPart", field("entryId", &R::entry_id), field("startedAt", &R::started_at),
        field("billable", &R::billable), field("hourlyRate", &R::hourly_rate), field("rounding", &R::rounding));
};

template <>
struct Describe<app::ipc::LiveTotal> {
    using R = app::ipc::LiveTotal;
    static constexpr auto value = record<R>(
        "LiveTotal", field("baseMinutes", &R::base_minutes), field("baseEarnings", &R::base_earnings),
        field("currencyCode", &R::currency_code), field("running", &R::running));
};

template <>
struct Describe<app::ipc::DateRange> {
    using R = app::ipc::DateRange;
    static constexpr auto value = record<R>("DateRange", field("start", &R::start), field("end", &R::end));
};

template <>
struct Describe<app::ipc::PanelProject> {
    using R = app::ipc::PanelProject;
    static constexpr auto value = record<R>(
        "PanelProject", field("id", &R::id), field("clientId", &R::client_id), field("name", &R::name),
        field("totals", &R::totals), field("runningEntryIds", &R::running_entry_ids));
};

template <>
struct Describe<app::ipc::PanelClient> {
    using R = app::ipc::PanelClient;
    static constexpr auto value = record<R>(
        "PanelClient", field("id", &R::id), field("name", &R::name), field("color", &R::color),
        field("currencyCode", &R::currency_code), field("totals", &R::totals), field("projects", &R::projects),
        field("hasRunningTimer", &R::has_running_timer));
};

template <>
struct Describe<app::ipc::EntryHighlight> {
    using R = app::ipc::EntryHighlight;
    static constexpr auto value = record<R>(
        "EntryHighlight", field("entryId", &R::entry_id), field("clientId", &R::client_id),
        field("projectId", &R::project_id), field("until", &R::until));
};

template <>
struct Describe<app::ipc::PanelData> {
    using R = app::ipc::PanelData;
    static constexpr auto value = record<R>(
        "PanelData", field("period", &R::period), field("range", &R::range), field("totals", &R::totals),
        field("clients", &R::clients), field("clientsError", &R::clients_error),
        field("defaultExpandedClientIds", &R::default_expanded_client_ids), field("visible", &R::visible),
        field("mode", &R::mode), field("showOnboarding", &R::show_onboarding), field("highlight", &R::highlight),
        field("firstPlayProjectId", &R::first_play_project_id));
};

}  // namespace rure::core::record
