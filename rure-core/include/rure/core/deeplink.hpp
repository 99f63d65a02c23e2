// Parsing "rure://" links and the timer links "rure://timer/start" and "rure://timer/stop".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace rure::core::deeplink {

struct QueryPair {
    std::string key;
    std::optional<std::string> value;  // absent when the piece had no "="
    friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

struct DeepLink {
    std::string scheme;  // as written
    std::string host;    // percent-decoded
    std::string path;    // percent-decoded, starts with "/" when not empty
    std::vector<QueryPair> query;  // link order, duplicates kept
    friend bool operator==(const DeepLink&, const DeepLink&) = default;
};

using QueryMap = std::unordered_map<std::string, std::string>;

// The link, or nothing when it is not well-formed: white space inside it, no "://", an
// empty or invalid scheme, a malformed percent escape, decoded text that is not UTF-8, or
// a decoded control character (U+0000..U+001F, U+007F) in the host, the path or a value.
std::optional<DeepLink> parse(std::string_view link);

// "%XX" escapes decoded ("+" stays "+"); nothing on a malformed escape or invalid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// Pairs with a value; a later key replaces an earlier one.
QueryMap query_map(const DeepLink& link);

// The value trimmed of white space when it is not empty and has at most `max_chars`
// characters; a longer value is rejected, not shortened.
std::optional<std::string> text_param(const QueryMap& map, std::string_view key, std::size_t max_chars);

// The longest entry id a "rure://timeentry?id=…" link may carry, in characters.
inline constexpr std::size_t kMaxEntryIdChars = 160;

// The entry a "rure://timeentry" link names: its "id" value (the last one when given twice),
// trimmed of white space, 1 to 160 characters; nothing otherwise. Every reader of these links
// goes by this one rule, so that a link the surface lets through is one the handler takes.
std::optional<std::string> entry_link_id(const DeepLink& link);

struct TimerStart {
    std::string session;              // 1..160 characters
    std::string project;              // 1..200 characters
    std::optional<std::string> note;  // at most 500 characters
    friend bool operator==(const TimerStart&, const TimerStart&) = default;
};
struct TimerStop {
    std::string session;  // 1..160 characters
    friend bool operator==(const TimerStop&, const TimerStop&) = default;
};
struct TimerInvalid {
    friend bool operator==(const TimerInvalid&, const TimerInvalid&) = default;
};
using TimerLink = std::variant<TimerInvalid, TimerStart, TimerStop>;

inline constexpr std::size_t kMaxSessionChars = 160;
inline constexpr std::size_t kMaxProjectChars = 200;
inline constexpr std::size_t kMaxNoteChars = 500;

// Reads "rure://timer/start?session=…&project=…[&note=…]" and "rure://timer/stop?session=…".
TimerLink parse_timer_link(std::string_view link);

}  // namespace rure::core::deeplink
