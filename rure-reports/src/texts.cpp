#include <rure/reports/texts.hpp>

#include <rure/core/calc/l10n.hpp>

namespace rure::reports {
namespace {

// Any number of "l" length modifiers, then one of "@", "d", "f", "i", "s".
std::size_t report_conversion(std::string_view rest) noexcept {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == 'l') ++i;
    if (i == rest.size()) return 0;
    switch (rest[i]) {
        case '@':
        case 'd':
        case 'f':
        case 'i':
        case 's': return i + 1;
        default: return 0;
    }
}

}  // namespace

std::string fill_placeholders(std::string_view tmpl, std::span<const std::string> args) {
    return core::calc::l10n::format_with(tmpl, args, &report_conversion);
}

std::string ReportTexts::format(std::string_view key, std::span<const std::string> args) const {
    return fill_placeholders(text(key), args);
}

std::string LookupTexts::text(std::string_view key) const {
    return lookup_ ? lookup_(key) : std::string(key);
}

}  // namespace rure::reports
