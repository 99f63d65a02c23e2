// The suite libraries' values in the web UI's records (suite_bodies*.cpp).
#pragma once

#include <filesystem>
#include <optional>

#include <rerud/graph/suite_search.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/mcp/suite_intent.hpp>
#include <rerud/mcp/suite_palette.hpp>
#include <rure/app/ipc/views/suite_results.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands::suite {

// One command's read of the graph in the state's suite container, which the quit's stop of
// suite sync waits for before it closes the graph's writers (a reader still open then would
// keep the graph's write-ahead logs beside the files, one opened after would make new ones).
// None without a suite container or once the quit closed the graph: the command then answers
// as it does without a suite, as it does when the quit stops the read while it runs.
std::optional<storage::Store::SuiteRead> graph_read(const state::AppState& state);

ipc::SuiteApp ipc_suite_app(::rerud::graph::SuiteApp app) noexcept;
ipc::SuiteSearchHit ipc_search_hit(const ::rerud::graph::SuiteSearchHit& hit);
ipc::SuiteCommand ipc_suite_command(const ::rerud::mcp::suite_palette::SuiteCommand& command);
ipc::SuiteActionResult ipc_action_result(const ::rerud::mcp::suite_palette::SuiteActionResult& result);
ipc::ResolvedIntent ipc_resolved_intent(const ::rerud::mcp::suite_intent::ResolvedIntent& intent);

}  // namespace rure::app::commands::suite
