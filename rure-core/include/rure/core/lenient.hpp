// Lenient reading of the application's JSON files: a damaged file never stops the
// application, and an invalid value costs only that value (it falls back to its default
// with one warning on the logger "rure_core::lenient").
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace rure::core::lenient {

using Json = nlohmann::ordered_json;
// Object keys from the top of a document down to one value.
using KeyPath = std::vector<std::string>;
// Whether a whole candidate document decodes strictly as the record.
using AcceptTest = std::function<bool(const Json&)>;

// The key path joined by full stops ("nudge.lastShownAt").
std::string join_path(const KeyPath& path);

// Sets `value` at `path`, creating (or replacing non-object values by) empty objects on
// the way. An empty path changes nothing.
void set_at_path(Json& doc, const KeyPath& path, Json value);

// Takes over each value of `object` (keys in ascending byte order) into `accepted`
// at `path` + key when the document stays acceptable with it; nested objects that fail
// as a whole are merged key by key. Each rejected value logs
// "lenient decode: ignoring invalid value for '{path}'". Values are tried in place, several
// at a time, which gives the result of trying one after another for records that judge
// each key on its own (as the settings and runtime-state records do).
void merge_valid_keys(Json& accepted, const KeyPath& path, const Json& object, const AcceptTest& accept);

// Logs that a document could not be worked through ("lenient decode: unusable document
// ({}); using defaults").
void warn_unusable(std::string_view reason);

// Parses `text` as one JSON document; nothing (and the unreadable-JSON warning) on a
// syntax error or when containers nest 128 levels deep or more. Duplicate keys count with
// their last occurrence.
std::optional<Json> parse_or_warn(std::string_view text);

// The document-level core of `decode`: the accepted document built from the defaults
// document and the parsed file, or nothing when even that fails the test.
std::optional<Json> accept_document(Json parsed, Json defaults_document, const AcceptTest& accept);

// Reads a record leniently from a document parse_or_warn gave (nothing: the text was no
// JSON, already logged), as `decode` does from its text.
template <class T, class Encode, class StrictDecode>
T decode_document(std::optional<Json> parsed, const T& defaults, Encode&& encode, StrictDecode&& strict) {
    try {
        if (!parsed) return defaults;
        if (std::optional<T> direct = strict(*parsed)) return std::move(*direct);
        if (!parsed->is_object()) return defaults;
        const AcceptTest accept = [&](const Json& candidate) { return strict(candidate).has_value(); };
        std::optional<Json> accepted = accept_document(std::move(*parsed), Json(encode(defaults)), accept);
        if (!accepted) return defaults;
        if (std::optional<T> merged = strict(*accepted)) return std::move(*merged);
        return defaults;
    } catch (const std::exception& e) {
        warn_unusable(e.what());
        return defaults;
    }
}

// Reads a record leniently. The record supplies its defaults, an encoder to Json (used
// for the defaults document) and a strict decoder `std::optional<T>(const Json&)`.
// Never fails: unreadable JSON gives the defaults with one warning; each invalid value
// falls back to its default with one warning; a document that cannot be worked through
// at all gives the defaults.
template <class T, class Encode, class StrictDecode>
T decode(std::string_view text, const T& defaults, Encode&& encode, StrictDecode&& strict) {
    std::optional<Json> parsed;
    try {
        parsed = parse_or_warn(text);
    } catch (const std::exception& e) {
        warn_unusable(e.what());
        return defaults;
    }
    return decode_document(std::move(parsed), defaults, std::forward<Encode>(encode), std::forward<StrictDecode>(strict));
}

}  // namespace rure::core::lenient
