// The application state of a test over a store, as the program has it after its start: the
// store behind the services with a shared status, the folders "data" and "config" of the test's
// own folder, no UI texts and no events unless the test sets them in the parts it gets. For the
// tests of every library above the state: link rure-state-test-support and include
// "state_over_store.hpp".
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include <rure/app/runtime/clock.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::state::testing {

// The parts of a state over `store`, its folders in `folder`; `zone` is the calendar's (UTC
// when none). The test changes what it needs (settings, texts, services) before
// AppState::create.
inline AppStateParts state_parts(storage::Store store, const std::filesystem::path& folder,
                                 const date::time_zone* zone = nullptr) {
    auto services = std::make_shared<Services>(std::move(store));
    services->time_zone = zone;
    services->status = std::make_shared<SharedStatus>();
    return AppStateParts{
        .dirs = {folder / "data", folder / "config"},
        .services = std::move(services),
        .settings = {},
        .runtime = {},
        .demo = false,
        .texts = nullptr,
        .emit = nullptr,
        .application = nullptr,
    };
}

// The parts of a state over the store file "data/rure.sqlite" of `folder`, made with its folder
// as at a first start; none, with the test failed, when the store does not open.
inline std::optional<AppStateParts> state_parts_over_file(const std::filesystem::path& folder,
                                                          const date::time_zone* zone = nullptr) {
    std::filesystem::create_directories(folder / "data");
    auto opened = storage::Store::open(folder / "data" / "rure.sqlite", zone);
    if (!opened) {
        ADD_FAILURE() << opened.error().text();
        return std::nullopt;
    }
    return state_parts(std::move(opened->store), folder, zone);
}

// The snapshot requests a state has sent so far on `requests` (true: data changed).
inline std::vector<bool> sent_requests(runtime::Receiver<bool>& requests) {
    std::vector<bool> out;
    for (;;) {
        auto got = requests.recv_until(runtime::Clock::steady().now());
        if (!got.value) return out;
        out.push_back(*got.value);
    }
}

}  // namespace rure::app::state::testing
