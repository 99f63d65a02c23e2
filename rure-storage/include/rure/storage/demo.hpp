// The fixed catalogue that demo mode writes into an empty store: four clients with one
// project each and twenty-five finished entries, every text in German and English. The
// wall-clock times are read in Europe/Berlin whatever zone the user has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/storage/records.hpp>

namespace rure::storage::demo {

struct DemoClient {
    std::string name;
    std::string color;
    double client_rate = 0.0;
    std::string project_name_de;
    std::string project_name_en;
    std::string project_description_de;
    std::string project_description_en;
    double project_rate = 0.0;
    double budget_amount = 0.0;
    std::optional<BudgetType> budget_type;  // none: no budget
    std::optional<BudgetPeriod> budget_period;
    bool operator==(const DemoClient&) const = default;
};

// Wall-clock time in Europe/Berlin; seconds are always 0.
struct DemoLocalTime {
    std::int32_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    bool operator==(const DemoLocalTime&) const = default;
};

struct DemoEntry {
    std::string description_de;
    std::string description_en;
    std::size_t project_index = 0;  // position in demo_clients()
    std::optional<std::string> invoice_ref;
    DemoLocalTime start;
    DemoLocalTime end;
    bool billable = true;
    bool operator==(const DemoEntry&) const = default;
};

std::vector<DemoClient> demo_clients();
std::vector<DemoEntry> demo_entries();

// The instant of a wall-clock time in Europe/Berlin: the earlier one in the repeated hour;
// the Unix epoch for a skipped hour or an invalid field.
UtcDateTime local_instant(const DemoLocalTime& time);

}  // namespace rure::storage::demo
