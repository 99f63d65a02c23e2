// Demo mode's believable working history: into a store without clients go the demo clients
// with one project each, the finished demo entries (invoiced ones frozen), three running
// timers, the recent projects and a completed onboarding. A store that has any client is left
// alone, so a demo folder is seeded at most once.
//
// The demo entries carry fixed dates; they are written as complete rows (the store's
// demo-only `save_entry`), not through the checks of a manual entry, so a clock that stands
// before those dates cannot stop the seeding half-way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/core/state.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::orchestrator::demo {

using core::time::UtcDateTime;

// A timer running at start: descriptions, index into the created projects, minutes before now.
struct DemoRunningTimer {
    std::string_view description_de;
    std::string_view description_en;
    std::size_t project_index = 0;
    std::int64_t start_offset_minutes = 0;
};

const std::vector<DemoRunningTimer>& demo_running_timers();

// What was written, as the closing log line reports it.
struct SeedCounts {
    std::int64_t clients = 0;
    std::int64_t projects = 0;
    std::int64_t entries = 0;
    std::int64_t running = 0;
    std::int64_t frozen = 0;
    bool operator==(const SeedCounts&) const = default;
};

// What the seeding needs of the application.
class DemoHost {
public:
    virtual ~DemoHost() = default;
    virtual bool demo() const = 0;
    virtual std::string ui_language() const = 0;  // "de" or "en"
    virtual UtcDateTime now() const = 0;
    virtual const storage::Store& store() const = 0;
    // The frozen-earnings backfill at `now`: the number of entries frozen, none when it failed
    // (it logs its own failure).
    virtual std::optional<std::int64_t> run_frozen_backfill(UtcDateTime now) = 0;
    // Changes the runtime record under the state lock and writes "state.json" while holding it.
    virtual void update_runtime(const std::function<void(core::settings::PersistedRuntime&)>& change) = 0;
};

// Seeds an empty demo store (see the header comment). Returns what was written; none when
// nothing was seeded (not demo mode, a store with clients, or a store error before the end).
std::optional<SeedCounts> seed_demo_data(DemoHost& host);

}  // namespace rure::app::orchestrator::demo
