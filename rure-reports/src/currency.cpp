#include <rure/reports/currency.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <rure/core/text.hpp>

namespace rure::reports {
namespace {

constexpr std::array<std::string_view, 30> kNoDecimals = {
    "AFN", "ALL", "BIF", "CLP", "DJF", "GNF", "IQD", "IRR", "ISK", "JPY", "KMF", "KPW", "KRW", "LAK", "LBP",
    "MGA", "MMK", "PYG", "RSD", "RWF", "SLL", "SOS", "SYP", "UGX", "VND", "VUV", "XAF", "XOF", "XPF", "YER"};
constexpr std::array<std::string_view, 6> kThreeDecimals = {"BHD", "JOD", "KWD", "LYD", "OMR", "TND"};

// Signs that sit next to a number without a space.
constexpr std::array<char32_t, 25> kBareSigns = {
    U'$',      U'\u00A3', U'\u00A5', U'\u058F', U'\u0E3F', U'\u17DB', U'\u20A1', U'\u20A6', U'\u20A9',
    U'\u20AA', U'\u20AB', U'\u20AC', U'\u20AD', U'\u20AE', U'\u20B1', U'\u20B4', U'\u20B5', U'\u20B8',
    U'\u20B9', U'\u20BA', U'\u20BC', U'\u20BD', U'\u20BE', U'\uFFE5', U'\uFFE6'};

constexpr std::string_view kNbsp = "\u00A0";

template <class Item>
const Item* find_code(std::span<const Item> items, std::string_view code) {
    const auto it = std::lower_bound(items.begin(), items.end(), code,
                                     [](const Item& item, std::string_view c) { return item.code < c; });
    return it != items.end() && it->code == code ? &*it : nullptr;
}

std::optional<std::string_view> symbol_in(const LocaleData& record, std::string_view code) {
    const CurrencySymbol* found = find_code(record.currency_symbols, code);
    if (found == nullptr) return std::nullopt;
    return found->symbol.empty() ? code : found->symbol;
}

bool is_region(std::string_view piece) noexcept {
    if (piece.size() == 2) return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (piece.size() == 3) return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
    return false;
}

// The record's symbol for the code, else its parent record's (one step: the tag before a
// region subtag), else the code itself.
std::string_view symbol_for(const LocaleData& record, std::string_view code) {
    if (auto own = symbol_in(record, code)) return *own;
    const auto dash = record.tag.rfind('-');
    if (dash != std::string_view::npos && is_region(record.tag.substr(dash + 1))) {
        if (const LocaleData* parent = lookup_locale(record.tag.substr(0, dash))) {
            if (auto inherited = symbol_in(*parent, code)) return *inherited;
        }
    }
    return code;
}

std::string normalized_code(std::string_view code, std::string_view fallback) {
    std::string_view chosen = core::text::trim(code);
    if (chosen.empty()) chosen = core::text::trim(fallback);
    if (chosen.empty()) chosen = "EUR";
    std::string out(chosen);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The absolute value's digits rounded to `decimals` fraction digits on its shortest decimal
// text (ties to even); integer digits without leading zeros.
struct Rounded {
    std::string integer;
    std::string fraction;
};

Rounded round_decimal(double magnitude, int decimals) {
    char buf[400];
    const auto result = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed);
    const std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    const auto point = text.find('.');
    std::string integer(text.substr(0, point));
    const std::string_view all_fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);

    const auto keep = static_cast<std::size_t>(decimals);
    std::string digits = integer;
    digits.append(all_fraction.substr(0, std::min(keep, all_fraction.size())));
    digits.append(keep - std::min(keep, all_fraction.size()), '0');
    if (all_fraction.size() > keep) {
        const char first = all_fraction[keep];
        const std::string_view later = all_fraction.substr(keep + 1);
        const bool later_nonzero = later.find_first_not_of('0') != std::string_view::npos;
        const bool last_odd = !digits.empty() && (digits.back() - '0') % 2 == 1;
        const bool up = first > '5' || (first == '5' && (later_nonzero || last_odd));
        if (up) {
            std::size_t i = digits.size();
            while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
            if (i == 0) digits.insert(digits.begin(), '1');
            else ++digits[i - 1];
        }
    }
    Rounded out;
    out.integer = digits.substr(0, digits.size() - keep);
    out.fraction = digits.substr(digits.size() - keep);
    const auto first_digit = out.integer.find_first_not_of('0');
    out.integer = first_digit == std::string::npos ? "0" : out.integer.substr(first_digit);
    return out;
}

std::string grouped(const std::string& integer, const LocaleData& record, std::string_view group) {
    const std::size_t n = integer.size();
    const std::size_t p = record.primary_grouping, s = record.secondary_grouping;
    if (p == 0 || n < p + record.min_grouping_digits) return integer;
    std::string head = integer.substr(0, n - p);
    std::string out = integer.substr(n - p);
    const std::size_t step = s == 0 ? p : s;
    while (!head.empty()) {
        const std::size_t take = std::min(step, head.size());
        out.insert(0, group);
        out.insert(0, head.substr(head.size() - take));
        head.resize(head.size() - take);
    }
    return out;
}

std::optional<char32_t> first_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t pos = 0;
    return core::text::next_code_point(s, pos);
}

std::optional<char32_t> last_char(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    return core::text::next_code_point(s, pos);
}

}  // namespace

int currency_decimals(std::string_view code) noexcept {
    if (std::find(kNoDecimals.begin(), kNoDecimals.end(), code) != kNoDecimals.end()) return 0;
    if (std::find(kThreeDecimals.begin(), kThreeDecimals.end(), code) != kThreeDecimals.end()) return 3;
    return 2;
}

bool needs_currency_space(std::optional<char32_t> symbol_char) noexcept {
    if (!symbol_char) return false;
    if (core::text::is_white_space(*symbol_char)) return false;
    return std::find(kBareSigns.begin(), kBareSigns.end(), *symbol_char) == kBareSigns.end();
}

std::string format_currency(std::string_view code_text, std::string_view fallback_code, const DisplayLocale& locale,
                            double amount) {
    const std::string code = normalized_code(code_text, fallback_code);
    const LocaleData& record = resolve_locale(locale.locale);
    const std::string_view symbol = symbol_for(record, code);
    if (std::isnan(amount)) return std::string(symbol) + "NaN";
    if (std::isinf(amount)) return std::string(symbol) + "\u221E";

    std::string_view positive = record.currency_positive, negative = record.currency_negative;
    std::string_view decimal = record.decimal, group = record.group;
    if (const CurrencyOverride* o = find_code(record.currency_overrides, std::string_view(code))) {
        positive = o->positive;
        negative = o->negative;
        decimal = o->decimal;
        group = o->group;
    }
    const int decimals = currency_decimals(code);
    const Rounded rounded = round_decimal(std::fabs(amount), decimals);
    const bool zero = rounded.integer == "0" && rounded.fraction.find_first_not_of('0') == std::string::npos;
    const bool minus = std::signbit(amount) && !zero;

    std::string number = grouped(rounded.integer, record, group);
    if (decimals > 0) number.append(decimal).append(rounded.fraction);

    const std::string_view pattern = minus ? negative : positive;
    std::string out;
    out.reserve(pattern.size() + number.size() + symbol.size() + 4);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '#') {
            out.append(number);
            if (i + 1 < pattern.size() && pattern.substr(i + 1, 2) == "\u00A4" && needs_currency_space(first_char(symbol)))
                out.append(kNbsp);
        } else if (pattern.substr(i, 2) == "\u00A4") {
            out.append(symbol);
            if (i + 2 < pattern.size() && pattern[i + 2] == '#' && needs_currency_space(last_char(symbol)))
                out.append(kNbsp);
            ++i;
        } else {
            out.push_back(pattern[i]);
        }
    }
    return out;
}

}  // namespace rure::reports
