#include "rure/app/orchestrator/backup.hpp"

#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/services/store_error_text.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/l10n.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/private_files.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/backup/create.hpp>

namespace rure::app::orchestrator::backup {

namespace {

auto auto_backup_log() { return rerud::base::log::get("rure_app::orchestrator::backup"); }

// Held by a run from its due check to its status update.
std::mutex& auto_backup_run_mutex() {
    static std::mutex mutex;
    return mutex;
}

// The "operation failed" text in the UI language around a reason that has no text of its own.
std::string io_failed_message(const AutoBackupHost& host, const std::string& reason) {
    const core::calc::TextLookup texts = host.ui_texts();
    return texts ? core::calc::l10n::format(texts("backup.error.ioFailed"), {reason}) : reason;
}

// The folder a due backup goes to, or the outcome that ends the run before anything is written.
struct BackupFolder {
    std::filesystem::path path;
    std::optional<AutoBackupOutcome> stop;
};

BackupFolder choose_backup_folder(const AutoBackupHost& host, const AutoBackupInputs& inputs) {
    const std::optional<std::string>& configured = inputs.settings.folder;
    if (configured && !core::text::trim(*configured).empty()) {
        // The user's folder as stored; it is never created for them.
        std::filesystem::path folder(*configured);
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            auto_backup_log()->warn("auto backup: folder not reachable — skipped");
            return {{}, AutoBackupOutcome{}};
        }
        return {std::move(folder), std::nullopt};
    }
    std::filesystem::path own = host.data_dir() / kOwnBackupFolder;
    if (const std::error_code ec = core::paths::make_private_dir(own)) {
        const std::string reason = ec.message();
        auto_backup_log()->error("auto backup failed: Rure's own backup folder cannot be created ({})", reason);
        return {{}, AutoBackupOutcome{AutoBackupOutcome::Kind::Failed, {}, io_failed_message(host, reason)}};
    }
    return {std::move(own), std::nullopt};
}

AutoBackupOutcome write_due_backup(AutoBackupHost& host, const AutoBackupInputs& inputs, UtcDateTime now) {
    if (!backup_due(inputs, now)) return {};
    BackupFolder folder = choose_backup_folder(host, inputs);
    if (folder.stop) return std::move(*folder.stop);

    auto password = storage::backup::keyring::load_password(host.keyring());
    if (!password) {
        auto_backup_log()->error("auto backup failed: backup password not readable ({})", password.error());
        return {AutoBackupOutcome::Kind::Failed, {}, password.error()};
    }

    const std::optional<std::string>& saved = *password;
    auto written = [&] {
        const BackupBusy busy(host);
        return storage::backup::write_rotated_backup(
            host.store(), folder.path, saved ? std::optional<std::string_view>(*saved) : std::nullopt,
            static_cast<std::size_t>(core::settings::effective_rotation_count(inputs.settings)), host.app_version(),
            now);
    }();

    if (!written) {
        auto_backup_log()->error("auto backup failed: {}", written.error().text());
        return {AutoBackupOutcome::Kind::Failed, {},
                services::store_error_message(host.ui_texts(), written.error())};
    }
    auto_backup_log()->info("auto backup written: {}", written->string());
    host.record_backup_written(now);
    return {AutoBackupOutcome::Kind::Written, std::move(*written), {}};
}

// A run ended by an exception (memory gone while its settings were copied or the file was
// written, a folder that vanished under the rotation) failed as a write that reported its
// error: the user sees why.
AutoBackupOutcome write_due_backup_caught(AutoBackupHost& host, UtcDateTime now) {
    std::string reason;
    try {
        return write_due_backup(host, host.backup_inputs(), now);
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown exception";
    }
    auto_backup_log()->error("auto backup failed: {}", reason);
    return {AutoBackupOutcome::Kind::Failed, {}, io_failed_message(host, reason)};
}

}  // namespace

BackupBusy::BackupBusy(AutoBackupHost& host) : host_(host) {
    host_.set_backup_busy(true);
    host_.request_snapshot(false);
}

BackupBusy::~BackupBusy() {
    host_.set_backup_busy(false);
    host_.request_snapshot(false);
}

bool backup_due(const AutoBackupInputs& inputs, UtcDateTime now) {
    if (!inputs.settings.auto_enabled) return false;
    if (!inputs.last_backup_at) return true;
    const double interval = static_cast<double>(core::settings::effective_interval_days(inputs.settings)) * 86400.0;
    const double since = core::calc::seconds_between(*inputs.last_backup_at, now);
    // A clock set back a little waits out the interval after the last backup; a last backup
    // more than one interval ahead was timed by a clock that was wrong then, and waiting for it
    // would leave the user without backups for as long as the clock was off.
    return since >= interval || -since > interval;
}

AutoBackupOutcome run_auto_backup(AutoBackupHost& host) {
    if (host.probe_build()) return {};
    std::lock_guard run(auto_backup_run_mutex());

    const UtcDateTime now = host.now();
    AutoBackupOutcome outcome = write_due_backup_caught(host, now);

    std::optional<ipc::BackupFailure> failure;
    if (outcome.kind == AutoBackupOutcome::Kind::Failed) failure = ipc::BackupFailure{now, outcome.message};
    const bool had_failure = host.replace_backup_failure(std::move(failure));
    if (outcome.kind != AutoBackupOutcome::Kind::NotDue || had_failure) host.request_snapshot(false);
    return outcome;
}

void spawn_auto_backup_now(std::shared_ptr<AutoBackupHost> host) {
    if (auto started = runtime::spawn_detached("rure-backup", [host] { run_auto_backup(*host); }); !started) {
        // No thread (the system's thread limit): a backup that was due shows as failed, as a
        // run that could not write it would; the next timed check tries again.
        const std::string& reason = started.error();
        auto_backup_log()->error("auto backup failed: no thread for the run ({})", reason);
        if (host->probe_build()) return;
        const UtcDateTime now = host->now();
        if (!backup_due(host->backup_inputs(), now)) return;
        host->replace_backup_failure(ipc::BackupFailure{now, io_failed_message(*host, reason)});
        host->request_snapshot(false);
    }
}

}  // namespace rure::app::orchestrator::backup
