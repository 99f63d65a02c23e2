// The shared billing defaults: the default rounding increment (at least 1 minute), the
// default rounding mode and the app's default currency code. Read by the store-facing
// services and the snapshot; written at start and whenever settings are applied.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <rure/core/model.hpp>
#include <rure/core/settings.hpp>

namespace rure::app::state {

struct BillingStatus {
    std::int32_t rounding_increment_minutes = 1;
    core::RoundingMode rounding_mode = core::RoundingMode::nearest;
    std::string currency_code = "EUR";
    bool operator==(const BillingStatus&) const = default;
};

// The currency code the settings and the locale give: the settings' code when present and
// not blank, else the locale region's currency when there is one and it is not blank, else
// "EUR". The chosen text is kept untrimmed.
std::string default_currency_code(const core::settings::AppSettings& settings, std::string_view locale_tag);

class SharedStatus {
public:
    BillingStatus get() const;
    // Recomputes all three defaults from the settings and the locale tag.
    void set_billing_defaults(const core::settings::AppSettings& settings, std::string_view locale_tag);

private:
    mutable std::shared_mutex mutex_;
    BillingStatus status_;
};

}  // namespace rure::app::state
