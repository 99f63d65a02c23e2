// The trigger after a record change, the retry processor with its passes, and pruning.
#include <rure/webhooks/service.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <rerud/base/log.hpp>
#include <rure/core/time.hpp>

namespace rure::webhooks::service {

namespace {

auto retries_log() { return rerud::base::log::get("rure_webhooks"); }

// The figures of one change, looked up once for all of its payloads: every payload of a trigger
// describes the same record, and figures are shared within the whole second a payload states.
class ChangeContext final : public PayloadContext {
public:
    explicit ChangeContext(PayloadContext& inner) : inner_(inner) { inner_.hold_figures(); }
    ~ChangeContext() override { inner_.release_figures(); }
    ChangeContext(const ChangeContext&) = delete;
    ChangeContext& operator=(const ChangeContext&) = delete;

    std::optional<Client> client(std::string_view id) override {
        return memo(clients_, std::string(id), [&] { return inner_.client(id); });
    }
    std::optional<Project> project(std::string_view id) override {
        return memo(projects_, std::string(id), [&] { return inner_.project(id); });
    }
    std::int64_t project_total_minutes(std::string_view id) override {
        return memo(totals_, std::string(id), [&] { return inner_.project_total_minutes(id); });
    }
    EntryAmounts entry_amounts(const TimeEntry& entry, UtcDateTime at) override {
        return memo(amounts_, std::pair(entry.id, at.unix_seconds()), [&] { return inner_.entry_amounts(entry, at); });
    }
    MonthTotals month_totals(UtcDateTime at) override {
        return memo(months_, at.unix_seconds(), [&] { return inner_.month_totals(at); });
    }

private:
    template <class Map, class Key, class Get>
    static typename Map::mapped_type memo(Map& map, const Key& key, Get get) {
        if (const auto it = map.find(key); it != map.end()) return it->second;
        return map.emplace(key, get()).first->second;
    }

    PayloadContext& inner_;
    std::map<std::string, std::optional<Client>> clients_;
    std::map<std::string, std::optional<Project>> projects_;
    std::map<std::string, std::int64_t> totals_;
    std::map<std::pair<std::string, std::int64_t>, EntryAmounts> amounts_;
    std::map<std::int64_t, MonthTotals> months_;
};

// A delivery whose webhook is gone or inactive: failed, without an attempt.
void mark_orphan(WebhookService& service, WebhookDelivery& delivery) {
    delivery.status = DeliveryStatus::failed;
    if (auto saved = service.store().update_delivery(delivery); !saved) {
        retries_log()->error("Failed to save orphaned delivery status: {}", saved.error());
    }
}

// Brings the webhook of a delivery up to date before its attempt, which may start long after
// the delivery was made or selected (it waited for a free thread or sender): false when the
// webhook is gone or inactive by now (an inactive one's delivery is marked failed), or cannot
// be read (the delivery stays as stored for a later pass).
bool refresh_webhook(WebhookService& service, WebhookDelivery& delivery, WebhookConfig& config) {
    std::lock_guard lock(service.store_lock());
    auto hook = service.store().get_webhook(config.id);
    if (!hook) {
        retries_log()->error("Webhook lookup for delivery {} failed: {}", delivery.id, hook.error());
        return false;
    }
    // A deleted webhook took its deliveries with it; a record some store keeps is failed by a
    // later pass.
    if (!*hook) return false;
    if ((*hook)->is_active) {
        config = std::move(**hook);
        return true;
    }
    mark_orphan(service, delivery);
    retries_log()->warn("Marked 1 webhook delivery(ies) without active webhook as failed");
    return false;
}

}  // namespace

std::vector<std::shared_ptr<Task>> trigger(const std::shared_ptr<WebhookService>& service, core::WebhookEvent event,
                                           const WebhookData& data) {
    retries_log()->debug("Triggering webhook for event: {}", event.name());
    auto hooks = service->store().active_webhooks_for_event(event);
    if (!hooks) {
        retries_log()->error("Failed to find active webhooks for event {}: {}", event.name(), hooks.error());
        return {};
    }
    retries_log()->debug("Found {} active webhook(s) for event: {}", hooks->size(), event.name());
    if (hooks->empty()) return {};
    const auto runtime = runtime_handle(*service);

    // One record per webhook, each with a payload built at its own moment. A payload states its
    // moment in whole seconds and its figures are shared within that second, so one built
    // within the same second is the same text and is built once.
    ChangeContext context(service->context());
    std::vector<WebhookDelivery> records;
    records.reserve(hooks->size());
    std::vector<std::string> ids = new_ids(hooks->size());
    std::optional<std::pair<std::int64_t, std::string>> built;
    for (std::size_t i = 0; i < hooks->size(); ++i) {
        const WebhookConfig& hook = (*hooks)[i];
        const UtcDateTime now = service->now();
        if (!built || built->first != now.unix_seconds()) {
            built.emplace(now.unix_seconds(), payload::build(event, data, context, now));
        }
        WebhookDelivery delivery;
        delivery.id = std::move(ids[i]);
        delivery.webhook_id = hook.id;
        delivery.event = std::string(event.name());
        delivery.payload = built->second;
        delivery.status = DeliveryStatus::pending;
        delivery.created_at = core::time::truncate_to_millis(now);
        records.push_back(std::move(delivery));
    }
    // Stored together; when that fails, one by one, so that one bad record skips its webhook only.
    std::vector<bool> stored(records.size(), true);
    if (!service->store().create_deliveries(records)) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (auto created = service->store().create_delivery(records[i]); !created) {
                stored[i] = false;
                retries_log()->error("Failed to create delivery record for webhook {}: {}",
                             (*hooks)[i].name.value_or("Unnamed"), created.error());
            }
        }
    }

    std::vector<std::shared_ptr<Task>> tasks;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!stored[i]) continue;
        auto& delivery = records[i];
        if (!runtime) {
            retries_log()->error("No async runtime — delivery {} stays pending for the retry processor", delivery.id);
            continue;
        }
        if (!mark_in_flight(*service, delivery.id)) continue;
        auto guard = std::make_shared<InFlightGuard>(service, delivery.id);
        tasks.push_back(runtime->spawn([service, delivery = std::move(delivery), hook = (*hooks)[i],
                                        guard](std::stop_token stop) mutable {
            if (!refresh_webhook(*service, delivery, hook)) {
                guard->release();
                return;
            }
            deliver(service, std::move(delivery), std::move(hook), std::move(*guard), stop);
        }));
    }
    return tasks;
}

void start_retry_processor(const std::shared_ptr<WebhookService>& service, std::chrono::milliseconds interval) {
    std::lock_guard lock(service->retry_slot_mutex());
    auto& slot = service->retry_slot();
    if (slot && !slot->finished()) return;
    const auto runtime = runtime_handle(*service);
    if (!runtime) {
        retries_log()->error("Webhook retry processor needs an async runtime");
        return;
    }
    slot = runtime->spawn([service, interval](std::stop_token stop) { retry_loop(service, interval, stop); });
    retries_log()->info("Webhook retry processor started (interval {}s)",
                std::chrono::duration<double>(interval).count());
}

void stop_retry_processor(WebhookService& service) {
    if (auto task = service.take_retry_task()) task->cancel();
}

void retry_loop(const std::shared_ptr<WebhookService>& service, std::chrono::milliseconds interval,
                std::stop_token stop) {
    const auto runtime = runtime_handle(*service);
    if (!runtime) return;
    // Each pass ends at its task's stop (the runtime's quit) after the store call it is in.
    runtime->spawn([service](std::stop_token own) {
        prune(*service, kPruneAfterDays, service->now());
        if (!own.stop_requested()) retry_pass(service, service->now(), own);
    });
    // The first tick is due at once and was the pass above; then one pass per interval, each a
    // task of its own, so a slow pass never holds up the next tick.
    std::mutex mutex;
    std::condition_variable_any wake;
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
        {
            std::unique_lock lock(mutex);
            wake.wait_until(lock, stop, next, [] { return false; });
        }
        if (stop.stop_requested()) return;
        runtime->spawn([service](std::stop_token own) { retry_pass(service, service->now(), own); });
        next += interval;
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) next = now + interval;  // ticks missed while asleep are not made up
    }
}

std::vector<DueDelivery> process_due(const std::shared_ptr<WebhookService>& service, UtcDateTime now,
                                     std::stop_token stop) {
    std::lock_guard lock(service->store_lock());
    if (stop.stop_requested()) return {};
    auto due = service->store().due_deliveries(now, kPendingGrace);
    if (!due) {
        retries_log()->error("Failed to fetch due webhook deliveries: {}", due.error());
        return {};
    }
    std::vector<DueDelivery> claimed;
    std::uint64_t orphans = 0;
    for (auto& delivery : *due) {
        // Stopped meanwhile: the rest stays as stored, and the claims go with the pass.
        if (stop.stop_requested()) return {};
        if (service->in_flight(delivery.id)) continue;
        bool orphan = !delivery.webhook_id;
        if (!orphan) {
            auto hook = service->store().get_webhook(*delivery.webhook_id);
            if (!hook) {
                retries_log()->error("Webhook lookup for delivery {} failed: {}", delivery.id, hook.error());
                continue;
            }
            orphan = !*hook || !(*hook)->is_active;
            if (!orphan) {
                if (mark_in_flight(*service, delivery.id)) {
                    InFlightGuard guard(service, delivery.id);
                    claimed.push_back({std::move(delivery), std::move(**hook), std::move(guard)});
                }
                continue;
            }
        }
        ++orphans;
        mark_orphan(*service, delivery);
    }
    if (orphans > 0) retries_log()->warn("Marked {} webhook delivery(ies) without active webhook as failed", orphans);
    return claimed;
}

void retry_pass(const std::shared_ptr<WebhookService>& service, UtcDateTime now, std::stop_token stop) {
    struct Pass {
        std::vector<DueDelivery> items;
        std::atomic<std::size_t> next{0};
        // The helpers at work, and whether the pass still lets one begin.
        std::mutex mutex;
        std::condition_variable ended;
        std::size_t working = 0;
        bool closed = false;
    };
    auto pass = std::make_shared<Pass>();
    pass->items = process_due(service, now, stop);
    if (pass->items.empty() || stop.stop_requested()) return;
    // A few workers take the claimed deliveries one after another, each with its webhook as it
    // is when its turn comes. A stopped worker, or one of a stopped pass, takes no further one:
    // those left keep their stored state, and their claims go with the pass.
    const auto work = [service, pass, stop](std::stop_token own) {
        while (!own.stop_requested() && !stop.stop_requested()) {
            const std::size_t i = pass->next.fetch_add(1);
            if (i >= pass->items.size()) return;
            auto& item = pass->items[i];
            if (!refresh_webhook(*service, item.delivery, item.config)) {
                item.guard.release();
                continue;
            }
            deliver(service, std::move(item.delivery), std::move(item.config), std::move(item.guard), own);
        }
    };
    const auto runtime = runtime_handle(*service);
    if (!runtime) {
        work(stop);
        return;
    }
    const std::size_t count = std::min(kMaxAttemptsPerPass, pass->items.size());
    if (Runtime::current() != runtime) {
        std::vector<std::shared_ptr<Task>> workers;
        for (std::size_t i = 0; i < count; ++i) workers.push_back(runtime->spawn(work));
        for (const auto& worker : workers) worker->wait();
        return;
    }
    // On a thread of the runtime, its helpers may queue behind this very thread (every other one
    // busy with slow attempts or waiting passes): the pass is one of its workers itself and waits
    // only for the helpers that began. One that begins later finds the pass closed and ends.
    const auto helper = [pass, work](std::stop_token own) {
        {
            std::lock_guard lock(pass->mutex);
            if (pass->closed) return;
            ++pass->working;
        }
        struct Leave {
            Pass& pass;
            ~Leave() {
                std::lock_guard lock(pass.mutex);
                --pass.working;
                pass.ended.notify_all();
            }
        } leave{*pass};
        work(own);
    };
    for (std::size_t i = 1; i < count; ++i) runtime->spawn(helper);
    work(stop);
    std::unique_lock lock(pass->mutex);
    pass->closed = true;
    pass->ended.wait(lock, [&] { return pass->working == 0; });
    // Deliveries left by a stop are let go with the pass, not with the helpers still queued.
    for (std::size_t i = pass->next.exchange(pass->items.size()); i < pass->items.size(); ++i) {
        pass->items[i].guard.release();
    }
}

std::uint64_t prune(WebhookService& service, std::int64_t days, UtcDateTime now) {
    constexpr std::int64_t kMaxDays = 106'751'991'167;  // beyond it the cut-off is before every instant
    const auto cutoff = days > kMaxDays ? std::optional(UtcDateTime::min())
                                        : now.plus(-std::max<std::int64_t>(days, -kMaxDays) * 86'400);
    auto removed = service.store().prune_deliveries(cutoff.value_or(UtcDateTime::min()));
    if (!removed) {
        retries_log()->error("Failed to prune webhook deliveries: {}", removed.error());
        return 0;
    }
    if (*removed > 0) retries_log()->info("Pruned {} webhook delivery record(s) older than {} days", *removed, days);
    return *removed;
}

}  // namespace rure::webhooks::service
