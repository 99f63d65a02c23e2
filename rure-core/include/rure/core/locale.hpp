// Locale facts: POSIX locale names turned into browser-style language tags, the hour
// cycle and first weekday of a region, the UI language's locale, and the currency of a
// region.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/core/record.hpp>

namespace rure::core::locale {

enum class HourCycle { h12, h23 };

// "h12" or "h23".
std::string_view to_string(HourCycle cycle);

struct LocaleFacts {
    std::string locale;              // language tag, e.g. "de-DE"
    HourCycle hour_cycle = HourCycle::h23;
    std::uint8_t first_weekday = 2;  // 1 = Sunday, 2 = Monday … 7 = Saturday

    bool operator==(const LocaleFacts&) const = default;
};

// POSIX locale ("de_DE.UTF-8", "C", "zh_Hant_TW") to a language tag ("de-DE", "en-US").
std::string normalize_posix(std::string_view text);

// The first subtag after the language that is two upper-case ASCII letters.
std::optional<std::string> region_subtag(std::string_view tag);

// Tag, hour cycle and first weekday of a POSIX locale.
LocaleFacts locale_facts(std::string_view posix_locale);

// The same conversion under the name the start-up code uses.
inline LocaleFacts country_of(std::string_view posix_locale) { return locale_facts(posix_locale); }

// Facts for the UI language ("de", "en"): the language with the system's region; hour cycle
// and first weekday always from the system. A language that is not plain letters gives the
// system facts unchanged.
LocaleFacts with_system_region(const LocaleFacts& system, std::string_view ui_language);

// ISO 4217 code of the region of a tag, or none for regions outside the table.
std::optional<std::string> currency_for_locale(std::string_view tag);

// Reads one environment variable; none when unset or not valid text.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The system locale: the first of LC_ALL, LC_TIME and LANG that is set and neither "C" nor
// "POSIX", else the first of the platform's preferred locales, else "en-US"; converted with
// `locale_facts`.
LocaleFacts default_locale(const EnvLookup& env, const std::vector<std::string>& preferred_locales);

// `default_locale` over the process environment and `platform_preferred_locales`.
LocaleFacts default_locale();

// The desktop's preferred locales: the entries of LANGUAGE (colon-separated), then
// LC_MESSAGES; empty entries, "C" and "POSIX" are skipped.
std::vector<std::string> platform_preferred_locales(const EnvLookup& env);

// Process environment lookup (values that are not valid UTF-8 count as unset).
std::optional<std::string> process_env(const char* name);

// The UI language, "de" or "en": the `setting` when it is one of them; else the desktop's
// language (the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES or LANG) is "de" when it
// starts with "de" in any letter case; else "en".
std::string ui_language(const std::optional<std::string>& setting, const EnvLookup& env);
// The same over the process environment.
std::string ui_language(const std::optional<std::string>& setting);

}  // namespace rure::core::locale

namespace rure::core::record {

template <>
struct Describe<locale::HourCycle> {
    static constexpr auto value = enumeration<locale::HourCycle>({"h12", "h23"});
};

}  // namespace rure::core::record
