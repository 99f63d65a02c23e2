// The results of the reports page and of the day review: the report with its key figures,
// client and project rows, timeline, weekday-by-hour rhythm, budgets and open work, and the
// review of one day with its proposals, the outcome of accepting them and the meeting
// proposals. Minutes are whole minutes; money is in the major unit of the currency beside it;
// a fraction of 1 means 100 %. Written for the web UI and read back by the same description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/core/model.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::time::UtcDateTime;

struct CurrencyAmount {
    std::string code;
    double amount = 0.0;
    bool operator==(const CurrencyAmount&) const = default;
};

struct ReportKpis {
    std::int64_t total_minutes = 0;
    std::int64_t billable_minutes = 0;
    std::vector<CurrencyAmount> earnings_by_currency;  // sorted by code
    double billable_share = 0.0;
    std::optional<double> effective_rate;  // only with exactly one currency and a total of 1 minute or more
    bool operator==(const ReportKpis&) const = default;
};

struct ReportProjectRow {
    std::string id;  // the project's id, or "none:" + client id
    std::string name;
    std::int64_t billable_minutes = 0;
    std::int64_t internal_minutes = 0;
    std::int64_t total_minutes = 0;
    double earnings = 0.0;
    bool operator==(const ReportProjectRow&) const = default;
};

struct ReportClientRow {
    std::string id;
    std::string name;
    std::string currency_code;
    std::int64_t billable_minutes = 0;
    std::int64_t internal_minutes = 0;
    std::int64_t total_minutes = 0;
    double earnings = 0.0;
    std::vector<ReportProjectRow> projects;  // most minutes first
    bool operator==(const ReportClientRow&) const = default;
};

struct ReportBucket {
    UtcDateTime start;
    std::int64_t billable_minutes = 0;
    std::int64_t internal_minutes = 0;
    std::int64_t total_minutes = 0;
    bool is_weekend = false;  // day buckets on a local Saturday or Sunday only
    bool operator==(const ReportBucket&) const = default;
};

struct ReportTimeline {
    ReportGranularity granularity = ReportGranularity::day;
    std::vector<ReportBucket> buckets;
    std::int64_t average_minutes = 0;
    bool operator==(const ReportTimeline&) const = default;
};

struct BudgetRow {
    std::string project_id;
    std::string project_name;
    std::string client_name;
    std::string currency_code;
    BudgetType budget_type = BudgetType::hours;
    double consumed = 0.0;  // minutes for an hours budget, money for a money budget
    double limit = 0.0;
    double fraction = 0.0;
    std::optional<double> pace_fraction;  // monthly budgets only
    BudgetState state = BudgetState::onTrack;
    std::optional<UtcDateTime> runway;
    double daily_average = 0.0;
    bool operator==(const BudgetRow&) const = default;
};

struct AgingBucket {
    std::string currency_code;
    double under30 = 0.0;
    double days30to60 = 0.0;
    double over60 = 0.0;
    bool operator==(const AgingBucket&) const = default;
};

struct OpenItems {
    std::int64_t open_minutes = 0;
    std::vector<CurrencyAmount> totals_by_currency;
    std::optional<std::int64_t> oldest_days;
    std::optional<AgingBucket> aging;  // only with exactly one currency
    bool operator==(const OpenItems&) const = default;
};

struct OpenByClient {
    std::string client_id;
    std::int64_t open_minutes = 0;
    std::string currency_code;
    double amount = 0.0;
    UtcDateTime oldest_start;
    double under30 = 0.0;
    double days30to60 = 0.0;
    double over60 = 0.0;
    bool operator==(const OpenByClient&) const = default;
};

struct ReportData {
    ReportQuery query;
    DateRange range;
    ReportKpis kpis;
    std::optional<ReportKpis> previous_kpis;
    std::vector<ReportClientRow> clients;
    ReportTimeline timeline;
    std::vector<std::vector<std::int64_t>> rhythm;  // 7 rows (Monday first) of 24 local hours
    std::vector<BudgetRow> budgets;
    OpenItems open_items;
    std::vector<CurrencyAmount> invoiced_this_year;
    std::vector<OpenByClient> open_by_client;
    bool operator==(const ReportData&) const = default;
};

struct DayProposal {
    std::string key;
    ProposalKind kind = ProposalKind::gap;
    ProposalSource source = ProposalSource::neutral;
    UtcDateTime start;
    UtcDateTime end;
    std::int64_t duration_minutes = 0;
    std::optional<std::string> project_id;
    std::optional<std::string> client_id;
    std::optional<std::string> project_name;
    std::optional<std::string> client_name;
    std::optional<std::string> description;
    std::optional<std::string> app_name;
    std::optional<std::string> entry_id;
    bool invoiced = false;
    bool operator==(const DayProposal&) const = default;
};

struct DayReview {
    std::int32_t day_offset = 0;
    UtcDateTime day_start;
    std::string day;  // "%Y-%m-%d" of the local date
    std::vector<DayProposal> proposals;
    std::int32_t dismissed_count = 0;
    bool capture_enabled = false;
    bool operator==(const DayReview&) const = default;
};

struct AcceptProposalsResult {
    std::int32_t accepted = 0;
    std::int32_t skipped = 0;
    std::int32_t failed = 0;
    std::optional<std::string> error;  // the first failure's text
    DayReview review;
    bool operator==(const AcceptProposalsResult&) const = default;
};

struct MeetingProposal {
    std::string entry_id;
    std::string project_id;
    ProposalSource source = ProposalSource::neutral;
    bool operator==(const MeetingProposal&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::CurrencyAmount> {
    using R = app::ipc::CurrencyAmount;
    static constexpr auto value = record<R>("CurrencyAmount", field("code", &R::code), field("amount", &R::amount));
};

template <>
struct Describe<app::ipc::ReportKpis> {
    using R = app::ipc::ReportKpis;
    static constexpr auto value = record<R>(
        "ReportKpis", field("totalMinutes", &R::total_minutes), field("billableMinutes", &R::billable_minutes),
        field("earningsByCurrency", &R::earnings_by_currency), field("billableShare", &R::billable_share),
        field("effectiveRate", &R::effective_rate));
};

template <>
struct Describe<app::ipc::ReportProjectRow> {
    using R = app::ipc::ReportProjectRow;
    static constexpr auto value = record<R>(
        "ReportProjectRow", field("id", &R::id), field("name", &R::name),
        field("billableMinutes", &R::billable_minutes), field("internalMinutes", &R::internal_minutes),
        field("totalMinutes", &R::total_minutes), field("earnings", &R::earnings));
};

template <>
struct Describe<app::ipc::ReportClientRow> {
    using R = app::ipc::ReportClientRow;
    static constexpr auto value = record<R>(
        "ReportClientRow", field("id", &R::id), field("name", &R::name), field("currencyCode", &R::currency_code),
        field("billableMinutes", &R::billable_minutes), field("internalMinutes", &R::internal_minutes),
        field("totalMinutes", &R::total_minutes), field("earnings", &R::earnings), field("projects", &R::projects));
};

template <>
struct Describe<app::ipc::ReportBucket> {
    using R = app::ipc::ReportBucket;
    static constexpr auto value = record<R>(
        "ReportBucket", field("start", &R::start), field("billableMinutes", &R::billable_minutes),
        field("internalMinutes", &R::internal_minutes), field("totalMinutes", &R::total_minutes),
        field("isWeekend", &R::is_weekend));
};

template <>
struct Describe<app::ipc::ReportTimeline> {
    using R = app::ipc::ReportTimeline;
    static constexpr auto value =
        record<R>("ReportTimeline", field("granularity", &R::granularity), field("buckets", &R::buckets),
                  field("averageMinutes", &R::average_minutes));
};

template <>
struct Describe<app::ipc::BudgetRow> {
    using R = app::ipc::BudgetRow;
    static constexpr auto value = record<R>(
        "BudgetRow", field("projectId", &R::project_id), field("projectName", &R::project_name),
        field("clientName", &R::client_name), field("currencyCode", &R::currency_code),
        field("budgetType", &R::budget_type), field("consumed", &R::consumed), field("limit", &R::limit),
        field("fraction", &R::fraction), field("paceFraction", &R::pace_fraction), field("state", &R::state),
        field("runway", &R::runway), field("dailyAverage", &R::daily_average));
};

template <>
struct Describe<app::ipc::AgingBucket> {
    using R = app::ipc::AgingBucket;
    static constexpr auto value =
        record<R>("AgingBucket", field("currencyCode", &R::currency_code), field("under30", &R::under30),
                  field("days30to60", &R::days30to60), field("over60", &R::over60));
};

template <>
struct Describe<app::ipc::OpenItems> {
    using R = app::ipc::OpenItems;
    static constexpr auto value =
        record<R>("OpenItems", field("openMinutes", &R::open_minutes), field("totalsByCurrency", &R::totals_by_currency),
                  field("oldestDays", &R::oldest_days), field("aging", &R::aging));
};

template <>
struct Describe<app::ipc::OpenByClient> {
    using R = app::ipc::OpenByClient;
    static constexpr auto value = record<R>(
        "OpenByClient", field("clientId", &R::client_id), field("openMinutes", &R::open_minutes),
        field("currencyCode", &R::currency_code), field("amount", &R::amount), field("oldestStart", &R::oldest_start),
        field("under30", &R::under30), field("days30to60", &R::days30to60), field("over60", &R::over60));
};

template <>
struct Describe<app::ipc::ReportData> {
    using R = app::ipc::ReportData;
    static constexpr auto value = record<R>(
        "ReportData", field("query", &R::query), field("range", &R::range), field("kpis", &R::kpis),
        field("previousKpis", &R::previous_kpis), field("clients", &R::clients), field("timeline", &R::timeline),
        field("rhythm", &R::rhythm), field("budgets", &R::budgets), field("openItems", &R::open_items),
        field("invoicedThisYear", &R::invoiced_this_year), field("openByClient", &R::open_by_client));
};

template <>
struct Describe<app::ipc::DayProposal> {
    using R = app::ipc::DayProposal;
    static constexpr auto value = record<R>(
        "DayProposal", field("key", &R::key), field("kind", &R::kind), field("source", &R::source),
        field("start", &R::start), field("end", &R::end), field("durationMinutes", &R::duration_minutes),
        field("projectId", &R::project_id), field("clientId", &R::client_id), field("projectName", &R::project_name),
        field("clientName", &R::client_name), field("description", &R::description), field("appName", &R::app_name),
        field("entryId", &R::entry_id), field("invoiced", &R::invoiced));
};

template <>
struct Describe<app::ipc::DayReview> {
    using R = app::ipc::DayReview;
    static constexpr auto value = record<R>(
        "DayReview", field("dayOffset", &R::day_offset), field("dayStart", &R::day_start), field("day", &R::day),
        field("proposals", &R::proposals), field("dismissedCount", &R::dismissed_count),
        field("captureEnabled", &R::capture_enabled));
};

template <>
struct Describe<app::ipc::AcceptProposalsResult> {
    using R = app::ipc::AcceptProposalsResult;
    static constexpr auto value =
        record<R>("AcceptProposalsResult", field("accepted", &R::accepted), field("skipped", &R::skipped),
                  field("failed", &R::failed), field("error", &R::error), field("review", &R::review));
};

template <>
struct Describe<app::ipc::MeetingProposal> {
    using R = app::ipc::MeetingProposal;
    static constexpr auto value = record<R>("MeetingProposal", field("entryId", &R::entry_id),
                                            field("projectId", &R::project_id), field("source", &R::source));
};

}  // namespace rure::core::record
