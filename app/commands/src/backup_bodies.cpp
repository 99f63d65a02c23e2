// The bodies of the backup and reset commands (see backup_bodies.hpp).
#include "rure/app/commands/backup_bodies.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include <rerud/base/log.hpp>
#include <rerud/graph/text.hpp>
#include <rure/app/orchestrator/backup.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/state_hosts.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/services/backup_data.hpp>
#include <rure/app/snapshot/facts.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/backup/create.hpp>
#include <rure/storage/backup/files.hpp>
#include <rure/storage/backup/keyring.hpp>

namespace rure::app::commands::data {

namespace {

namespace bk = storage::backup;
namespace keyring = storage::backup::keyring;

const std::shared_ptr<spdlog::logger>& backup_bodies_log() {
    static const auto logger = rerud::base::log::get("rure_app::commands::data");
    return logger;
}

// What the program installs once the services run (see the setters).
struct BackupBodiesHooks {
    std::mutex mutex;
    dialogs::FileDialogRunner dialog;
    EntriesRemovedNotice entries_removed;
    std::shared_ptr<webhooks::WebhookSecretStore> secrets;
};

BackupBodiesHooks& backup_bodies_hooks() {
    static BackupBodiesHooks hooks;
    return hooks;
}

EntriesRemovedNotice entries_removed_notice() {
    auto& hooks = backup_bodies_hooks();
    const std::lock_guard lock(hooks.mutex);
    return hooks.entries_removed;
}

std::shared_ptr<webhooks::WebhookSecretStore> webhook_secret_store() {
    auto& hooks = backup_bodies_hooks();
    const std::lock_guard lock(hooks.mutex);
    return hooks.secrets;
}

dialogs::FileDialogFilter backup_file_filter() { return {"Rure Backup", {std::string(bk::kFileExtension)}}; }

std::string backup_path_text(const std::filesystem::path& path) { return rerud::graph::text::to_utf8_lossy(path.native()); }

bool password_refusal(const storage::StoreError& error) {
    const auto* backup = error.get_if<bk::BackupError>();
    return backup != nullptr &&
           (backup->kind == bk::BackupError::Kind::PasswordRequired || backup->kind == bk::BackupError::Kind::WrongPassword);
}

std::string backup_joined_ids(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += id;
    }
    return out;
}

std::string safety_copy_text(const std::optional<std::filesystem::path>& copy) {
    return copy ? backup_path_text(*copy) : std::string("none");
}

void tell_entries_removed(const state::AppState& state, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    if (const auto notice = entries_removed_notice()) notice(state, ids);
}

// An absent or empty password is no password.
std::optional<std::string_view> backup_given_password(const std::optional<std::string>& password) {
    if (!password || password->empty()) return std::nullopt;
    return std::string_view(*password);
}

// After a macOS store was converted: its report, and the webhook secrets it carried moved
// into the credential store.
void log_macos_import(const bk::macos::MacosImportReport& report) {
    backup_bodies_log()->info("macOS import: {}", report.text());
    if (report.legacy_webhook_secrets.empty()) return;
    const auto secrets = webhook_secret_store();
    const auto outcome = services::data::store_legacy_webhook_secrets(secrets.get(), report.legacy_webhook_secrets);
    if (outcome.failed_ids.empty()) {
        backup_bodies_log()->info("macOS import: {} webhook secret(s) stored, {} kept", outcome.stored, outcome.kept);
    } else {
        backup_bodies_log()->warn(
            "macOS import: {} webhook secret(s) stored, {} kept, not stored for {} (credential store unavailable)",
            outcome.stored, outcome.kept, backup_joined_ids(outcome.failed_ids));
    }
}

// The file the backup goes to: the dialog's answer with the extension. The dialog asked before
// replacing only the name it answered with; when the extension makes that the name of a file
// that exists, the dialog is shown again with that name in that folder, so that the user
// confirms replacing it there, picks another name or cancels.
std::optional<std::filesystem::path> backup_target(dialogs::FileDialogRequest request,
                                                   const dialogs::FileDialogRunner& dialog) {
    while (true) {
        const auto chosen = dialog(request);
        if (!chosen) return std::nullopt;
        auto path = with_backup_extension(*chosen);
        std::error_code ec;
        if (path == *chosen || !std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
        backup_bodies_log()->info("backup target exists, asking again: {}", backup_path_text(path));
        request.file_name = path.filename().native();
        request.starting_folder = path.parent_path();
    }
}

}  // namespace

std::filesystem::path with_backup_extension(const std::filesystem::path& chosen) {
    const std::string name = chosen.filename().native();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 &&
        core::text::eq_ascii_ignore_case(std::string_view(name).substr(dot + 1), bk::kFileExtension)) {
        return chosen;
    }
    std::filesystem::path extended = chosen;
    extended += ".";
    extended += std::string(bk::kFileExtension);
    return extended;
}

ipc::BackupFileInfo backup_file_info(const bk::InspectedBackup& inspected) {
    ipc::BackupFileInfo info;
    info.path = backup_path_text(inspected.path);
    info.encrypted = inspected.header.encrypted;
    info.summary = inspected.header.summary;
    info.source = inspected.from_older_store ? ipc::BackupSource::macos : ipc::BackupSource::rure;
    return info;
}

void set_file_dialog_runner(dialogs::FileDialogRunner runner) {
    auto& hooks = backup_bodies_hooks();
    const std::lock_guard lock(hooks.mutex);
    hooks.dialog = std::move(runner);
}

dialogs::FileDialogRunner file_dialog_runner(const StatePtr& state) {
    {
        auto& hooks = backup_bodies_hooks();
        const std::lock_guard lock(hooks.mutex);
        if (hooks.dialog) return hooks.dialog;
    }
    // Run on the blocking pool, which may still run a body once the application is gone.
    return [main = state->app_handle()](const dialogs::FileDialogRequest& request) {
        return dialogs::run_file_dialog(main, std::nullopt, request);
    };
}

void set_entries_removed_notice(EntriesRemovedNotice notice) {
    auto& hooks = backup_bodies_hooks();
    const std::lock_guard lock(hooks.mutex);
    hooks.entries_removed = std::move(notice);
}

void set_webhook_secret_store(std::shared_ptr<webhooks::WebhookSecretStore> secrets) {
    auto& hooks = backup_bodies_hooks();
    const std::lock_guard lock(hooks.mutex);
    hooks.secrets = std::move(secrets);
}

void forget_stale_prompts(state::AppState& state) {
    const state::Locked locked = state.lock();
    auto& work = locked->work;
    work.pending_recovery.reset();
    work.pending_idle_recovery.reset();
    if (work.active_nudge && work.active_nudge->ai_session) work.active_nudge.reset();
    work.highlight.reset();
    work.onboarding_project.reset();
}

BodyResult<std::optional<ipc::BackupFileInfo>> backup_pick_file(const StatePtr& state,
                                                                const dialogs::FileDialogRunner& dialog) {
    const auto chosen =
        dialog(dialogs::FileDialogRequest(state->text("backup.restore.title"), dialogs::FileDialogKind::open_file,
                                          backup_file_filter()));
    if (!chosen) return std::optional<ipc::BackupFileInfo>();
    auto inspected = bk::inspect_file(*chosen);
    if (!inspected) {
        backup_bodies_log()->warn("backup not readable ({}): {}", backup_path_text(*chosen), bk::to_string(inspected.error()));
        return body_error(store_error_message(*state, storage::StoreError(std::move(inspected.error()))));
    }
    return std::optional<ipc::BackupFileInfo>(backup_file_info(*inspected));
}

BodyResult<std::optional<std::string>> backup_choose_folder(const StatePtr& state,
                                                            const dialogs::FileDialogRunner& dialog) {
    const auto chosen =
        dialog(dialogs::FileDialogRequest(state->text("backup.auto.panel.title"), dialogs::FileDialogKind::folder));
    if (!chosen) return std::optional<std::string>();
    std::string folder = backup_path_text(*chosen);
    auto saved =
        state->change_settings([&folder](core::settings::AppSettings& settings) { settings.backup.folder = folder; });
    // The backups keep going where they went: the folder is held only once the file has it.
    if (!saved) return body_error(state->text("backup.auto.folderError", {saved.error().text()}));
    backup_bodies_log()->info("auto-backup folder set");
    // Probe builds never get here: their guard refuses the command before the body runs.
    orchestrator::backup::spawn_auto_backup_now(orchestrator::backup_host(state, false));
    state->request_snapshot(false);
    return std::optional<std::string>(std::move(folder));
}

BodyResult<ipc::SavedPathResult> backup_create(const StatePtr& state, const dialogs::FileDialogRunner& dialog) {
    // The automatic backups' host: the same credential store and application version.
    const auto host = orchestrator::backup_host(state, false);
    auto password = keyring::load_password(host->keyring());
    if (!password) return body_error(state->text("backup.error.ioFailed", {password.error()}));

    const auto proposed = bk::default_file_name(state->now(), state->time_zone());
    const auto target =
        backup_target(dialogs::save_request(state->text("backup.save.title"), proposed, backup_file_filter()), dialog);
    if (!target) return ipc::SavedPathResult{};
    const auto& path = *target;

    const auto now = state->now();
    auto written = [&] {
        const orchestrator::backup::BackupBusy busy(*host);
        return bk::create(state->store(), path, backup_given_password(*password), host->app_version(), now);
    }();

    if (!written) {
        backup_bodies_log()->error("backup failed: {}", written.error().text());
        return body_error(store_error_message(*state, written.error()));
    }
    backup_bodies_log()->info("backup written: {} ({} entries)", backup_path_text(path), written->entries);
    state->update_runtime(orchestrator::runtime_state::backup_written(now));
    state->lock()->work.last_backup_failure.reset();
    state->request_snapshot(false);
    return ipc::SavedPathResult{backup_path_text(path)};
}

BodyResult<void> backup_restore(const StatePtr& state, const std::string& path,
                                const std::optional<std::string>& password) {
    // The path comes from outside: only an existing regular file is read.
    std::error_code ec;
    if (path.find('\0') != std::string::npos || !std::filesystem::is_regular_file(std::filesystem::path(path), ec)) {
        return body_error(state->text("backup.error.ioFailed", {path}));
    }

    // Timer starts, stops, heartbeats and recovery answers wait until the swap is done.
    auto gate = orchestrator::timers::lock_guard();
    if (gate->install_running) {
        gate.release();
        return body_error(state->text("settings.general.updates.notice.installRunning"));
    }

    const auto host = orchestrator::backup_host(state, false);
    auto restored = [&] {
        const orchestrator::backup::BackupBusy busy(*host);
        return services::data::restore_backup(state->store(), path, backup_given_password(password), state->now());
    }();

    if (!restored) {
        if (password_refusal(restored.error())) {
            backup_bodies_log()->info("backup restore refused: {}", restored.error().text());
        } else {
            backup_bodies_log()->error("backup restore failed: {}", restored.error().text());
        }
        gate.release();
        return body_error(store_error_message(*state, restored.error()));
    }

    auto& outcome = restored->outcome;
    backup_bodies_log()->info("backup restored from {} ({}; safety copy {}; {} entries gone; {} running, {} orphaned)",
                              path, outcome.converted_from_macos ? "Macos" : "Rure",
                              safety_copy_text(outcome.safety_copy), restored->disappeared_ids.size(),
                              outcome.running_timers.healthy.size(), outcome.running_timers.orphans.size());
    if (outcome.converted_from_macos && outcome.macos_report) log_macos_import(*outcome.macos_report);
    forget_stale_prompts(*state);
    tell_entries_removed(*state, restored->disappeared_ids);
    orchestrator::timers::after_restore(state, std::move(outcome.running_timers.orphans));
    gate.release();
    orchestrator::timers::show_pending_recovery(state);
    return {};
}

BodyResult<void> backup_set_password(const StatePtr& state, const std::optional<std::string>& password) {
    const auto wanted = backup_given_password(password);
    const auto& handle = state->services().keyring;
    rerud::base::expected<void, std::string> stored =
        handle ? keyring::store_password(*handle, wanted)
               : rerud::base::expected<void, std::string>(rerud::base::unexpected(std::string("no credential store")));
    // The snapshot keeps its own answer for a while: the next one asks the keyring's again.
    state->builder_caches().backup_password.clear();
    state->request_snapshot(false);
    if (stored) return {};
    backup_bodies_log()->warn("backup password not stored: {}", stored.error());
    if (wanted) return body_error(state->text("backup.encryption.passwordSaveFailed.desktop"));
    return body_error(state->text("backup.error.ioFailed", {stored.error()}));
}

BodyResult<void> reset_all_entries(const StatePtr& state) {
    const auto ids = services::data::entry_ids_or_error(state->store());
    if (!ids) return body_error(store_error_message(*state, ids.error()));
    auto reset = state->store().delete_all_entries(state->now());
    if (!reset) {
        backup_bodies_log()->error("reset of all entries failed: {}", reset.error().text());
        return body_error(store_error_message(*state, reset.error()));
    }
    backup_bodies_log()->warn("all time entries deleted ({}; safety copy {})", reset->deleted,
                              safety_copy_text(reset->safety_copy));
    forget_stale_prompts(*state);
    tell_entries_removed(*state, *ids);
    state->request_snapshot(true);
    return {};
}

ipc::BackupStatus backup_status(const state::AppState& state) {
    ipc::BackupStatus status;
    std::optional<std::string> folder;
    {
        const state::Locked locked = state.lock();
        status.last_backup_at = locked->runtime.last_backup_at;
        folder = locked->settings.backup.folder;
        status.busy = locked->work.backup_busy();
        status.last_failure = locked->work.last_backup_failure;
    }
    status.encrypted = state.backup_password_saved();
    status.folder_reachable = snapshot::folder_reachable(folder);
    return status;
}

}  // namespace rure::app::commands::data
