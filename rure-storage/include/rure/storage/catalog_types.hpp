// Inputs and results of the catalog writes: clients, projects, the internal area and the
// first client and project of the onboarding.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <rure/storage/records.hpp>

namespace rure::storage {

// The client edit form ("name", "color", "currencyCode", "hourlyRate",
// "roundingIncrementMinutes", "roundingMode"), stored as it arrives.
struct ClientInput {
    std::string name;
    std::optional<std::string> color;
    std::optional<std::string> currency_code;
    double hourly_rate = 0.0;
    std::int32_t rounding_increment_minutes = 0;
    std::optional<RoundingMode> rounding_mode;  // kept only with an increment of 2 or more
};

// The project edit form; its client id travels as a separate argument.
struct ProjectInput {
    std::string name;
    std::optional<std::string> project_description;  // absent or empty: none
    std::optional<double> hourly_rate;               // absent: 0
    bool billable_default = true;
    std::int32_t rounding_increment_minutes = 0;
    std::optional<RoundingMode> rounding_mode;  // kept only with an increment of 2 or more
    std::optional<BudgetType> budget_type;      // absent: no budget (amount 0, no period)
    double budget_amount = 0.0;
    std::optional<BudgetPeriod> budget_period;
};

// A written client and what its write hands to the webhooks.
struct ClientWrite {
    Client client;
    std::vector<WebhookTrigger> triggers;
};

// A written project and what its write hands to the webhooks.
struct ProjectWrite {
    Project project;
    std::vector<WebhookTrigger> triggers;
};

// The internal client "RURE-INTERNAL" and its general project "RURE-INTERNAL-GENERAL".
struct InternalArea {
    Client client;
    Project project;
};

// The first client and project of the onboarding.
struct ClientWithProject {
    Client client;
    Project project;
};

// The fixed values of the internal area and of the onboarding.
inline constexpr std::string_view kInternalClientColor = "#7F82A6";
inline constexpr std::string_view kOnboardingClientColor = "#A6A8C4";
inline constexpr std::size_t kMaxNameLength = 100;

}  // namespace rure::storage
