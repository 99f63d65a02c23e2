// The input records of the web UI's commands: a client or project being created or edited, a
// report's query, a timer start, a manual entry, an entry edit, a saved filter, an edit of the
// running entry, one accepted day-review proposal, a webhook's settings and the first-run
// setup. Each is read from a command argument (args.hpp) as an object by keys or as an array
// of its fields in declaration order; checking what the fields hold is the business of the
// command that receives the record. The settings patch and its records are rure-core's
// (settings.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::time::Date;
using core::time::UtcDateTime;

struct ClientInput {
    std::string name;
    double hourly_rate = 0.0;
    std::optional<std::string> color;
    std::optional<std::string> currency_code;
    std::int32_t rounding_increment_minutes = 0;
    std::optional<RoundingMode> rounding_mode;
    bool operator==(const ClientInput&) const = default;
};

struct ProjectInput {
    std::string client_id;
    std::string name;
    std::optional<std::string> project_description;
    double hourly_rate = 0.0;
    bool billable_default = false;
    std::int32_t rounding_increment_minutes = 0;
    std::optional<RoundingMode> rounding_mode;
    std::optional<BudgetType> budget_type;
    double budget_amount = 0.0;  // hours or money by budget_type; sent even without a budget
    std::optional<BudgetPeriod> budget_period;
    bool operator==(const ProjectInput&) const = default;
};

// A report's selection; the array form may stop after its first three elements.
struct ReportQuery {
    Period period = Period::thisWeek;
    std::optional<Date> custom_start;
    std::optional<Date> custom_end;
    std::optional<Date> compare_start;
    std::optional<Date> compare_end;
    std::optional<ReportGranularity> granularity;
    std::optional<std::string> client_id;
    bool operator==(const ReportQuery&) const = default;
};

struct StartTimerRequest {
    std::string project_id;
    std::optional<std::string> description;
    StartMode mode = StartMode::replace;
    bool backdate_to_untracked = false;
    StartSource source = StartSource::panel;
    bool operator==(const StartTimerRequest&) const = default;
};

struct ManualEntryInput {
    std::string client_id;
    std::string project_id;
    std::string description;
    std::optional<std::string> notes;
    std::optional<bool> billable;  // none: the web UI left it open
    UtcDateTime start_time;
    UtcDateTime end_time;
    bool operator==(const ManualEntryInput&) const = default;
};

struct EntryUpdate {
    std::string client_id;
    std::string project_id;
    std::string description;
    std::optional<std::string> notes;
    bool billable = false;
    UtcDateTime start_time;
    UtcDateTime end_time;
    bool unlock_invoiced = false;
    bool operator==(const EntryUpdate&) const = default;
};

struct SavedFilterInput {
    std::string name;
    std::string chip;
    std::string query;
    std::optional<std::string> client_id;
    Period period = Period::thisWeek;
    bool operator==(const SavedFilterInput&) const = default;
};

struct RunningEntryUpdate {
    std::string description;
    std::string project_id;
    UtcDateTime start_time;
    bool operator==(const RunningEntryUpdate&) const = default;
};

struct ProposalChoice {
    std::string key;
    std::optional<std::string> project_id;
    bool operator==(const ProposalChoice&) const = default;
};

struct WebhookInput {
    std::optional<std::string> id;
    std::string name;
    std::string url;
    std::vector<WebhookEvent> events;
    bool is_active = false;
    std::optional<std::string> secret;  // as typed by the user; never logged
    std::int32_t retry_attempts = 0;
    std::int32_t timeout_ms = 0;
    bool operator==(const WebhookInput&) const = default;
};

// The first-run setup; the array form may stop after its first three elements.
struct OnboardingSetupInput {
    std::string client_name;
    std::string hourly_rate_text;  // as the user typed it
    std::string project_name;
    std::optional<std::string> client_id;
    std::optional<std::string> project_id;
    bool operator==(const OnboardingSetupInput&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::ClientInput> {
    using R = app::ipc::ClientInput;
    static constexpr auto value =
        record<R>("ClientInput", field("name", &R::name), field("hourlyRate", &R::hourly_rate),
                  field("color", &R::color), field("currencyCode", &R::currency_code),
                  field("roundingIncrementMinutes", &R::rounding_increment_minutes),
                  field("roundingMode", &R::rounding_mode));
};
template <>
struct Describe<app::ipc::ProjectInput> {
    using R = app::ipc::ProjectInput;
    static constexpr auto value = record<R>(
        "ProjectInput", field("clientId", &R::client_id), field("name", &R::name),
        field("projectDescription", &R::project_description), field("hourlyRate", &R::hourly_rate),
        field("billableDefault", &R::billable_default),
        field("roundingIncrementMinutes", &R::rounding_increment_minutes), field("roundingMode", &R::rounding_mode),
        field("budgetType", &R::budget_type), field("budgetAmount", &R::budget_amount),
        field("budgetPeriod", &R::budget_period));
};
template <>
struct Describe<app::ipc::ReportQuery> {
    using R = app::ipc::ReportQuery;
    static constexpr auto value =
        record<R>("ReportQuery", field("period", &R::period), field("customStart", &R::custom_start),
                  field("customEnd", &R::custom_end), defaulted("compareStart", &R::compare_start),
                  defaulted("compareEnd", &R::compare_end), defaulted("granularity", &R::granularity),
                  defaulted("clientId", &R::client_id));
};
template <>
struct Describe<app::ipc::StartTimerRequest> {
    using R = app::ipc::StartTimerRequest;
    static constexpr auto value =
        record<R>("StartTimerRequest", field("projectId", &R::project_id), field("description", &R::description),
                  field("mode", &R::mode), field("backdateToUntracked", &R::backdate_to_untracked),
                  field("source", &R::source));
};
template <>
struct Describe<app::ipc::ManualEntryInput> {
    using R = app::ipc::ManualEntryInput;
    static constexpr auto value =
        record<R>("ManualEntryInput", field("clientId", &R::client_id), field("projectId", &R::project_id),
                  field("description", &R::description), field("notes", &R::notes), field("billable", &R::billable),
                  field("startTime", &R::start_time), field("endTime", &R::end_time));
};
template <>
struct Describe<app::ipc::EntryUpdate> {
    using R = app::ipc::EntryUpdate;
    static constexpr auto value =
        record<R>("EntryUpdate", field("clientId", &R::client_id), field("projectId", &R::project_id),
                  field("description", &R::description), field("notes", &R::notes), field("billable", &R::billable),
                  field("startTime", &R::start_time), field("endTime", &R::end_time),
                  field("unlockInvoiced", &R::unlock_invoiced));
};
template <>
struct Describe<app::ipc::SavedFilterInput> {
    using R = app::ipc::SavedFilterInput;
    static constexpr auto value =
        record<R>("SavedFilterInput", field("name", &R::name), field("chip", &R::chip), field("query", &R::query),
                  field("clientId", &R::client_id), field("period", &R::period));
};
template <>
struct Describe<app::ipc::RunningEntryUpdate> {
    using R = app::ipc::RunningEntryUpdate;
    static constexpr auto value =
        record<R>("RunningEntryUpdate", field("description", &R::description), field("projectId", &R::project_id),
                  field("startTime", &R::start_time));
};
template <>
struct Describe<app::ipc::ProposalChoice> {
    using R = app::ipc::ProposalChoice;
    static constexpr auto value =
        record<R>("ProposalChoice", field("key", &R::key), field("projectId", &R::project_id));
};
template <>
struct Describe<app::ipc::WebhookInput> {
    using R = app::ipc::WebhookInput;
    static constexpr auto value =
        record<R>("WebhookInput", field("id", &R::id), field("name", &R::name), field("url", &R::url),
                  field("events", &R::events), field("isActive", &R::is_active), field("secret", &R::secret),
                  field("retryAttempts", &R::retry_attempts), field("timeoutMs", &R::timeout_ms));
};
template <>
struct Describe<app::ipc::OnboardingSetupInput> {
    using R = app::ipc::OnboardingSetupInput;
    static constexpr auto value =
        record<R>("OnboardingSetupInput", field("clientName", &R::client_name),
                  field("hourlyRateText", &R::hourly_rate_text), field("projectName", &R::project_name),
                  defaulted("clientId", &R::client_id), defaulted("projectId", &R::project_id));
};

}  // namespace rure::core::record
