// The one list of the web UI's commands: 115 names, each with its JSON arguments (key and
// type, in the order they are read), where it runs, the context it takes before the
// arguments, and what it answers. The registrations with the web-view layer, the name
// matching, the check against the windows' grants and every command entry come from it.
//
// Where a command runs:
// - main_thread: on the thread of the event loop, answered before the next call is served;
// - task: on the application's worker threads, answered later;
// - blocking_task: a task whose body runs on the blocking pool of the app's runtime; the event
//   loop's thread reads its arguments and hands the body to the pool itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/ipc/args.hpp>
#include <rure/app/ipc/value_reader.hpp>
#include <rure/core/time.hpp>

namespace rure::app::commands {

class Call;

enum class Runs : std::uint8_t { main_thread, task, blocking_task };

// What the entry obtains before the JSON arguments: the shared state, the application, the
// calling window.
enum class Context : std::uint8_t { state, app, window };

enum class ArgKind : std::uint8_t { text, flag, int32, uint32, number, timestamp, date, list, record };

// The identity of an argument's C++ type, so an entry can only read an argument as the
// type the table gives it.
using TypeTag = const void*;
template <class T>
inline constexpr char kArgumentTypeTag = 0;
template <class T>
constexpr TypeTag type_tag() noexcept {
    return &kArgumentTypeTag<T>;
}

template <class T>
constexpr ArgKind argument_kind() noexcept {
    if constexpr (std::is_same_v<T, std::string>) return ArgKind::text;
    else if constexpr (std::is_same_v<T, bool>) return ArgKind::flag;
    else if constexpr (std::is_same_v<T, std::int32_t>) return ArgKind::int32;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgKind::uint32;
    else if constexpr (std::is_same_v<T, double>) return ArgKind::number;
    else if constexpr (std::is_same_v<T, core::time::UtcDateTime>) return ArgKind::timestamp;
    else if constexpr (std::is_same_v<T, core::time::Date>) return ArgKind::date;
    else if constexpr (core::record::is_list_v<T>) return ArgKind::list;
    else return ArgKind::record;  // an input record or an enumeration
}

struct ArgSpec {
    std::string_view key;  // camelCase, compared byte for byte
    ArgKind kind = ArgKind::text;
    bool optional = false;  // absent or null gives none
    TypeTag type = nullptr;
    // Reads the argument from a payload and drops it: nothing, or the call's refusal text.
    std::optional<std::string> (*check)(std::string_view command, const ipc::Value& payload, std::string_view key) =
        nullptr;
};

namespace table_detail {
template <class T, bool Optional>
std::optional<std::string> check_argument(std::string_view command, const ipc::Value& payload, std::string_view key) {
    if constexpr (Optional) {
        auto read = ipc::take_optional<T>(command, payload, key);
        if (!read) return std::move(read).error();
    } else {
        auto read = ipc::take<T>(command, payload, key);
        if (!read) return std::move(read).error();
    }
    return std::nullopt;
}
}  // namespace table_detail

// A required argument of type T under `key`.
template <class T>
constexpr ArgSpec arg(std::string_view key) {
    return ArgSpec{key, argument_kind<T>(), false, type_tag<T>(), &table_detail::check_argument<T, false>};
}
// An optional argument: absent or null gives none.
template <class T>
constexpr ArgSpec opt(std::string_view key) {
    return ArgSpec{key, argument_kind<T>(), true, type_tag<T>(), &table_detail::check_argument<T, true>};
}

// The work behind a command once its context and arguments are obtained; it answers the call
// (or hands it on to whatever answers it later).
using EntryFn = void (*)(Call& call);

inline constexpr std::size_t kMaxArguments = 5;
inline constexpr std::size_t kMaxContext = 2;

struct CommandSpec {
    std::string_view name;
    Runs runs = Runs::main_thread;
    std::array<Context, kMaxContext> context{};
    std::uint8_t context_count = 0;
    std::array<ArgSpec, kMaxArguments> args{};
    std::uint8_t arg_count = 0;
    std::string_view result;  // what a success answers, in the web UI's terms
    EntryFn entry = nullptr;  // nullptr: the body is not part of this build

    std::span<const Context> contexts() const noexcept { return {context.data(), context_count}; }
    std::span<const ArgSpec> arguments() const noexcept { return {args.data(), arg_count}; }
    bool takes(Context c) const noexcept;
};

inline constexpr std::size_t kCommandCount = 115;
inline constexpr std::size_t kShortestName = 8;
inline constexpr std::size_t kLongestName = 26;

// The table, in the order of its groups (timers, entries, catalog, review, reports, backups,
// windows, panel, mini timer, nudge, onboarding, suite, integrations, webhooks, companion,
// updates, shortcut).
std::span<const CommandSpec> command_table() noexcept;

// The command of that exact name (byte for byte: no case folding, no trimming), or nullptr.
// Dispatches on the name's length first; allocates nothing.
const CommandSpec* find_command(std::string_view name) noexcept;


}  // namespace rure::app::commands
