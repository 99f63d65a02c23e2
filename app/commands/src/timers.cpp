#include "rure/app/commands/timers.hpp"

#include <rure/app/commands/blocking.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries.hpp"
#include "frame.hpp"

namespace rure::app::commands {
namespace {

namespace orch_timers = orchestrator::timers;

// The sources whose failed starts nobody else shows: nothing waits for their answer.
bool start_reports_its_failure(ipc::StartSource source) {
    return source == ipc::StartSource::tray || source == ipc::StartSource::deepLink || source == ipc::StartSource::cli;
}

}  // namespace

namespace timers {

BodyResult<std::string> start_timer_body(const StatePtr& state, const ipc::StartTimerRequest& request,
                                         const EarlyAnswer<std::string>& written) {
    orch_timers::TimerStartRequest start;
    start.project_id = request.project_id;
    start.description = request.description;
    start.mode = request.mode;
    start.backdate_to_untracked = request.backdate_to_untracked;
    start.default_title = true;
    start.source = request.source;
    auto started = orch_timers::start_timer(state, start, orch_timers::Written<orch_timers::StartResult>(written));
    if (!started && start_reports_its_failure(request.source)) {
        orch_timers::report_failure(state, "timer.error.startFailed", started.error());
    }
    return started;
}

void start_timer(StatePtr state, ipc::StartTimerRequest request, std::function<void(BodyResult<std::string>)> done) {
    run_blocking_answering<std::string>(
        state,
        [request = std::move(request)](const StatePtr& s, const EarlyAnswer<std::string>& written) {
            return start_timer_body(s, request, written);
        },
        std::move(done));
}

void stop_timer(StatePtr state, std::string entry_id, std::function<void(BodyResult<void>)> done) {
    run_blocking_answering<void>(
        state,
        [entry_id = std::move(entry_id)](const StatePtr& s, const EarlyAnswer<void>& written) -> BodyResult<void> {
            return orch_timers::stop_timer(s, entry_id, std::nullopt,
                                           orch_timers::Written<orch_timers::TimerResult>(written));
        },
        std::move(done));
}

void stop_all_timers(StatePtr state, std::function<void(BodyResult<void>)> done) {
    run_blocking(
        state, [](const StatePtr& s) -> BodyResult<void> { return orch_timers::stop_all(s); },
        std::move(done));
}

}  // namespace timers


// ---- entries

namespace entries {

// Each entry reads its arguments before it hands the call on (the hand-over empties it).

void start_timer(Call& call) {
    auto request = call.arg<ipc::StartTimerRequest>(0);
    timers::start_timer(call.state(), std::move(request), answer_later<std::string>(call));
}

void stop_timer(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    timers::stop_timer(call.state(), std::move(entry_id), answer_later<void>(call));
}

void stop_timer_at(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    const auto end = call.arg<core::time::UtcDateTime>(1);
    run_blocking_answering<void>(
        call.state(),
        [entry_id = std::move(entry_id), end](const StatePtr& s, const EarlyAnswer<void>& written) -> BodyResult<void> {
            return orch_timers::stop_timer(s, entry_id, end, orch_timers::Written<orch_timers::TimerResult>(written));
        },
        answer_later<void>(call));
}

void stop_all_timers(Call& call) { timers::stop_all_timers(call.state(), answer_later<void>(call)); }

void update_running_entry(Call& call) {
    auto entry_id = call.arg<std::string>(0);
    const auto input = call.arg<ipc::RunningEntryUpdate>(1);
    storage::RunningEntryUpdate update;
    update.description = input.description;
    update.project_id = input.project_id;
    update.start_time = input.start_time;
    // Handed over on the event loop's thread, saves of one entry run in the order they came.
    std::string key = entry_save_key(entry_id);
    run_blocking_in_order(
        call.state(), std::move(key),
        [entry_id = std::move(entry_id), update = std::move(update)](const StatePtr& s) -> BodyResult<void> {
            return orch_timers::edit_running_entry(s, entry_id, update);
        },
        answer_later<void>(call));
}

void resolve_recovery(Call& call) {
    auto prompt_id = call.arg<std::string>(0);
    const auto choice = call.arg<ipc::RecoveryChoice>(1);
    run_blocking(
        call.state(),
        [prompt_id = std::move(prompt_id), choice](const StatePtr& s) -> BodyResult<void> {
            return orch_timers::resolve_recovery(s, prompt_id, choice);
        },
        answer_later<void>(call));
}

void resolve_idle_recovery(Call& call) {
    auto prompt_id = call.arg<std::string>(0);
    const auto choice = call.arg<ipc::IdleRecoveryChoice>(1);
    run_blocking(
        call.state(),
        [prompt_id = std::move(prompt_id), choice](const StatePtr& s) -> BodyResult<void> {
            return orch_timers::resolve_idle_recovery(s, prompt_id, choice);
        },
        answer_later<void>(call));
}

}  // namespace entries
}  // namespace rure::app::commands
