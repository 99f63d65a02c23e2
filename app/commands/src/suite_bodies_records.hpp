// The suite libraries' values in the web UI's records (suite_bodies*.cpp).
#pragma once

#include <rerud/graph/suite_search.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/mcp/suite_intent.hpp>
#include <rerud/mcp/suite_palette.hpp>
#include <rure/app/ipc/views/suite_results.hpp>

namespace rure::app::commands::suite {

ipc::SuiteApp ipc_suite_app(::rerud::graph::SuiteApp app) noexcept;
ipc::SuiteSearchHit ipc_search_hit(const ::rerud::graph::SuiteSearchHit& hit);
ipc::SuiteCommand ipc_suite_command(const ::rerud::mcp::suite_palette::SuiteCommand& command);
ipc::SuiteActionResult ipc_action_result(const ::rerud::mcp::suite_palette::SuiteActionResult& result);
ipc::ResolvedIntent ipc_resolved_intent(const ::rerud::mcp::suite_intent::ResolvedIntent& intent);

}  // namespace rure::app::commands::suite
