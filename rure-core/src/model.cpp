#include "rure/core/model.hpp"

namespace rure::core {

std::string_view to_text(RoundingMode mode) noexcept {
    switch (mode) {
        case RoundingMode::up: return "up";
        case RoundingMode::down: return "down";
        case RoundingMode::nearest: return "nearest";
    }
    return "nearest";
}

std::string_view to_text(BudgetType type) noexcept {
    return type == BudgetType::money ? "money" : "hours";
}

std::string_view to_text(BudgetPeriod period) noexcept {
    return period == BudgetPeriod::total ? "total" : "monthly";
}

std::optional<RoundingMode> rounding_mode_from_text(std::string_view text) noexcept {
    if (text == "up") return RoundingMode::up;
    if (text == "down") return RoundingMode::down;
    if (text == "nearest") return RoundingMode::nearest;
    return std::nullopt;
}

std::optional<BudgetType> budget_type_from_text(std::string_view text) noexcept {
    if (text == "hours") return BudgetType::hours;
    if (text == "money") return BudgetType::money;
    return std::nullopt;
}

std::optional<BudgetPeriod> budget_period_from_text(std::string_view text) noexcept {
    if (text == "monthly") return BudgetPeriod::monthly;
    if (text == "total") return BudgetPeriod::total;
    return std::nullopt;
}

}  // namespace rure::core
