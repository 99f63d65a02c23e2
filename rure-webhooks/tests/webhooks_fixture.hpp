// Parts shared by the webhooks tests: stores kept in memory that can be told to fail, a
// recording payload context, and a real app store in a temporary folder with the sqlite3 CLI.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <rerud/base/log.hpp>
#include <rure/webhooks/service.hpp>
#include <rure/webhooks/store_ports.hpp>

#include "https_peer.hpp"
#include "store_folder.hpp"
#include "temp_dir.hpp"

namespace rure::webhooks::testing {

using rerud::base::expected;
using rerud::base::unexpected;
using ::rerud::support::testing::shell;

inline UtcDateTime at(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0,
                      unsigned ms = 0) {
    return *UtcDateTime::from_ymd_hms(y, mo, d, h, mi, s, ms * 1'000'000);
}

// Secrets in memory; each operation can be made to fail, and every call is counted.
class MemorySecrets final : public WebhookSecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override {
        std::lock_guard lock(mutex);
        ++gets;
        if (fail_get) return unexpected(std::string("the keyring is locked"));
        const auto it = values.find(std::string(id));
        return it == values.end() ? std::optional<std::string>{} : std::optional<std::string>(it->second);
    }
    Result<void> set(std::string_view id, std::string_view secret) override {
        std::lock_guard lock(mutex);
        ++sets;
        if (fail_set) return unexpected(std::string("the keyring is locked"));
        values[std::string(id)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view id) override {
        std::lock_guard lock(mutex);
        ++removes;
        if (fail_remove) return unexpected(std::string("the keyring is locked"));
        values.erase(std::string(id));
        return {};
    }
    int calls() const { return gets + sets + removes; }

    std::mutex mutex;
    std::map<std::string, std::string> values;
    bool fail_get = false, fail_set = false, fail_remove = false;
    int gets = 0, sets = 0, removes = 0;
};

// Configurations and deliveries in memory; writes can be made to fail.
class MemoryStore final : public WebhookStore {
public:
    Result<std::vector<WebhookConfig>> list_webhooks() override {
        std::lock_guard lock(mutex);
        return configs;
    }
    Result<std::optional<WebhookConfig>> get_webhook(std::string_view id) override {
        std::lock_guard lock(mutex);
        if (fail_reads) return unexpected(std::string("database error: disk I/O error"));
        for (const auto& c : configs) {
            if (c.id == id) return std::optional<WebhookConfig>(c);
        }
        return std::optional<WebhookConfig>{};
    }
    Result<void> create_webhook(const WebhookConfig& config) override {
        std::lock_guard lock(mutex);
        if (fail_writes) return unexpected(std::string("database error: database is locked"));
        configs.insert(configs.begin(), config);
        return {};
    }
    Result<void> save_webhook(const WebhookConfig& config) override {
        std::lock_guard lock(mutex);
        ++saves;
        if (fail_writes) return unexpected(std::string("database error: database is locked"));
        for (auto& c : configs) {
            if (c.id == config.id) c = config;
        }
        return {};
    }
    Result<bool> delete_webhook(std::string_view id) override {
        std::lock_guard lock(mutex);
        if (fail_writes) return unexpected(std::string("database error: database is locked"));
        const auto n = std::erase_if(configs, [&](const WebhookConfig& c) { return c.id == id; });
        return n > 0;
    }
    Result<std::vector<WebhookConfig>> active_webhooks_for_event(core::WebhookEvent) override { return configs; }
    Result<void> create_delivery(const WebhookDelivery& d) override { return update_delivery(d); }
    Result<void> update_delivery(const WebhookDelivery& d) override {
        std::lock_guard lock(mutex);
        deliveries[d.id] = d;
        return {};
    }
    Result<std::vector<WebhookDelivery>> due_deliveries(UtcDateTime, std::chrono::seconds) override { return {}; }
    Result<std::uint64_t> prune_deliveries(UtcDateTime) override { return std::uint64_t{0}; }
    Result<std::vector<WebhookDelivery>> list_deliveries(std::optional<std::string_view>, std::uint64_t) override {
        if (fail_reads) return unexpected(std::string("database error: disk I/O error"));
        return std::vector<WebhookDelivery>{};
    }

    std::mutex mutex;
    std::vector<WebhookConfig> configs;
    std::map<std::string, WebhookDelivery> deliveries;
    bool fail_reads = false, fail_writes = false;
    int saves = 0;
};

// A temporary folder removed with everything in it.
using ::rerud::support::testing::TempDir;

inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A service over a real app store file, secrets in memory (or the test's own), a clock the test
// moves, and a thread runtime.
class AppStoreFixture : public storage::testing::StoreFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        secrets_ = std::make_shared<MemorySecrets>();
        service_ = make_service();
        runtime_ = ThreadRuntime::create();
        service::set_runtime(*service_, runtime_);
    }
    void TearDown() override {
        if (service_) service::stop_retry_processor(*service_);
        if (runtime_) runtime_->shutdown();
    }

    std::shared_ptr<WebhookService> make_service(std::optional<WebhookService::Client> client = std::nullopt,
                                                 std::shared_ptr<WebhookSecretStore> secrets = nullptr,
                                                 std::shared_ptr<PayloadContext> context = nullptr) {
        WebhookService::Options options;
        options.clock = [this] {
            std::lock_guard lock(clock_mutex_);
            return now_;
        };
        options.client = std::move(client);
        auto clock = options.clock;
        return WebhookService::create(std::make_shared<AppWebhookStore>(*store_, clock),
                                      secrets ? std::move(secrets) : secrets_,
                                      context ? std::move(context) : payload_context(), std::move(options));
    }
    std::shared_ptr<PayloadContext> payload_context() {
        return std::make_shared<AppPayloadContext>(
            *store_, [] { return BillingDefaults{"EUR", {1, core::RoundingMode::nearest}}; });
    }
    void set_now(UtcDateTime t) {
        std::lock_guard lock(clock_mutex_);
        now_ = t;
    }
    UtcDateTime now() {
        std::lock_guard lock(clock_mutex_);
        return now_;
    }

    // A webhook made through the service, subscribed to every event.
    WebhookConfig webhook(const std::string& name, const std::string& url, std::optional<std::string> secret = "s3cr3t",
                          std::int32_t retries = 3, std::int32_t timeout_ms = 5000) {
        WebhookEdit edit;
        edit.name = name;
        edit.url = url;
        for (const auto e : core::WebhookEvent::all()) edit.events.push_back(e);
        edit.secret = SecretChange::from_input(secret);
        edit.retry_attempts = retries;
        edit.timeout_ms = timeout_ms;
        auto made = service::create_webhook(*service_, edit);
        EXPECT_TRUE(made) << (made ? "" : made.error().text());
        return made.value();
    }

    std::string cli(const std::string& sql) {
        std::string out;
        shell("sqlite3 -batch " + quote(store_path().string()) + " " + quote(sql) + " 2>&1", &out);
        return out;
    }
    static void wait_all(const std::vector<std::shared_ptr<Task>>& tasks) {
        for (const auto& t : tasks) t->wait();
    }

    std::shared_ptr<MemorySecrets> secrets_;
    std::shared_ptr<WebhookService> service_;
    std::shared_ptr<ThreadRuntime> runtime_;
    std::mutex clock_mutex_;
    UtcDateTime now_ = at(2025, 3, 7, 14, 5, 9, 250);
};

// Log lines of one target, as "level message".
inline std::vector<std::string> lines_of(const rerud::base::log::Capture& capture, const std::string& target) {
    std::vector<std::string> out;
    const std::string mark = " " + target + ": ";
    for (const auto& line : capture.lines()) {
        const auto pos = line.find(mark);
        if (pos != std::string::npos) out.push_back(line.substr(0, pos) + " " + line.substr(pos + mark.size()));
    }
    return out;
}

}  // namespace rure::webhooks::testing
