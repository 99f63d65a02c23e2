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

namespace state_test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("rure-state-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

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
    auto services = std::make_shared<rure::app::state::Services>(std::move(*store));
    services->status = std::make_shared<rure::app::state::SharedStatus>();
    return rure::app::state::AppState::create(rure::app::state::AppStateParts{
        .dirs = {folder / "data", folder / "config"},
        .services = std::move(services),
        .settings = {},
        .runtime = {},
        .demo = false,
        .texts = nullptr,
        .emit = events.sink(),
        .application = nullptr,
    });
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
