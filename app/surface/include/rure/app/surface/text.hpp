// The native UI texts: the German and English string tables compiled from texts/de.json and
// texts/en.json (the same documents the web UI carries), looked up by key with English as the
// fallback and the key itself as the last resort; the ".desktop" wording of a key preferred by
// `text`; the placeholder filler ("%@", "%lld", positional "%2$@"); and the UI language.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <rure/core/settings.hpp>

namespace rure::app::surface::text {

// One text table: key to text, parsed from a flat JSON object of strings.
class UiStringTable {
public:
    // A document that is no such object gives an empty table; members that are not strings
    // are left out.
    static UiStringTable parse(std::string_view document);

    const std::string* find(std::string_view key) const;
    std::size_t size() const { return texts_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> texts_;
};

// The tables a lookup consults.
struct UiTables {
    const UiStringTable& german;
    const UiStringTable& english;
};

// The compiled-in tables, each built once on first use.
const UiTables& embedded_tables();

// An argument of `format`: an integer (plain decimal) or a text (as it is), whatever letters
// the placeholder has.
using TextArg = std::variant<std::int64_t, std::string>;

// Only the exact language "de" selects German; every other value selects English.
std::optional<std::string> lookup(std::string_view language, std::string_view key);
std::optional<std::string> lookup(const UiTables& tables, std::string_view language, std::string_view key);

// The key's ".desktop" wording first, then the key; the key itself when neither exists.
std::string text(std::string_view language, std::string_view key);
std::string text(const UiTables& tables, std::string_view language, std::string_view key);

// `text` with its placeholders filled by the core formatter.
std::string text_args(std::string_view language, std::string_view key, std::span<const std::string> args);

// The key of a counted text's form for `count`: the key's ".one" form for 1, else its ".other" form.
std::string counted_key(std::string_view key, std::int64_t count);

// The key's text without the ".desktop" wording, its placeholders filled.
std::string format(std::string_view language, std::string_view key, std::span<const TextArg> args);
std::string format(const UiTables& tables, std::string_view language, std::string_view key,
                   std::span<const TextArg> args);

// The key's text in that language's own table, its placeholders filled without arguments; none
// when that table lacks the key (no English fallback, no ".desktop" wording).
std::optional<std::string> localized(std::string_view language, std::string_view key);
std::optional<std::string> localized(const UiTables& tables, std::string_view language, std::string_view key);

// "%%" is a percent sign; "%@", "%lld", "%llu", "%ld", "%lu", "%d", "%i", "%u" and their
// positional forms take arguments ("%0$" is the first); anything else stays as written.
std::string apply_placeholders(std::string_view tmpl, std::span<const TextArg> args);

// Reads one environment variable; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The settings' UI language (`core::locale::ui_language`).
std::string ui_language(const core::settings::AppSettings& settings);
std::string ui_language(const core::settings::AppSettings& settings, const EnvLookup& env);

// The name shown for a client or project: the stored name trimmed, or the unknown client's or
// project's text when it is blank (an older store or another suite app may hold such a name), so
// that nothing reads as an empty label.
std::string shown_client_name(std::string_view language, std::string_view name);
std::string shown_project_name(std::string_view language, std::string_view name);

// "Working on {name}" with the project name trimmed, or the fallback project word.
std::string working_on_title(std::string_view language, const std::optional<std::string>& project_name);

// "de" or "en" after the application state's current UI language (`state::ui_is_german`).
std::string current_language();

}  // namespace rure::app::surface::text
