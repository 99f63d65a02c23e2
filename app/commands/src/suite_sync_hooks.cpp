#include "rure/app/commands/suite_sync_hooks.hpp"

#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/commands/catalog_bodies.hpp>
#include <rure/app/orchestrator/suite_sync.hpp>
#include <rure/rerud/sync/meetings.hpp>

#include "entries_entry_bodies.hpp"

namespace rure::app::commands {

void install_suite_sync_hooks() {
    catalog::set_suite_sync_source(
        [](const state::AppState& state) { return orchestrator::suite::suite_sync_of(state); });
    entries::set_meeting_aligner([](const state::AppState& state, std::string_view entry_id,
                                    const std::optional<std::string>& engagement_id) {
        if (const auto sync = orchestrator::suite::suite_sync_of(state)) {
            rerud::sync::meetings::align_for_edges(*sync, entry_id, engagement_id);
        }
    });
    data::set_entries_removed_notice([](const state::AppState& state, const std::vector<std::string>& entry_ids) {
        if (const auto sync = orchestrator::suite::suite_sync_of(state)) sync->notify_entries_changed(entry_ids);
    });
}

}  // namespace rure::app::commands
