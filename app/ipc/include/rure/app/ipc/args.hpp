// The argument step of every command: before a command does any work, each argument it
// declares is taken out of the call's payload (a JSON object of arguments by key; any other
// payload holds no keys) and read as the argument's type by the parsed-value reader
// (value_reader.hpp). A refusal is the text the call is rejected with, never translated:
// "invalid args `{key}` for command `{command}`: {reason}", the reason being the reader's
// message or "command {command} missing required key {key}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/value_reader.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::ipc {

template <class T>
using Argument = rerud::base::expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// The value under `key`, or nullptr when the payload has no such key (or is no object).
const Value* find_argument(const Value& payload, std::string_view key);

// A required argument: its key must be present.
template <class T>
Argument<T> take(std::string_view command, const Value& payload, std::string_view key) {
    const Value* v = find_argument(payload, key);
    if (v == nullptr) {
        return rerud::base::unexpected(invalid_args(
            key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    auto decoded = from_value<T>(*v);
    if (!decoded) return rerud::base::unexpected(invalid_args(key, command, decoded.error().message));
    return std::move(*decoded);
}

// An optional argument: a missing key or null gives none.
template <class T>
Argument<std::optional<T>> take_optional(std::string_view command, const Value& payload, std::string_view key) {
    const Value* v = find_argument(payload, key);
    if (v == nullptr || v->is_null()) return std::optional<T>();
    auto decoded = from_value<T>(*v);
    if (!decoded) return rerud::base::unexpected(invalid_args(key, command, decoded.error().message));
    return std::optional<T>(std::move(*decoded));
}

template <class T>
Argument<T> take(const webview::Invocation& call, std::string_view key) {
    return take<T>(call.command(), call.args(), key);
}

template <class T>
Argument<std::optional<T>> take_optional(const webview::Invocation& call, std::string_view key) {
    return take_optional<T>(call.command(), call.args(), key);
}

}  // namespace rure::app::ipc
