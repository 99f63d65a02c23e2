// Configuration changes keep the credential store and the configuration store in step: the
// secret goes first and is undone when the configuration cannot be saved; a legacy secret
// moves into the credential store once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using testing::at;
using testing::lines_of;
using testing::MemorySecrets;
using testing::MemoryStore;

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WebhookService::Options options;
        options.clock = [] { return at(2025, 3, 7, 9, 0, 0, 123); };
        options.client = WebhookService::Client(rerud::base::unexpected(std::string("not needed")));
        service_ = WebhookService::create(store_, secrets_, nullptr, options);
    }
    static WebhookEdit edit(SecretChange secret = SecretChange::keep()) {
        WebhookEdit e;
        e.name = "Billing";
        e.url = "https://hooks.example.com/rure";
        e.events = {core::WebhookEvent::time_entry_stopped};
        e.secret = std::move(secret);
        return e;
    }
    WebhookConfig stored_with_legacy(std::string legacy) {
        WebhookConfig c;
        c.id = "w-1";
        c.name = "Billing";
        c.secret = std::move(legacy);
        c.updated_at = at(2025, 1, 1);
        store_->configs.push_back(c);
        return c;
    }

    std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
    std::shared_ptr<MemorySecrets> secrets_ = std::make_shared<MemorySecrets>();
    std::shared_ptr<WebhookService> service_;
};

TEST_F(SecretsTest, CreateAppliesTheEditAndStoresTheSecretFirst) {
    auto e = edit(SecretChange::set("s3cr3t"));
    using E = core::WebhookEvent;
    e.events = {E::time_entry_stopped, E::time_entry_created, E::time_entry_stopped};
    struct Clamp {
        std::int32_t retries, timeout, saved_retries, saved_timeout;
    };
    for (const auto& c : {Clamp{25, 500, 10, 1000}, Clamp{-1, 600'000, 0, 300'000}, Clamp{3, 0, 3, 1000},
                          Clamp{10, 1500, 10, 1500}}) {
        e.name = "Billing " + std::to_string(c.retries);
        e.retry_attempts = c.retries;
        e.timeout_ms = c.timeout;
        const auto made = service::create_webhook(*service_, e);
        ASSERT_TRUE(made) << made.error().text();
        EXPECT_EQ(made->retry_attempts, c.saved_retries);
        EXPECT_EQ(made->timeout, c.saved_timeout);
        EXPECT_EQ(made->events, "time_entry_created,time_entry_stopped");
        EXPECT_EQ(made->created_at, at(2025, 3, 7, 9, 0, 0, 123));
        EXPECT_EQ(made->updated_at, made->created_at);
        EXPECT_FALSE(made->secret);
        EXPECT_EQ(secrets_->values.at(made->id), "s3cr3t");
        EXPECT_EQ(store_->configs.front(), *made);
    }
}

TEST_F(SecretsTest, CreateWithoutASecretStoresNoEntry) {
    for (const auto& change : {SecretChange::clear(), SecretChange::keep()}) {
        const auto made = service::create_webhook(*service_, edit(change));
        ASSERT_TRUE(made);
        EXPECT_EQ(service::migrate_secret(*service_, *made).value(), std::nullopt);
        store_->configs.clear();
    }
    EXPECT_TRUE(secrets_->values.empty());
    EXPECT_EQ(secrets_->sets, 0);
}

TEST_F(SecretsTest, ACreateThatFailsLeavesNothingBehind) {
    secrets_->fail_set = true;
    auto r = service::create_webhook(*service_, edit(SecretChange::set("s3cr3t")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), WebhookError::secret_store("the keyring is locked"));
    EXPECT_TRUE(store_->configs.empty());
    // A write reported failed may still be carried out later (the keyring's own road is in
    // keyring_test.cpp): the entry is deleted after it.
    EXPECT_EQ(secrets_->removes, 1);

    secrets_->fail_set = false;
    store_->fail_writes = true;
    r = service::create_webhook(*service_, edit(SecretChange::set("s3cr3t")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "database error: database is locked");
    EXPECT_TRUE(secrets_->values.empty());

    rerud::base::log::Capture capture;
    secrets_->fail_remove = true;
    r = service::create_webhook(*service_, edit(SecretChange::set("s3cr3t")));
    ASSERT_FALSE(r);
    const auto lines = lines_of(capture, "rure_webhooks");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("error Removing the secret of the unsaved webhook ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" failed: the keyring is locked")) << lines[0];
    EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);
}

TEST_F(SecretsTest, UpdateChangesTheSecretOnlyWhenAsked) {
    const auto made = service::create_webhook(*service_, edit(SecretChange::set("one"))).value();
    secrets_->gets = secrets_->sets = secrets_->removes = 0;
    store_->configs.front().updated_at = at(2025, 1, 1);
    auto e = edit(SecretChange::keep());
    e.name = "Renamed";
    const auto kept = service::update_webhook(*service_, made.id, e);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, "Renamed");
    EXPECT_EQ(kept->created_at, made.created_at);
    EXPECT_EQ(kept->updated_at, at(2025, 3, 7, 9, 0, 0, 123));
    EXPECT_EQ(store_->configs.front().updated_at, kept->updated_at);
    EXPECT_EQ(secrets_->calls(), 0);  // not even read
    EXPECT_EQ(secrets_->values.at(made.id), "one");

    ASSERT_TRUE(service::update_webhook(*service_, made.id, edit(SecretChange::set("two"))));
    EXPECT_EQ(secrets_->values.at(made.id), "two");
    ASSERT_TRUE(service::update_webhook(*service_, made.id, edit(SecretChange::clear())));
    EXPECT_FALSE(secrets_->values.contains(made.id));
    EXPECT_EQ(service::update_webhook(*service_, "missing", edit()).error().text(), "Webhook not found");
}

TEST_F(SecretsTest, AnUpdateThatCannotBeSavedPutsThePreviousSecretBack) {
    const auto made = service::create_webhook(*service_, edit(SecretChange::set("one"))).value();
    store_->fail_writes = true;
    ASSERT_FALSE(service::update_webhook(*service_, made.id, edit(SecretChange::keep())));
    EXPECT_EQ(secrets_->values.at(made.id), "one");  // a kept secret is not touched
    auto r = service::update_webhook(*service_, made.id, edit(SecretChange::set("two")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "database error: database is locked");
    EXPECT_EQ(secrets_->values.at(made.id), "one");
    secrets_->values.clear();
    r = service::update_webhook(*service_, made.id, edit(SecretChange::set("two")));
    ASSERT_FALSE(r);
    EXPECT_FALSE(secrets_->values.contains(made.id));
    // A credential store that cannot be read stops the update before anything changes.
    store_->fail_writes = false;
    secrets_->fail_get = true;
    const int saves = store_->saves;
    r = service::update_webhook(*service_, made.id, edit(SecretChange::set("two")));
    EXPECT_EQ(r.error(), WebhookError::secret_store("the keyring is locked"));
    EXPECT_EQ(store_->saves, saves);
}

TEST_F(SecretsTest, AChangeOfTheSecretThatFailsIsFollowedByThePreviousSecret) {
    // The credential store may still carry out a change it reported failed (one given up at its
    // time limit); the keyring's own road is in keyring_test.cpp.
    const auto made = service::create_webhook(*service_, edit(SecretChange::set("one"))).value();
    rerud::base::log::Capture capture;
    secrets_->sets = secrets_->removes = 0;
    secrets_->fail_set = true;
    const auto r = service::update_webhook(*service_, made.id, edit(SecretChange::set("two")));
    EXPECT_EQ(r.error(), WebhookError::secret_store("the keyring is locked"));
    EXPECT_EQ(secrets_->sets, 2);  // "two", then "one" again
    EXPECT_EQ(store_->configs.front(), made);
    EXPECT_EQ(lines_of(capture, "rure_webhooks"),
              (std::vector<std::string>{"error Restoring the secret of webhook " + made.id +
                                        " failed: the keyring is locked"}));
}

TEST_F(SecretsTest, AnUpdateMovesALegacySecretAndSavesWithoutIt) {
    stored_with_legacy("legacy");
    const auto r = service::update_webhook(*service_, "w-1", edit(SecretChange::keep()));
    ASSERT_TRUE(r);
    EXPECT_EQ(secrets_->values.at("w-1"), "legacy");
    EXPECT_FALSE(store_->configs.front().secret);
}

TEST_F(SecretsTest, MigrationReadsMovesOrFallsBack) {
    rerud::base::log::Capture capture;
    WebhookConfig no_id;
    EXPECT_EQ(service::migrate_secret(*service_, no_id).value(), std::nullopt);
    EXPECT_EQ(secrets_->calls(), 0);

    // Nothing in the credential store, a legacy value: moved over once, the record saved
    // without it and otherwise unchanged.
    const auto legacy = stored_with_legacy("legacy");
    EXPECT_EQ(service::migrate_secret(*service_, legacy).value(), "legacy");
    EXPECT_EQ(secrets_->values.at("w-1"), "legacy");
    EXPECT_FALSE(store_->configs.front().secret);
    EXPECT_EQ(store_->configs.front().updated_at, at(2025, 1, 1));
    // An entry wins over a legacy value, which is then left alone.
    secrets_->values["w-1"] = "entry";
    const int saves = store_->saves;
    EXPECT_EQ(service::migrate_secret(*service_, legacy).value(), "entry");
    EXPECT_EQ(store_->saves, saves);
    // A failed read falls back to a legacy value, and is an error without one.
    secrets_->fail_get = true;
    EXPECT_EQ(service::migrate_secret(*service_, legacy).value(), "legacy");
    WebhookConfig plain = legacy;
    plain.secret.reset();
    EXPECT_EQ(service::migrate_secret(*service_, plain).error(), WebhookError::secret_store("the keyring is locked"));
    // A failed move keeps the record as it is.
    secrets_->fail_get = false;
    secrets_->values.clear();
    secrets_->fail_set = true;
    EXPECT_EQ(service::migrate_secret(*service_, legacy).value(), "legacy");
    EXPECT_EQ(store_->saves, saves);
    secrets_->fail_set = false;
    store_->fail_writes = true;
    EXPECT_EQ(service::migrate_secret(*service_, legacy).value(), "legacy");

    EXPECT_EQ(lines_of(capture, "rure_webhooks"),
              (std::vector<std::string>{
                  "info Webhook secret migrated to credential store (webhook w-1)",
                  "error Reading the webhook secret failed, using the legacy value: the keyring is locked",
                  "error Webhook secret migration to credential store failed: the keyring is locked",
                  "error Clearing the migrated legacy webhook secret failed: database error: database is locked",
              }));
}

TEST_F(SecretsTest, DeleteRemovesTheConfigurationThenTheSecret) {
    const auto made = service::create_webhook(*service_, edit(SecretChange::set("one"))).value();
    secrets_->gets = secrets_->sets = secrets_->removes = 0;
    EXPECT_EQ(service::delete_webhook(*service_, "missing").error().text(), "Webhook not found");
    EXPECT_EQ(secrets_->calls(), 0);
    store_->fail_writes = true;
    EXPECT_EQ(service::delete_webhook(*service_, made.id).error().text(), "database error: database is locked");
    EXPECT_EQ(secrets_->calls(), 0);
    store_->fail_writes = false;
    rerud::base::log::Capture capture;
    secrets_->fail_remove = true;
    EXPECT_TRUE(service::delete_webhook(*service_, made.id));
    EXPECT_TRUE(store_->configs.empty());
    EXPECT_EQ(lines_of(capture, "rure_webhooks"),
              (std::vector<std::string>{"error Removing the secret of deleted webhook " + made.id +
                                        " failed: the keyring is locked"}));
    store_->fail_reads = true;
    EXPECT_EQ(service::latest_delivery(*service_, made.id), std::nullopt);
}

// A keyring whose change of a secret, once held, answers only after another caller removed an
// entry, and then reports it failed: an update that waits in the keyring while the webhook is
// deleted.
class HeldSecrets final : public WebhookSecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view id) override {
        std::lock_guard lock(mutex_);
        const auto it = values_.find(std::string(id));
        return it == values_.end() ? std::optional<std::string>{} : std::optional<std::string>(it->second);
    }
    Result<void> set(std::string_view id, std::string_view secret) override {
        std::unique_lock lock(mutex_);
        if (held_) {
            held_ = false;
            waiting_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return removed_; });
            waiting_ = false;
            return rerud::base::unexpected(std::string("the keyring did not answer in time"));
        }
        values_[std::string(id)] = std::string(secret);
        return {};
    }
    Result<void> remove(std::string_view id) override {
        std::lock_guard lock(mutex_);
        values_.erase(std::string(id));
        removed_ = true;
        changed_.notify_all();
        return {};
    }
    void hold_next_change() {
        std::lock_guard lock(mutex_);
        held_ = true;
        removed_ = false;
    }
    void wait_until_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_; });
    }
    bool holds(const std::string& id) {
        std::lock_guard lock(mutex_);
        return values_.contains(id);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> values_;
    bool held_ = false, waiting_ = false, removed_ = false;
};

// The deletion removes the secret while the update still waits; the previous secret the failed
// update writes back afterwards must not stay in the keyring under an id no webhook has.
TEST_F(SecretsTest, ADeleteDuringAFailingSecretChangeLeavesNoSecretOfTheDeletedWebhook) {
    const auto held = std::make_shared<HeldSecrets>();
    WebhookService::Options options;
    options.client = WebhookService::Client(rerud::base::unexpected(std::string("not needed")));
    const auto service = WebhookService::create(store_, held, nullptr, options);
    const auto made = service::create_webhook(*service, edit(SecretChange::set("one"))).value();
    ASSERT_TRUE(held->holds(made.id));

    held->hold_next_change();
    rerud::base::expected<WebhookConfig, WebhookError> updated = rerud::base::unexpected(WebhookError::not_found());
    std::thread update([&] { updated = service::update_webhook(*service, made.id, edit(SecretChange::set("two"))); });
    held->wait_until_held();
    const auto deleted = service::delete_webhook(*service, made.id);
    update.join();

    EXPECT_TRUE(deleted);
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), WebhookError::secret_store("the keyring did not answer in time"));
    EXPECT_TRUE(store_->configs.empty());
    EXPECT_FALSE(held->holds(made.id));
}

}  // namespace
}  // namespace rure::webhooks
