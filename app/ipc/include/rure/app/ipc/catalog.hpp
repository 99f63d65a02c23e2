// The stored clients and projects as the web UI receives them (the catalog and the internal
// project): one compact object per row, every key in this order, null for what the row lacks.
// Written by the writer of writer.hpp (`write`, `to_json_text`); the web UI sends changes as
// ClientInput and ProjectInput (inputs.hpp), so these objects are never read back.
#pragma once

#include <rure/core/model.hpp>
#include <rure/core/record.hpp>

namespace rure::core::record {

template <>
struct Describe<Client> {
    static constexpr auto value = record<Client>(
        "Client", field("id", &Client::id), field("name", &Client::name), field("color", &Client::color),
        field("currencyCode", &Client::currency_code), field("hourlyRate", &Client::hourly_rate),
        field("isActive", &Client::is_active), field("kgOrgId", &Client::kg_org_id),
        field("roundingIncrementMinutes", &Client::rounding_increment_minutes),
        field("roundingMode", &Client::rounding_mode), field("createdAt", &Client::created_at),
        field("updatedAt", &Client::updated_at));
};

template <>
struct Describe<Project> {
    static constexpr auto value = record<Project>(
        "Project", field("id", &Project::id), field("clientId", &Project::client_id), field("name", &Project::name),
        field("projectDescription", &Project::project_description), field("hourlyRate", &Project::hourly_rate),
        field("billableDefault", &Project::billable_default), field("isActive", &Project::is_active),
        field("kgEngagementId", &Project::kg_engagement_id),
        field("roundingIncrementMinutes", &Project::rounding_increment_minutes),
        field("roundingMode", &Project::rounding_mode), field("budgetType", &Project::budget_type),
        field("budgetAmount", &Project::budget_amount), field("budgetPeriod", &Project::budget_period),
        field("createdAt", &Project::created_at), field("updatedAt", &Project::updated_at));
};

}  // namespace rure::core::record
