// "rure://" links carried out for the running app. The surface hands every link's text to
// `handle_url`, which routes it by host: "client" opens the main window on the client,
// "timeentry" highlights an entry for a few seconds, "timer" starts or stops an AI agent
// session's timer through the agent coordinator, "meeting" records a meeting as a time entry
// (meeting_link.hpp). Any program on the desktop can open a link, so a link that would write
// (a timer start, a meeting) runs only after the user allowed it in a question: one question at
// a time, and only the allow button counts. Link texts reach the question as plain text.
//
// Every refusal is a log line under rure_app::orchestrator::deeplink; nothing is shown for a
// malformed link. Log lines never carry a link's query (it may hold anything).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rerud/base/expected.hpp>
// Inside namespace rure, `rerud::ai` (the suite's AI library, named so by rure-agents) would find
// suite sync's rure::rerud first; like base and graph it gets an alias there.
#include <rure/rerud/namespaces.hpp>
namespace rerud::ai {}
namespace rure::rerud {
namespace ai = ::rerud::ai;
}  // namespace rure::rerud
#include <rure/agents/coordinator.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/app/orchestrator/host.hpp>
#include <rure/app/orchestrator/timers_meeting.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/jobs.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/deeplink.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/records.hpp>

namespace rure::app::orchestrator::deeplink {

// The longest id a client link may carry, in characters (letters, digits, "-", "_").
inline constexpr std::size_t kMaxClientIdChars = 64;
// How long an entry stays highlighted (its expiry is checked after surface::jobs::kHighlightExpiryWait).
inline constexpr std::chrono::seconds kHighlightFor{3};

// A question a link puts to the user, every text already in the UI language. The dialog shows
// two buttons, decline first (the default, with the focus), then allow; closing it declines.
struct LinkQuestion {
    std::string label;    // "timer/start", "meeting": the link's name in log lines
    std::string title;
    std::string message;  // plain text, never markup
    std::string allow;
    std::string decline;
};

// Called once with the user's answer, on a thread of its own: true only for the allow button
// (a decline, a dismissal and a question nobody answered are all false).
using LinkAnswer = std::function<void(bool allowed)>;

// Reads a meeting link's time value: an RFC 3339 date-time with its offset or a decimal number
// of Unix seconds (blanks around it allowed), cut to whole milliseconds; none for anything else.
using MeetingTimeReader = std::function<std::optional<core::time::UtcDateTime>(std::optional<std::string_view>)>;

// How a meeting link's times are read and shown.
struct MeetingTimes {
    MeetingTimeReader read;
    // The start as date and time; the end as time only on the start's date, else as date and
    // time; in the locale (tag and hour cycle).
    std::function<std::pair<std::string, std::string>(const core::calc::calendar::LocalDateTime& start,
                                                      const core::calc::calendar::LocalDateTime& end,
                                                      const core::locale::LocaleFacts& locale)>
        span;
};

// What link handling needs of the rest of the program. Each member may be empty: the link then
// goes without that effect (no dialogs: every question counts as declined).
struct LinkHooks {
    // Opens the main window on the navigation, or navigates the open one (the window work is
    // posted to the main thread). The framework's error text when it cannot.
    std::function<rerud::base::expected<void, std::string>(const ipc::MainNavigation&)> open_main_window;
    // Posts the question as a native decision dialog to the main thread and returns at once;
    // the panel's modal count is raised while it is up and lowered before the answer runs.
    std::function<void(const LinkQuestion&, LinkAnswer)> ask;
    // Whether this is a Wayland session (a dialog may open behind other windows there).
    std::function<bool()> is_wayland_session;
    // Posts the "decision needed" desktop notification.
    std::function<void()> notify_decision_needed;
    // The agent-session coordinator while agent tracking runs, else null.
    std::function<std::shared_ptr<agents::coordinator::CoordinatorCell>()> coordinator;
    // Fires the webhooks of a store write.
    std::function<void(std::vector<storage::WebhookTrigger>)> trigger_webhooks;
    MeetingTimes meeting_times{parse_meeting_time, meeting_time_span};
    // After how long the entry highlight's expiry is checked.
    std::chrono::milliseconds highlight_check_after = surface::jobs::kHighlightExpiryWait;
};

// The mark that a link waits for its answer: set while a question is up, cleared by the link's
// runner. One per process (the app makes one `Links`).
class WaitingMark {
public:
    // Sets the mark; false when it was set already.
    bool claim();
    void clear();
    bool is_set() const;

private:
    mutable std::mutex mutex_;
    bool set_ = false;
};

// The links carried out one after another in the order they came, off the thread that handed
// them over: on the app's task runtime, or, without one, on the calling thread. A link reads the
// store (an entry, the clients) or the suite graph, which may wait for a write under way, and
// the event loop's thread hands over a second start's links.
class LinkLine {
public:
    LinkLine();
    void run(state::AppState& state, std::function<void()> work);

    struct Waiting;  // the work waiting, and whether a drain runs it

private:
    std::shared_ptr<Waiting> waiting_;
};

// The app's link handling: the state (held weakly), the hooks, the waiting mark and the line
// the links wait in.
struct Links {
    Links(std::weak_ptr<state::AppState> app_state, LinkHooks link_hooks)
        : state(std::move(app_state)), hooks(std::move(link_hooks)) {}

    std::weak_ptr<state::AppState> state;
    LinkHooks hooks;
    WaitingMark waiting;
    LinkLine line;
};

// The hooks of the running app: the main window opened on the main thread, questions as native
// decision dialogs, the surface's Wayland record and decision-needed notification, the timer
// hooks' webhooks and the meeting times. The agent coordinator is the program's to add: without
// it timer links are refused.
LinkHooks app_link_hooks(const std::weak_ptr<state::AppState>& state, windows::WindowHooks window_hooks);

// Carries out one link, in the links' line (a link not well-formed is refused at once). Nothing
// happens once the application state is gone.
void handle_url(const std::shared_ptr<Links>& links, std::string_view text);

// The surface host's link router (`host::OrchestratorHost`) over this process's link handling.
host::DeepLinkRouter link_router(std::shared_ptr<Links> links);

// The client link: "rure://client/<id>" opens the main window's clients page on that client
// (found by its graph organisation id when it has one, else by its own id).
void handle_client_link(Links& links, state::AppState& state, const core::deeplink::DeepLink& link);

// The id of a client link's path ("/abc", "/abc/", "/abc//"), or none when it is not 1 to 64
// ASCII letters, digits, "-" and "_".
std::optional<std::string> client_link_id(std::string_view path);

// The time-entry link: highlights the entry (trimmed id, 1 to 160 characters) for 3 seconds.
void handle_entry_link(Links& links, state::AppState& state, const std::string& entry_id);

// The timer links "rure://timer/start" (asked first) and "rure://timer/stop" (at once), both
// only while agent tracking runs.
void handle_timer_link(const std::shared_ptr<Links>& links, state::AppState& state, std::string_view text);

// Asks the question; the runner gets the answer (declined also when the question cannot be
// asked in this alert mode). A link that finds another one waiting is dropped.
using LinkRunner = std::function<void(bool declined)>;
void confirm(const std::shared_ptr<Links>& links, state::AppState& state, const std::string& label,
             std::string_view title_key, std::string message, LinkRunner runner);

// The runner steps every asked link begins with: clears the waiting mark, and on a decline logs
// "rure://{label} declined: nothing written". True when the link may act.
bool begin_run(Links& links, std::string_view label, bool declined);

// The agent session's start and stop, each under the coordinator's lock, run as a task.
void agent_session_start_step(const std::shared_ptr<agents::coordinator::CoordinatorCell>& coordinator,
                              const core::deeplink::TimerStart& start);
void agent_session_stop_step(const std::shared_ptr<agents::coordinator::CoordinatorCell>& coordinator,
                             const core::deeplink::TimerStop& stop);

// Every run of white space replaced by one blank, none at the ends.
std::string collapse_whitespace(std::string_view text);

}  // namespace rure::app::orchestrator::deeplink
