// Webhook secrets in a real Secret Service: an unlocked gnome-keyring-daemon on a private
// session bus, read back with secret-tool as any other program would, and the app database
// read back with the sqlite3 CLI.

#include <rerud/base/log.hpp>
#include <rure/app/commands/webhook_bodies.hpp>
#include <rure/app/services/webhooks_ipc.hpp>
#include <rure/storage/backup/keyring.hpp>

#include "https_peer.hpp"
#include "keyring_peer.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

namespace keyring = storage::backup::keyring;
using ::rerud::support::testing::HttpsReceiver;
using ::rerud::support::testing::PrivateKeyring;
using ::rerud::support::testing::shell;
using testing::Answer;
using testing::Json;

constexpr const char* kKeyringHookSecret = "Tr1cky/secret value";

class WebhookKeyring : public testing::CommandApp {
protected:
    void SetUp() override {
        testing::CommandApp::SetUp();
        if (IsSkipped()) return;
        if (!::rerud::support::testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        receiver_ = std::make_unique<HttpsReceiver>(std::string(kKeyringHookSecret));
        if (!receiver_->ok()) GTEST_SKIP() << "no local HTTPS receiver: " << receiver_->why();
        keyring_ = std::make_unique<PrivateKeyring>(dir.path(), &keyring::SecretServiceStore::disconnect);
        if (!keyring_->ok()) GTEST_SKIP() << keyring_->why();

        use_state();
        state->services().keyring = std::make_shared<keyring::KeyringHandle>(std::make_shared<keyring::SecretServiceStore>());
        set_webhook_trigger([weak = std::weak_ptr<state::AppState>(state)](const std::vector<storage::WebhookTrigger>& events) {
            if (const auto held = weak.lock()) webhook_bodies::trigger_webhooks(*held, events);
        });
    }
    void TearDown() override {
        set_webhook_trigger(nullptr);
        if (state) services::webhooks_ipc::stop_webhook_service(*webhook_bodies::webhook_service(*state));
        testing::CommandApp::TearDown();
        keyring_.reset();
    }

    std::string looked_up(const std::string& id) const { return keyring_->lookup("app.ziduve.rure.webhook-secret", id); }
    std::string keyring_sql(const std::string& statement) const {
        std::string out;
        shell("sqlite3 -batch '" + (dir.path() / "data" / "rure.sqlite").string() + "' \"" + statement + "\" 2>&1", &out);
        return out;
    }
    std::string save_signed(const std::string& name, const std::string& event = "client_created") {
        const Answer saved = call("main", "save_webhook",
                                  Json{{"input", {{"name", name}, {"url", receiver_->url("/status/204")},
                                                  {"events", {event}}, {"isActive", true},
                                                  {"retryAttempts", 3}, {"timeoutMs", 5000}, {"secret", kKeyringHookSecret}}}});
        EXPECT_TRUE(saved.ok && saved.value.is_string()) << saved.value.dump();
        return saved.value.is_string() ? saved.value.get<std::string>() : std::string();
    }

    std::unique_ptr<HttpsReceiver> receiver_;
    std::unique_ptr<PrivateKeyring> keyring_;
};

TEST_F(WebhookKeyring, TheSecretLivesInTheKeyringOnlyAndSignsTheDelivery) {
    const std::string id = save_signed("Billing");
    save_signed("Archive");
    EXPECT_EQ(looked_up(id), kKeyringHookSecret);
    const std::string dump = keyring_sql(".dump");
    EXPECT_NE(dump.find("Billing"), std::string::npos);
    EXPECT_EQ(dump.find("Tr1cky"), std::string::npos);

    const Answer created = call("main", "create_client", Json::parse(R"({"input": {"name": "Acme", "hourlyRate": 0, "roundingIncrementMinutes": 0}})"));
    ASSERT_TRUE(created.ok) << created.value.dump();
    run_loop_for(20, [&] { return receiver_->requests().size() >= 2; });
    const auto got = receiver_->requests();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& request : got) {
        EXPECT_EQ(request.signature_valid, true);
        EXPECT_NE(request.body.find("\"event\" : \"client_created\""), std::string::npos) << request.body;
    }
    const std::string statuses = "SELECT group_concat(status, ' ') FROM webhook_delivery;";
    run_loop_for(20, [&] { return keyring_sql(statuses) == "delivered delivered"; });

    const Answer listed = call("main", "list_webhooks");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    EXPECT_EQ(listed.value[0]["hasSecret"], true);
    const Answer deleted = call("main", "delete_webhook", Json{{"id", id}});
    EXPECT_TRUE(deleted.ok) << deleted.value.dump();
    EXPECT_EQ(looked_up(id), "");
}

TEST_F(WebhookKeyring, ALockedKeyringStillListsEveryWebhookWithoutSecretsAndOneWarning) {
    save_signed("One");
    for (const char* name : {"Two", "Three"}) save_signed(name, "project_created");
    ASSERT_TRUE(keyring_->lock());

    ::rerud::base::log::Capture capture;
    const Answer listed = call("main", "list_webhooks", Json::object(), 60);
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 3u);
    for (const auto& hook : listed.value) EXPECT_EQ(hook["hasSecret"], false) << hook["name"];
    std::size_t warnings = 0;
    for (const auto& line : capture.lines()) {
        if (line.starts_with("warning rure_app::services::webhooks_ipc: webhook list: credential store unreadable")) {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 1u);

    // Deliveries whose secret cannot be read send nothing, signed or not, and wait for a retry.
    const Answer created =
        call("main", "create_client", Json::parse(R"({"input": {"name": "Acme", "hourlyRate": 0, "roundingIncrementMinutes": 0}})"));
    ASSERT_TRUE(created.ok) << created.value.dump();
    const std::string statuses = "SELECT group_concat(status || ' ' || attempts, ', ') FROM webhook_delivery;";
    // The attempt runs on the retry worker; a busy machine may take a while to get to it.
    run_loop_for(20, [&] { return keyring_sql(statuses) == "retrying 1"; });
    EXPECT_EQ(keyring_sql(statuses), "retrying 1");
    EXPECT_TRUE(receiver_->requests().empty());
}

}  // namespace
}  // namespace rure::app::commands
