#include "rure/app/commands/blocking.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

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

// The units waiting per key. A key is listed while a drain for it is under way: the drain
// runs them in order and removes the key once none is left.
struct OrderedUnits {
    std::mutex mutex;
    std::unordered_map<std::string, std::deque<Unit>> waiting;
};

OrderedUnits& ordered_units() {
    static auto* units = new OrderedUnits;  // never destroyed: drains may run at exit
    return *units;
}

// The next unit of the key, or none (and the key removed) when its list is empty.
Unit next_in_order(const std::string& key) {
    auto& units = ordered_units();
    std::lock_guard lock(units.mutex);
    const auto it = units.waiting.find(key);
    if (it == units.waiting.end()) return nullptr;
    if (it->second.empty()) {
        units.waiting.erase(it);
        return nullptr;
    }
    Unit unit = std::move(it->second.front());
    it->second.pop_front();
    return unit;
}

// The drain of one key. Dropped by the runtime before it ran, it drops the key's waiting
// units too, so each reports its cancellation and the key is free again.
class OrderedDrain {
public:
    explicit OrderedDrain(std::string key) : key_(std::move(key)) {}
    OrderedDrain(const OrderedDrain&) = delete;
    OrderedDrain& operator=(const OrderedDrain&) = delete;
    ~OrderedDrain() {
        if (ran_) return;
        std::deque<Unit> dropped;
        auto& units = ordered_units();
        std::lock_guard lock(units.mutex);
        if (const auto it = units.waiting.find(key_); it != units.waiting.end()) {
            dropped = std::move(it->second);
            units.waiting.erase(it);
        }
    }
    void run(std::stop_token stop) {
        ran_ = true;
        while (Unit unit = next_in_order(key_)) unit(stop);
    }

private:
    std::string key_;
    bool ran_ = false;
};

}  // namespace

void submit_in_order(const std::shared_ptr<state::AppState>& state, std::string key, Unit unit) {
    {
        auto& units = ordered_units();
        std::lock_guard lock(units.mutex);
        auto [it, fresh] = units.waiting.try_emplace(key);
        it->second.push_back(std::move(unit));
        if (!fresh) return;  // the drain under way for the key runs it in turn
    }
    auto drain = std::make_shared<OrderedDrain>(std::move(key));
    submit(state, [drain](std::stop_token stop) { drain->run(stop); });
}

}  // namespace rure::app::commands::blocking_detail
