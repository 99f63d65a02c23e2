#include "rure/core/calc/text_lookup.hpp"

#include "rure/core/calc/l10n.hpp"

namespace rure::core::calc {

std::string lookup_text(const TextLookup& lookup, std::string_view key) {
    const std::string tmpl = lookup ? lookup(key) : std::string(key);
    return l10n::format(tmpl, std::initializer_list<std::string_view>{});
}

}  // namespace rure::core::calc
