// The sending side of suite actions: queues a row in the core table action_queue, makes sure
// the target app notices it (the change bus, and a background start of its registered
// program under strict checks when it is not running), and waits a bounded time for the row
// to finish. Used by the palette of rure and by rerud-mcp's invoke_action tool.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::mcp::action_dispatcher {

// How long a dispatch waits for the row to finish.
inline constexpr std::chrono::seconds kOutcomeWait{8};
// A launch claimed less than this ago is not repeated.
inline constexpr std::chrono::seconds kLaunchWindow{30};
// The longest pause between two looks at the row.
inline constexpr std::chrono::milliseconds kOutcomePoll{250};

struct InvokeOutcome {
    enum class Kind : std::uint8_t { Done, Failed, Queued, NotInstalled, UnknownAction, NotOffered, InvalidParams };
    Kind kind = Kind::Queued;
    std::string queueId;                          // Done, Failed, Queued
    nlohmann::json result;                        // Done
    std::string message;                          // Failed, InvalidParams
    rerud::graph::SuiteApp app = rerud::graph::SuiteApp::core;  // NotInstalled
};

struct DispatchOptions {
    // rerud-mcp: the user confirms the action in the target app's window ("pending-confirm").
    bool confirmInApp = false;
    std::chrono::nanoseconds wait = kOutcomeWait;
};

// The palette's checked entry: finds the registered action, refuses the requesting app's own
// and unsafe actions, checks the parameters, fills the palette defaults, dispatches, waits up
// to `wait` for the row and reads it back. A GraphError when the graph cannot be read.
rerud::graph::Result<InvokeOutcome> invoke(const std::filesystem::path& container, rerud::graph::SuiteApp requesting,
                                           std::string_view action_id, std::string_view params_json,
                                           std::chrono::nanoseconds wait = kOutcomeWait);

// Queues the row, wakes the app, posts the change bus and waits; returns the row's id.
rerud::graph::Result<std::string> dispatch(const std::filesystem::path& container,
                                           const rerud::graph::RegisteredAction& action, std::string_view params_json,
                                           const DispatchOptions& options = {});

// The first name of the schema's "required" array that the parameters object lacks.
std::optional<std::string> missing_required_param(std::string_view params_json, std::string_view schema_json);

using IoResult = rerud::base::expected<void, rerud::graph::IoError>;

// The checks a registered program must pass before it is started: absolute, named like the
// app, outside the container, existing, and neither it nor the app's registration file
// writable by other users.
IoResult check_registered_program(const std::filesystem::path& container, rerud::graph::SuiteApp app,
                                  const std::string& program);

// Starts the program with the single argument "--background", standard streams on the null
// device, in its own folder, with a cleaned environment (RERUD_CONTAINER_DIR only for a
// container that is not the default one; no loader, toolkit or bundle variables). A detached
// thread "rerud-wake-reaper" reaps the child; when no thread can start, the child is killed and
// reaped at once and the start fails.
IoResult launch_in_background(const std::string& program, const std::filesystem::path& container,
                              bool default_container);

// Returns when the row is "done" or "failed", when the wait is over, or at once when the
// caller's scope of graph reads on this thread is stopped (rerud::graph::read_stop).
void wait_for_outcome(const std::filesystem::path& container, std::string_view queue_id,
                      std::chrono::nanoseconds wait);

}  // namespace rerud::mcp::action_dispatcher
