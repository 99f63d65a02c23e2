#include "rerud/graph/action_worker.hpp"

#include <exception>

#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>

#include "rerud/graph/action_queue.hpp"
#include "rerud/graph/json.hpp"
#include <rerud/graph/text.hpp>

namespace rerud::graph {
namespace {

auto worker_log() { return rerud::base::log::get("rerud_graph::action_worker"); }

// Text shown to the user: without control characters and without format characters, which
// could make the text look different from what it is.
std::string visible_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t kept = 0;
    std::size_t pos = 0;
    while (pos < text.size() && kept < max_chars) {
        const char32_t cp = text::next_code_point(text, pos);
        if (text::is_control(cp) || text::is_format_char(cp)) continue;
        text::append_utf8(out, cp);
        ++kept;
    }
    // A value cut short says so: the user allows the whole of it.
    while (pos < text.size()) {
        const char32_t cp = text::next_code_point(text, pos);
        if (text::is_control(cp) || text::is_format_char(cp)) continue;
        out += "\xE2\x80\xA6";
        break;
    }
    return out;
}

ActionOutcome call_handler(const ActionHandler& handler, std::string_view action_id, std::string_view params) {
    try {
        return handler(action_id, params);
    } catch (const std::exception& ex) {
        return rerud::base::unexpected(std::string(ex.what()));
    } catch (...) {
        return rerud::base::unexpected(std::string("unknown failure"));
    }
}

}  // namespace

// ---- ConfirmationRequest ----------------------------------------------------------------------

ConfirmationRequest::ConfirmationRequest(std::string queue_id, std::string action_id, std::string params_json,
                                         std::weak_ptr<ActionWorker> worker)
    : queue_id_(std::move(queue_id)),
      action_id_(std::move(action_id)),
      params_json_(std::move(params_json)),
      worker_(std::move(worker)) {}

ConfirmationRequest::ConfirmationRequest(ConfirmationRequest&& other) noexcept
    : queue_id_(std::move(other.queue_id_)),
      action_id_(std::move(other.action_id_)),
      params_json_(std::move(other.params_json_)),
      worker_(std::move(other.worker_)),
      answered_(std::exchange(other.answered_, true)) {}

ConfirmationRequest& ConfirmationRequest::operator=(ConfirmationRequest&& other) noexcept {
    if (this != &other) {
        if (!answered_) answer_confirmation_impl(*this, false);
        queue_id_ = std::move(other.queue_id_);
        action_id_ = std::move(other.action_id_);
        params_json_ = std::move(other.params_json_);
        worker_ = std::move(other.worker_);
        answered_ = std::exchange(other.answered_, true);
    }
    return *this;
}

ConfirmationRequest::~ConfirmationRequest() {
    if (!answered_) answer_confirmation_impl(*this, false);
}

void answer_confirmation_impl(ConfirmationRequest& request, bool allowed) {
    if (request.answered_) return;
    request.answered_ = true;
    std::shared_ptr<ActionWorker> worker = request.worker_.lock();
    if (!worker) return;
    worker->confirmation_open_.store(false);
    auto store = CoreStore::open(worker->container_);
    if (!store) {
        worker_log()->warn("action worker: core store unavailable for an answer: {}", store.error().to_string());
    } else if (allowed) {
        auto started = core_store::start_confirmed_action(*store, request.queue_id_);
        if (!started) {
            worker_log()->warn("action worker: could not store the answer for {}: {}", request.action_id_,
                           started.error().to_string());
        } else if (*started) {
            auto ran = action_worker::run_action(worker->handler_, *store, request.queue_id_, request.action_id_,
                                                 request.params_json_);
            if (!ran) {
                worker_log()->warn("action worker: could not store the answer for {}: {}", request.action_id_,
                               ran.error().to_string());
            }
        } else {
            worker_log()->info("action worker: {} allowed after it expired; not run", request.action_id_);
        }
    } else {
        worker_log()->info("action worker: {} declined by the user", request.action_id_);
        auto declined = core_store::decline_action(*store, request.queue_id_);
        if (!declined) {
            worker_log()->warn("action worker: could not store the answer for {}: {}", request.action_id_,
                           declined.error().to_string());
        } else if (!*declined) {
            worker_log()->info("action worker: {} was no longer waiting for confirmation; its state stays", request.action_id_);
        }
    }
    worker->wake_requested_.store(true);
    worker->post();
}

// ---- ActionWorker -----------------------------------------------------------------------------

ActionWorker::ActionWorker(std::filesystem::path container, SuiteApp app, ActionHandler handler)
    : container_(std::move(container)), app_(app), handler_(std::move(handler)), bus_(container_) {}

ActionWorker::~ActionWorker() {
    std::optional<ChangeBusSubscription> sub;
    {
        std::lock_guard<std::mutex> guard(subscription_mutex_);
        sub.swap(subscription_);
    }
    if (sub) sub->stop();
}

std::shared_ptr<ActionWorker> ActionWorker::create(std::filesystem::path container, SuiteApp app, ActionHandler handler) {
    return std::shared_ptr<ActionWorker>(new ActionWorker(std::move(container), app, std::move(handler)));
}

void ActionWorker::set_confirmation_hook(ConfirmationHook hook) {
    std::lock_guard<std::mutex> guard(hook_mutex_);
    hook_ = std::move(hook);
}

std::size_t ActionWorker::start() {
    stop_requested_.store(false);
    std::weak_ptr<ActionWorker> weak = weak_from_this();
    ChangeBusSubscription sub = bus_.subscribe(kPollInterval, kQuietPeriod, std::chrono::nanoseconds(kPeriodicInterval),
                                               [weak]() { ActionWorker::wake(weak); });
    std::optional<ChangeBusSubscription> old;
    {
        std::lock_guard<std::mutex> guard(subscription_mutex_);
        old.swap(subscription_);
        subscription_.emplace(std::move(sub));
    }
    if (old) old->stop();
    return run_pass();
}

void ActionWorker::wake(const std::weak_ptr<ActionWorker>& worker) {
    if (auto w = worker.lock()) w->run_pass();
}

void ActionWorker::stop() {
    stop_requested_.store(true);
    std::optional<ChangeBusSubscription> sub;
    {
        std::lock_guard<std::mutex> guard(subscription_mutex_);
        sub.swap(subscription_);
    }
    if (sub) sub->stop();
    std::lock_guard<std::mutex> pass(pass_mutex_);
}

std::size_t ActionWorker::run_pass() {
    wake_requested_.store(true);
    std::lock_guard<std::mutex> pass(pass_mutex_);
    if (!wake_requested_.exchange(false)) return 0;
    std::size_t count = 0;
    do {
        if (stop_requested_.load()) return count;
        count += pass_body();
    } while (wake_requested_.exchange(false));
    return count;
}

std::size_t ActionWorker::pass_body() {
    namespace q = action_queue;
    auto opened = CoreStore::open(container_);
    if (!opened) {
        worker_log()->warn("action worker: core store unavailable: {}", opened.error().to_string());
        return 0;
    }
    CoreStore& store = *opened;
    std::size_t count = 0;

    {
        const GraphTime now = graph_now();
        auto stale = core_store::fail_stale_actions(store, app_, q::kStaleRunText, now, now - q::kStaleAfter);
        if (!stale) {
            worker_log()->warn("action worker: stale check failed: {}", stale.error().to_string());
        } else if (*stale > 0) {
            worker_log()->warn("action worker: failed {} abandoned running action(s)", *stale);
            post();
        }
    }
    {
        const GraphTime now = graph_now();
        auto expired = core_store::expire_pending_actions(store, app_, q::kExpiredText, now, now - q::kExpireAfter);
        if (!expired) {
            worker_log()->warn("action worker: expiry check failed: {}", expired.error().to_string());
        } else if (*expired > 0) {
            worker_log()->info("action worker: {} queued action(s) expired unrun", *expired);
            post();
        }
    }
    {
        const GraphTime now = graph_now();
        auto pruned = core_store::prune_finished_actions(store, app_, now - q::kPruneAfter);
        if (!pruned) worker_log()->warn("action worker: pruning finished actions failed: {}", pruned.error().to_string());
    }

    while (!stop_requested_.load()) {
        auto claimed = core_store::claim_next_action(store, app_);
        if (!claimed) {
            worker_log()->warn("action worker: claim failed: {}", claimed.error().to_string());
            break;
        }
        if (!*claimed) break;
        const QueuedAction& action = **claimed;
        auto ran = action_worker::run_action(handler_, store, action.id, action.actionId, action.paramsJSON);
        if (!ran) {
            worker_log()->warn("action worker: could not store the outcome of {}: {}", action.actionId,
                           ran.error().to_string());
        }
        post();
        ++count;
    }

    ConfirmationHook hook;
    {
        std::lock_guard<std::mutex> guard(hook_mutex_);
        hook = hook_;
    }
    if (hook && !stop_requested_.load() && !confirmation_open_.exchange(true)) {
        auto claimed = core_store::claim_action_for_confirmation(store, app_);
        if (!claimed) {
            confirmation_open_.store(false);
            worker_log()->warn("action worker: confirmation claim failed: {}", claimed.error().to_string());
        } else if (!*claimed) {
            confirmation_open_.store(false);
        } else {
            post();
            const QueuedAction& action = **claimed;
            try {
                hook(ConfirmationRequest(action.id, action.actionId, action.paramsJSON, weak_from_this()));
            } catch (...) {
                // The request the hook held has been dropped, which declined it.
                worker_log()->warn("action worker: confirmation hook panicked");
            }
        }
    }
    return count;
}

// ---- free functions ---------------------------------------------------------------------------

namespace action_worker {

void answer_confirmation(ConfirmationRequest& request, bool allowed) { answer_confirmation_impl(request, allowed); }

Result<bool> run_action(const ActionHandler& handler, CoreStore& store, std::string_view queue_id,
                        std::string_view action_id, std::string_view params_json) {
    ActionOutcome outcome = call_handler(handler, action_id, params_json);
    Result<bool> stored = outcome ? core_store::complete_action(store, queue_id, *outcome)
                                  : core_store::fail_action(store, queue_id, outcome.error());
    if (stored && !*stored) {
        worker_log()->warn("action worker: {} finished after its request was removed; its outcome was not stored",
                       action_id);
    }
    return stored;
}

std::string params_lines(std::string_view params_json) {
    const nlohmann::json obj = parse_json_object_or_empty(params_json);
    std::string out;
    std::size_t n = 0;
    for (const auto& [key, value] : obj.items()) {
        if (n == 8) break;
        const std::string text = value.is_string() ? value.get<std::string>() : to_sorted_json_string(value, 0);
        if (n > 0) out += "\n";
        out += visible_text(key, std::string::npos);
        out += ": ";
        out += visible_text(text, 120);
        ++n;
    }
    // Members past the eighth are not shown, but the action still gets them: the question says
    // that there are more, so that keys sorted before the ones that matter cannot hide them.
    if (obj.size() > n) out += "\n\xE2\x80\xA6 (+" + std::to_string(obj.size() - n) + ")";
    return out;
}

}  // namespace action_worker
}  // namespace rerud::graph
