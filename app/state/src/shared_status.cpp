#include "rure/app/state/shared_status.hpp"

#include <mutex>

#include <rure/core/locale.hpp>
#include <rure/core/text.hpp>

namespace rure::app::state {

namespace {
bool shared_status_blank(std::string_view text) { return core::text::trim(text).empty(); }
}  // namespace

std::string default_currency_code(const core::settings::AppSettings& settings, std::string_view locale_tag) {
    const auto& chosen = settings.billing.default_currency_code;
    if (chosen && !shared_status_blank(*chosen)) return *chosen;
    if (auto regional = core::locale::currency_for_locale(locale_tag); regional && !shared_status_blank(*regional)) {
        return *regional;
    }
    return "EUR";
}

BillingStatus SharedStatus::get() const {
    const std::shared_lock lock(mutex_);
    return status_;
}

void SharedStatus::set_billing_defaults(const core::settings::AppSettings& settings, std::string_view locale_tag) {
    BillingStatus next;
    next.currency_code = default_currency_code(settings, locale_tag);
    next.rounding_increment_minutes = core::settings::effective_rounding_increment(settings.billing);
    next.rounding_mode = settings.billing.default_rounding_mode;
    const std::unique_lock lock(mutex_);
    status_ = std::move(next);
}

}  // namespace rure::app::state
