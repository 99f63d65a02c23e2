#include "rure/core/model.hpp"

namespace rure::core {

std::string_view to_text(RoundingMode mode) noexcept { return record::name_of(mode); }
std::string_view to_text(BudgetType type) noexcept { return record::name_of(type); }
std::string_view to_text(BudgetPeriod period) noexcept { return record::name_of(period); }

std::optional<RoundingMode> rounding_mode_from_text(std::string_view text) noexcept {
    return record::from_name<RoundingMode>(text);
}
std::optional<BudgetType> budget_type_from_text(std::string_view text) noexcept {
    return record::from_name<BudgetType>(text);
}
std::optional<BudgetPeriod> budget_period_from_text(std::string_view text) noexcept {
    return record::from_name<BudgetPeriod>(text);
}

}  // namespace rure::core
