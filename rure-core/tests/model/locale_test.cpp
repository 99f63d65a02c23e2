#include <gtest/gtest.h>

#include "rure/core/locale.hpp"

namespace rure::core::locale {
namespace {

TEST(Locale, NormalizePosix) {
    struct Case {
        const char* posix;
        const char* tag;
    };
    for (const Case c : {Case{"en_US.UTF-8", "en-US"}, Case{"de", "de-DE"}, Case{"nb_NO", "nb-NO"}, Case{"no", "no-NO"},
                         Case{"pt_br", "pt-BR"}, Case{"pt", "pt"}, Case{"sr_RS@latin", "sr-RS"},
                         Case{"zh_Hant_TW", "zh-Hant-TW"}, Case{"es_419", "es-419"}, Case{"C.UTF-8", "en-US"},
                         Case{"posix", "en-US"}, Case{"", "en-US"}, Case{"  ", "en-US"}, Case{"ca_ES_VALENCIA", "ca-ES"},
                         Case{"DE_de", "de-DE"}, Case{"sr_RS_latn", "sr-RS-Latn"}, Case{"_US", "us"},
                         Case{"en-GB", "en-GB"}, Case{"x_toolong", "x"}}) {
        EXPECT_EQ(normalize_posix(c.posix), c.tag) << c.posix;
    }
}

TEST(Locale, Facts) {
    struct Case {
        const char* posix;
        LocaleFacts facts;
    };
    const std::vector<Case> cases = {
        {"POSIX", {"en-US", HourCycle::h12, 1}}, {"c", {"en-US", HourCycle::h12, 1}},
        {"", {"en-US", HourCycle::h12, 1}},       {"C.UTF-8", {"en-US", HourCycle::h12, 1}},
        {"de_DE.UTF-8", {"de-DE", HourCycle::h23, 2}}, {"en_GB", {"en-GB", HourCycle::h23, 2}},
        {"ar_EG", {"ar-EG", HourCycle::h12, 7}},  {"he_IL", {"he-IL", HourCycle::h23, 1}},
        {"en_AU", {"en-AU", HourCycle::h12, 2}},  {"es_419", {"es-419", HourCycle::h23, 2}},
        {"pt", {"pt", HourCycle::h23, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(locale_facts(c.posix), c.facts) << c.posix;
    EXPECT_EQ(to_string(HourCycle::h12), "h12");
    EXPECT_EQ(region_subtag("zh-Hant-TW"), "TW");
    EXPECT_EQ(region_subtag("es-419"), std::nullopt);
    EXPECT_EQ(region_subtag("de"), std::nullopt);
    EXPECT_EQ(region_subtag("de-ch"), std::nullopt);
}

TEST(Locale, UiLanguage) {
    const LocaleFacts us{"en-US", HourCycle::h12, 1};
    EXPECT_EQ(with_system_region(us, "de"), (LocaleFacts{"de-US", HourCycle::h12, 1}));
    EXPECT_EQ(with_system_region(LocaleFacts{"sv-SE", HourCycle::h23, 2}, "en"), (LocaleFacts{"en-SE", HourCycle::h23, 2}));
    EXPECT_EQ(with_system_region(locale_facts("C"), "de"), (LocaleFacts{"de-US", HourCycle::h12, 1}));
    EXPECT_EQ(with_system_region(us, "de-CH"), us);
    EXPECT_EQ(with_system_region(us, ""), us);
    EXPECT_EQ(with_system_region(us, " DE "), (LocaleFacts{"de-US", HourCycle::h12, 1}));
    EXPECT_EQ(with_system_region(LocaleFacts{"es-419", HourCycle::h23, 2}, "de"), (LocaleFacts{"de-DE", HourCycle::h23, 2}));
}

TEST(Locale, CurrencyOfRegion) {
    struct Case {
        const char* tag;
        std::optional<std::string> currency;
    };
    for (const Case& c : std::vector<Case>{{"de-AT", "EUR"}, {"de-CH", "CHF"}, {"pt-BR", std::nullopt}, {"de-ch", std::nullopt},
                                           {"es-419", std::nullopt}, {"de-Latn-DE", "EUR"}, {"de", std::nullopt},
                                           {"is-IS", "ISK"}, {"en-US", "USD"}, {"ja-JP", "JPY"},
                                           {"hr-HR", "EUR"}, {"de-LI", "CHF"}, {"en-GB", "GBP"}, {"fr-CA", "CAD"},
                                           {"en-AU", "AUD"}, {"en-NZ", "NZD"}, {"da-DK", "DKK"}, {"nb-NO", "NOK"},
                                           {"sv-SE", "SEK"}, {"pl-PL", "PLN"}, {"cs-CZ", "CZK"}, {"hu-HU", "HUF"},
                                           {"hi-IN", "INR"}}) {
        EXPECT_EQ(currency_for_locale(c.tag), c.currency) << c.tag;
    }
}

TEST(Locale, DefaultLocaleFromEnvironment) {
    using Env = std::map<std::string, std::string>;
    auto lookup = [](const Env& env) -> EnvLookup {
        return [env](const char* name) -> std::optional<std::string> {
            const auto it = env.find(name);
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
    };
    const auto ch = default_locale(lookup({{"LC_ALL", "C"}, {"LC_TIME", "de_CH.UTF-8"}, {"LANG", "fr_FR"}}), {"sv_SE"});
    EXPECT_EQ(ch.locale, "de-CH");
    EXPECT_EQ(currency_for_locale(ch.locale), "CHF");
    EXPECT_EQ(default_locale(lookup({{"LANG", "POSIX"}}), {"sv_SE.UTF-8"}).locale, "sv-SE");
    EXPECT_EQ(default_locale(lookup({}), {"de_AT", "en_US"}).locale, "de-AT") << "the first preferred locale";
    const auto fallback = default_locale(lookup({{"LANG", "POSIX"}}), {});
    EXPECT_EQ(fallback.locale, "en-US");
    EXPECT_EQ(currency_for_locale(fallback.locale), "USD");
    // An empty or blank variable counts as unset.
    for (const char* unset : {"", "  ", "\t"})
        EXPECT_EQ(default_locale(lookup({{"LC_ALL", unset}, {"LANG", "de_DE.UTF-8"}}), {}).locale, "de-DE") << unset;
    // The first variable that decides wins even when it names no region.
    EXPECT_EQ(default_locale(lookup({{"LC_ALL", "pt"}, {"LANG", "de_DE"}}), {}).locale, "pt");

    EXPECT_EQ(platform_preferred_locales(lookup({{"LANGUAGE", "de_AT:de::C"}, {"LC_MESSAGES", "fr_FR"}})),
              (std::vector<std::string>{"de_AT", "de", "fr_FR"}));
    EXPECT_TRUE(platform_preferred_locales(lookup({})).empty());
}

}  // namespace
}  // namespace rure::core::locale
