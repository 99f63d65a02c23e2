// A suite container beside a state's store, attached as the program attaches it, and a real
// suite sync over the state's hosts that the catalog commands find; for the tests that need
// the writer lock, the uplift thread and suite-wide archiving at work.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include <rure/app/commands/catalog_bodies.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/host.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::app::commands::testing {

// Attaches `container` to the state's store and starts suite sync over it; none (with a
// failure recorded) when the container cannot be attached.
inline std::shared_ptr<::rure::rerud::sync::SuiteSync> attach_test_suite_sync(
    const std::shared_ptr<state::AppState>& state, const std::filesystem::path& container) {
    auto attached = state->services().store.attach_suite_container(container);
    if (!attached) {
        ADD_FAILURE() << attached.error().text();
        return nullptr;
    }
    state->set_suite_container(container);
    auto hosts = orchestrator::host::suite_hosts(state);
    ::rure::rerud::sync::SyncOptions options;
    options.uplift_delay = std::chrono::milliseconds(20);
    auto sync = ::rure::rerud::sync::SuiteSync::create(container, hosts.store, hosts.pricing, options);
    // As in the program: every store write reaches suite sync (deleted entries leave the graph).
    // The store holds its listener, and suite sync's host the store: the listener holds the
    // sync only weakly.
    state->services().store.subscribe(orchestrator::store_change_listener(
        std::weak_ptr<state::AppState>(state),
        [weak = std::weak_ptr(sync)](const state::AppState&) { return weak.lock(); }));
    commands::catalog::set_suite_sync_source([sync](const state::AppState&) { return sync; });
    return sync;
}

// Undoes `attach_test_suite_sync`: the catalog commands no longer find it, and it stops after
// its last uplift.
inline void detach_test_suite_sync(const std::shared_ptr<::rure::rerud::sync::SuiteSync>& sync) {
    commands::catalog::set_suite_sync_source(nullptr);
    if (!sync) return;
    sync->shutdown();
    EXPECT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
}

}  // namespace rure::app::commands::testing
