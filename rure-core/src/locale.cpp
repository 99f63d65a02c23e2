#include "rure/core/locale.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "rure/core/text.hpp"

namespace rure::core::locale {
namespace {

constexpr std::array<std::string_view, 56> kSundayRegions = {
    "AG", "AS", "BD", "BR", "BS", "BT", "BW", "BZ", "CA", "CN", "CO", "DM", "DO", "ET",
    "GT", "GU", "HK", "HN", "ID", "IL", "IN", "JM", "JP", "KE", "KH", "KR", "LA", "MH",
    "MM", "MO", "MT", "MX", "MZ", "NI", "NP", "PA", "PE", "PH", "PK", "PR", "PT", "PY",
    "SA", "SG", "SV", "TH", "TT", "TW", "UM", "US", "VE", "VI", "WS", "YE", "ZA", "ZW"};

constexpr std::array<std::string_view, 15> kSaturdayRegions = {
    "AE", "AF", "BH", "DJ", "DZ", "EG", "IQ", "IR", "JO", "KW", "LY", "OM", "QA", "SD", "SY"};

constexpr std::array<std::string_view, 43> kTwelveHourRegions = {
    "AE", "AG", "AS", "AU", "BD", "BH", "BS", "CA", "CO", "DJ", "DM", "DZ", "EG", "GU", "HN",
    "IN", "IQ", "JM", "JO", "KR", "KW", "LY", "MH", "MP", "MX", "MY", "NZ", "OM", "PH", "PK",
    "PR", "QA", "SA", "SD", "SV", "SY", "TT", "TW", "UM", "US", "VI", "WS", "YE"};

struct LanguageRegion {
    std::string_view language;
    std::string_view region;
};
constexpr std::array<LanguageRegion, 9> kDefaultRegions = {{{"en", "US"},
                                                            {"de", "DE"},
                                                            {"fr", "FR"},
                                                            {"nb", "NO"},
                                                            {"nn", "NO"},
                                                            {"no", "NO"},
                                                            {"da", "DK"},
                                                            {"sv", "SE"},
                                                            {"ja", "JP"}}};

struct RegionCurrency {
    std::string_view region;
    std::string_view currency;
};
constexpr std::array<RegionCurrency, 36> kCurrencies = {{
    {"DE", "EUR"}, {"AT", "EUR"}, {"FR", "EUR"}, {"IT", "EUR"}, {"ES", "EUR"}, {"NL", "EUR"},
    {"BE", "EUR"}, {"LU", "EUR"}, {"IE", "EUR"}, {"FI", "EUR"}, {"PT", "EUR"}, {"GR", "EUR"},
    {"SK", "EUR"}, {"SI", "EUR"}, {"EE", "EUR"}, {"LV", "EUR"}, {"LT", "EUR"}, {"MT", "EUR"},
    {"CY", "EUR"}, {"HR", "EUR"}, {"CH", "CHF"}, {"LI", "CHF"}, {"GB", "GBP"}, {"US", "USD"},
    {"CA", "CAD"}, {"AU", "AUD"}, {"NZ", "NZD"}, {"DK", "DKK"}, {"NO", "NOK"}, {"SE", "SEK"},
    {"PL", "PLN"}, {"CZ", "CZK"}, {"HU", "HUF"}, {"JP", "JPY"}, {"IN", "INR"}, {"IS", "ISK"},
}};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) {
    return std::all_of(s.begin(), s.end(), [pred](char c) { return pred(c); });
}

}  // namespace

std::string_view to_string(HourCycle cycle) { return record::name_of(cycle); }

std::string normalize_posix(std::string_view text) {
    const std::size_t cut = text.find_first_of(".@");
    std::string_view base = text::trim(text.substr(0, cut));
    if (base.empty() || text::eq_ascii_ignore_case(base, "C") ||
        text::eq_ascii_ignore_case(base, "POSIX")) {
        return "en-US";
    }
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= base.size(); ++i) {
        if (i == base.size() || base[i] == '_' || base[i] == '-') {
            if (i > start) pieces.push_back(base.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string language = pieces.empty() ? std::string("en") : text::ascii_lower(pieces.front());
    std::string tag = language;
    bool has_region = false;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        if (piece.size() == 4 && all_of(piece, is_ascii_letter)) {
            tag += '-';
            tag += ascii_upper(piece[0]);
            for (std::size_t k = 1; k < 4; ++k) tag += ascii_lower(piece[k]);
            continue;
        }
        if (has_region) continue;
        if ((piece.size() == 2 && all_of(piece, is_ascii_letter)) ||
            (piece.size() == 3 && all_of(piece, is_ascii_digit))) {
            tag += '-';
            for (const char c : piece) tag += ascii_upper(c);
            has_region = true;
        }
    }
    // The language has exactly two characters (not bytes) for the default-region lookup;
    // the table only holds ASCII languages, so a byte comparison is enough.
    if (!has_region && text::char_count(language) == 2) {
        for (const auto& entry : kDefaultRegions) {
            if (entry.language == language) {
                tag += '-';
                tag += entry.region;
                break;
            }
        }
    }
    return tag;
}

std::optional<std::string> region_subtag(std::string_view tag) {
    const std::size_t first = tag.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = tag.substr(first + 1);
    while (true) {
        const std::size_t dash = rest.find('-');
        const std::string_view piece = rest.substr(0, dash);
        if (piece.size() == 2 && piece[0] >= 'A' && piece[0] <= 'Z' && piece[1] >= 'A' &&
            piece[1] <= 'Z') {
            return std::string(piece);
        }
        if (dash == std::string_view::npos) return std::nullopt;
        rest = rest.substr(dash + 1);
    }
}

LocaleFacts locale_facts(std::string_view posix_locale) {
    LocaleFacts facts;
    facts.locale = normalize_posix(posix_locale);
    const auto region = region_subtag(facts.locale);
    if (!region) {
        facts.hour_cycle = HourCycle::h23;
        facts.first_weekday = 2;
        return facts;
    }
    if (contains(kSundayRegions, *region)) {
        facts.first_weekday = 1;
    } else if (contains(kSaturdayRegions, *region)) {
        facts.first_weekday = 7;
    } else {
        facts.first_weekday = 2;
    }
    facts.hour_cycle = contains(kTwelveHourRegions, *region) ? HourCycle::h12 : HourCycle::h23;
    return facts;
}

LocaleFacts with_system_region(const LocaleFacts& system, std::string_view ui_language) {
    const std::string lang = text::ascii_lower(text::trim(ui_language));
    if (lang.empty() || !all_of(lang, is_ascii_letter)) return system;
    LocaleFacts facts = system;
    if (const auto region = region_subtag(system.locale)) {
        facts.locale = lang + "-" + *region;
    } else {
        facts.locale = normalize_posix(lang);
    }
    return facts;
}

std::optional<std::string> currency_for_locale(std::string_view tag) {
    const auto region = region_subtag(tag);
    if (!region) return std::nullopt;
    for (const auto& entry : kCurrencies) {
        if (entry.region == *region) return std::string(entry.currency);
    }
    return std::nullopt;
}

std::vector<std::string> platform_preferred_locales(const EnvLookup& env) {
    std::vector<std::string> out;
    auto take = [&out](std::string_view value) {
        const std::string_view v = text::trim(value);
        if (v.empty() || v == "C" || v == "POSIX") return;
        out.emplace_back(v);
    };
    if (const auto language = env("LANGUAGE")) {
        std::string_view rest = *language;
        while (true) {
            const std::size_t colon = rest.find(':');
            take(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest = rest.substr(colon + 1);
        }
    }
    if (const auto messages = env("LC_MESSAGES")) take(*messages);
    return out;
}

LocaleFacts default_locale(const EnvLookup& env, const std::vector<std::string>& preferred_locales) {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const auto value = env(name);
        // An empty or blank variable counts as unset, as in POSIX locale resolution.
        if (!value || text::trim(*value).empty() || *value == "C" || *value == "POSIX") {
            continue;
        }
        return locale_facts(*value);
    }
    if (!preferred_locales.empty()) return locale_facts(preferred_locales.front());
    return locale_facts("en-US");
}

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string ui_language(const std::optional<std::string>& setting, const EnvLookup& env) {
    if (setting && (*setting == "de" || *setting == "en")) return *setting;
    std::optional<std::string> first;
    if (const auto list = env("LANGUAGE")) {
        for (std::size_t start = 0; start <= list->size() && !first;) {
            const std::size_t colon = std::min(list->find(':', start), list->size());
            if (colon > start) first = list->substr(start, colon - start);
            start = colon + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (first) break;
        if (auto value = env(name); value && !value->empty()) first = std::move(value);
    }
    if (first && text::ascii_lower(*first).starts_with("de")) return "de";
    return "en";
}

std::string ui_language(const std::optional<std::string>& setting) { return ui_language(setting, process_env); }

LocaleFacts default_locale() {
    const EnvLookup env = process_env;
    return default_locale(env, platform_preferred_locales(env));
}

}  // namespace rure::core::locale
