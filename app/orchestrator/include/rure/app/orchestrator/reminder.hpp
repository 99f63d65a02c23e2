// The reminder of timers left running: "rure-reminder" looks at the running timers every 15
// seconds and, once the same set has been running for `afterHours` hours (4 when not above
// 0), posts one desktop notification naming the project of the most recently started of
// them. The count starts when the loop first sees a set; any start or stop makes a new set.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/core/time.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::orchestrator::reminder {

using core::time::UtcDateTime;

inline constexpr auto kReminderPeriod = std::chrono::seconds(15);

// Shows a desktop notification (title, body); the error text when it could not.
using PostNotification = std::function<rerud::base::expected<void, std::string>(const std::string& title,
                                                                                const std::string& body)>;

// The notification plugin's way: a notification "Rure" with the title and body on the
// session bus.
rerud::base::expected<void, std::string> post_desktop_notification(const std::string& title, const std::string& body);

// The loop's memory between cycles.
class ReminderWatch {
public:
    // `started` is the reference instant until the first set is seen.
    ReminderWatch(UtcDateTime started, PostNotification post)
        : reference_(started), last_cycle_(started), post_(std::move(post)) {}

    // One cycle at `now`: reads the running timers and posts the reminder when it is due.
    void cycle(state::AppState& state, UtcDateTime now);

    const std::vector<std::string>& watched() const { return watched_; }
    bool notified() const { return notified_; }

private:
    std::vector<std::string> watched_;
    UtcDateTime reference_;
    UtcDateTime last_cycle_;  // `now` of the last cycle, to notice a clock set back
    bool notified_ = false;
    PostNotification post_;
};

// The body of "rure-reminder": sleeps 15 s on `clock`, then runs a cycle at `now()`, until
// the state is gone.
void reminder_loop(std::weak_ptr<state::AppState> state, const runtime::Clock& clock = runtime::Clock::steady(),
                   std::function<UtcDateTime()> now = UtcDateTime::now,
                   PostNotification post = post_desktop_notification);

}  // namespace rure::app::orchestrator::reminder
