#include "rure/app/surface/text.hpp"

#include <array>
#include <vector>

#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/l10n.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/text.hpp>

#include "embedded_texts.hpp"
#include "rure/app/surface/secrets.hpp"

namespace rure::app::surface::text {
namespace {

constexpr std::string_view kDesktopSuffix = ".desktop";

// The conversions the native texts use; none is a prefix of another.
std::size_t surface_conversion(std::string_view rest) noexcept {
    static constexpr std::array<std::string_view, 8> conversions = {"lld", "llu", "ld", "lu", "@", "d", "i", "u"};
    for (std::string_view c : conversions)
        if (rest.starts_with(c)) return c.size();
    return 0;
}

const UiStringTable& table_for(const UiTables& tables, std::string_view language) {
    return language == "de" ? tables.german : tables.english;
}

std::string template_of(const UiTables& tables, std::string_view language, std::string_view key) {
    if (const std::string* t = table_for(tables, language).find(key)) return *t;
    if (const std::string* t = tables.english.find(key)) return *t;
    return std::string(key);
}

}  // namespace

UiStringTable UiStringTable::parse(std::string_view document) {
    UiStringTable table;
    const auto json = nlohmann::json::parse(document, nullptr, false);
    if (!json.is_object()) return table;
    table.texts_.reserve(json.size());
    for (const auto& [key, value] : json.items()) {
        if (value.is_string()) table.texts_.emplace(key, value.get<std::string>());
    }
    return table;
}

const std::string* UiStringTable::find(std::string_view key) const {
    const auto it = texts_.find(key);
    return it == texts_.end() ? nullptr : &it->second;
}

const UiTables& embedded_tables() {
    static const UiStringTable german = UiStringTable::parse(detail::kGermanDocument);
    static const UiStringTable english = UiStringTable::parse(detail::kEnglishDocument);
    static const UiTables tables{german, english};
    return tables;
}

std::optional<std::string> lookup(const UiTables& tables, std::string_view language, std::string_view key) {
    if (const std::string* t = table_for(tables, language).find(key)) return *t;
    if (const std::string* t = tables.english.find(key)) return *t;
    return std::nullopt;
}

std::optional<std::string> lookup(std::string_view language, std::string_view key) {
    return lookup(embedded_tables(), language, key);
}

std::string text(const UiTables& tables, std::string_view language, std::string_view key) {
    std::string desktop(key);
    desktop += kDesktopSuffix;
    if (auto t = lookup(tables, language, desktop)) return std::move(*t);
    if (auto t = lookup(tables, language, key)) return std::move(*t);
    return std::string(key);
}

std::string text(std::string_view language, std::string_view key) { return text(embedded_tables(), language, key); }

std::string text_args(std::string_view language, std::string_view key, std::span<const std::string> args) {
    return core::calc::l10n::format(text(language, key), args);
}

std::string counted_key(std::string_view key, std::int64_t count) {
    std::string out(key);
    out += count == 1 ? ".one" : ".other";
    return out;
}

std::string apply_placeholders(std::string_view tmpl, std::span<const TextArg> args) {
    std::vector<std::string> texts;
    texts.reserve(args.size());
    for (const TextArg& arg : args) {
        if (const auto* n = std::get_if<std::int64_t>(&arg)) {
            texts.push_back(std::to_string(*n));
        } else {
            texts.push_back(std::get<std::string>(arg));
        }
    }
    return core::calc::l10n::format_with(tmpl, texts, &surface_conversion, core::calc::l10n::ZeroPosition::First);
}

std::string format(const UiTables& tables, std::string_view language, std::string_view key,
                   std::span<const TextArg> args) {
    return apply_placeholders(template_of(tables, language, key), args);
}

std::string format(std::string_view language, std::string_view key, std::span<const TextArg> args) {
    return format(embedded_tables(), language, key, args);
}

std::optional<std::string> localized(const UiTables& tables, std::string_view language, std::string_view key) {
    const std::string* t = table_for(tables, language).find(key);
    if (t == nullptr) return std::nullopt;
    return apply_placeholders(*t, {});
}

std::optional<std::string> localized(std::string_view language, std::string_view key) {
    return localized(embedded_tables(), language, key);
}

std::string ui_language(const core::settings::AppSettings& settings, const EnvLookup& env) {
    return core::locale::ui_language(settings.language, env);
}

std::string ui_language(const core::settings::AppSettings& settings) {
    return core::locale::ui_language(settings.language);
}

namespace {
std::string shown_name(std::string_view language, std::string_view name, std::string_view unknown_key) {
    const std::string_view trimmed = core::text::trim(name);
    return trimmed.empty() ? format(language, unknown_key, {}) : std::string(trimmed);
}
}  // namespace

std::string shown_client_name(std::string_view language, std::string_view name) {
    return shown_name(language, name, "main.kunden.unknownClient");
}

std::string shown_project_name(std::string_view language, std::string_view name) {
    return shown_name(language, name, "main.kunden.unknownProject");
}

std::string working_on_title(std::string_view language, const std::optional<std::string>& project_name) {
    std::string name;
    if (project_name) name = std::string(core::text::trim(*project_name));
    if (name.empty()) name = core::calc::l10n::format(text(language, "quickadd.project.fallback"), {});
    return core::calc::l10n::format(text(language, "menubar.workingOn"), {std::string_view(name)});
}

std::string current_language() { return state::ui_is_german() ? "de" : "en"; }

}  // namespace rure::app::surface::text

namespace rure::app::secrets {

std::string credential_store_error(std::string_view operation, std::string_view error) {
    rerud::base::log::get("rure_app::secrets")->warn("credential store {}: {}", operation, error);
    return core::calc::l10n::format(app::surface::text::text(app::surface::text::current_language(),
                                                              "secrets.error.unavailable"),
                                    {});
}

}  // namespace rure::app::secrets
