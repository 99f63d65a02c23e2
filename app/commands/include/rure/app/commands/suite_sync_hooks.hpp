// Connects the command bodies to the suite sync that runs in the state's suite slot: the
// catalog commands' retirements and restores, the meeting links re-pointed after an entry got
// a project, and the entries a restore or reset removed. Until suite sync runs each finds
// none and behaves as without a suite.
#pragma once

namespace rure::app::commands {

// Installs the three hooks over `orchestrator::suite::suite_sync_of`; the removal notice
// reaches the managed state's suite sync.
void install_suite_sync_hooks();

}  // namespace rure::app::commands
