// Automatic backups: whether one is due, where it goes (the user's folder or the app's own
// "backups" folder in the data folder), with which password (the one saved in the desktop
// credential store), and what the UI is told (a busy flag while the file is written, the
// failure of the last run). The file format, its name and the rotation are the store's.
//
// Runs are serialised: a run that finds another one writing waits for it and then makes its
// own due check, so two runs never write two files for one due backup and no rotation runs
// while another backup is written.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rure/app/ipc/views/shell.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/core/settings.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::orchestrator::backup {

using core::time::UtcDateTime;

// The app's own backup folder inside the data folder.
inline constexpr std::string_view kOwnBackupFolder = "backups";
// Time between two runs of the "rure-backup" worker (its first run is at its start).
inline constexpr std::chrono::seconds kAutoBackupPeriod{1800};

// What one run copies from the application state under its lock.
struct AutoBackupInputs {
    core::settings::BackupSettings settings;
    std::optional<UtcDateTime> last_backup_at;
};

struct AutoBackupOutcome {
    enum class Kind { NotDue, Written, Failed };
    Kind kind = Kind::NotDue;
    std::filesystem::path path;  // Written
    std::string message;         // Failed: in the UI language
    bool operator==(const AutoBackupOutcome&) const = default;
};

// What a run needs of the application. Every method that touches the application state takes
// its lock for that call only; none is called while another of them holds it.
class AutoBackupHost {
public:
    virtual ~AutoBackupHost() = default;

    // A probe build makes no backups.
    virtual bool probe_build() const = 0;
    virtual AutoBackupInputs backup_inputs() const = 0;
    virtual UtcDateTime now() const = 0;
    virtual std::filesystem::path data_dir() const = 0;
    // UI text templates in the UI language the settings resolve to.
    virtual core::calc::TextLookup ui_texts() const = 0;
    virtual const storage::Store& store() const = 0;
    virtual storage::backup::keyring::KeyringHandle& keyring() const = 0;
    virtual std::string app_version() const = 0;

    // The busy flag the UI shows while a backup file is written.
    virtual void set_backup_busy(bool busy) = 0;
    // Replaces the failure status shown in the UI (none clears it); true when one was stored.
    virtual bool replace_backup_failure(std::optional<ipc::BackupFailure> failure) = 0;
    // Sets `lastBackupAt` of the runtime state and writes "state.json" under the state lock
    // (a failed write is only logged, "runtime state not saved: {}").
    virtual void record_backup_written(UtcDateTime at) = 0;
    virtual void request_snapshot(bool data_changed) = 0;
};

// The busy flag for as long as a backup or a restore runs, each change shown in every window:
// set when made, cleared when gone, so that no way out of the work (an exception included)
// leaves the flag set, with every later backup and restore held back as busy.
class BackupBusy {
public:
    explicit BackupBusy(AutoBackupHost& host);
    ~BackupBusy();
    BackupBusy(const BackupBusy&) = delete;
    BackupBusy& operator=(const BackupBusy&) = delete;

private:
    AutoBackupHost& host_;
};

// Whether a backup is due at `now`: automatic backups on, and no backup yet or the interval
// (at least one day) passed since the last one. A last backup in the future (the clock went
// back) waits for the interval after that instant, unless it lies more than one interval ahead.
bool backup_due(const AutoBackupInputs& inputs, UtcDateTime now);

// One run: decides, writes and reports (see the header comment). Called on worker threads
// only; blocks while another run writes. A run ended by an exception is reported as failed
// with what the exception says, as a write that returned its error is.
AutoBackupOutcome run_auto_backup(AutoBackupHost& host);

// One run on a thread of its own that keeps the host alive until it ends. Without a thread a
// due backup is reported as failed (the system's reason) and nothing is written.
void spawn_auto_backup_now(std::shared_ptr<AutoBackupHost> host);

}  // namespace rure::app::orchestrator::backup
