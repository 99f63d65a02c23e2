// For the roll-back tests of the restore only: the steps at which the restore can be made to
// fail as if the system had refused them, and a restore that asks before each of them.
// Nothing but tests includes this header.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "rure/storage/backup/restore.hpp"

namespace rure::storage::backup {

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

// Returns an error to make the step fail with it, nothing to let it run.
using RestoreFault = std::function<std::optional<std::error_code>(RestoreStep)>;

// `restore`, with `fault` asked before each step.
StoreResult<RestoreOutcome> restore_with_faults(const Store& store, const std::filesystem::path& backup_path,
                                                std::optional<std::string_view> password, UtcDateTime now,
                                                const RestoreFault& fault);

}  // namespace rure::storage::backup
