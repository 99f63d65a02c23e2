// The retry processor's passes at a quit: the runtime's stop reaches the pruning first pass and
// the periodic passes, which then leave the store and the keyring alone. Each task runs on a
// thread of its own that the test joins, so what a task did after the quit is known once it ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using testing::at;
using testing::MemorySecrets;
using testing::MemoryStore;

// One thread per task; the quit stops every task that was started, and work handed in after
// it is dropped.
class ThreadPerTask final : public Runtime {
public:
    ~ThreadPerTask() override { join(); }
    std::shared_ptr<Task> spawn(Work work) override {
        auto task = std::make_shared<Task>();
        std::lock_guard lock(mutex_);
        if (quit_) {
            task->cancel();
            task->finish();
            return task;
        }
        tasks_.push_back(task);
        threads_.emplace_back([task, work = std::move(work)] {
            if (!task->token().stop_requested()) work(task->token());
            task->finish();
        });
        return task;
    }
    void quit() {
        std::lock_guard lock(mutex_);
        quit_ = true;
        for (const auto& task : tasks_) task->cancel();
    }
    void join() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    std::mutex mutex_;
    bool quit_ = false;
    std::vector<std::shared_ptr<Task>> tasks_;
    std::vector<std::thread> threads_;
};

// Configurations and deliveries in memory, with a log of the pass's calls; the chosen one of
// them waits until it is let through, as a store behind a busy writer lock does.
class HeldStore final : public WebhookStore {
public:
    explicit HeldStore(std::string held) : held_(std::move(held)) {}
    Result<std::vector<WebhookConfig>> list_webhooks() override { return inner.list_webhooks(); }
    Result<std::optional<WebhookConfig>> get_webhook(std::string_view id) override {
        note("get_webhook");
        return inner.get_webhook(id);
    }
    Result<void> create_webhook(const WebhookConfig& config) override { return inner.create_webhook(config); }
    Result<void> save_webhook(const WebhookConfig& config) override { return inner.save_webhook(config); }
    Result<bool> delete_webhook(std::string_view id) override { return inner.delete_webhook(id); }
    Result<std::vector<WebhookConfig>> active_webhooks_for_event(core::WebhookEvent event) override {
        return inner.active_webhooks_for_event(event);
    }
    Result<void> create_delivery(const WebhookDelivery& d) override { return inner.create_delivery(d); }
    Result<void> update_delivery(const WebhookDelivery& d) override {
        note("update_delivery");
        return inner.update_delivery(d);
    }
    Result<std::vector<WebhookDelivery>> due_deliveries(UtcDateTime, std::chrono::seconds) override {
        note("due_deliveries");
        return due;
    }
    Result<std::uint64_t> prune_deliveries(UtcDateTime) override {
        note("prune_deliveries");
        return std::uint64_t{0};
    }
    Result<std::vector<WebhookDelivery>> list_deliveries(std::optional<std::string_view> id, std::uint64_t n) override {
        return inner.list_deliveries(id, n);
    }

    void wait_until_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_; });
    }
    void let_through() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    MemoryStore inner;
    std::vector<WebhookDelivery> due;

private:
    void note(const std::string& call) {
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        if (call != held_) return;
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }

    const std::string held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    bool waiting_ = false, open_ = false;
};

// A quit while the processor's first pass prunes, or while it then looks for due deliveries:
// the pass ends with the store call it is in, and nothing after it reads or writes the store,
// reads the keyring or attempts a delivery.
TEST(RetryProcessorQuit, APassStoppedByTheQuitEndsWithTheStoreCallItIsIn) {
    struct Case {
        std::string held;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"prune_deliveries", {"prune_deliveries"}},
        {"due_deliveries", {"prune_deliveries", "due_deliveries"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        const auto store = std::make_shared<HeldStore>(c.held);
        WebhookConfig hook;
        hook.id = "w-1";
        hook.name = "Billing";
        hook.url = "https://hooks.example.com/rure";
        hook.events = "time_entry_stopped";
        hook.is_active = true;
        store->inner.configs.push_back(hook);
        WebhookDelivery delivery;
        delivery.id = "d-1";
        delivery.webhook_id = hook.id;
        delivery.event = "time_entry_stopped";
        delivery.status = DeliveryStatus::pending;
        delivery.created_at = at(2025, 3, 7, 8);
        store->due = {delivery};
        const auto secrets = std::make_shared<MemorySecrets>();
        WebhookService::Options options;
        options.clock = [] { return at(2025, 3, 7, 9); };
        options.client = WebhookService::Client(rerud::base::unexpected(std::string("not needed")));
        const auto service = WebhookService::create(store, secrets, nullptr, options);
        const auto runtime = std::make_shared<ThreadPerTask>();
        service::set_runtime(*service, runtime);

        service::start_retry_processor(service, std::chrono::hours(1));
        store->wait_until_held();
        service::stop_retry_processor(*service);
        runtime->quit();
        store->let_through();
        runtime->join();
        EXPECT_EQ(store->calls(), c.calls);
        EXPECT_EQ(secrets->calls(), 0);
        EXPECT_TRUE(store->inner.deliveries.empty());
    }
}

}  // namespace
}  // namespace rure::webhooks
