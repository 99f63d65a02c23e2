// The results of the catalog, entry-list and small utility commands: the listed time entry,
// saved filters, the delete outcome, a saved file's path, search results, the backfill
// proposal, the project delete plan, the onboarding setup result and the whole catalog.
// Written only, never read back; the client and project objects are catalog.hpp's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/catalog.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/core/model.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::time::UtcDateTime;

enum class DeleteOutcome : std::uint8_t { deleted, archived };

struct EntryView {
    std::string id;
    std::optional<std::string> description;
    std::optional<std::string> notes;
    std::optional<std::string> client_id;
    std::optional<std::string> client_name;
    std::optional<std::string> client_color;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    std::optional<UtcDateTime> start_time;
    std::optional<UtcDateTime> end_time;
    std::int64_t duration_minutes = 0;
    bool is_running = false;
    bool is_manual = false;
    bool billable = false;
    EntrySource origin = EntrySource::timer;
    std::optional<std::string> riri_meeting_uuid;
    std::optional<std::string> invoice_ref;
    std::optional<std::string> invoice_title;
    bool is_invoiced = false;
    std::optional<std::string> draft_invoice_ref;
    double earnings = 0.0;
    std::string currency_code;
    bool is_ignored = false;
    bool operator==(const EntryView&) const = default;
};

struct SavedFilter {
    std::string id;
    std::string name;
    std::string chip;  // "all", "open", "riri", "internal" or "unassigned"
    std::string query;
    std::optional<std::string> client_id;
    Period period = Period::thisWeek;
    bool operator==(const SavedFilter&) const = default;
};

struct SavedPathResult {
    std::optional<std::string> path;  // none: the save dialog was cancelled
    bool operator==(const SavedPathResult&) const = default;
};

struct EntrySearchResult {
    std::vector<EntryView> entries;
    bool truncated = false;
    bool operator==(const EntrySearchResult&) const = default;
};

struct BackfillProposal {
    UtcDateTime start;
    UtcDateTime end;
    std::string description;
    std::optional<std::string> suggested_client_id;
    std::optional<std::string> suggested_project_id;
    bool operator==(const BackfillProposal&) const = default;
};

struct ProjectDeletePlan {
    std::int64_t delete_count = 0;
    std::int64_t delete_minutes = 0;
    std::int64_t keep_count = 0;
    bool running = false;
    bool operator==(const ProjectDeletePlan&) const = default;
};

struct OnboardingSetupResult {
    bool ok = false;
    std::optional<std::string> entry_id;
    std::optional<std::string> error;
    bool operator==(const OnboardingSetupResult&) const = default;
};

// Every client and project, active and archived, sorted by name.
struct Catalog {
    std::vector<core::Client> clients;
    std::vector<core::Project> projects;
    bool operator==(const Catalog&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::DeleteOutcome> {
    static constexpr auto value = enumeration<app::ipc::DeleteOutcome>({"deleted", "archived"});
};

template <>
struct Describe<app::ipc::EntryView> {
    using R = app::ipc::EntryView;
    static constexpr auto value = record<R>(
        "EntryView", field("id", &R::id), field("description", &R::description), field("notes", &R::notes),
        field("clientId", &R::client_id), field("clientName", &R::client_name),
        field("clientColor", &R::client_color), field("projectId", &R::project_id),
        field("projectName", &R::project_name), field("startTime", &R::start_time), field("endTime", &R::end_time),
        field("durationMinutes", &R::duration_minutes), field("isRunning", &R::is_running),
        field("isManual", &R::is_manual), field("billable", &R::billable), field("origin", &R::origin),
        field("ririMeetingUuid", &R::riri_meeting_uuid), field("invoiceRef", &R::invoice_ref),
        field("invoiceTitle", &R::invoice_title), field("isInvoiced", &R::is_invoiced),
        field("draftInvoiceRef", &R::draft_invoice_ref), field("earnings", &R::earnings),
        field("currencyCode", &R::currency_code), field("isIgnored", &R::is_ignored));
};

template <>
struct Describe<app::ipc::SavedFilter> {
    using R = app::ipc::SavedFilter;
    static constexpr auto value = record<R>(
        "SavedFilter", field("id", &R::id), field("name", &R::name), field("chip", &R::chip),
        field("query", &R::query), field("clientId", &R::client_id), field("period", &R::period));
};

template <>
struct Describe<app::ipc::SavedPathResult> {
    using R = app::ipc::SavedPathResult;
    static constexpr auto value = record<R>("SavedPathResult", field("path", &R::path));
};

template <>
struct Describe<app::ipc::EntrySearchResult> {
    using R = app::ipc::EntrySearchResult;
    static constexpr auto value =
        record<R>("SearchResult", field("entries", &R::entries), field("truncated", &R::truncated));
};

template <>
struct Describe<app::ipc::BackfillProposal> {
    using R = app::ipc::BackfillProposal;
    static constexpr auto value = record<R>(
        "BackfillProposal", field("start", &R::start), field("end", &R::end), field("description", &R::description),
        field("suggestedClientId", &R::suggested_client_id), field("suggestedProjectId", &R::suggested_project_id));
};

template <>
struct Describe<app::ipc::ProjectDeletePlan> {
    using R = app::ipc::ProjectDeletePlan;
    static constexpr auto value = record<R>(
        "ProjectDeletePlan", field("deleteCount", &R::delete_count), field("deleteMinutes", &R::delete_minutes),
        field("keepCount", &R::keep_count), field("running", &R::running));
};

template <>
struct Describe<app::ipc::OnboardingSetupResult> {
    using R = app::ipc::OnboardingSetupResult;
    static constexpr auto value = record<R>("OnboardingSetupResult", field("ok", &R::ok),
                                            field("entryId", &R::entry_id), field("error", &R::error));
};

template <>
struct Describe<app::ipc::Catalog> {
    using R = app::ipc::Catalog;
    static constexpr auto value =
        record<R>("Catalog", field("clients", &R::clients), field("projects", &R::projects));
};

}  // namespace rure::core::record
