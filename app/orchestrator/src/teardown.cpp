#include "rure/app/teardown.hpp"

#include <algorithm>
#include <atomic>

namespace rure::app::teardown {

namespace {

const std::shared_ptr<spdlog::logger>& teardown_log() {
    static const auto logger = rerud::base::log::get("rure_app::teardown");
    return logger;
}

// How often a bounded wait looks for a hurry request while the task runs.
constexpr auto kTeardownHurryPoll = std::chrono::milliseconds(10);

}  // namespace

std::int64_t elapsed_ms(Clock::time_point start, Clock::time_point end) noexcept {
    if (end <= start) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
}

void log_step(std::string_view label, Clock::time_point start) {
    const auto end = Clock::now();
    const auto& logger = teardown_log();
    if (!logger->should_log(spdlog::level::debug)) return;
    logger->debug("shutdown: {} {} ms", label, elapsed_ms(start, end));
}

// ---------------------------------------------------------------- hurry signal

struct HurrySubscription::Shared {
    // Number of requests so far; the value is true once it is above 0.
    std::atomic<std::uint64_t> requests{0};
};

bool HurrySubscription::take_request() {
    const std::uint64_t now = shared_->requests.load();
    if (now == seen_) return false;
    seen_ = now;
    return true;
}

HurrySignal::HurrySignal() : shared_(std::make_shared<HurrySubscription::Shared>()) {}

void HurrySignal::request() { shared_->requests.fetch_add(1); }

bool HurrySignal::requested() const { return shared_->requests.load() > 0; }

HurrySubscription HurrySignal::subscribe() const { return HurrySubscription(shared_, shared_->requests.load()); }

HurrySignal& hurry() {
    static HurrySignal* const signal = new HurrySignal();  // never freed: usable until the process ends
    return *signal;
}

void request_hurry() { hurry().request(); }

// ---------------------------------------------------------------- bounded finishing

TaskWait task_wait(std::shared_ptr<runtime::TaskHandle> task) {
    return [task = std::move(task)](Clock::time_point until) {
        return task->wait_for(std::max(Clock::duration::zero(), until - Clock::now()));
    };
}

bool finish_within(const TaskWait& task, std::chrono::nanoseconds budget, HurrySubscription& hurry_requests,
                   std::chrono::nanoseconds hurried_limit) {
    const auto start = Clock::now();
    auto deadline = start + budget;
    bool hurried = false;
    for (;;) {
        const auto now = Clock::now();
        const auto slice_end = hurried ? deadline : std::min(deadline, now + kTeardownHurryPoll);
        if (task(slice_end)) return true;
        const auto after = Clock::now();
        if (after >= deadline) return false;
        if (hurried || !hurry_requests.take_request()) continue;
        hurried = true;
        const auto remaining = std::max(std::chrono::nanoseconds::zero(), budget - (after - start));
        const auto capped = std::min(remaining, hurried_limit);
        teardown_log()->debug("shutdown: hurried — waiting at most {} ms more",
                              std::chrono::duration_cast<std::chrono::milliseconds>(capped).count());
        deadline = after + capped;
    }
}

}  // namespace rure::app::teardown
