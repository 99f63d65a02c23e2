// Restoring a backup over the live store: the payload is prepared completely in a private
// scratch folder, then, under the store's connection lock (and the suite writer lock when a
// container is attached), the live files get a time-stamped safety copy and the prepared file
// is renamed over the live one. Any failure leaves the previous data in place and the store
// open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "rure/storage/backup/macos.hpp"
#include "rure/storage/entry_write_types.hpp"
#include "rure/storage/error.hpp"
#include "rure/storage/store.hpp"

namespace rure::storage::backup {

// Safety copies kept in the recovery folder (the newest ones; older ones are deleted).
inline constexpr std::size_t kSafetyCopiesKept = 5;
inline constexpr std::string_view kSafetyCopyPrefix = "pre-restore-recovery";

struct RestoreOutcome {
    RunningTimerScan running_timers;  // healthy and orphaned running entries of the restored data
    std::optional<std::filesystem::path> safety_copy;
    std::optional<macos::MacosImportReport> macos_report;
    bool converted_from_macos = false;
};

StoreResult<RestoreOutcome> restore(const Store& store, const std::filesystem::path& backup_path,
                                    std::optional<std::string_view> password, UtcDateTime now);

}  // namespace rure::storage::backup
