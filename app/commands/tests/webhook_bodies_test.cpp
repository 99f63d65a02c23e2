// The settings pane's webhook commands through the real frame, over a real store and a local
// HTTPS receiver that checks each request's signature with Python's hmac: saves and their
// refusals, the lists, test requests, and store writes (a stopped timer, a new client)
// reaching a subscribed endpoint, with the delivery rows read back by the sqlite3 CLI.
#include <thread>

#include <gmock/gmock.h>

#include <rure/app/commands/webhook_bodies.hpp>
#include <rure/app/services/webhooks_ipc.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/backup/keyring.hpp>

#include "https_peer.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

using core::time::UtcDateTime;
using ::rerud::support::testing::HttpsReceiver;
using ::rerud::support::testing::Received;
using testing::Answer;
using testing::Json;
namespace keyring = storage::backup::keyring;

constexpr const char* kHookSecret = "s3cret/for hooks";

// A shared-state app whose store writes reach the state's webhook service, as the program
// wires them: the timer operations and the bodies both end in `after_write`.
class WebhookCommands : public testing::CommandApp {
protected:
    static void SetUpTestSuite() { hook_receiver_ = new HttpsReceiver(std::string(kHookSecret)); }
    static void TearDownTestSuite() {
        delete hook_receiver_;
        hook_receiver_ = nullptr;
    }

    void SetUp() override {
        testing::CommandApp::SetUp();
        if (IsSkipped()) return;
        if (!hook_receiver_->ok()) GTEST_SKIP() << "no local HTTPS receiver: " << hook_receiver_->why();
        if (!::rerud::support::testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        seen_ = hook_receiver_->requests().size();
        use_state();
        state->services().keyring =
            std::make_shared<keyring::KeyringHandle>(credentials ? credentials : std::make_shared<keyring::MemoryCredentialStore>());
        set_webhook_trigger([weak = std::weak_ptr<state::AppState>(state)](const std::vector<storage::WebhookTrigger>& events) {
            if (const auto held = weak.lock()) webhook_bodies::trigger_webhooks(*held, events);
        });
        orchestrator::timers::TimerHooks hooks;
        hooks.trigger_webhooks = [](const std::shared_ptr<state::AppState>& s, std::vector<storage::WebhookTrigger> events) {
            after_write(*s, events);
        };
        orchestrator::timers::install_hooks(std::move(hooks));
    }
    void TearDown() override {
        set_webhook_trigger(nullptr);
        orchestrator::timers::install_hooks({});
        if (state) services::webhooks_ipc::stop_webhook_service(*webhook_bodies::webhook_service(*state));
        testing::CommandApp::TearDown();
    }

    static Json hook_input(const std::string& name, const std::string& url, Json events = Json::array({"time_entry_stopped"}),
                           std::optional<std::string> secret = std::nullopt) {
        Json input{{"name", name}, {"url", url}, {"events", std::move(events)}, {"isActive", true},
                   {"retryAttempts", 3}, {"timeoutMs", 2500}};
        if (secret) input["secret"] = *secret;
        return input;
    }
    // The saved webhook's id.
    std::string save_hook(Json input) {
        const Answer saved = call("main", "save_webhook", Json{{"input", std::move(input)}});
        EXPECT_TRUE(saved.ok && saved.value.is_string()) << saved.value.dump();
        return saved.value.is_string() ? saved.value.get<std::string>() : std::string();
    }
    std::string hook_sql(const std::string& query) const {
        std::string out;
        ::rerud::support::testing::shell("sqlite3 -batch '" + (dir.path() / "data" / "rure.sqlite").string() + "' \"" +
                                           query + "\" 2>&1",
                                       &out);
        return out;
    }
    // The requests that reached the receiver in this test, once `count` are there (5 s at most).
    std::vector<Received> hook_requests(std::size_t count) const {
        for (int i = 0; i < 250 && hook_receiver_->requests_since(seen_).size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return hook_receiver_->requests_since(seen_);
    }
    // Waits until no delivery is pending any more (a trigger's attempt runs on by itself).
    void settle_deliveries() const {
        for (int i = 0; i < 250 && hook_sql("SELECT count(*) FROM webhook_delivery WHERE status = 'pending';") != "0"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string project_with_rate() {
        const auto now = UtcDateTime::now();
        storage::ClientInput client;
        client.name = "Acme";
        client.hourly_rate = 80;
        const auto made_client = state->services().store.create_client(client, now);
        EXPECT_TRUE(made_client) << made_client.error().text();
        storage::ProjectInput project;
        project.name = "Website";
        const auto made = state->services().store.create_project(made_client->client.id, project, now);
        EXPECT_TRUE(made) << made.error().text();
        return made->project.id;
    }

    static inline HttpsReceiver* hook_receiver_ = nullptr;
    std::shared_ptr<keyring::CredentialStore> credentials;
    std::size_t seen_ = 0;
};

TEST_F(WebhookCommands, SaveRefusesWithTheCheckTextsAndStoresNothing) {
    ASSERT_FALSE(save_hook(hook_input("Billing", "https://hooks.example.com/in")).empty());
    ASSERT_FALSE(save_hook(hook_input(std::string(100, 'n'), "https://hooks.example.com/in")).empty());
    struct Case {
        std::string name, url;
        Json events;
        std::string refusal;
    };
    const Json stopped = Json::array({"time_entry_stopped"});
    const std::vector<Case> cases = {
        {std::string(101, 'n'), "https://hooks.example.com/in", stopped, "Webhook name is too long (maximum 100 characters)"},
        {"  ", "https://hooks.example.com/in", stopped, "Webhook name is required"},
        {"BILLING", "https://hooks.example.com/in", stopped, "A webhook with this name already exists"},
        {"Other", "https://127.0.0.1/x", stopped, "Webhook URL must use HTTPS"},
        {"Other", "https://localhost", stopped, "Webhook URL must use HTTPS"},
        {"Other", "http://hooks.example.com/in", stopped, "Webhook URL must use HTTPS"},
        {"Other", "https://user:pass@hooks.example.com/in", stopped, "Webhook URL must use HTTPS"},
        {"Other", "not a url", stopped, "Invalid URL format"},
        {"Other", "https://hooks.example.com/in", Json::array(), "Webhook events is required"},
    };
    for (const auto& c : cases) {
        const Answer refused = call("main", "save_webhook", Json{{"input", hook_input(c.name, c.url, c.events)}});
        EXPECT_FALSE(refused.ok) << c.name << " " << c.url;
        EXPECT_EQ(refused.value, c.refusal) << c.name << " " << c.url;
    }
    EXPECT_EQ(hook_sql("SELECT count(*) FROM webhook_config;"), "2");

    // Renaming a webhook to its own name in other letter case passes; an unknown id does not.
    const auto id = hook_sql("SELECT id FROM webhook_config WHERE name = 'Billing';");
    Json rename = hook_input("BILLING", "https://hooks.example.com/in");
    rename["id"] = id;
    EXPECT_EQ(save_hook(rename), id);
    Json unknown = hook_input("Unknown", "https://hooks.example.com/in");
    unknown["id"] = "no-such-webhook";
    EXPECT_EQ(call("main", "save_webhook", Json{{"input", unknown}}).value, "Webhook not found");
}

TEST_F(WebhookCommands, ListsShowTheStoredFieldsAndNoSecretAndDeliveryLimitsAreClamped) {
    Json input = hook_input("Billing", "https://hooks.example.com/in", Json::array({"client_created", "time_entry_stopped"}),
                            kHookSecret);
    input["retryAttempts"] = 99;
    input["timeoutMs"] = 10;
    const std::string id = save_hook(input);

    const Answer listed = call("main", "list_webhooks");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 1u);
    const Json& hook = listed.value[0];
    EXPECT_EQ(hook["id"], id);
    EXPECT_EQ(hook["events"], Json::array({"time_entry_stopped", "client_created"}));  // in the events' order
    EXPECT_EQ(hook["retryAttempts"], 10);
    EXPECT_EQ(hook["timeoutMs"], 1000);
    EXPECT_EQ(hook["hasSecret"], true);
    EXPECT_EQ(hook["lastDelivery"], nullptr);
    EXPECT_EQ(listed.value.dump().find("s3cret"), std::string::npos);

    // No secret given keeps it; an empty one removes it.
    input["id"] = id;
    input.erase("secret");
    save_hook(input);
    EXPECT_EQ(call("main", "list_webhooks").value[0]["hasSecret"], true);
    input["secret"] = "";
    save_hook(input);
    EXPECT_EQ(call("main", "list_webhooks").value[0]["hasSecret"], false);

    hook_sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 501) "
             "INSERT INTO webhook_delivery (id, webhook_id, event, payload, status, attempts, created_at) "
             "SELECT printf('d%03d', i), '" + id + "', 'client_created', '{}', 'delivered', 0, "
             "printf('2026-01-01T00:%02d:%02dZ', i / 60, i % 60) FROM n;");
    struct Limit {
        Json webhook_id;
        std::uint32_t limit;
        std::size_t listed;
    };
    for (const Limit& l : {Limit{id, 0, 1}, Limit{id, 10000, 500}, Limit{"", 7, 7}, Limit{nullptr, 501, 500}}) {
        const Answer deliveries =
            call("main", "list_webhook_deliveries", Json{{"webhookId", l.webhook_id}, {"limit", l.limit}});
        ASSERT_TRUE(deliveries.ok) << deliveries.value.dump();
        EXPECT_EQ(deliveries.value.size(), l.listed) << l.webhook_id << " " << l.limit;
        EXPECT_EQ(deliveries.value[0]["id"], "d501");  // newest first
    }
    const Answer numeric = call("main", "list_webhook_deliveries", Json{{"webhookId", 5}, {"limit", 1}});
    EXPECT_FALSE(numeric.ok);
    EXPECT_THAT(numeric.value.get<std::string>(), ::testing::StartsWith("invalid args `webhookId`"));
    EXPECT_EQ(call("main", "list_webhooks").value[0]["lastDelivery"],
              Json({{"status", "delivered"}, {"responseCode", nullptr}, {"at", "2026-01-01T00:08:21Z"}}));

    EXPECT_EQ(call("main", "delete_webhook", Json{{"id", "no-such-webhook"}}).value, "Webhook not found");
    const Answer deleted = call("main", "delete_webhook", Json{{"id", id}});
    EXPECT_TRUE(deleted.ok) << deleted.value.dump();
    EXPECT_EQ(hook_sql("SELECT count(*) FROM webhook_config; SELECT count(*) FROM webhook_delivery;"), "0\n0");
}

TEST_F(WebhookCommands, TestRequestsAnswerHowTheEndpointAnsweredAndAreNeverSigned) {
    const std::string id = save_hook(hook_input("Probe", hook_receiver_->url("/status/204"), Json::array({"client_created"}),
                                                kHookSecret));
    const Answer ok = call("main", "test_webhook", Json{{"id", id}});
    ASSERT_TRUE(ok.ok) << ok.value.dump();
    EXPECT_EQ(ok.value, Json::parse(R"({"kind":"success","statusCode":204,"message":null})"));
    const auto got = hook_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("user-agent"), "Rure/1.0");
    EXPECT_EQ(got[0].header("x-webhook-signature"), std::nullopt);
    EXPECT_EQ(got[0].header("x-webhook-timestamp"), std::nullopt);
    EXPECT_NE(got[0].body.find("\"message\":\"Test webhook delivery from Rure\""), std::string::npos) << got[0].body;

    struct Case {
        std::string url;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {hook_receiver_->url("/status/500"), R"({"kind":"httpError","statusCode":500,"message":null})"},
        {hook_receiver_->url("/sleep/6000"), R"({"kind":"error","statusCode":null,"message":"The request timed out."})"},
        {"  " + hook_receiver_->url("/status/202") + " ", R"({"kind":"success","statusCode":202,"message":null})"},
        {"http://hooks.example.com/in", R"({"kind":"invalidUrl","statusCode":null,"message":null})"},
    };
    for (const auto& c : cases) {
        // Written as another program might have: the test reads whatever is stored.
        hook_sql("UPDATE webhook_config SET url = '" + c.url + "', timeout = 2500;");
        const auto began = std::chrono::steady_clock::now();
        const Answer answered = call("main", "test_webhook", Json{{"id", id}});
        EXPECT_TRUE(answered.ok) << c.url;
        EXPECT_EQ(answered.value, Json::parse(c.answer)) << c.url;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.url;
    }
    EXPECT_EQ(hook_requests(4).size(), 4u);  // the http URL was never contacted
    EXPECT_EQ(hook_sql("SELECT count(*) FROM webhook_delivery;"), "0");

    EXPECT_EQ(call("main", "test_webhook", Json{{"id", "no-such-webhook"}}).value, "Webhook not found");
    set_test_build_guard([](std::string_view operation) -> std::optional<std::string> {
        return "refused: " + std::string(operation);
    });
    const Answer refused = call("main", "test_webhook", Json{{"id", id}});
    set_test_build_guard(nullptr);
    EXPECT_EQ(refused.value, "refused: test_webhook");
    EXPECT_EQ(hook_receiver_->requests_since(seen_).size(), 4u);
}

TEST_F(WebhookCommands, AStoppedTimersPayloadReachesTheSubscribedEndpointSigned) {
    save_hook(hook_input("Billing", hook_receiver_->url("/status/204"), Json::array({"time_entry_stopped"}), kHookSecret));
    save_hook(hook_input("Clients only", hook_receiver_->url("/status/204"), Json::array({"client_created"})));
    const auto project_id = project_with_rate();
    const auto now = UtcDateTime::now();
    const auto start = *UtcDateTime::from_unix((now.unix_seconds() / 60) * 60 - 3 * 3600);
    const auto started = state->services().store.start_timer(project_id, "Design/Review", start, false, start);
    ASSERT_TRUE(started) << started.error().text();

    const Answer stopped = call("main", "stop_timer_at",
                                Json{{"entryId", started->entry.id}, {"endTime", core::time::format_rfc3339(*start.plus(90 * 60))}});
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    const auto got = hook_requests(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].signature_valid, true);
    EXPECT_EQ(got[0].header("user-agent"), "Rure/1.0");
    EXPECT_TRUE(got[0].header("x-webhook-timestamp"));
    for (const char* expected : {"\"durationInHours\" : 1.5,", "\"event\" : \"time_entry_stopped\"",
                                 "\"description\" : \"Design\\/Review\",", "\"earnings\" : 120,"}) {
        EXPECT_NE(got[0].body.find(expected), std::string::npos) << expected << "\n" << got[0].body;
    }
    settle_deliveries();
    EXPECT_EQ(hook_sql("SELECT event, status, attempts, response_code FROM webhook_delivery;"),
              "time_entry_stopped|delivered|0|204");
}

TEST_F(WebhookCommands, A500IsRetriedAfter120Then240SecondsAndFailsAtTheThirdAttempt) {
    const std::string id =
        save_hook(hook_input("Failing", hook_receiver_->url("/status/500"), Json::array({"client_created"})));
    const Answer created = call("main", "create_client", Json::parse(R"({"input": {"name": "Globex", "hourlyRate": 0, "roundingIncrementMinutes": 0}})"));
    ASSERT_TRUE(created.ok) << created.value.dump();
    ASSERT_EQ(hook_requests(1).size(), 1u);
    const std::string row = "SELECT status, attempts, response_code, "
                            "strftime('%s', next_retry_at) - strftime('%s', last_attempt_at) FROM webhook_delivery;";
    for (int i = 0; i < 250 && hook_sql(row).starts_with("pending"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(hook_sql(row), "retrying|1|500|120");

    // The retry passes of the app's service, at the times the rows name.
    const auto service = webhook_bodies::webhook_service(*state);
    webhooks::service::retry_pass(service, *UtcDateTime::now().plus(121));
    EXPECT_EQ(hook_sql(row), "retrying|2|500|240");
    webhooks::service::retry_pass(service, *UtcDateTime::now().plus(3600));
    EXPECT_EQ(hook_sql("SELECT status, attempts, response_code FROM webhook_delivery;"), "failed|3|500");
    EXPECT_EQ(hook_requests(3).size(), 3u);

    const Answer listed = call("main", "list_webhook_deliveries", Json{{"webhookId", id}, {"limit", 10}});
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["status"], "failed");
    EXPECT_EQ(listed.value[0]["attempts"], 3);
    EXPECT_FALSE(listed.value[0].contains("payload"));
}

TEST_F(WebhookCommands, TheQuitsStopEndsTheRetryProcessorAndLeavesLaterRecordsForTheNextStart) {
    save_hook(hook_input("Billing", hook_receiver_->url("/status/204"), Json::array({"client_created"})));
    const auto processor = webhook_bodies::start_retry_processor(*state);
    EXPECT_EQ(processor->describe(), "webhook retry processor");
    processor->stop();

    storage::ClientInput client;
    client.name = "Initech";
    const auto made = state->services().store.create_client(client, UtcDateTime::now());
    ASSERT_TRUE(made) << made.error().text();
    after_write(*state, made->triggers);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(hook_sql("SELECT event, status, attempts FROM webhook_delivery;"), "client_created|pending|0");
    EXPECT_TRUE(hook_receiver_->requests_since(seen_).empty());
}

}  // namespace
}  // namespace rure::app::commands
