// The suite palette's bodies: searching the suite graph, the actions the other suite apps
// offer and running one of them, an action's "ask" link, the contacts app's presence refresh,
// this app's own graph actions run from the palette, and typed sentences turned into action
// candidates by an AI command-line tool. This app is always the caller ("rure"); without a
// suite container the palette is empty or unavailable.
//
// Everything that may wait (graph reads under the writers' locks, the action queue, the 8 s
// wait for another app's outcome, the AI tool) runs where the caller runs it: the entries put
// these bodies on the blocking pool.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/views/suite_results.hpp>
#include <rure/rerud/namespaces.hpp>

namespace rure::rerud::worker {
class ActionHost;
}

namespace rure::app::commands::suite {

// The API hosts the two AI tools talk to.
inline constexpr const char* kClaudeApiHost = "api.anthropic.com";
inline constexpr const char* kCodexApiHost = "api.openai.com";
// The longest parameter text an own action takes.
inline constexpr std::size_t kMaxOwnParamsBytes = 16384;

// How long `invoke_suite_action` waits for another app's outcome (8 s unless changed).
void set_outcome_wait(std::chrono::nanoseconds wait);
std::chrono::nanoseconds outcome_wait();

BodyResult<std::vector<ipc::SuiteSearchHit>> suite_search(const state::AppState& state, std::string_view query);
BodyResult<std::vector<ipc::SuiteCommand>> suite_commands(const state::AppState& state);
BodyResult<ipc::SuiteActionResult> invoke_suite_action(const state::AppState& state, std::string_view action_id,
                                                       std::string_view params_json);
// Hands the row's link to the allow-listed opener of `open_external`.
BodyResult<void> open_suite_ask_link(const state::AppState& state, std::string_view row_id);
BodyResult<bool> refresh_suite_contacts(const state::AppState& state);

// ---- own graph actions

// The text shown when an own action asks back because a timer runs: given the timer's label,
// or none for a timer without one.
using TimerRunningMessage = std::function<std::string(const std::optional<std::string>& label)>;

// Runs one of the palette's own actions ("rure.stopTimer", "rure.quickTrack",
// "rure.addTimeEntry", "rure.createProject") with its defaults filled in, and answers with the
// text to show: the action's dialog, the running-timer message, or the empty text.
BodyResult<std::string> own_action_dispatch(const ::rure::rerud::worker::ActionHost& host, std::string_view action_id,
                                            std::string_view params_json, const TimerRunningMessage& message);
// The same through the app's action host, with the running-timer texts in the UI language.
BodyResult<std::string> run_suite_own_action(const std::shared_ptr<state::AppState>& state, std::string_view action_id,
                                             std::string_view params_json);

// ---- sentences

enum class IntentTool : std::uint8_t { claude, codex };

// The tool that reads sentences: Claude when its tracking is on and `claude` is found, else
// Codex likewise; none in demo mode.
std::optional<IntentTool> intent_backend_available(const state::AppState& state);
// "cloud" with the tool's API host, else "needsModel" naming where to switch a tool on.
ipc::IntentAvailability suite_intent_availability(const state::AppState& state);

// The candidates of a typed sentence (its first 500 characters), times in the app calendar's
// zone. Fails with the "main.palette.intent.noModel" text without a tool, the
// "main.palette.suite.unavailable" text without a suite container, a graph error's text when
// the offered actions cannot be read, and the "main.palette.intent.failed" text when the tool
// fails or its answer cannot be resolved (logged with the cause).
BodyResult<std::vector<ipc::ResolvedIntent>> resolve_sentence(const state::AppState& state, std::string_view sentence);

}  // namespace rure::app::commands::suite
