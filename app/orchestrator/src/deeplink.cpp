#include "rure/app/orchestrator/deeplink.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/dialogs.hpp>
#include <rure/app/orchestrator/meeting_link.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/surface/jobs.hpp>
#include <rure/app/runtime/runtime.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/core/text.hpp>

namespace rure::app::orchestrator::deeplink {

namespace {

auto deeplink_log() { return rerud::base::log::get("rure_app::orchestrator::deeplink"); }

bool deeplink_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Runs work that may wait on the store or a lock: on the app's task runtime, or, without one,
// on the calling thread.
void deeplink_spawn(state::AppState& state, std::function<void()> work) {
    if (const auto& tasks = state.services().tasks) {
        tasks->spawn_blocking([work = std::move(work)](std::stop_token) { work(); });
        return;
    }
    work();
}

void deeplink_open_failed(std::string_view reason) {
    deeplink_log()->error("rure://client: opening the main window failed: {}", reason);
}

void deeplink_route(const std::shared_ptr<Links>& links, state::AppState& state, const core::deeplink::DeepLink& link,
                    std::string_view text) {
    if (link.host == "timer") {
        handle_timer_link(links, state, text);
    } else if (link.host == "timeentry") {
        const auto id = core::deeplink::entry_link_id(link);
        if (!id) {
            deeplink_log()->warn("rure://timeentry without a valid id");
            return;
        }
        handle_entry_link(*links, state, *id);
    } else if (link.host == "client") {
        handle_client_link(*links, state, link);
    } else if (link.host == "meeting") {
        handle_meeting_link(links, state, core::deeplink::query_map(link));
    } else {
        deeplink_log()->warn("unknown rure:// host ignored");
    }
}

}  // namespace

struct LinkLine::Waiting {
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    bool draining = false;
};

namespace {

// Runs the line's work until none is left. Dropped before it ran (the runtime shutting down),
// it drops the work waiting, and the line takes work again.
class LinkDrain {
public:
    explicit LinkDrain(std::shared_ptr<LinkLine::Waiting> waiting) : waiting_(std::move(waiting)) {}
    LinkDrain(const LinkDrain&) = delete;
    LinkDrain& operator=(const LinkDrain&) = delete;
    ~LinkDrain() {
        if (ran_) return;
        std::deque<std::function<void()>> dropped;
        const std::lock_guard lock(waiting_->mutex);
        dropped.swap(waiting_->work);
        waiting_->draining = false;
    }
    void run() {
        ran_ = true;
        for (;;) {
            std::function<void()> next;
            {
                const std::lock_guard lock(waiting_->mutex);
                if (waiting_->work.empty()) {
                    waiting_->draining = false;
                    return;
                }
                next = std::move(waiting_->work.front());
                waiting_->work.pop_front();
            }
            (void)runtime::run_caught("rure:// link", next);
        }
    }

private:
    std::shared_ptr<LinkLine::Waiting> waiting_;
    bool ran_ = false;
};

}  // namespace

LinkLine::LinkLine() : waiting_(std::make_shared<Waiting>()) {}

void LinkLine::run(state::AppState& state, std::function<void()> work) {
    const auto& tasks = state.services().tasks;
    if (!tasks) {
        work();
        return;
    }
    {
        const std::lock_guard lock(waiting_->mutex);
        waiting_->work.push_back(std::move(work));
        if (waiting_->draining) return;
        waiting_->draining = true;
    }
    auto drain = std::make_shared<LinkDrain>(waiting_);
    tasks->spawn_blocking([drain](std::stop_token) { drain->run(); });
}

LinkHooks app_link_hooks(const std::weak_ptr<state::AppState>& weak, windows::WindowHooks window_hooks) {
    LinkHooks hooks;
    hooks.open_main_window = [weak, window_hooks = std::move(window_hooks)](
                                 const ipc::MainNavigation& navigation) -> rerud::base::expected<void, std::string> {
        const auto state = weak.lock();
        if (!state || !state->app_handle()) {
            return rerud::base::unexpected(std::string("no application"));
        }
        const auto appearance = state->settings().appearance;
        // Window work belongs to the main thread, whichever thread delivered the link.
        state->app_handle()->post_to_app([appearance, navigation, window_hooks](webview::Application& app) {
            if (auto opened = windows::open_main_window(app, appearance, navigation, nullptr, window_hooks); !opened) {
                deeplink_open_failed(opened.error());
            }
        });
        return {};
    };
    hooks.ask = [weak](const LinkQuestion& question, LinkAnswer answer) {
        const auto state = weak.lock();
        if (!state) {
            answer(false);
            return;
        }
        dialogs::DecisionDialog dialog{question.title, question.message, {question.decline, question.allow}};
        dialogs::post_decision(state, std::move(dialog), [answer = std::move(answer)](dialogs::DecisionResult result) {
            answer(result.end == dialogs::DecisionEnd::button && result.button == 1);
        });
    };
    hooks.is_wayland_session = [weak] {
        const auto state = weak.lock();
        return state && alerts::is_wayland_session(*state);
    };
    hooks.notify_decision_needed = [] {
        if (const auto surface = alerts::surface()) surface->notify_decision_needed();
    };
    hooks.trigger_webhooks = [weak](std::vector<storage::WebhookTrigger> triggers) {
        const auto state = weak.lock();
        const auto trigger = timers::hooks().trigger_webhooks;
        if (state && trigger) trigger(state, std::move(triggers));
    };
    return hooks;
}

bool WaitingMark::claim() {
    const std::lock_guard lock(mutex_);
    if (set_) return false;
    set_ = true;
    return true;
}

void WaitingMark::clear() {
    const std::lock_guard lock(mutex_);
    set_ = false;
}

bool WaitingMark::is_set() const {
    const std::lock_guard lock(mutex_);
    return set_;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = core::text::next_code_point(text, pos);
        if (core::text::is_white_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out.push_back(' ');
        pending_blank = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

void handle_url(const std::shared_ptr<Links>& links, std::string_view text) {
    const auto state = links->state.lock();
    if (!state) return;
    const auto link = core::deeplink::parse(text);
    if (!link) {
        deeplink_log()->warn("rure:// link not parseable");
        return;
    }
    if (!core::text::eq_ascii_ignore_case(link->scheme, "rure")) return;
    links->line.run(*state, [links, link = *link, text = std::string(text)] {
        if (const auto held = links->state.lock()) deeplink_route(links, *held, link, text);
    });
}

host::DeepLinkRouter link_router(std::shared_ptr<Links> links) {
    return [links = std::move(links)](const host::StatePtr&, const std::string& link) { handle_url(links, link); };
}

std::optional<std::string> client_link_id(std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::string_view id = path.substr(1);
    while (!id.empty() && id.back() == '/') id.remove_suffix(1);
    if (id.empty() || id.size() > kMaxClientIdChars) return std::nullopt;
    for (const char c : id) {
        if (!deeplink_id_char(c)) return std::nullopt;
    }
    return std::string(id);
}

void handle_client_link(Links& links, state::AppState& state, const core::deeplink::DeepLink& link) {
    const auto id = client_link_id(link.path);
    if (!id) {
        deeplink_log()->warn("rure://client without a valid id");
        return;
    }
    std::vector<core::Client> clients;
    if (auto listed = state.store().list_clients()) clients = std::move(*listed);

    ipc::MainNavigation navigation;
    navigation.page = ipc::MainPage::kunden;
    const auto match = std::find_if(clients.begin(), clients.end(), [&](const core::Client& client) {
        const std::string& key = client.kg_org_id ? *client.kg_org_id : client.id;
        return core::text::eq_ascii_ignore_case(key, *id);
    });
    if (match != clients.end()) {
        navigation.section = "client-" + match->id;
    } else {
        deeplink_log()->info("rure://client: client not found");
    }
    // A section the main window would not keep (too long, odd characters) is dropped here.
    navigation = windows::effective_navigation(navigation);
    if (!links.hooks.open_main_window) {
        deeplink_open_failed("no main window in this build");
        return;
    }
    if (auto opened = links.hooks.open_main_window(navigation); !opened) deeplink_open_failed(opened.error());
}

void handle_entry_link(Links& links, state::AppState& state, const std::string& entry_id) {
    const auto found = state.store().get_entry(entry_id);
    if (!found || !*found) {
        deeplink_log()->info("rure://timeentry: entry not found");
        return;
    }
    const core::TimeEntry& entry = **found;
    ipc::EntryHighlight highlight;
    highlight.entry_id = entry.id;
    highlight.project_id = entry.project_id;
    highlight.client_id = entry.client_id;
    if (!highlight.client_id && entry.project_id) {
        if (auto project = state.store().get_project(*entry.project_id); project && *project) {
            highlight.client_id = (*project)->client_id;
        }
    }
    const auto now = state.now();
    highlight.until = now.plus(kHighlightFor.count()).value_or(now);
    state.lock()->work.highlight = std::move(highlight);
    state.request_snapshot(false);

    // The expiry check is a timer of the app's runtime; only without one (a program part run on
    // its own) does a thread of its own wait for it.
    const auto delay = links.hooks.highlight_check_after;
    std::weak_ptr<state::AppState> weak = links.state;
    if (const auto& tasks = state.services().tasks) {
        // A later link's highlight lives longer and survives this check.
        tasks->after(delay, [weak](std::stop_token) {
            if (const auto held = weak.lock()) surface::jobs::expire_highlight(*held);
        });
        return;
    }
    surface::jobs::spawn_highlight_expiry(weak, delay);
}

void handle_timer_link(const std::shared_ptr<Links>& links, state::AppState& state, std::string_view text) {
    const auto parsed = core::deeplink::parse_timer_link(text);
    if (std::holds_alternative<core::deeplink::TimerInvalid>(parsed)) {
        deeplink_log()->error("rure://timer: invalid deep link");
        return;
    }
    auto coordinator = links->hooks.coordinator ? links->hooks.coordinator() : nullptr;
    if (!coordinator) {
        deeplink_log()->warn("rure://timer ignored: agent tracking is not running");
        return;
    }
    if (const auto* stop = std::get_if<core::deeplink::TimerStop>(&parsed)) {
        deeplink_spawn(state, [coordinator, stop = *stop] { agent_session_stop_step(coordinator, stop); });
        return;
    }
    const auto& start = std::get<core::deeplink::TimerStart>(parsed);
    std::string message = state.text("menu.deepLink.confirm.timer.message",
                                     {core::text::isolated_name(collapse_whitespace(start.project))});
    std::weak_ptr<state::AppState> weak = links->state;
    confirm(links, state, "timer/start", "menu.deepLink.confirm.timer.title", std::move(message),
            [links, weak, coordinator, start](bool declined) {
                if (!begin_run(*links, "timer/start", declined)) return;
                const auto held = weak.lock();
                if (!held) return;
                deeplink_spawn(*held, [coordinator, start] { agent_session_start_step(coordinator, start); });
            });
}

void confirm(const std::shared_ptr<Links>& links, state::AppState& state, const std::string& label,
             std::string_view title_key, std::string message, LinkRunner runner) {
    if (!links->waiting.claim()) {
        deeplink_log()->warn("rure://{} dropped: another link still waits for its answer", label);
        return;
    }
    LinkQuestion question{label, state.text(title_key), std::move(message), state.text("menu.deepLink.confirm.allow"),
                          state.text("menu.deepLink.confirm.decline")};
    if (alerts::web_alert_mode()) {
        deeplink_log()->warn("question not shown (RURE_ALERTS=webview has no dialog for it): declined");
        runner(true);
        return;
    }
    const LinkHooks& hooks = links->hooks;
    if (!hooks.ask) {
        deeplink_log()->warn("decision dialog not shown: {}", "no dialogs in this build");
        runner(true);
        return;
    }
    if (hooks.is_wayland_session && hooks.is_wayland_session() && hooks.notify_decision_needed) {
        hooks.notify_decision_needed();
    }
    // Only the allow button is consent; whatever else ends the question (decline, Escape, the
    // window closed or gone with its parent, a dialog never shown) runs the link as declined,
    // which also clears the waiting mark for the next link.
    hooks.ask(question, [runner = std::move(runner)](bool allowed) { runner(!allowed); });
}

bool begin_run(Links& links, std::string_view label, bool declined) {
    // The decline is logged before the mark clears, so whoever sees the mark clear sees the line.
    if (declined) deeplink_log()->info("rure://{} declined: nothing written", label);
    links.waiting.clear();
    return !declined;
}

void agent_session_start_step(const std::shared_ptr<agents::coordinator::CoordinatorCell>& coordinator,
                              const core::deeplink::TimerStart& start) {
    coordinator->with_lock([&](agents::coordinator::Coordinator& c) {
        agents::coordinator::start_session_timer(c, start.session, start.project, start.note);
    });
}

void agent_session_stop_step(const std::shared_ptr<agents::coordinator::CoordinatorCell>& coordinator,
                             const core::deeplink::TimerStop& stop) {
    coordinator->with_lock([&](agents::coordinator::Coordinator& c) {
        // The session's recorded tool wins over the one named here.
        agents::coordinator::stop_session_timer(c, stop.session, std::nullopt, rerud::ai::AgentTool::claude,
                                                std::nullopt);
    });
}

}  // namespace rure::app::orchestrator::deeplink
