// The shared state behind every copy of a Store (private to the library).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <utility>
#include <vector>

#include <rerud/graph/catalog.hpp>
#include <rure/storage/store.hpp>

namespace rure::storage {

struct Store::Inner {
    std::optional<std::filesystem::path> path;
    mutable std::shared_mutex container_mutex;
    std::optional<std::filesystem::path> suite_container;
    mutable std::mutex connection_mutex;
    std::unique_ptr<sql::Connection> connection;
    // The deletion guard's view of the suite catalog; used under connection_mutex.
    rerud::graph::catalog::GuardStates guard_states;
    // The app's own reads of the suite graph under way, and the stop the quit's release of the
    // suite views asks for: no read begins after it, and those under way end their reads.
    std::mutex suite_reads_mutex;
    std::condition_variable suite_reads_done;
    std::size_t suite_reads = 0;
    std::stop_source suite_reads_stop;
    std::atomic<std::uint64_t> change_counter{0};
    mutable std::mutex listeners_mutex;
    std::vector<std::pair<std::uint64_t, ChangeListener>> listeners;
    std::atomic<std::uint64_t> next_listener_id{1};
    mutable std::shared_mutex zone_mutex;
    const date::time_zone* zone = nullptr;
};

}  // namespace rure::storage
