// The app's own graph actions performed on its store through the action host:
// rure.startTimer, rure.stopTimer, rure.quickTrack, rure.addTimeEntry, rure.createProject and
// rure.editTimeEntry. An action answers with a compact JSON object whose "dialog" member is
// the German line shown to the user, or fails with an ActionError.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/rerud/worker/action_host.hpp>

namespace rure::rerud::worker {

// Why an action failed.
class ActionError {
public:
    enum class Kind {
        UnknownAction,    // the action id
        InvalidDate,      // the parameter, "start" or "end"
        AmbiguousProject, // the projectName as given; the names that matched
        UnknownProject,   // the projectName as given; the names of all active projects
        UnknownClient,    // the trimmed clientName; the names of all active clients
        TimerRunning,     // the names of the running timers' projects
        StopTargetMissing,
        AmountTooLarge,   // the parameter, "hourlyRate"
        Host,             // a HostError
    };

    static ActionError unknown_action(std::string id);
    static ActionError invalid_date(std::string parameter);
    static ActionError ambiguous_project(std::string name, std::vector<std::string> matches);
    static ActionError unknown_project(std::string name, std::vector<std::string> available);
    static ActionError unknown_client(std::string name, std::vector<std::string> available);
    static ActionError timer_running(std::vector<std::string> labels);
    static ActionError stop_target_missing();
    static ActionError amount_too_large(std::string parameter);
    static ActionError host(HostError error);

    Kind kind() const noexcept { return kind_; }
    const std::optional<HostError>& host_error() const noexcept { return host_; }
    // The display text (messages for people and AI clients; German where the user reads it).
    std::string to_string() const;

private:
    ActionError(Kind kind, std::string text, std::vector<std::string> names)
        : kind_(kind), text_(std::move(text)), names_(std::move(names)) {}
    Kind kind_;
    std::string text_;
    std::vector<std::string> names_;
    std::optional<HostError> host_;
};

// At most the first 30 names joined by ", ", then ", … (+N more)"; `empty` for none.
std::string name_list(const std::vector<std::string>& names, std::string_view empty);

// Runs one action to its end on the calling thread: the result object as text, or the error.
::rerud::base::expected<std::string, ActionError> execute_action(const ActionHost& host, std::string_view action_id,
                                                               std::string_view params_json);

// The title of an action in the language ("de": German, anything else English; the id itself
// for an unknown action) and a summary of its parameters for the confirmation dialog.
std::pair<std::string, std::string> describe_action(std::string_view action_id, std::string_view params_json,
                                                    std::string_view language);

}  // namespace rure::rerud::worker
