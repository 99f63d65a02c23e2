// The app-side performer of queued actions: claims the app's queued actions one at a time, runs
// them through the app's handler and stores the outcome; fails actions nobody took up in time and
// runs a crashed process left behind, prunes old finished rows, and hands actions that need the
// user's consent to a confirmation hook.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

class ActionWorker;
class ConfirmationRequest;

// Internal: the answer behind action_worker::answer_confirmation and the drop of a request.
void answer_confirmation_impl(ConfirmationRequest& request, bool allowed);

// The outcome of one action: the result JSON text, or the error text for people.
using ActionOutcome = rerud::base::expected<std::string, std::string>;
// Performs one action: (action id, parameters JSON) to its outcome.
using ActionHandler = std::function<ActionOutcome(std::string_view action_id, std::string_view params_json)>;

// An action handed to the confirmation hook. Answered at most once (action_worker::answer_confirmation);
// dropping it unanswered declines it.
class ConfirmationRequest {
public:
    ConfirmationRequest(std::string queue_id, std::string action_id, std::string params_json,
                        std::weak_ptr<ActionWorker> worker);
    ConfirmationRequest(ConfirmationRequest&& other) noexcept;
    ConfirmationRequest& operator=(ConfirmationRequest&& other) noexcept;
    ConfirmationRequest(const ConfirmationRequest&) = delete;
    ConfirmationRequest& operator=(const ConfirmationRequest&) = delete;
    ~ConfirmationRequest();

    const std::string& queue_id() const noexcept { return queue_id_; }
    const std::string& action_id() const noexcept { return action_id_; }
    const std::string& params_json() const noexcept { return params_json_; }
    bool answered() const noexcept { return answered_; }

private:
    friend void answer_confirmation_impl(ConfirmationRequest& request, bool allowed);
    std::string queue_id_;
    std::string action_id_;
    std::string params_json_;
    std::weak_ptr<ActionWorker> worker_;
    bool answered_ = false;
};

using ConfirmationHook = std::function<void(ConfirmationRequest)>;

class ActionWorker : public std::enable_shared_from_this<ActionWorker> {
public:
    // Change-bus timings of the worker's subscription.
    static constexpr std::chrono::milliseconds kPollInterval{100};
    static constexpr std::chrono::milliseconds kQuietPeriod{200};
    static constexpr std::chrono::seconds kPeriodicInterval{60};

    // A worker for the app's registered actions in the container; no thread, no hook yet.
    static std::shared_ptr<ActionWorker> create(std::filesystem::path container, SuiteApp app, ActionHandler handler);

    ActionWorker(const ActionWorker&) = delete;
    ActionWorker& operator=(const ActionWorker&) = delete;
    ~ActionWorker();

    // Replaces the confirmation hook.
    void set_confirmation_hook(ConfirmationHook hook);

    // Subscribes to the change bus and runs the first pass on the calling thread; the number of
    // actions that pass ran.
    std::size_t start();
    // One pass (maintenance, claims, at most one confirmation claim); the number of actions run.
    std::size_t run_pass();
    // Runs a pass when the worker still exists.
    static void wake(const std::weak_ptr<ActionWorker>& worker);
    // Stops the subscription and waits for a running pass to end.
    void stop();

    const std::filesystem::path& container() const noexcept { return container_; }
    SuiteApp app() const noexcept { return app_; }
    bool confirmation_open() const noexcept { return confirmation_open_.load(); }

private:
    friend void answer_confirmation_impl(ConfirmationRequest& request, bool allowed);
    ActionWorker(std::filesystem::path container, SuiteApp app, ActionHandler handler);
    std::size_t pass_body();
    void post() const { bus_.post(); }

    std::filesystem::path container_;
    SuiteApp app_;
    ActionHandler handler_;
    ChangeBus bus_;
    std::mutex pass_mutex_;
    std::mutex subscription_mutex_;
    std::optional<ChangeBusSubscription> subscription_;
    std::mutex hook_mutex_;
    ConfirmationHook hook_;
    std::atomic<bool> wake_requested_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> confirmation_open_{false};
};

namespace action_worker {

// Answers a confirmation: allowed runs the action when it is still "confirming"; declined fails
// it with the declined text. A second answer does nothing.
void answer_confirmation(ConfirmationRequest& request, bool allowed);

// Calls the handler and stores its outcome; false when the row was no longer "running" (a stale
// check failed it meanwhile) and the outcome was therefore not stored.
Result<bool> run_action(const ActionHandler& handler, CoreStore& store, std::string_view queue_id,
                        std::string_view action_id, std::string_view params_json);

// The parameters as at most eight lines "key: value" in key order, for the confirmation dialog.
// Control and format characters (bidi overrides, zero-width characters) are dropped; values are
// cut to 120 characters.
std::string params_lines(std::string_view params_json);

}  // namespace action_worker
}  // namespace rerud::graph
