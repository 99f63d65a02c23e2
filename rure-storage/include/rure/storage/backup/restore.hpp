// Restoring a backup over the live store: the payload is prepared completely in a private
// scratch folder, then, under the store's connection lock (and the suite writer lock when a
// container is attached), the live files get a time-stamped safety copy and the prepared file
// is renamed over the live one. Any failure leaves the previous data in place and the store
// open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "rure/storage/backup/macos.hpp"
#include "rure/storage/error.hpp"
#include "rure/storage/store.hpp"
// The running-timer scan of the restored store comes with the store's timer recovery.
#if __has_include("rure/storage/entry_write_types.hpp")
#include "rure/storage/entry_write_types.hpp"
#define RURE_BACKUP_RESTORE_SCANS_TIMERS 1
#endif

namespace rure::storage::backup {

// Safety copies kept in the recovery folder (the newest ones; older ones are deleted).
inline constexpr std::size_t kSafetyCopiesKept = 5;
inline constexpr std::string_view kSafetyCopyPrefix = "pre-restore-recovery";

struct RestoreOutcome {
#ifdef RURE_BACKUP_RESTORE_SCANS_TIMERS
    RunningTimerScan running_timers;  // healthy and orphaned running entries of the restored data
#endif
    std::optional<std::filesystem::path> safety_copy;
    std::optional<macos::MacosImportReport> macos_report;
    bool converted_from_macos = false;
};

// The steps of a restore at which a failure can be injected (tests of the roll-back).
enum class RestoreStep {
    WritePayload,
    OpenPayload,
    PreparePayload,     // migrations and journal switch of a current-format payload
    ConvertPayload,     // the macOS conversion
    StagePrepared,      // the prepared file beside the live one, synced
    SuiteLock,
    OpenPlaceholder,
    CreateRecoveryDir,
    SafetyCopy,
    RemoveJournal,
    Swap,
    PutBack,            // putting the safety copy back after a failed swap
    Reopen,
};

struct RestoreOptions {
    // Returns an error to make the step fail as if the system had refused it.
    std::function<std::optional<std::error_code>(RestoreStep)> inject_failure;
};

StoreResult<RestoreOutcome> restore(const Store& store, const std::filesystem::path& backup_path,
                                    std::optional<std::string_view> password, UtcDateTime now,
                                    const RestoreOptions& options = {});

}  // namespace rure::storage::backup
