// The entries of the small shell and state commands: the snapshot, the internal-area hint,
// the backfill proposal for a picked span,
// suite sync's retry, the legacy what's-new probe and the toggle shortcut's dialog (whose
// request waits on a thread of its own).
#include <exception>
#include <memory>

#include <rerud/base/log.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/catalog_bodies.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/services/backfill.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {
namespace {

// The UI text key of each reason the shortcut dialog did not open.
std::string_view shortcut_dialog_reason_key(ShortcutDialogFailure::Kind kind) {
    switch (kind) {
        case ShortcutDialogFailure::Kind::busy: return "settings.general.shortcut.reason.configureBusy";
        case ShortcutDialogFailure::Kind::no_session: return "settings.general.shortcut.reason.noPortalSession";
        case ShortcutDialogFailure::Kind::failed: break;
    }
    return "settings.general.shortcut.reason.configureFailed";
}

// The answer to the dialog's request: nothing when it opened, else the reason in the UI
// language (the underlying error goes to the log).
BodyResult<void> shortcut_dialog_outcome(const state::AppState& state,
                                         const rerud::base::expected<void, ShortcutDialogFailure>& opened) {
    if (opened) return {};
    rerud::base::log::get("rure_app::commands::app")->warn("configure toggle shortcut: {}", opened.error().detail);
    return body_error(state.text(shortcut_dialog_reason_key(opened.error().kind)));
}

}  // namespace

// Every window asks for it as it opens, and building it reads the store: on the blocking pool,
// where a write that waits for another program's lock holds up no window.
void get_snapshot(Call& call) {
    run_blocking(
        call.state(), [](const StatePtr& s) { return BodyResult<ipc::AppSnapshot>(s->current_snapshot()); },
        answer_later<ipc::AppSnapshot>(call));
}

void dismiss_internal_hint(Call& call) {
    call.state()->update_runtime(orchestrator::runtime_state::internal_hint_dismissed());
    call.state()->request_snapshot(false);
    call.answer(BodyResult<void>{});
}

// The proposal reads the entries around the span: on the blocking pool, where waiting for the
// store holds up no window.
void prepare_backfill(Call& call) {
    const auto start = call.arg<core::time::UtcDateTime>(0);
    const auto end = call.arg<core::time::UtcDateTime>(1);
    run_blocking(
        call.state(),
        [start, end](const StatePtr& s) -> BodyResult<ipc::BackfillProposal> {
            const state::AppState& state = *s;
            const auto settings = state.settings();
            services::BackfillInputs inputs;
            inputs.start = start;
            inputs.end = end;
            inputs.learn_app_projects = settings.nudge.learn_app_projects;
            inputs.app_project_counts = state.runtime().app_project_associations;
            auto proposal = services::backfill_proposal(state.store(), snapshot::user_calendar(state), inputs,
                                                        state.texts(settings));
            if (!proposal) return body_error(store_error_message(state, proposal.error()));
            return std::move(*proposal);
        },
        answer_later<ipc::BackfillProposal>(call));
}

void whats_new_from_swift(Call& call) { call.answer(BodyResult<bool>(false)); }

void retry_suite_sync(Call& call) {
    // Drains the graph's new events now; without a running suite sync there is nothing to drain.
    const auto sync = catalog::suite_sync_of(*call.state());
    const bool healthy = sync ? sync->retry() : false;
    call.state()->request_snapshot(false);
    call.answer(BodyResult<bool>(healthy));
}

void configure_toggle_shortcut(Call& call) {
    using Failure = ShortcutDialogFailure;
    const StatePtr state = call.state();
    if (!call.host().configure_toggle_shortcut) {
        call.answer(shortcut_dialog_outcome(*state, rerud::base::unexpected(Failure{Failure::Kind::no_session,
                                                                                    "no portal session is bound"})));
        return;
    }
    // The dialog's request waits on the portal (half a minute when it hangs): it waits on a
    // thread of its own, not on one the other commands need, and the call is answered when it
    // ends.
    const std::shared_ptr<const CommandHost> host = call.shared_host();
    const std::string_view name = call.spec().name;
    auto answer = answer_later<void>(call);
    auto spawned = runtime::spawn_detached("rure-shortcut-dialog", [host, state, name, answer] {
        try {
            answer(shortcut_dialog_outcome(*state, host->configure_toggle_shortcut()));
        } catch (const std::exception& e) {
            answer(body_error(command_failed(name, e.what())));
        }
    });
    if (!spawned) {
        answer(shortcut_dialog_outcome(
            *state, rerud::base::unexpected(Failure{Failure::Kind::failed, "no thread: " + spawned.error()})));
    }
}

}  // namespace rure::app::commands::entries
