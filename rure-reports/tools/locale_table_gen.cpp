// Writes the compiled locale table of the reports library (src/locale/locale_table.cpp) from
// the CLDR data that ICU carries. Run by hand through the build target
// `rure-reports-locale-table` after an ICU upgrade; the output is committed.
//
//   locale_table_gen <output.cpp>
//
// Every record is read from ICU for its tag; then the values that the product fixes for a
// few records (kFixedRecords, kFixedOverrides) replace what ICU says, and every replaced
// field is reported on standard error, so a new ICU release shows what moved.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unicode/calendar.h>
#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/resbund.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/ucurr.h>
#include <unicode/uenum.h>
#include <unicode/ulocdata.h>
#include <unicode/uvernum.h>

namespace {

using icu::Locale;
using icu::UnicodeString;

// The tags of the table, in byte order.
const char* const kTags[] = {
    "af", "af-NA", "ak", "am", "az", "be", "bg", "bm", "br", "bs", "bs-Cyrl", "ca", "ce", "cs", "cy", "da", "de",
    "de-AT", "de-CH", "de-LI", "ee", "ee-TG", "el", "en", "en-001", "en-150", "en-AE", "en-AG", "en-AI", "en-AT",
    "en-AU", "en-BB", "en-BE", "en-BI", "en-BM", "en-BS", "en-BW", "en-BZ", "en-CA", "en-CC", "en-CH", "en-CK",
    "en-CM", "en-CX", "en-CY", "en-DD", "en-DE", "en-DG", "en-DK", "en-DM", "en-ER", "en-FI", "en-FJ", "en-FK",
    "en-FM", "en-GB", "en-GD", "en-GG", "en-GH", "en-GI", "en-GM", "en-GY", "en-HK", "en-ID", "en-IE", "en-IL",
    "en-IM", "en-IN", "en-IO", "en-JE", "en-JM", "en-KE", "en-KI", "en-KN", "en-KY", "en-LC", "en-LR", "en-LS",
    "en-MG", "en-MO", "en-MS", "en-MT", "en-MU", "en-MV", "en-MW", "en-MY", "en-NA", "en-NF", "en-NG", "en-NH",
    "en-NL", "en-NR", "en-NU", "en-NZ", "en-PG", "en-PK", "en-PN", "en-PW", "en-RH", "en-RW", "en-SB", "en-SC",
    "en-SD", "en-SE", "en-SG", "en-SH", "en-SI", "en-SL", "en-SS", "en-SX", "en-SZ", "en-TC", "en-TK", "en-TO",
    "en-TT", "en-TV", "en-TZ", "en-UG", "en-UK", "en-VC", "en-VG", "en-VU", "en-WS", "en-ZA", "en-ZM", "en-ZW",
    "eo", "es", "es-419", "es-AR", "es-BO", "es-BR", "es-BZ", "es-CL", "es-CO", "es-CR", "es-CU", "es-DO", "es-EC",
    "es-GQ", "es-GT", "es-HN", "es-MX", "es-NI", "es-PA", "es-PE", "es-PH", "es-PR", "es-PY", "es-SV", "es-US",
    "es-UY", "es-VE", "et", "eu", "ff", "ff-GH", "ff-GM", "ff-GN", "ff-LR", "ff-MR", "ff-SL", "fi", "fil", "fo",
    "fo-DK", "fr", "fr-BE", "fr-BI", "fr-CA", "fr-CD", "fr-CH", "fr-CM", "fr-DJ", "fr-DZ", "fr-GN", "fr-HT",
    "fr-KM", "fr-LU", "fr-MA", "fr-MG", "fr-MR", "fr-MU", "fr-NH", "fr-RW", "fr-SC", "fr-SY", "fr-TD", "fr-TN",
    "fr-VU", "fr-ZR", "fy", "ga", "gd", "gl", "gsw", "gu", "gv", "ha", "ha-GH", "he", "hi", "hr", "hr-BA", "hu",
    "hy", "ia", "id", "ig", "ii", "is", "it", "it-CH", "ja", "jv", "ka", "ki", "kk", "kl", "km", "kn", "ko", "ko-CN",
    "ku", "kw", "ky", "lb", "lg", "ln", "ln-AO", "lo", "lt", "lu", "lv", "mg", "mi", "mk", "ml", "mn", "ms", "ms-BN",
    "ms-ID", "ms-SG", "mt", "nb", "nd", "nl", "nl-AN", "nl-AW", "nl-BE", "nl-BQ", "nl-CW", "nl-SR", "nl-SX", "nn",
    "om", "om-KE", "or", "os", "os-RU", "pa", "pl", "pt", "pt-AO", "pt-CH", "pt-CV", "pt-GQ", "pt-GW", "pt-LU",
    "pt-MO", "pt-MZ", "pt-PT", "pt-ST", "pt-TL", "pt-TP", "qu", "qu-BO", "qu-EC", "rm", "rn", "ro", "ro-MD", "ru",
    "ru-BY", "ru-KG", "ru-KZ", "ru-MD", "ru-UA", "rw", "sc", "se", "se-FI", "se-SE", "sg", "si", "sk", "sl", "sn",
    "so", "so-DJ", "so-ET", "so-KE", "sq", "sq-MK", "sq-XK", "sr", "sr-BA", "sr-Latn", "sr-Latn-BA", "sr-Latn-ME",
    "sr-ME", "su", "sv", "sv-FI", "sw", "sw-CD", "sw-KE", "sw-UG", "sw-ZR", "ta", "ta-LK", "ta-MY", "ta-SG", "te",
    "tg", "ti", "ti-ER", "tk", "to", "tr", "tr-CY", "tt", "ug", "uk", "uz", "uz-Cyrl", "vi", "wo", "xh", "yi", "yo",
    "yo-BJ", "yo-DY", "zh", "zh-HK", "zh-Hant", "zh-Hant-HK", "zh-Hant-MO", "zh-MO", "zh-SG", "zh-TW", "zu",
};

constexpr const char* NBSP = "\u00A0";
constexpr const char* NNBSP = "\u202F";

struct Override {
    std::string code, positive, negative, decimal, group;
};

struct Record {
    std::string tag;
    std::string numeric_date, short_date, time_h23, time_h12, join;
    std::vector<std::string> day_periods;
    std::string decimal, group, currency_positive, currency_negative;
    std::vector<std::pair<std::string, std::string>> symbols;  // by code
    std::vector<Override> overrides;                           // by code
    int primary = 3, secondary = 3, min_grouping = 1;
};

// Records whose values the product fixes. Day periods: `am` "-" means none, "*" keeps the
// names ICU gives (the 24 hourly names of zh-Hant).
struct Fixed {
    const char* tag;
    const char *numeric, *short_date, *h23, *h12, *join, *am, *pm;
    const char *decimal, *group, *positive, *negative;
    int primary, secondary, min_grouping;
};

std::string S(const char* text) { return text; }

std::vector<Fixed> fixed_records() {
    static const std::string rlm = "\u200F", lrm = "\u200E", minus = "\u2212";
    static std::deque<std::string> keep;  // owns the composed texts (stable addresses)
    auto c = [](std::string s) {
        keep.push_back(std::move(s));
        return keep.back().c_str();
    };
    const std::string h12 = std::string("h:mm") + NNBSP + "a";
    return {
        {"en", "MM/dd/y", "M/d/yy", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"en-001", "dd/MM/y", "dd/MM/y", "HH:mm", c(h12), "{1}, {0}", "am", "pm", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"en-150", "dd/MM/y", "dd/MM/y", "HH:mm", c(h12), "{1}, {0}", "am", "pm", ".", ",", "#¤", "-#¤", 3, 3, 1},
        {"en-GB", "dd/MM/y", "dd/MM/y", "HH:mm", c(h12), "{1}, {0}", "am", "pm", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"en-CA", "y-MM-dd", "y-MM-dd", "HH:mm", c(h12), "{1}, {0}", "a.m.", "p.m.", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"en-IN", "dd/MM/y", "dd/MM/yy", "HH:mm", c(h12), "{1}, {0}", "am", "pm", ".", ",", "¤#", "-¤#", 3, 2, 1},
        {"en-CH", "dd.MM.y", "dd.MM.y", "HH:mm", c(h12), "{1}, {0}", "am", "pm", ".", "’", c(S("¤") + NBSP + "#"),
         "¤-#", 3, 3, 1},
        {"de", "dd.MM.y", "dd.MM.yy", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ",", ".", c(S("#") + NBSP + "¤"),
         c(S("-#") + NBSP + "¤"), 3, 3, 1},
        {"de-AT", "dd.MM.y", "dd.MM.yy", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ",", ".", c(S("¤") + NBSP + "#"),
         c(S("-¤") + NBSP + "#"), 3, 3, 1},
        {"de-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ".", "’", c(S("¤") + NBSP + "#"),
         "¤-#", 3, 3, 1},
        {"de-LI", "dd.MM.y", "dd.MM.yy", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ".", "’", c(S("¤") + NBSP + "#"),
         c(S("-¤") + NBSP + "#"), 3, 3, 1},
        {"fr", "dd/MM/y", "dd/MM/y", "HH:mm", c(h12), "{1} {0}", "AM", "PM", ",", NNBSP, c(S("#") + NBSP + "¤"),
         c(S("-#") + NBSP + "¤"), 3, 3, 1},
        {"fr-CA", "y-MM-dd", "y-MM-dd", "HH' h 'mm", c(S("h' h 'mm") + NNBSP + "a"), "{1} {0}", "a.m.", "p.m.", ",",
         NBSP, c(S("#") + NBSP + "¤"), c(S("-#") + NBSP + "¤"), 3, 3, 1},
        {"fr-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", c(h12), "{1} {0}", "AM", "PM", ".", NNBSP, c(S("#") + NBSP + "¤"),
         c(S("-#") + NBSP + "¤"), 3, 3, 1},
        {"fr-CM", "dd/MM/y", "dd/MM/y", "HH:mm", "h:mm", "{1} {0}", "-", "-", ",", NNBSP, c(S("#") + NBSP + "¤"),
         c(S("-#") + NBSP + "¤"), 3, 3, 1},
        {"es", "dd/MM/y", "d/M/yy", "H:mm", c(h12), "{1}, {0}", c(S("a.") + NBSP + "m."), c(S("p.") + NBSP + "m."),
         ",", ".", c(S("#") + NBSP + "¤"), c(S("-#") + NBSP + "¤"), 3, 3, 2},
        {"es-419", "dd/MM/y", "d/M/yy", "HH:mm", c(h12), "{1}, {0}", "a.m.", "p.m.", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"it-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ".", "’", c(S("¤") + NBSP + "#"),
         "¤-#", 3, 3, 1},
        {"nl", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1}, {0}", "a.m.", "p.m.", ",", ".", c(S("¤") + NBSP + "#"),
         c(S("¤") + NBSP + "-#"), 3, 3, 1},
        {"pl", "dd.MM.y", "d.MM.y", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ",", NBSP, c(S("#") + NBSP + "¤"),
         c(S("-#") + NBSP + "¤"), 3, 3, 2},
        {"pt", "dd/MM/y", "dd/MM/y", "HH:mm", c(h12), "{1}, {0}", "AM", "PM", ",", ".", c(S("¤") + NBSP + "#"),
         c(S("-¤") + NBSP + "#"), 3, 3, 1},
        {"pt-CV", "dd/MM/y", "dd/MM/yy", "HH:mm", c(h12), "{1}, {0}", "da manhã", "da tarde", "$", NBSP,
         c(S("#") + NBSP + "¤"), c(S("-#") + NBSP + "¤"), 3, 3, 2},
        {"sv", "y-MM-dd", "y-MM-dd", "HH:mm", c(h12), "{1} {0}", "fm", "em", ",", NBSP, c(S("#") + NBSP + "¤"),
         c(minus + "#" + NBSP + "¤"), 3, 3, 1},
        {"nb", "dd.MM.y", "dd.MM.y", "HH:mm", c(h12), "{1}, {0}", "a.m.", "p.m.", ",", NBSP, c(S("#") + NBSP + "¤"),
         c(minus + "#" + NBSP + "¤"), 3, 3, 1},
        {"fi", "dd.MM.y", "d.M.y", "H.mm", c(S("h.mm") + NNBSP + "a"), "{1} klo {0}", "ap.", "ip.", ",", NBSP,
         c(S("#") + NBSP + "¤"), c(minus + "#" + NBSP + "¤"), 3, 3, 1},
        {"ja", "y/MM/dd", "y/MM/dd", "H:mm", "aK:mm", "{1} {0}", "午前", "午後", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"ko", "y. MM. dd.", "yy. M. d.", "HH:mm", "a h:mm", "{1} {0}", "오전", "오후", ".", ",", "¤#", "-¤#", 3, 3,
         1},
        {"zh", "y/MM/dd", "y/M/d", "HH:mm", "ah:mm", "{1} {0}", "上午", "下午", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"zh-Hant", "y/MM/dd", "y/M/d", "HH:mm", "Bh:mm", "{1} {0}", "*", "*", ".", ",", "¤#", "-¤#", 3, 3, 1},
        {"he", "dd.MM.y", "d.M.y", "H:mm", "h:mm a", "{1}, {0}", "לפנה״צ", "אחה״צ", ".", ",",
         c(rlm + "#" + NBSP + rlm + "¤"), c(rlm + lrm + "-#" + NBSP + rlm + "¤"), 3, 3, 1},
        {"hi", "dd/MM/y", "d/M/yy", "HH:mm", "h:mm a", "{1}, {0}", "am", "pm", ".", ",", "¤#", "-¤#", 3, 2, 1},
        {"tr", "dd.MM.y", "d.MM.y", "HH:mm", c(S("a") + NNBSP + "h:mm"), "{1} {0}", "ÖÖ", "ÖS", ",", ".", "¤#",
         "-¤#", 3, 3, 1},
    };
}

// Grouping sizes the product fixes: 3/2/1 and 3/3/2 for these records, 3/3/1 for all others.
const std::set<std::string> kGroupingIndian = {"en-IN", "gu", "hi", "pa", "ta", "ta-LK", "te"};
const std::set<std::string> kGroupingMinimumTwo = {
    "be", "bg", "ee", "ee-TG", "es", "es-GQ", "es-PH", "et", "hu", "ia", "ka", "lv", "pl", "pt-CH",
    "pt-CV", "pt-GQ", "pt-GW", "pt-LU", "pt-MO", "pt-MZ", "pt-PT", "pt-ST", "pt-TL", "pt-TP", "ru-UA", "sq", "sq-MK", "sq-XK",
};

void apply_grouping(Record& r) {
    const int primary = 3, secondary = kGroupingIndian.count(r.tag) ? 2 : 3, minimum = kGroupingMinimumTwo.count(r.tag) ? 2 : 1;
    if (r.primary != primary || r.secondary != secondary || r.min_grouping != minimum)
        std::cerr << r.tag << " grouping: ICU " << r.primary << "/" << r.secondary << "/" << r.min_grouping << " → "
                  << primary << "/" << secondary << "/" << minimum << "\n";
    r.primary = primary;
    r.secondary = secondary;
    r.min_grouping = minimum;
}

// Currency-specific patterns and separators the product fixes, per record.
std::map<std::string, std::vector<Override>> fixed_overrides() {
    const std::string nb = NBSP, rlm = "\u200F", lrm = "\u200E";
    const std::vector<std::string> six = {"GBP", "ILS", "INR", "KRW", "PHP", "VND"};
    std::map<std::string, std::vector<Override>> out;
    auto euro_first = Override{"EUR", "¤#", "-¤#", ".", ","};
    auto add_six = [&](const std::string& tag, const std::string& decimal, const std::string& group) {
        for (const auto& code : six) out[tag].push_back({code, "#" + nb + "¤", "-#" + nb + "¤", decimal, group});
    };
    out["en-150"].push_back(euro_first);
    add_six("en-150", ".", ",");
    out["en-CH"].push_back(euro_first);
    out["en-DK"].push_back(euro_first);
    add_six("en-DK", ",", ".");
    out["en-SE"].push_back(euro_first);
    add_six("en-SE", ",", nb);
    for (const char* code : {"ARS", "USD"}) out["es-AR"].push_back({code, "¤" + nb + "#", "-¤" + nb + "#", ",", "."});
    for (const char* code : {"COP", "USD"}) out["es-CO"].push_back({code, "¤" + nb + "#", "-¤" + nb + "#", ",", "."});
    for (const char* code : {"USD", "UYU"}) out["es-UY"].push_back({code, "¤" + nb + "#", "-¤" + nb + "#", ",", "."});
    out["he"].push_back({"CNY", rlm + "#" + nb + rlm + lrm + "¤" + lrm, rlm + lrm + "-#" + nb + rlm + lrm + "¤" + lrm,
                         ".", ","});
    for (auto& [tag, list] : out)
        std::sort(list.begin(), list.end(), [](const Override& a, const Override& b) { return a.code < b.code; });
    return out;
}

std::string utf8(const UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

void check(UErrorCode status, const std::string& what) {
    if (U_FAILURE(status)) {
        std::cerr << "locale_table_gen: " << what << ": " << u_errorName(status) << "\n";
        std::exit(1);
    }
}

// A string below `keys` of the locale's data, inheriting along the locale chain.
std::optional<UnicodeString> resource(const Locale& loc, std::initializer_list<const char*> keys,
                                      const char* package = nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    icu::ResourceBundle bundle(package, loc, status);
    for (const char* key : keys) bundle = bundle.getWithFallback(key, status);
    if (U_FAILURE(status)) return std::nullopt;
    if (bundle.getType() == URES_STRING) return bundle.getString(status);
    if (bundle.getType() == URES_ARRAY) return bundle.getStringEx(0, status);
    return std::nullopt;
}

std::optional<UnicodeString> date_time_pattern(const Locale& loc, int index) {
    UErrorCode status = U_ZERO_ERROR;
    icu::ResourceBundle bundle(nullptr, loc, status);
    for (const char* key : {"calendar", "gregorian", "DateTimePatterns"}) bundle = bundle.getWithFallback(key, status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::ResourceBundle item = bundle.get(index, status);
    if (U_FAILURE(status)) return std::nullopt;
    if (item.getType() == URES_ARRAY) return item.getStringEx(0, status);
    return item.getString(status);
}

// The pattern with its quoting resolved ("{1} 'klo' {0}" → "{1} klo {0}").
std::string unquote(const std::string& pattern) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out.push_back('\'');
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        out.push_back(pattern[i]);
    }
    return out;
}

// True when the pattern uses the letter outside quoted text.
bool uses_letter(const std::string& pattern, char letter) {
    bool quoted = false;
    for (char c : pattern) {
        if (c == '\'') quoted = !quoted;
        else if (!quoted && c == letter) return true;
    }
    return false;
}

// "¤#,##0.00" → "¤#": the number part replaced by "#", quoting resolved.
std::string number_slot(const std::string& sub) {
    std::string out;
    bool in_number = false, done = false, quoted = false;
    for (std::size_t i = 0; i < sub.size(); ++i) {
        const char c = sub[i];
        if (c == '\'') {
            if (i + 1 < sub.size() && sub[i + 1] == '\'') {
                out.push_back('\'');
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        const bool numeric = !quoted && (c == '#' || c == '0' || c == ',' || c == '.' || (c >= '1' && c <= '9'));
        if (numeric && !done) {
            if (!in_number) out.push_back('#');
            in_number = true;
            continue;
        }
        if (in_number) done = true;
        in_number = false;
        out.push_back(c);
    }
    return out;
}

void grouping_of(const std::string& pattern, int& primary, int& secondary) {
    std::string integer = pattern.substr(0, pattern.find(';'));
    integer = integer.substr(0, integer.find('.'));
    std::vector<std::size_t> commas;
    std::size_t last_digit = 0;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        if (integer[i] == ',') commas.push_back(i);
        if (integer[i] == '#' || integer[i] == '0') last_digit = i;
    }
    if (commas.empty()) {
        primary = secondary = 0;
        return;
    }
    primary = static_cast<int>(last_digit - commas.back());
    secondary = commas.size() >= 2 ? static_cast<int>(commas.back() - commas[commas.size() - 2] - 1) : primary;
}

std::vector<std::string> currency_codes() {
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* list = ucurr_openISOCurrencies(UCURR_COMMON | UCURR_NON_DEPRECATED, &status);
    check(status, "currency list");
    std::vector<std::string> codes;
    const char* code = nullptr;
    int32_t length = 0;
    while ((code = uenum_next(list, &length, &status)) != nullptr) codes.emplace_back(code, length);
    uenum_close(list);
    std::sort(codes.begin(), codes.end());
    return codes;
}

std::string currency_symbol(const std::string& code, const Locale& loc) {
    UChar ucode[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) ucode[i] = static_cast<UChar>(code[i]);
    UBool is_choice = false;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    const UChar* text = ucurr_getName(ucode, loc.getName(), UCURR_SYMBOL_NAME, &is_choice, &length, &status);
    if (U_FAILURE(status) || text == nullptr) return code;
    return utf8(UnicodeString(text, length));
}

// The tag of the record whose symbols a record inherits: the part before the last "-" when
// the part after it is a region (two capital letters or three digits).
std::optional<std::string> parent_tag(const std::string& tag) {
    const auto dash = tag.rfind('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string tail = tag.substr(dash + 1);
    const bool region = (tail.size() == 2 && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) ||
                        (tail.size() == 3 && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }));
    if (!region) return std::nullopt;
    return tag.substr(0, dash);
}

// The ICU locale of a tag, with retired region codes replaced (pt-TP → pt_TL, en-UK → en_GB).
Locale locale_of(const std::string& tag) {
    UErrorCode status = U_ZERO_ERROR;
    const Locale parsed = Locale::forLanguageTag(tag, status);
    check(status, tag + ": tag");
    return Locale::createCanonical(parsed.getName());
}

Record read_record(const std::string& tag) {
    UErrorCode status = U_ZERO_ERROR;
    const Locale loc = locale_of(tag);
    Locale latn = loc;
    latn.setKeywordValue("numbers", "latn", status);
    check(status, tag + ": numbering system");

    Record r;
    r.tag = tag;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(loc, status));
    check(status, tag + ": pattern generator");
    r.numeric_date = utf8(generator->getBestPattern(UnicodeString("yMMdd"), status));
    check(status, tag + ": numeric date");
    r.short_date = utf8(date_time_pattern(loc, 7).value_or(UnicodeString("y-MM-dd")));
    r.join = unquote(utf8(date_time_pattern(loc, 12).value_or(UnicodeString("{1} {0}"))));
    r.time_h23 = utf8(resource(loc, {"calendar", "gregorian", "availableFormats", "Hm"}).value_or(UnicodeString("HH:mm")));
    r.time_h12 = utf8(resource(loc, {"calendar", "gregorian", "availableFormats", "hm"}).value_or(UnicodeString("h:mm a")));

    if (uses_letter(r.time_h12, 'B')) {
        // One flexible day-period name per hour.
        icu::SimpleDateFormat format(UnicodeString("B"), loc, status);
        check(status, tag + ": day periods");
        format.setTimeZone(*icu::TimeZone::getGMT());
        for (int hour = 0; hour < 24; ++hour) {
            UnicodeString text;
            // Half past the hour: the point-in-time periods (midnight, noon) never win.
            format.format((static_cast<UDate>(hour) * 3600.0 + 1800.0) * 1000.0, text);
            r.day_periods.push_back(utf8(text));
        }
    } else if (uses_letter(r.time_h12, 'a')) {
        icu::DateFormatSymbols symbols(loc, status);
        check(status, tag + ": day periods");
        int32_t count = 0;
        const UnicodeString* names = symbols.getAmPmStrings(count);
        for (int32_t i = 0; i < count && i < 2; ++i) r.day_periods.push_back(utf8(names[i]));
    }

    icu::DecimalFormatSymbols numbers(latn, status);
    check(status, tag + ": number symbols");
    r.decimal = utf8(numbers.getSymbol(icu::DecimalFormatSymbols::kMonetarySeparatorSymbol));
    r.group = utf8(numbers.getSymbol(icu::DecimalFormatSymbols::kMonetaryGroupingSeparatorSymbol));
    const std::string minus = utf8(numbers.getSymbol(icu::DecimalFormatSymbols::kMinusSignSymbol));

    const std::string pattern =
        utf8(resource(latn, {"NumberElements", "latn", "patterns", "currencyFormat"}).value_or(UnicodeString("¤#,##0.00")));
    const auto semicolon = pattern.find(';');
    r.currency_positive = number_slot(pattern.substr(0, semicolon));
    std::string negative =
        semicolon == std::string::npos ? "-" + r.currency_positive : number_slot(pattern.substr(semicolon + 1));
    std::string localized;
    for (char c : negative) localized += c == '-' ? minus : std::string(1, c);
    r.currency_negative = localized;
    grouping_of(pattern, r.primary, r.secondary);
    r.min_grouping = std::stoi(utf8(resource(latn, {"NumberElements", "minimumGroupingDigits"}).value_or(UnicodeString("1"))));
    return r;
}

// Symbols: a record without a parent record lists every symbol that differs from its code; a
// record with one lists the symbols that differ from what its parent gives.
void fill_symbols(std::vector<Record>& records) {
    const auto codes = currency_codes();
    std::map<std::string, std::map<std::string, std::string>> resolved;  // tag → code → symbol
    for (const auto& r : records) {
        const Locale loc = locale_of(r.tag);
        for (const auto& code : codes) resolved[r.tag][code] = currency_symbol(code, loc);
    }
    std::map<std::string, const Record*> by_tag;
    for (const auto& r : records) by_tag[r.tag] = &r;
    for (auto& r : records) {
        const auto parent = parent_tag(r.tag);
        const bool has_parent = parent && by_tag.count(*parent);
        for (const auto& code : codes) {
            const std::string& symbol = resolved[r.tag][code];
            if (has_parent) {
                const std::string& inherited = resolved[*parent][code];
                if (symbol != inherited) r.symbols.emplace_back(code, symbol);
            } else if (symbol != code) {
                r.symbols.emplace_back(code, symbol);
            }
        }
    }
}

std::string show(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c = 0;
        U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
        if (c == 0xA0) out += "[NBSP]";
        else if (c == 0x202F) out += "[NNBSP]";
        else if (c == 0x200F) out += "[RLM]";
        else if (c == 0x200E) out += "[LRM]";
        else if (c == 0x2212) out += "[MINUS]";
        else out += utf8(UnicodeString(c));
    }
    return out;
}

void apply_fixed(Record& r, const Fixed& f) {
    auto set = [&](std::string& field, const std::string& value, const char* name) {
        if (field != value) std::cerr << r.tag << " " << name << ": ICU " << show(field) << " → " << show(value) << "\n";
        field = value;
    };
    set(r.numeric_date, f.numeric, "numeric date");
    set(r.short_date, f.short_date, "short date");
    set(r.time_h23, f.h23, "time h23");
    set(r.time_h12, f.h12, "time h12");
    set(r.join, f.join, "join");
    if (std::string(f.am) == "-") {
        if (!r.day_periods.empty()) std::cerr << r.tag << " day periods: ICU has " << r.day_periods.size() << " → none\n";
        r.day_periods.clear();
    } else if (std::string(f.am) != "*") {
        std::vector<std::string> names = {f.am, f.pm};
        if (r.day_periods != names) std::cerr << r.tag << " day periods replaced\n";
        r.day_periods = names;
    }
    set(r.decimal, f.decimal, "decimal");
    set(r.group, f.group, "group");
    set(r.currency_positive, f.positive, "currency +");
    set(r.currency_negative, f.negative, "currency -");
    if (r.primary != f.primary || r.secondary != f.secondary || r.min_grouping != f.min_grouping)
        std::cerr << r.tag << " grouping does not match the fixed lists\n";
}

// A C++ string literal: printable characters as they are, the rest as universal names.
std::string literal(const std::string& s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c = 0;
        U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            const int8_t type = u_charType(c);
            const bool invisible = c < 0x20 || (c >= 0x7F && c < 0xA0) || type == U_SPACE_SEPARATOR ||
                                   type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
                                   type == U_PARAGRAPH_SEPARATOR || type == U_NON_SPACING_MARK;
            if (invisible) {
                char buf[16];
                std::snprintf(buf, sizeof buf, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
                out += buf;
            } else {
                out += utf8(UnicodeString(c));
            }
        }
    }
    return out + "\"";
}

std::string list_of_strings(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + literal(item);
    return out;
}

std::string cldr_version() {
    UVersionInfo version{};
    UErrorCode status = U_ZERO_ERROR;
    ulocdata_getCLDRVersion(version, &status);
    char text[U_MAX_VERSION_STRING_LENGTH] = {};
    u_versionToString(version, text);
    return U_SUCCESS(status) ? text : "unknown";
}

void write_table(const std::vector<Record>& records, std::ostream& out) {
    out << "// The compiled locale table: " << records.size()
        << " records in byte order of their tags, read from the CLDR data of ICU " U_ICU_VERSION " (CLDR "
        << cldr_version() << ") by tools/locale_table_gen.cpp.\n"
           "// Generated file: change the generator and run the target rure-reports-locale-table.\n"
           "#include \"locale/locale_table.hpp\"\n\n"
           "namespace rure::reports::detail {\n"
           "namespace {\n\n";
    std::map<std::vector<std::string>, std::string> periods;
    std::map<std::vector<std::pair<std::string, std::string>>, std::string> symbols;
    std::map<std::string, std::string> overrides;
    for (const auto& r : records) {
        if (!r.day_periods.empty() && !periods.count(r.day_periods)) {
            const std::string name = "kPeriods" + std::to_string(periods.size());
            periods[r.day_periods] = name;
            out << "constexpr std::string_view " << name << "[] = {" << list_of_strings(r.day_periods) << "};\n";
        }
    }
    out << "\n";
    for (const auto& r : records) {
        if (!r.symbols.empty() && !symbols.count(r.symbols)) {
            const std::string name = "kSymbols" + std::to_string(symbols.size());
            symbols[r.symbols] = name;
            out << "constexpr CurrencySymbol " << name << "[] = {";
            bool first = true;
            for (const auto& [code, symbol] : r.symbols) {
                out << (first ? "" : ", ") << "{" << literal(code) << ", " << literal(symbol) << "}";
                first = false;
            }
            out << "};\n";
        }
    }
    out << "\n";
    for (const auto& r : records) {
        if (r.overrides.empty()) continue;
        const std::string name = "kOverrides" + std::to_string(overrides.size());
        overrides[r.tag] = name;
        out << "constexpr CurrencyOverride " << name << "[] = {\n";
        for (const auto& o : r.overrides)
            out << "    {" << literal(o.code) << ", " << literal(o.positive) << ", " << literal(o.negative) << ", "
                << literal(o.decimal) << ", " << literal(o.group) << "},\n";
        out << "};\n";
    }
    // constinit: the table is laid out by the compiler. Without it, GCC in the sanitizer build
    // gave up on evaluating the table at compile time and spent a minute compiling code that
    // fills it at start-up instead.
    out << "\n}  // namespace\n\n"
           "constinit const LocaleData kLocaleTable[kLocaleCount] = {\n";
    for (const auto& r : records) {
        out << "    {" << literal(r.tag) << ", " << literal(r.numeric_date) << ", " << literal(r.short_date) << ", "
            << literal(r.time_h23) << ", " << literal(r.time_h12) << ", " << literal(r.join) << ", "
            << (r.day_periods.empty() ? "{}" : periods[r.day_periods]) << ", " << literal(r.decimal) << ", "
            << literal(r.group) << ", " << literal(r.currency_positive) << ", " << literal(r.currency_negative) << ", "
            << (r.symbols.empty() ? "{}" : symbols[r.symbols]) << ", "
            << (r.overrides.empty() ? "{}" : overrides[r.tag]) << ", " << r.primary << ", " << r.secondary << ", "
            << r.min_grouping << "},\n";
    }
    out << "};\n\n}  // namespace rure::reports::detail\n";
}

void report_shapes(const std::vector<Record>& records) {
    std::map<std::string, int> decimals, groups, groupings, periods;
    for (const auto& r : records) {
        ++decimals[show(r.decimal)];
        ++groups[show(r.group)];
        ++groupings[std::to_string(r.primary) + "/" + std::to_string(r.secondary) + "/" + std::to_string(r.min_grouping)];
        ++periods[std::to_string(r.day_periods.size())];
    }
    auto print = [](const char* name, const std::map<std::string, int>& m) {
        std::cerr << name << ":";
        for (const auto& [k, v] : m) std::cerr << " " << k << "×" << v;
        std::cerr << "\n";
    };
    print("decimal separators", decimals);
    print("group separators", groups);
    print("grouping", groupings);
    print("day periods", periods);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: locale_table_gen <output.cpp>\n";
        return 2;
    }
    std::vector<Record> records;
    for (const char* tag : kTags) records.push_back(read_record(tag));
    fill_symbols(records);

    std::map<std::string, Fixed> fixed;
    for (const auto& f : fixed_records()) fixed.emplace(f.tag, f);
    const auto overrides = fixed_overrides();
    for (auto& r : records) {
        // zh-TW is zh-Hant for Taiwan and follows its fixed values.
        const std::string key = r.tag == "zh-TW" ? "zh-Hant" : r.tag;
        apply_grouping(r);
        if (auto it = fixed.find(key); it != fixed.end()) apply_fixed(r, it->second);
        if (auto it = overrides.find(r.tag); it != overrides.end()) r.overrides = it->second;
    }
    report_shapes(records);

    std::ostringstream text;
    write_table(records, text);
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << text.str();
    if (!file) {
        std::cerr << "locale_table_gen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
