// The entries of the companion commands: each finds the companion service (refused with
// "remote.unavailable" without one, and with the service's reason when it is unavailable) and
// runs its command as a task on the companion's loop, which answers the call when it ends. No
// worker thread waits meanwhile; the pairing-file and secret-store steps go to the blocking pool.
#include <rure/app/commands/companion_bodies.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries_companion_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

namespace {

using companion_bodies::CompanionService;
template <class T>
using CompanionTask = app::integrations::companion::Task<BodyResult<T>>;

// Runs the command's task on the loop, or refuses the call with the text why there is none.
template <class T>
void companion_run(Call& call, std::function<CompanionTask<T>(CompanionService&)> make) {
    auto service = companion_bodies::companion_service(*call.state());
    if (service && (*service)->unavailable_text()) service = body_error(*(*service)->unavailable_text());
    if (!service) {
        call.answer(BodyResult<void>(body_error(std::move(service).error())));
        return;
    }
    (*service)->run<BodyResult<T>>(std::move(make), answer_later<T>(call));
}

}  // namespace

void companion_status(Call& call) {
    companion_run<ipc::CompanionStatus>(call, [](CompanionService& s) { return s.status_command(); });
}

void companion_start_pairing(Call& call) {
    companion_run<ipc::PairingOffer>(call, [](CompanionService& s) { return s.start_pairing(); });
}

void companion_revoke(Call& call) {
    auto id = call.arg<std::string>(0);
    companion_run<ipc::CompanionStatus>(call, [id = std::move(id)](CompanionService& s) { return s.revoke(id); });
}

}  // namespace rure::app::commands::entries
