#include "rure/app/commands/blocking.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::commands::blocking_detail {

std::uint64_t next_task_id() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::string panicked(std::uint64_t id, const char* message) {
    std::string text = "task " + std::to_string(id) + " panicked";
    if (message != nullptr && *message != '\0') {
        // Quoted and escaped as a string literal.
        text += " with message " + nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return text;
}

std::string cancelled(std::uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

void log_panic(std::uint64_t id, const std::string& text) {
    rerud::base::log::get("rure_app::commands")->error("blocking unit {} failed: {}", id, text);
}

void submit(const std::shared_ptr<state::AppState>& state, std::function<void(std::stop_token)> unit) {
    if (state && state->services().tasks) {
        state->services().tasks->spawn_blocking(std::move(unit));
        return;
    }
    // No runtime (a state built without one): the unit gets a thread of its own.
    auto started = runtime::spawn_detached("rure-blocking", [unit = std::move(unit)]() mutable { unit(std::stop_token()); });
    // A refused thread drops the unit unrun: its outcome reports the cancellation.
    (void)started;
}

namespace {

using Unit = std::function<void(std::stop_token)>;

class JointPlace;

// A unit's place in a key's line: the unit itself, or a place of a unit that waits behind
// several keys.
struct Place {
    Unit unit;
    std::shared_ptr<JointPlace> joint;
};

// The units waiting per key. A key is listed while a drain for it is under way (or stands
// still at a unit of several keys): the drain runs them in order and removes the key once none
// is left.
struct OrderedUnits {
    std::mutex mutex;
    std::unordered_map<std::string, std::deque<Place>> waiting;
};

OrderedUnits& ordered_units() {
    static auto* units = new OrderedUnits;  // never destroyed: drains may run at exit
    return *units;
}

// The next place of the key, or none (and the key removed) when its list is empty.
std::optional<Place> next_in_order(const std::string& key) {
    auto& units = ordered_units();
    std::lock_guard lock(units.mutex);
    const auto it = units.waiting.find(key);
    if (it == units.waiting.end()) return std::nullopt;
    if (it->second.empty()) {
        units.waiting.erase(it);
        return std::nullopt;
    }
    Place place = std::move(it->second.front());
    it->second.pop_front();
    return place;
}

void start_drain(const std::shared_ptr<state::AppState>& state, std::string key);

// A unit that waits behind several keys. Each key's line holds a place of it; a line that
// reaches its place stands still (its key stays listed, so later units of the key wait) until
// every line has reached it. The last to arrive runs the unit and sets the others going again.
// When a place is dropped unreached (its drain dropped by a runtime shutting down), the unit
// is dropped too, which reports its cancellation, and the lines that stood still go on.
class Joint {
public:
    Joint(std::shared_ptr<state::AppState> state, Unit unit, std::size_t places)
        : state_(std::move(state)), unit_(std::move(unit)), unreached_(places) {}

    // The line of `key` has reached its place; false when it is to stand still.
    bool arrive(const std::string& key, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!unit_) return true;  // dropped: nothing to wait for
        if (--unreached_ > 0) {
            standing_.push_back(key);
            return false;
        }
        Unit unit = std::move(unit_);
        unit_ = nullptr;
        lock.unlock();
        unit(stop);
        go_on();
        return true;
    }
    void drop() {
        Unit dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = std::move(unit_);
            unit_ = nullptr;
        }
        dropped = nullptr;
        go_on();
    }

private:
    void go_on() {
        std::vector<std::string> standing;
        {
            std::lock_guard lock(mutex_);
            standing.swap(standing_);
        }
        for (std::string& key : standing) start_drain(state_, std::move(key));
    }

    std::shared_ptr<state::AppState> state_;
    std::mutex mutex_;
    Unit unit_;
    std::size_t unreached_;
    std::vector<std::string> standing_;
};

// One key's place of a joint unit; dropped unreached, it drops the unit.
class JointPlace {
public:
    explicit JointPlace(std::shared_ptr<Joint> joint) : joint_(std::move(joint)) {}
    JointPlace(const JointPlace&) = delete;
    JointPlace& operator=(const JointPlace&) = delete;
    ~JointPlace() {
        if (!reached_) joint_->drop();
    }
    bool arrive(const std::string& key, std::stop_token stop) {
        reached_ = true;
        return joint_->arrive(key, std::move(stop));
    }

private:
    std::shared_ptr<Joint> joint_;
    bool reached_ = false;
};

// The drain of one key. Dropped by the runtime before it ran, it drops the key's waiting
// units too, so each reports its cancellation and the key is free again.
class OrderedDrain {
public:
    explicit OrderedDrain(std::string key) : key_(std::move(key)) {}
    OrderedDrain(const OrderedDrain&) = delete;
    OrderedDrain& operator=(const OrderedDrain&) = delete;
    ~OrderedDrain() {
        if (ran_) return;
        std::deque<Place> dropped;
        auto& units = ordered_units();
        std::lock_guard lock(units.mutex);
        if (const auto it = units.waiting.find(key_); it != units.waiting.end()) {
            dropped = std::move(it->second);
            units.waiting.erase(it);
        }
    }
    void run(std::stop_token stop) {
        ran_ = true;
        while (auto place = next_in_order(key_)) {
            if (place->joint) {
                // Standing still at a unit of several keys leaves the key listed: the unit's
                // last line to reach it starts this line's drain again.
                if (!place->joint->arrive(key_, stop)) return;
            } else {
                place->unit(stop);
            }
        }
    }

private:
    std::string key_;
    bool ran_ = false;
};

}  // namespace

namespace {

void start_drain(const std::shared_ptr<state::AppState>& state, std::string key) {
    auto drain = std::make_shared<OrderedDrain>(std::move(key));
    submit(state, [drain](std::stop_token stop) { drain->run(stop); });
}

}  // namespace

void submit_in_order(const std::shared_ptr<state::AppState>& state, std::string key, Unit unit) {
    {
        auto& units = ordered_units();
        std::lock_guard lock(units.mutex);
        auto [it, fresh] = units.waiting.try_emplace(key);
        it->second.push_back(Place{std::move(unit), nullptr});
        if (!fresh) return;  // the drain under way for the key runs it in turn
    }
    start_drain(state, std::move(key));
}

void submit_in_order(const std::shared_ptr<state::AppState>& state, std::vector<std::string> keys, Unit unit) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.size() == 1) {
        submit_in_order(state, std::move(keys.front()), std::move(unit));
        return;
    }
    if (keys.empty()) {
        submit(state, std::move(unit));
        return;
    }
    auto joint = std::make_shared<Joint>(state, std::move(unit), keys.size());
    std::vector<std::string> fresh_keys;
    {
        // All places are taken at once: two units of several keys stand in the same order in
        // every line they share, so neither can wait for the other.
        auto& units = ordered_units();
        std::lock_guard lock(units.mutex);
        for (const std::string& key : keys) {
            auto [it, fresh] = units.waiting.try_emplace(key);
            it->second.push_back(Place{nullptr, std::make_shared<JointPlace>(joint)});
            if (fresh) fresh_keys.push_back(key);
        }
    }
    for (std::string& key : fresh_keys) start_drain(state, std::move(key));
}

}  // namespace rure::app::commands::blocking_detail
