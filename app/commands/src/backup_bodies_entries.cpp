// The entries of the backup and reset commands: each hands its body to the blocking pool, where
// the keyring, dialogs, files and the store may block.
#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries_backup_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

void backup_status(Call& call) {
    // Whether a password is saved may be asked of the keyring, which may wait on an unlock prompt.
    run_blocking(
        call.state(), [](const StatePtr& state) { return BodyResult<ipc::BackupStatus>(data::backup_status(*state)); },
        answer_later<ipc::BackupStatus>(call));
}

void backup_create(Call& call) {
    run_blocking(
        call.state(),
        [dialog = data::file_dialog_runner(call.state())](const StatePtr& state) {
            return data::backup_create(state, dialog);
        },
        answer_later<ipc::SavedPathResult>(call));
}

void backup_pick_file(Call& call) {
    run_blocking(
        call.state(),
        [dialog = data::file_dialog_runner(call.state())](const StatePtr& state) {
            return data::backup_pick_file(state, dialog);
        },
        answer_later<std::optional<ipc::BackupFileInfo>>(call));
}

void backup_choose_folder(Call& call) {
    if (auto refused = refuse_in_test_build("backup_choose_folder")) {
        call.answer(BodyResult<void>(body_error(std::move(*refused))));
        return;
    }
    run_blocking(
        call.state(),
        [dialog = data::file_dialog_runner(call.state())](const StatePtr& state) {
            return data::backup_choose_folder(state, dialog);
        },
        answer_later<std::optional<std::string>>(call));
}

void backup_restore(Call& call) {
    // Read before the call is handed on (argument order is unspecified).
    auto path = call.arg<std::string>(0);
    auto password = call.opt<std::string>(1);
    run_blocking(
        call.state(),
        [path = std::move(path), password = std::move(password)](const StatePtr& state) {
            return data::backup_restore(state, path, password);
        },
        answer_later<void>(call));
}

void backup_set_password(Call& call) {
    auto password = call.opt<std::string>(0);
    run_blocking(
        call.state(),
        [password = std::move(password)](const StatePtr& state) { return data::backup_set_password(state, password); },
        answer_later<void>(call));
}

void reset_all_entries(Call& call) {
    run_blocking(
        call.state(), [](const StatePtr& state) { return data::reset_all_entries(state); }, answer_later<void>(call));
}

}  // namespace rure::app::commands::entries
