// Helpers of the state tests: a private temporary folder and a state over an in-memory store.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "rure/app/state/app_state.hpp"
#include "state_over_store.hpp"
#include "temp_dir.hpp"

namespace state_test {

namespace fs = std::filesystem;

using TempDir = ::rerud::support::testing::TempDir;

// The events a state emitted, in order.
struct EmittedEvents {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;

    rure::app::state::EventSink sink() {
        return [this](const std::string& event, std::string payload) -> rerud::base::expected<void, std::string> {
            const std::lock_guard lock(mutex);
            events.emplace_back(event, std::move(payload));
            return {};
        };
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return events.size();
    }
    std::pair<std::string, std::string> at(std::size_t i) {
        const std::lock_guard lock(mutex);
        return events.at(i);
    }
};

inline std::shared_ptr<rure::app::state::AppState> in_memory_state(const fs::path& folder, EmittedEvents& events) {
    auto store = rure::storage::Store::open_in_memory(nullptr);
    if (!store) return nullptr;
    auto parts = rure::app::state::testing::state_parts(std::move(*store), folder);
    parts.emit = events.sink();
    return rure::app::state::AppState::create(std::move(parts));
}

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace state_test
