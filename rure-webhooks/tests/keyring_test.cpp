// The whole road under a real Secret Service (gnome-keyring on a private session bus): a
// webhook saved with a secret through the settings' body, a timer stopped in the app store,
// the signed payload at the receiver, the secret in the keyring and nowhere in rure.sqlite.
// And a keyring that hangs on a change of a secret and carries it out late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include <rure/storage/backup/keyring.hpp>
#include <rure/webhooks/commands.hpp>

#include "keyring_peer.hpp"
#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using rerud::support::testing::have_program;
using rerud::support::testing::HttpsReceiver;
using rerud::support::testing::LateSecretService;
using rerud::support::testing::PrivateKeyring;
using testing::at;
using testing::lines_of;
using testing::MemoryStore;
using testing::quote;
using testing::shell;
using testing::TempDir;

constexpr const char* kSecret = "Tr1cky/secret value";

class SecretServiceRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        receiver_ = std::make_unique<HttpsReceiver>(kSecret);
        if (!receiver_->ok()) GTEST_SKIP() << "no local HTTPS receiver: " << receiver_->why();
        keyring_ = std::make_unique<PrivateKeyring>(dir_.path(), &storage::backup::keyring::SecretServiceStore::disconnect);
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();

        auto opened = storage::Store::open(dir_.path() / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        store_ = std::make_unique<storage::Store>(std::move(opened->store));
        runtime_ = ThreadRuntime::create();
        service_ = WebhookService::create(
            std::make_shared<AppWebhookStore>(*store_),
            std::make_shared<KeyringSecretStore>(std::make_shared<storage::backup::keyring::SecretServiceStore>()),
            std::make_shared<AppPayloadContext>(*store_, [] { return BillingDefaults{"EUR", {}}; }));
        service::set_runtime(*service_, runtime_);
    }
    void TearDown() override {
        if (runtime_) runtime_->shutdown();
        keyring_.reset();
    }
    std::string cli(const std::string& sql) {
        std::string out;
        shell("sqlite3 -batch " + quote((dir_.path() / "rure.sqlite").string()) + " " + quote(sql) + " 2>&1", &out);
        return out;
    }

    TempDir dir_;
    std::unique_ptr<HttpsReceiver> receiver_;
    std::unique_ptr<PrivateKeyring> keyring_;
    std::unique_ptr<storage::Store> store_;
    std::shared_ptr<ThreadRuntime> runtime_;
    std::shared_ptr<WebhookService> service_;
};

TEST_F(SecretServiceRoad, AStoppedTimerReachesTheReceiverSignedWithTheKeyringSecret) {
    cli("INSERT INTO client (id, name, hourly_rate, currency_code) VALUES ('c1', 'Acme', 80, 'CHF');"
        "INSERT INTO project (id, client_id, name, hourly_rate) VALUES ('p1', 'c1', 'Site', 0);");
    commands::WebhookInput input;
    input.name = "Billing";
    input.url = receiver_->url("/status/204");
    input.events = {core::WebhookEvent::time_entry_stopped};
    input.secret = kSecret;
    const auto id = commands::save_webhook(*service_, input);
    ASSERT_TRUE(id) << id.error();

    const UtcDateTime start = at(2025, 3, 7, 9, 0);
    const auto started = store_->start_timer("p1", "Design/Review", start, false, start);
    ASSERT_TRUE(started) << started.error().text();
    const auto stopped = store_->stop_timer(started->entry.id, start.plus(90 * 60).value(), start.plus(90 * 60).value());
    ASSERT_TRUE(stopped) << stopped.error().text();
    const auto tasks = service::trigger_all(service_, stopped->triggers);
    ASSERT_EQ(tasks.size(), 1u);
    for (const auto& t : tasks) t->wait();

    const auto got = receiver_->requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].signature_valid, true);
    EXPECT_NE(got[0].body.find("\"durationInHours\" : 1.5,"), std::string::npos) << got[0].body;
    EXPECT_NE(got[0].body.find("\"description\" : \"Design\\/Review\","), std::string::npos);
    EXPECT_NE(got[0].body.find("\"currency\" : \"CHF\","), std::string::npos);
    EXPECT_NE(got[0].body.find("\"earnings\" : 120,"), std::string::npos);
    EXPECT_NE(got[0].body.find("\"event\" : \"time_entry_stopped\""), std::string::npos);
    EXPECT_EQ(cli("SELECT status FROM webhook_delivery;"), "delivered");

    EXPECT_EQ(keyring_->lookup("app.ziduve.rure.webhook-secret", *id), kSecret);
    const std::string dump = cli(".dump");
    EXPECT_NE(dump.find("Billing"), std::string::npos);
    EXPECT_EQ(dump.find("Tr1cky"), std::string::npos);

    const auto listed = commands::list_webhooks(*service_);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE((*listed)[0].has_secret);
    ASSERT_TRUE((*listed)[0].last_delivery);
    EXPECT_EQ((*listed)[0].last_delivery->status, DeliveryStatus::delivered);

    // Deleting the webhook removes its entry from the keyring.
    ASSERT_TRUE(commands::delete_webhook(*service_, *id));
    EXPECT_EQ(keyring_->lookup("app.ziduve.rure.webhook-secret", *id), "");
}

// Whatever the user typed as the secret signs the deliveries, byte for byte: a NUL inside or at
// the start, letters beyond ASCII, and a secret longer than the HMAC block. The receiver checks
// the header against the secret it was given.
TEST_F(SecretServiceRoad, EverySecretSignsWithAllItsBytes) {
    struct Case {
        const char* label;
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"a NUL inside", std::string("ab\0cd", 5)},
        {"a leading NUL", std::string("\0key", 4)},
        {"beyond ASCII", "Grüße, 秘密 🔑"},
        {"longer than a block", std::string(300, 'k') + "end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        commands::WebhookInput input;
        input.name = std::string("Hook with ") + c.label;
        input.url = receiver_->url("/status/204");
        input.events = {core::WebhookEvent::client_created};
        input.secret = c.secret;
        const auto id = commands::save_webhook(*service_, input);
        ASSERT_TRUE(id) << id.error();
        const auto config = store_->get_webhook(*id);
        ASSERT_TRUE(config && *config);

        const std::size_t before = receiver_->requests().size();
        WebhookDelivery d;
        d.id = "d-" + *id;
        d.webhook_id = *id;
        d.payload = "{\"event\":\"client_created\"}";
        d.status = DeliveryStatus::pending;
        d.created_at = UtcDateTime::now();
        ASSERT_TRUE(service::mark_in_flight(*service_, d.id));
        service::deliver(service_, d, **config, InFlightGuard(service_, d.id));
        const auto got = receiver_->requests_since(before);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header("x-webhook-signature"), service::sign(*d.payload, c.secret));

        const auto listed = commands::list_webhooks(*service_);
        ASSERT_TRUE(listed);
        const auto it = std::find_if(listed->begin(), listed->end(), [&](const auto& l) { return l.config.id == *id; });
        ASSERT_NE(it, listed->end());
        EXPECT_TRUE(it->has_secret);
    }
}

// The webhook secrets in the late Secret Service: the first change of each entry is given up at
// a short limit, and the service moves again as the next call for that entry comes, which waits
// as long as it must.
class LateKeyringSecrets final : public WebhookSecretStore {
public:
    explicit LateKeyringSecrets(const LateSecretService& late) : late_(late) {}
    Result<std::optional<std::string>> get(std::string_view id) override { return patient_.get(id); }
    Result<void> set(std::string_view id, std::string_view secret) override { return change(id).set(id, secret); }
    Result<void> remove(std::string_view id) override { return change(id).remove(id); }
    // The entries changed so far, in the order of their first change.
    const std::vector<std::string>& changed() const { return order_; }

private:
    KeyringSecretStore& change(std::string_view id) {
        if (changed_.insert(std::string(id)).second) {
            order_.emplace_back(id);
            return hasty_;
        }
        late_.release(std::string(id));
        return patient_;
    }
    using Keyring = storage::backup::keyring::SecretServiceStore;
    const LateSecretService& late_;
    KeyringSecretStore hasty_{std::make_shared<Keyring>(std::chrono::milliseconds(300))};
    KeyringSecretStore patient_{std::make_shared<Keyring>(std::chrono::seconds(20))};
    std::set<std::string> changed_;
    std::vector<std::string> order_;
};

std::shared_ptr<WebhookService> late_service(std::shared_ptr<MemoryStore> store, std::shared_ptr<LateKeyringSecrets> secrets) {
    WebhookService::Options options;
    options.client = WebhookService::Client(rerud::base::unexpected(std::string("not needed")));
    return WebhookService::create(std::move(store), std::move(secrets), nullptr, options);
}

// A change of the secret given up at the keyring's time limit is reported as not saved, yet a
// keyring that was only slow still carries it out: what it holds in the end is the secret the
// webhook had, or deliveries are signed with a secret the user was told was not saved.
TEST(LateKeyring, AnUpdateGivenUpAtTheLimitLeavesTheKeyringWithTheSecretItHad) {
    struct Case {
        std::string id;
        std::optional<std::string> before;
        SecretChange change;
    };
    const std::vector<Case> cases = {{"w-1", "first secret", SecretChange::set("second secret")},
                                     {"w-2", std::nullopt, SecretChange::set("second secret")},
                                     {"w-3", "first secret", SecretChange::clear()}};
    TempDir dir;
    LateSecretService late(dir.path(), {{"w-1", "first secret"}, {"w-2", std::nullopt}, {"w-3", "first secret"}});
    if (!late.ok()) GTEST_SKIP() << late.why();
    auto store = std::make_shared<MemoryStore>();
    for (const auto& c : cases) {
        WebhookConfig stored;
        stored.id = c.id;
        stored.name = "Billing " + c.id;
        stored.url = "https://hooks.example.com/rure";
        stored.events = "time_entry_stopped";
        store->configs.push_back(stored);
    }
    const auto before = store->configs;
    const auto service = late_service(store, std::make_shared<LateKeyringSecrets>(late));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        WebhookEdit edit;
        edit.name = "Renamed " + c.id;
        edit.url = "https://hooks.example.com/rure";
        edit.events = {core::WebhookEvent::time_entry_stopped};
        edit.secret = c.change;
        const auto updated = service::update_webhook(*service, c.id, edit);
        ASSERT_FALSE(updated);
        EXPECT_EQ(updated.error().text(), storage::backup::keyring::kNoAnswerText);
        late.release(c.id);
        EXPECT_EQ(late.lookup(c.id), c.before.value_or(""));
    }
    EXPECT_EQ(store->configs, before);
    storage::backup::keyring::SecretServiceStore::disconnect();
}

// The same for a new webhook: creation is reported failed and nothing is saved, so the secret
// the slow keyring stores late must not stay behind under the id that no webhook has.
TEST(LateKeyring, ACreateGivenUpAtTheLimitLeavesNoSecretInTheKeyring) {
    TempDir dir;
    LateSecretService late(dir.path(), {});
    if (!late.ok()) GTEST_SKIP() << late.why();
    auto store = std::make_shared<MemoryStore>();
    const auto secrets = std::make_shared<LateKeyringSecrets>(late);
    const auto service = late_service(store, secrets);

    WebhookEdit edit;
    edit.name = "Billing";
    edit.url = "https://hooks.example.com/rure";
    edit.events = {core::WebhookEvent::time_entry_stopped};
    edit.secret = SecretChange::set("new secret");
    const auto created = service::create_webhook(*service, edit);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), storage::backup::keyring::kNoAnswerText);
    ASSERT_FALSE(secrets->changed().empty());
    const std::string id = secrets->changed().front();
    late.release(id);
    EXPECT_EQ(late.lookup(id), "");
    EXPECT_TRUE(store->configs.empty());
    storage::backup::keyring::SecretServiceStore::disconnect();
}

}  // namespace
}  // namespace rure::webhooks
