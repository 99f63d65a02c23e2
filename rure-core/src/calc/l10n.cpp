#include <rure/core/calc/l10n.hpp>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace rure::core::calc::l10n {
namespace {

// Conversions of a placeholder; no item is a prefix of another.
constexpr std::array<std::string_view, 7> kConversions = {"@", "d", "u", "ld", "lu", "lld", "llu"};

std::size_t conversion_length(std::string_view rest) noexcept {
    for (std::string_view c : kConversions)
        if (rest.substr(0, c.size()) == c) return c.size();
    return 0;
}

template <class Arg>
std::string fill(std::string_view t, std::span<const Arg> args, ConversionMatcher match,
                 ZeroPosition zero = ZeroPosition::Sequential) {
    std::string out;
    out.reserve(t.size() + 16);
    std::size_t counter = 0;
    std::size_t i = 0;
    while (i < t.size()) {
        const std::size_t pct = t.find('%', i);
        if (pct == std::string_view::npos) {
            out.append(t.substr(i));
            break;
        }
        out.append(t.substr(i, pct - i));
        if (pct + 1 == t.size()) {
            out.push_back('%');
            break;
        }
        if (t[pct + 1] == '%') {
            out.push_back('%');
            i = pct + 2;
            continue;
        }
        // Optional position: digits followed by "$".
        std::size_t j = pct + 1;
        while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
        std::optional<std::size_t> position;  // argument index of a positional placeholder
        std::size_t conv_at = pct + 1;
        if (j > pct + 1 && j < t.size() && t[j] == '$') {
            std::uint64_t value = 0;
            bool overflow = false;
            for (std::size_t k = pct + 1; k < j; ++k) {
                const auto digit = static_cast<std::uint64_t>(t[k] - '0');
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    overflow = true;
                    break;
                }
                value = value * 10 + digit;
            }
            if (!overflow && value >= 1) position = static_cast<std::size_t>(value - 1);
            if (!overflow && value == 0 && zero == ZeroPosition::First) position = 0;
            conv_at = j + 1;
        }
        const std::size_t conv = match(t.substr(std::min(conv_at, t.size())));
        if (conv == 0) {
            out.push_back('%');
            i = pct + 1;
            continue;
        }
        std::size_t index = 0;
        if (position) {
            index = *position;
        } else {
            index = counter++;
        }
        if (index < args.size()) out.append(std::string_view(args[index]));
        i = conv_at + conv;
    }
    return out;
}

}  // namespace

std::string format(std::string_view tmpl, std::span<const std::string> args) {
    return fill(tmpl, args, &conversion_length);
}

std::string format(std::string_view tmpl, std::span<const std::string_view> args) {
    return fill(tmpl, args, &conversion_length);
}

std::string format(std::string_view tmpl, std::initializer_list<std::string_view> args) {
    return fill(tmpl, std::span<const std::string_view>(args.begin(), args.size()), &conversion_length);
}

std::string format_with(std::string_view tmpl, std::span<const std::string> args, ConversionMatcher conversion,
                        ZeroPosition zero) {
    return fill(tmpl, args, conversion, zero);
}

}  // namespace rure::core::calc::l10n
