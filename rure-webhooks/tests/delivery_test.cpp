// Deliveries against a real local HTTPS receiver (https_receiver.py, checking the signature
// with Python's hmac) and a real store file read back with the sqlite3 CLI. The clock is the
// test's: retries are driven by passes at chosen instants, never by waiting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include <rerud/support/net/client.hpp>
#include <rure/core/time.hpp>

#include "silent_name_server.hpp"
#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using rerud::support::testing::HttpsReceiver;
using testing::at;
using testing::lines_of;

class DeliveryTest : public testing::AppStoreFixture {
protected:
    static void SetUpTestSuite() { receiver_ = new HttpsReceiver("s3cr3t"); }
    static void TearDownTestSuite() {
        delete receiver_;
        receiver_ = nullptr;
    }
    void SetUp() override {
        if (!receiver_->ok()) GTEST_SKIP() << "no local HTTPS receiver: " << receiver_->why();
        if (!rerud::support::testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        AppStoreFixture::SetUp();
        seen_ = receiver_->requests().size();
    }
    std::vector<rerud::support::testing::Received> received() const {
        return receiver_->requests_since(seen_);
    }
    static Client client(std::string name) {
        Client c;
        c.id = "c1";
        c.name = std::move(name);
        c.hourly_rate = 80.0;
        return c;
    }
    // status|attempts|response_code|created_at|last_attempt_at|next_retry_at of every delivery.
    std::string rows() {
        return cli("SELECT status, attempts, quote(response_code), created_at, quote(last_attempt_at), "
                   "quote(next_retry_at) FROM webhook_delivery ORDER BY created_at, id;");
    }
    static std::string db_time(UtcDateTime t) { return core::time::format_db_timestamp(t); }
    // An empty store but for one webhook and `count` pending records for it, of changes made
    // while no runtime was at hand.
    WebhookConfig backlog(std::size_t count) {
        cli("DELETE FROM webhook_config; DELETE FROM webhook_delivery;");
        service_ = make_service();
        auto hook = webhook("Backlog", receiver_->url("/status/204"));
        const auto offline = make_service();
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_TRUE(service::trigger(offline, core::WebhookEvent::client_created, client("Acme")).empty());
        }
        return hook;
    }

    // One attempt, on the test's thread, of a pending record with the payload "{}": the record's
    // status|attempts|response_code as stored afterwards.
    std::string deliver_once(const std::string& id, const WebhookConfig& config) {
        WebhookDelivery d;
        d.id = id;
        d.payload = "{}";
        d.status = DeliveryStatus::pending;
        d.created_at = now();
        EXPECT_TRUE(service::mark_in_flight(*service_, d.id));
        service::deliver(service_, d, config, InFlightGuard(service_, d.id));
        return cli("SELECT status, attempts, quote(response_code) FROM webhook_delivery WHERE id = '" + id + "';");
    }

    static HttpsReceiver* receiver_;
    std::size_t seen_ = 0;
};
HttpsReceiver* DeliveryTest::receiver_ = nullptr;

TEST_F(DeliveryTest, A204IsDeliveredSignedAndStampedWithTheStoredPayload) {
    webhook("Billing", receiver_->url("/status/204"));
    wait_all(service::trigger(service_, core::WebhookEvent::client_created, client("Acme/Co")));
    EXPECT_EQ(rows(), "delivered|0|204|" + db_time(now()) + "|NULL|NULL");
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].signature_valid, true);
    EXPECT_EQ(got[0].header("user-agent"), "Rure/1.0");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].header("x-webhook-timestamp"), "2025-03-07T14:05:09Z");
    EXPECT_EQ(got[0].body, cli("SELECT payload FROM webhook_delivery;"));
    EXPECT_NE(got[0].body.find("\"name\" : \"Acme\\/Co\""), std::string::npos);
}

// A store write that reports several changes hands each on, with its own event.
TEST_F(DeliveryTest, EveryChangeAStoreWriteReportsIsRecordedWithItsEvent) {
    webhook("All", receiver_->url("/status/204"));
    const auto offline = make_service();  // no runtime: the records are kept, nothing is sent
    const Client acme = client("Acme");
    const std::vector<storage::WebhookTrigger> changes = {
        {acme, core::WebhookEvent::client_created},
        {storage::ClientChange{acme, "Old", std::nullopt, 0.0}, core::WebhookEvent::client_updated},
    };
    EXPECT_TRUE(service::trigger_all(offline, changes).empty());
    EXPECT_EQ(cli("SELECT event, status FROM webhook_delivery ORDER BY event;"),
              "client_created|pending\nclient_updated|pending");
    EXPECT_TRUE(received().empty());
}

TEST_F(DeliveryTest, A500IsRetriedAfter120And240SecondsThenFailsAtTheThirdAttempt) {
    rerud::base::log::Capture capture;
    webhook("Failing", receiver_->url("/status/500"));
    const UtcDateTime t0 = now();
    wait_all(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")));
    const UtcDateTime t1 = t0.plus(120).value();
    EXPECT_EQ(rows(), fmt::format("retrying|1|500|{0}|'{0}'|'{1}'", db_time(t0), db_time(t1)));
    // Not yet due a second before.
    service::retry_pass(service_, t1.plus(-1).value());
    EXPECT_EQ(received().size(), 1u);
    set_now(t1);
    service::retry_pass(service_, t1);
    const UtcDateTime t2 = t1.plus(240).value();
    EXPECT_EQ(rows(), fmt::format("retrying|2|500|{}|'{}'|'{}'", db_time(t0), db_time(t1), db_time(t2)));
    set_now(t2);
    service::retry_pass(service_, t2);
    EXPECT_EQ(rows(), fmt::format("failed|3|500|{}|'{}'|'{}'", db_time(t0), db_time(t2), db_time(t2)));
    service::retry_pass(service_, t2.plus(86'400).value());
    EXPECT_EQ(received().size(), 3u);
    const auto lines = lines_of(capture, "rure_webhooks");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "warning HTTP error 500 for webhook Failing"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error Delivery failed (attempt 3/3) for Failing: HTTP error: 500"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error Max retry attempts reached for webhook Failing. Delivery failed permanently."),
              lines.end());
    for (const auto& line : lines) EXPECT_EQ(line.find("https://"), std::string::npos) << line;
}

// Each failure doubles the wait before the next attempt up to an hour, and the failure that
// uses up the webhook's attempts is final. The destination is refused before any request.
TEST_F(DeliveryTest, LaterFailuresWaitAtMostAnHourAndTheLastAllowedAttemptIsFinal) {
    struct Case {
        std::int32_t attempts;  // before this attempt
        std::int32_t retries;
        std::string status;
        std::optional<std::int64_t> wait;  // seconds to the next attempt
    };
    const Case cases[] = {
        {4, 10, "retrying", 1920}, {5, 10, "retrying", 3600}, {8, 10, "retrying", 3600},
        {9, 10, "failed", std::nullopt}, {0, 0, "failed", std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        WebhookConfig config;
        config.id = "w-schedule";
        config.name = "Schedule";
        config.url = "https://localhost/hook";
        config.retry_attempts = c.retries;
        WebhookDelivery d;
        d.id = "d-schedule-" + std::to_string(i);
        d.payload = "{}";
        d.status = c.attempts == 0 ? DeliveryStatus::pending : DeliveryStatus::retrying;
        d.attempts = c.attempts;
        d.created_at = now();
        ASSERT_TRUE(service::mark_in_flight(*service_, d.id));
        service::deliver(service_, d, config, InFlightGuard(service_, d.id));
        const std::string next = c.wait ? "'" + db_time(now().plus(*c.wait).value()) + "'" : "NULL";
        EXPECT_EQ(cli("SELECT status, attempts, quote(next_retry_at) FROM webhook_delivery WHERE id = '" + d.id + "';"),
                  fmt::format("{}|{}|{}", c.status, c.attempts + 1, next))
            << "case " << i;
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(DeliveryTest, DestinationsThatAreNotPublicAreNeverContacted) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    rerud::support::net::SystemResolver system;
    const auto own = system.lookup(name, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    const std::string port = std::to_string(receiver_->port());
    struct Case {
        std::string url;
        std::string error;
    };
    std::vector<Case> cases = {
        {"https://127.0.0.1:" + port + "/x", "Invalid webhook URL"},
        {"https://localhost:" + port, "Invalid webhook URL"},
        {"http://" + std::string(HttpsReceiver::kHost) + ":" + port + "/status/204", "Invalid webhook URL"},
        {"https://user:pass@" + std::string(HttpsReceiver::kHost) + ":" + port + "/status/204", "Invalid webhook URL"},
    };
    for (const auto& c : cases) {
        const auto refused = service::validate_webhook("Hook", c.url, std::vector<core::WebhookEvent>{core::WebhookEvent::client_created},
                                                       {}, std::nullopt);
        ASSERT_FALSE(refused) << c.url;
        EXPECT_EQ(refused.error().text(), "Webhook URL must use HTTPS") << c.url;
    }
    // The machine's own name passes the textual check and fails at its address.
    if (own && !own->empty()) {
        const std::string url = "https://" + std::string(name) + ":" + port + "/status/204";
        EXPECT_TRUE(service::validate_webhook("Hook", url, std::vector<core::WebhookEvent>{core::WebhookEvent::client_created}, {},
                                              std::nullopt));
        cases.push_back({url, "Network error: Could not connect to the server."});
    }
    rerud::base::log::Capture capture;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        WebhookConfig config;
        config.id = "w-" + std::to_string(i);
        config.name = "Hook " + std::to_string(i);
        config.url = cases[i].url;
        WebhookDelivery d;
        d.id = "d-" + std::to_string(i);
        d.payload = "{}";
        d.status = DeliveryStatus::pending;
        d.created_at = now();
        ASSERT_TRUE(service::mark_in_flight(*service_, d.id));
        service::deliver(service_, d, config, InFlightGuard(service_, d.id));
        const auto lines = lines_of(capture, "rure_webhooks");
        EXPECT_EQ(lines.back(), "error Delivery failed (attempt 1/3) for Hook " + std::to_string(i) + ": " +
                                    cases[i].error)
            << cases[i].url;
        EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery WHERE id = '" + d.id + "';"), "retrying|1");
    }
    if (own && !own->empty()) {
        // The user reads that the server was not reached; the log keeps why.
        const auto lines = lines_of(capture, "rure_webhooks");
        const std::string detail = "warning No answer from webhook Hook " + std::to_string(cases.size() - 1) +
                                   ": webhook destination is not public";
        EXPECT_NE(std::find(lines.begin(), lines.end(), detail), lines.end());
        WebhookConfig config;
        config.id = "w-own";
        config.url = cases.back().url;
        const auto tested = service::send_test(*service_, config);
        EXPECT_EQ(tested, (WebhookTestResult{WebhookTestResult::Kind::error, std::nullopt,
                                             std::string("Could not connect to the server.")}));
    }
    EXPECT_TRUE(received().empty());
}

TEST_F(DeliveryTest, RedirectsInwardEndWithTheirStatusAndChainsStopAfterNine) {
    const std::string inward = "https://127.0.0.1:" + std::to_string(receiver_->port()) + "/status/204";
    struct Case {
        std::string path;
        std::string row;
    };
    const Case cases[] = {
        {"/redirect-to?code=302&url=" + inward, "retrying|1|302"},
        {"/redirect/9", "delivered|0|204"},
        {"/redirect/10", "retrying|1|NULL"},
    };
    rerud::base::log::Capture capture;
    for (const auto& c : cases) {
        cli("DELETE FROM webhook_config; DELETE FROM webhook_delivery;");
        webhook("Redirected", receiver_->url(c.path));
        wait_all(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")));
        EXPECT_EQ(cli("SELECT status, attempts, quote(response_code) FROM webhook_delivery;"), c.row) << c.path;
    }
    const auto lines = lines_of(capture, "rure_webhooks");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "error Delivery failed (attempt 1/3) for Redirected: HTTP error: 302"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error Delivery failed (attempt 1/3) for Redirected: Network error: too many HTTP redirects"),
              lines.end());
    // 1 (inward redirect) + 10 (nine followed) + 10 (the tenth never requested)
    EXPECT_EQ(received().size(), 21u);
}

// The endpoint answers at once and then takes its time over the body: the status it gave is
// the outcome, and the body is never waited for. Only 200 to 299 is delivered.
TEST_F(DeliveryTest, TheStatusCountsAsSoonAsItArrivesWhateverTheBodyTakes) {
    struct Case {
        int status;
        std::string row;
    };
    const Case cases[] = {
        {200, "delivered|0|200"},
        {299, "delivered|0|299"},
        {300, "retrying|1|300"},
        {503, "retrying|1|503"},
    };
    for (const auto& c : cases) {
        const std::string name = "slow-body-" + std::to_string(c.status);
        const auto path = receiver_->script(
            name, {{"status", c.status}, {"chunked", true}, {"pauseMs", 30'000}, {"chunks", {"eA=="}}});
        WebhookConfig config;
        config.id = "w-" + name;
        config.name = "Slow";
        config.url = receiver_->url(path);
        config.timeout = 1000;
        EXPECT_EQ(deliver_once("d-" + name, config), c.row) << c.status;
    }
    EXPECT_EQ(received().size(), std::size(cases));
}

// A time-out of zero or below, which only a store written elsewhere holds, is the default
// minute: the request is sent and answered, not given up before it starts.
TEST_F(DeliveryTest, AStoredTimeOutBelowOneMillisecondWaitsTheDefaultMinute) {
    for (const std::int32_t timeout : {0, -5}) {
        WebhookConfig config;
        config.id = "w-timeout";
        config.name = "Untimed";
        config.url = receiver_->url("/status/204");
        config.timeout = timeout;
        EXPECT_EQ(deliver_once("d-timeout-" + std::to_string(timeout), config), "delivered|0|204") << timeout;
    }
    EXPECT_EQ(received().size(), 2u);
}

TEST_F(DeliveryTest, ASecretThatCannotBeReadSendsNothing) {
    webhook("Signed", receiver_->url("/status/204"));
    secrets_->fail_get = true;
    rerud::base::log::Capture capture;
    wait_all(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")));
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "retrying|1");
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(lines_of(capture, "rure_webhooks").back(),
              "error Delivery failed (attempt 1/3) for Signed: Webhook secret unavailable: the keyring is locked");
}

TEST_F(DeliveryTest, WithoutASecretTheRequestIsUnsignedAndAnEmptyPayloadIsSentAsIs) {
    const auto hook = webhook("Plain", receiver_->url("/status/200"), std::nullopt, 1);
    // No keyring entry, then an entry holding an empty text: neither signs the request.
    const std::optional<std::string> entries[] = {std::nullopt, std::string()};
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        if (entries[i]) secrets_->values[hook.id] = *entries[i];
        seen_ = receiver_->requests().size();
        WebhookDelivery d;
        d.id = "d-empty-" + std::to_string(i);
        d.webhook_id = hook.id;
        d.status = DeliveryStatus::pending;
        d.created_at = now();
        ASSERT_TRUE(service::mark_in_flight(*service_, d.id));
        service::deliver(service_, d, hook, InFlightGuard(service_, d.id));
        const auto got = received();
        ASSERT_EQ(got.size(), 1u) << "case " << i;
        EXPECT_EQ(got[0].body, "") << "case " << i;
        EXPECT_FALSE(got[0].header("x-webhook-signature")) << "case " << i;
        EXPECT_FALSE(got[0].header("x-webhook-timestamp")) << "case " << i;
        EXPECT_EQ(got[0].header("content-type"), "application/json") << "case " << i;
        EXPECT_EQ(cli("SELECT status, attempts, response_code FROM webhook_delivery WHERE id = '" + d.id + "';"),
                  "delivered|0|200");
        EXPECT_FALSE(service_->in_flight(d.id));
    }
}

TEST_F(DeliveryTest, AClientThatFailedToBuildFailsEveryAttemptWithItsText) {
    service_ = make_service(WebhookService::Client(rerud::base::unexpected(std::string("no TLS support"))));
    service::set_runtime(*service_, runtime_);
    webhook("Broken", receiver_->url("/status/204"), "s3cr3t", 1);
    secrets_->gets = 0;
    rerud::base::log::Capture capture;
    wait_all(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")));
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "failed|1");
    EXPECT_EQ(secrets_->gets, 0);  // no secret lookup either
    const auto lines = lines_of(capture, "rure_webhooks");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error Delivery failed (attempt 1/1) for Broken: Network error: no TLS support"),
              lines.end());
    EXPECT_TRUE(received().empty());
}

TEST_F(DeliveryTest, TestRequestsReportHowTheEndpointAnswered) {
    using Kind = WebhookTestResult::Kind;
    struct Case {
        std::optional<std::string> url;
        std::int32_t timeout;
        WebhookTestResult result;
    };
    const std::string port = std::to_string(receiver_->port());
    const Case cases[] = {
        {receiver_->url("/status/204"), 5000, {Kind::success, 204, std::nullopt}},
        {"  " + receiver_->url("/status/204") + " ", 5000, {Kind::success, 204, std::nullopt}},
        {receiver_->url("/status/299"), 5000, {Kind::success, 299, std::nullopt}},
        {receiver_->url("/status/300"), 5000, {Kind::http_error, 300, std::nullopt}},
        {receiver_->url("/status/500"), 5000, {Kind::http_error, 500, std::nullopt}},
        {receiver_->url("/sleep/5000"), 2500, {Kind::error, std::nullopt, "The request timed out."}},
        {"http://" + std::string(HttpsReceiver::kHost) + ":" + port + "/status/204", 5000,
         {Kind::invalid_url, std::nullopt, std::nullopt}},
        {"https://localhost:" + port + "/status/204", 5000, {Kind::invalid_url, std::nullopt, std::nullopt}},
        {"https://u@" + std::string(HttpsReceiver::kHost) + ":" + port, 5000,
         {Kind::invalid_url, std::nullopt, std::nullopt}},
        {std::nullopt, 5000, {Kind::invalid_url, std::nullopt, std::nullopt}},
    };
    secrets_->values["w-test"] = "s3cr3t";
    for (const auto& c : cases) {
        WebhookConfig config;
        config.id = "w-test";
        config.url = c.url;
        config.timeout = c.timeout;
        config.is_active = false;  // inactive webhooks can be tested too
        EXPECT_EQ(service::send_test(*service_, config), c.result) << c.url.value_or("<none>");
    }
    const auto got = received();
    ASSERT_EQ(got.size(), 6u);
    for (const auto& r : got) {
        EXPECT_FALSE(r.header("x-webhook-signature"));
        EXPECT_FALSE(r.header("x-webhook-timestamp"));
        EXPECT_EQ(r.body, payload::test_payload(now()));
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_delivery;"), "0");
}

TEST_F(DeliveryTest, TriggerWithoutARuntimeLeavesRecordsPendingForAPassAfterTheGrace) {
    service_ = make_service();  // no runtime stored, and the test thread is no worker
    rerud::base::log::Capture capture;
    webhook("Later", receiver_->url("/status/204"));
    const UtcDateTime t0 = now();
    EXPECT_TRUE(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")).empty());
    const std::string id = cli("SELECT id FROM webhook_delivery;");
    EXPECT_EQ(lines_of(capture, "rure_webhooks").back(),
              "error No async runtime — delivery " + id + " stays pending for the retry processor");
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "pending|0");
    service::retry_pass(service_, t0.plus(119).value());
    service::retry_pass(service_, t0.plus(120).value());
    EXPECT_TRUE(received().empty());
    service::retry_pass(service_, t0.plus(121).value());
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "delivered|0");
    EXPECT_EQ(received().size(), 1u);
}

// A quit while a delivery waits on a name server that does not answer: the runtime's stop ends
// the attempt at once, as cancelled, and the record stays pending for the next start.
TEST_F(DeliveryTest, AQuitDuringTheNameLookupCancelsTheDeliveryAndKeepsItPending) {
    rerud::support::testing::SilentNameServer silent;
    service_ = make_service(rerud::support::net::safe_client_builder().resolver(silent.resolver()).build());
    service::set_runtime(*service_, runtime_);
    webhook("Quit", "https://hooks.example/x", "s3cr3t", 3, 3000);
    rerud::base::log::Capture capture;
    const auto tasks = service::trigger(service_, core::WebhookEvent::client_created, client("Acme"));
    ASSERT_EQ(tasks.size(), 1u);
    silent.wait_asked();
    runtime_->shutdown();
    EXPECT_TRUE(tasks[0]->finished());
    EXPECT_EQ(lines_of(capture, "rure_webhooks").back(), "warning No answer from webhook Quit: request cancelled");
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "pending|0");
}

// Secrets whose reads wait until they are let through: a keyring that answers slowly.
class SlowSecrets final : public WebhookSecretStore {
public:
    Result<std::optional<std::string>> get(std::string_view) override {
        std::unique_lock lock(mutex_);
        ++reads_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return std::optional<std::string>("s3cr3t");
    }
    Result<void> set(std::string_view, std::string_view) override { return {}; }
    Result<void> remove(std::string_view) override { return {}; }
    void wait_for_reads(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return reads_ >= count; });
    }
    void let_through() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    std::size_t reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t reads_ = 0;
    bool open_ = false;
};

// A quit while a retry pass's attempts wait in the keyring: each ends with the delivery it has,
// none takes a claimed one after it, and every delivery stays pending and unclaimed for a later
// pass, which sends each of them. The pass may run beside the runtime, waiting for its workers,
// or on the only thread of the runtime, where it makes the attempts itself.
TEST_F(DeliveryTest, AQuitStopsTheRetryPassBetweenDeliveriesAndLeavesTheRestForTheNextRun) {
    constexpr std::size_t kBacklog = kMaxAttemptsPerPass + 3;
    struct Case {
        const char* name;
        std::size_t threads;
        bool on_runtime;    // the pass is a task of the runtime, else it runs on a thread of its own
        std::size_t reads;  // the attempts waiting in the keyring at the quit
    };
    const Case cases[] = {
        {"a pass beside the runtime", 64, false, kMaxAttemptsPerPass},
        {"a pass on the only thread of the runtime", 1, true, 1},
    };
    const std::string pending = fmt::format("pending|0|{}", kBacklog);
    const std::string counts = "SELECT status, attempts, COUNT(*) FROM webhook_delivery GROUP BY status, attempts;";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backlog(kBacklog);
        ASSERT_EQ(cli(counts), pending);
        const UtcDateTime due = now().plus(121).value();
        const std::size_t seen = receiver_->requests().size();

        const auto slow = std::make_shared<SlowSecrets>();
        service_ = make_service(std::nullopt, slow);
        const auto quitting = ThreadRuntime::create(c.threads);
        service::set_runtime(*service_, quitting);
        std::shared_ptr<Task> task;
        std::thread pass;
        if (c.on_runtime) {
            task = quitting->spawn(
                [service = service_, due](std::stop_token stop) { service::retry_pass(service, due, stop); });
        } else {
            pass = std::thread([&] { service::retry_pass(service_, due); });
        }
        slow->wait_for_reads(c.reads);  // every attempt waits with its first delivery
        EXPECT_FALSE(quitting->shutdown(std::chrono::milliseconds(0)));  // the quit lets go of them
        slow->let_through();
        if (task) task->wait();
        if (pass.joinable()) pass.join();
        EXPECT_EQ(slow->reads(), c.reads);
        EXPECT_TRUE(receiver_->requests_since(seen).empty());
        EXPECT_EQ(cli(counts), pending);

        const auto next_run = ThreadRuntime::create();
        service::set_runtime(*service_, next_run);
        service::retry_pass(service_, due);
        next_run->shutdown();
        EXPECT_EQ(cli(counts), fmt::format("delivered|0|{}", kBacklog));
        EXPECT_EQ(receiver_->requests_since(seen).size(), kBacklog);
    }
}

// A backlog larger than a pass sends at once: the deliveries that wait for a free worker go by
// their webhook as it is when their turn comes. One switched off or deleted meanwhile gets none
// of them, and one given a new address gets them there.
TEST_F(DeliveryTest, DeliveriesWaitingInAPassFollowAWebhookChangedMeanwhile) {
    constexpr std::size_t kBacklog = kMaxAttemptsPerPass + 3;
    enum class Change { switch_off, remove, move };
    struct Case {
        Change change;
        std::string rows;  // status|attempts|count
        std::size_t to_old, to_new;
    };
    const std::string held_rows = fmt::format("delivered|0|{}", kMaxAttemptsPerPass);
    const Case cases[] = {
        {Change::switch_off, held_rows + "\nfailed|0|3", kMaxAttemptsPerPass, 0},
        {Change::remove, "", kMaxAttemptsPerPass, 0},
        {Change::move, fmt::format("delivered|0|{}", kBacklog), kMaxAttemptsPerPass, 3},
    };
    const std::string counts = "SELECT status, attempts, COUNT(*) FROM webhook_delivery GROUP BY status, attempts "
                               "ORDER BY status;";
    for (const auto& c : cases) {
        const auto hook = backlog(kBacklog);
        const UtcDateTime due = now().plus(121).value();
        const std::size_t seen = receiver_->requests().size();

        const auto slow = std::make_shared<SlowSecrets>();
        service_ = make_service(std::nullopt, slow);
        service::set_runtime(*service_, runtime_);
        std::thread pass([&] { service::retry_pass(service_, due); });
        slow->wait_for_reads(kMaxAttemptsPerPass);  // every worker is in its first attempt
        WebhookEdit edit{"Backlog", receiver_->url("/status/204"), {core::WebhookEvent::client_created},
                         SecretChange::keep(), 3, 5000, true};
        if (c.change == Change::switch_off) edit.is_active = false;
        if (c.change == Change::move) edit.url = receiver_->url("/status/200");
        if (c.change == Change::remove) {
            EXPECT_TRUE(service::delete_webhook(*service_, hook.id));
        } else {
            EXPECT_TRUE(service::update_webhook(*service_, hook.id, edit));
        }
        slow->let_through();
        pass.join();

        const auto got = receiver_->requests_since(seen);
        const auto to = [&](const char* path) {
            return static_cast<std::size_t>(
                std::count_if(got.begin(), got.end(), [&](const auto& r) { return r.path == path; }));
        };
        EXPECT_EQ(to("/status/204"), c.to_old) << static_cast<int>(c.change);
        EXPECT_EQ(to("/status/200"), c.to_new) << static_cast<int>(c.change);
        if (c.change != Change::remove) {
            EXPECT_EQ(cli(counts), c.rows) << static_cast<int>(c.change);
        }
    }
}

// Attempts of changes made while every thread of the runtime is busy wait their turn; one whose
// webhook was switched off meanwhile sends nothing and is failed.
TEST_F(DeliveryTest, AttemptsWaitingForAThreadFollowAWebhookSwitchedOffMeanwhile) {
    const auto hook = webhook("Busy", receiver_->url("/status/204"));
    const auto one_thread = ThreadRuntime::create(1);
    const auto slow = std::make_shared<SlowSecrets>();
    service_ = make_service(std::nullopt, slow);
    service::set_runtime(*service_, one_thread);
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 3; ++i) {
        auto started = service::trigger(service_, core::WebhookEvent::client_created, client("Acme"));
        tasks.insert(tasks.end(), started.begin(), started.end());
    }
    ASSERT_EQ(tasks.size(), 3u);
    slow->wait_for_reads(1);  // the first attempt holds the only thread
    ASSERT_TRUE(service::update_webhook(*service_, hook.id,
                                        WebhookEdit{"Busy", *hook.url, {core::WebhookEvent::client_created},
                                                    SecretChange::keep(), 3, 5000, false}));
    slow->let_through();
    wait_all(tasks);
    one_thread->shutdown();
    EXPECT_EQ(received().size(), 1u);
    EXPECT_EQ(cli("SELECT status, attempts, COUNT(*) FROM webhook_delivery GROUP BY status, attempts ORDER BY status;"),
              "delivered|0|1\nfailed|0|2");
}

// A pass that runs on the last free thread of the runtime (the processor holds the other one,
// or the pass holds the only one) sends its backlog itself: none of it waits behind the pass
// for a thread that the pass holds.
TEST_F(DeliveryTest, APassOnTheLastFreeThreadSendsItsWholeBacklog) {
    constexpr std::size_t kBacklog = kMaxAttemptsPerPass + 3;
    struct Case {
        const char* name;
        std::size_t threads;
        bool processor;  // the retry processor starts the pass, else the pass is a task of its own
    };
    const Case cases[] = {
        {"the retry processor and its pass on two threads", 2, true},
        {"a pass as the task of a one-thread runtime", 1, false},
    };
    const std::string counts = "SELECT status, attempts, COUNT(*) FROM webhook_delivery GROUP BY status, attempts;";
    const std::string delivered = fmt::format("delivered|0|{}", kBacklog);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backlog(kBacklog);
        set_now(now().plus(121).value());  // every record is due
        const std::size_t seen = receiver_->requests().size();

        const auto small = ThreadRuntime::create(c.threads);
        service::set_runtime(*service_, small);
        if (c.processor) {
            service::start_retry_processor(service_, std::chrono::milliseconds(50));
        } else {
            small->spawn([service = service_, due = now()](std::stop_token stop) {
                service::retry_pass(service, due, stop);
            });
        }
        for (int i = 0; i < 500 && cli(counts) != delivered; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        service::stop_retry_processor(*service_);
        small->shutdown();
        EXPECT_EQ(cli(counts), delivered);
        EXPECT_EQ(receiver_->requests_since(seen).size(), kBacklog);
    }
}

TEST_F(DeliveryTest, EachSubscribedWebhookGetsItsOwnRecordAndAttempt) {
    rerud::base::log::Capture capture;
    rerud::base::log::set_level("debug");
    EXPECT_TRUE(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")).empty());
    for (const char* name : {"One", "Two", "Three"}) webhook(name, receiver_->url("/status/204"));
    const auto tasks = service::trigger(service_, core::WebhookEvent::client_created, client("Acme"));
    EXPECT_EQ(tasks.size(), 3u);
    wait_all(tasks);
    rerud::base::log::set_level("info");
    EXPECT_EQ(cli("SELECT COUNT(DISTINCT id), COUNT(DISTINCT webhook_id), MIN(status), MAX(status) FROM "
                  "webhook_delivery;"),
              "3|3|delivered|delivered");
    EXPECT_EQ(received().size(), 3u);
    const auto lines = lines_of(capture, "rure_webhooks");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug Triggering webhook for event: client_created"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug Found 0 active webhook(s) for event: client_created"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "debug Found 3 active webhook(s) for event: client_created"),
              lines.end());
}

// The clock moves a second on at every reading: each webhook's record states the moment its own
// payload was built, not the moment of the first one.
TEST_F(DeliveryTest, EachWebhookOfAChangeGetsThePayloadOfItsOwnMoment) {
    for (const char* name : {"One", "Two"}) webhook(name, receiver_->url("/status/204"));
    const UtcDateTime t0 = now();
    WebhookService::Options options;
    auto readings = std::make_shared<std::atomic<int>>(0);
    options.clock = [t0, readings] { return t0.plus(readings->fetch_add(1)).value(); };
    const auto ticking = WebhookService::create(std::make_shared<AppWebhookStore>(*store_, options.clock), secrets_,
                                                payload_context(), options);
    EXPECT_TRUE(service::trigger(ticking, core::WebhookEvent::client_created, client("Acme")).empty());
    const UtcDateTime t1 = t0.plus(1).value();
    EXPECT_EQ(cli("SELECT json_extract(payload, '$.timestamp'), created_at FROM webhook_delivery ORDER BY created_at;"),
              "2025-03-07T14:05:09Z|" + db_time(t0) + "\n2025-03-07T14:05:10Z|" + db_time(t1));
}

// Payload figures of a change during which something else happens once: the trigger holds them
// after it read the active webhooks and before it stores their records.
class FiguresWithAnInterruption final : public PayloadContext {
public:
    FiguresWithAnInterruption(std::shared_ptr<PayloadContext> inner, std::function<void()> meanwhile)
        : inner_(std::move(inner)), meanwhile_(std::move(meanwhile)) {}
    std::optional<Client> client(std::string_view id) override { return inner_->client(id); }
    std::optional<Project> project(std::string_view id) override { return inner_->project(id); }
    std::int64_t project_total_minutes(std::string_view id) override { return inner_->project_total_minutes(id); }
    EntryAmounts entry_amounts(const TimeEntry& entry, UtcDateTime at) override {
        return inner_->entry_amounts(entry, at);
    }
    MonthTotals month_totals(UtcDateTime at) override { return inner_->month_totals(at); }
    void hold_figures() override {
        if (auto meanwhile = std::exchange(meanwhile_, nullptr)) meanwhile();
        inner_->hold_figures();
    }
    void release_figures() override { inner_->release_figures(); }

private:
    std::shared_ptr<PayloadContext> inner_;
    std::function<void()> meanwhile_;
};

// A command deletes one of the webhooks while the trigger builds the payloads of a change: the
// deleted one gets no record, and every other one still gets its record and its attempt.
TEST_F(DeliveryTest, AWebhookDeletedWhileTheTriggerBuildsItsPayloadsCostsTheOthersNothing) {
    webhook("One", receiver_->url("/status/204"));
    const auto gone = webhook("Two", receiver_->url("/status/204"));
    webhook("Three", receiver_->url("/status/204"));
    const auto service = make_service(std::nullopt, nullptr,
                                      std::make_shared<FiguresWithAnInterruption>(payload_context(), [&] {
                                          EXPECT_TRUE(service::delete_webhook(*service_, gone.id));
                                      }));
    service::set_runtime(*service, runtime_);
    rerud::base::log::Capture capture;
    const auto tasks = service::trigger(service, core::WebhookEvent::client_created, client("Acme"));
    EXPECT_EQ(tasks.size(), 2u);
    wait_all(tasks);
    EXPECT_EQ(cli("SELECT w.name, d.status FROM webhook_delivery d JOIN webhook_config w ON w.id = d.webhook_id "
                  "ORDER BY w.name;"),
              "One|delivered\nThree|delivered");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_delivery;"), "2");
    EXPECT_EQ(received().size(), 2u);
    const auto lines = lines_of(capture, "rure_webhooks");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "error Failed to create delivery record for webhook Two: database error: FOREIGN KEY "
                        "constraint failed"),
              lines.end());
}

TEST_F(DeliveryTest, APassFailsOrphansAndSkipsDeliveriesInFlight) {
    const auto hook = webhook("Paused", receiver_->url("/status/500"), "s3cr3t", 5);
    wait_all(service::trigger(service_, core::WebhookEvent::client_created, client("Acme")));
    const auto due = now().plus(120).value();
    const std::string id = cli("SELECT id FROM webhook_delivery;");
    // Held by a running attempt: skipped.
    ASSERT_TRUE(service::mark_in_flight(*service_, id));
    EXPECT_FALSE(service::mark_in_flight(*service_, id));
    service::retry_pass(service_, due);
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "retrying|1");
    service_->remove_in_flight(id);
    // The webhook was deactivated meanwhile: failed without sending.
    auto edit = WebhookEdit{"Paused", *hook.url, {core::WebhookEvent::client_created}, SecretChange::keep(), 5, 5000,
                            false};
    ASSERT_TRUE(service::update_webhook(*service_, hook.id, edit));
    rerud::base::log::Capture capture;
    service::retry_pass(service_, due);
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "failed|1");
    EXPECT_EQ(lines_of(capture, "rure_webhooks"),
              (std::vector<std::string>{"warning Marked 1 webhook delivery(ies) without active webhook as failed"}));
    EXPECT_EQ(received().size(), 1u);
}

// Finished records are kept for thirty days to the second, whatever their status.
TEST_F(DeliveryTest, PruningTakesRecordsOlderThanThirtyDaysOnly) {
    const auto month_ago = now().plus(-30 * 86'400).value();
    cli("INSERT INTO webhook_delivery (id, status, attempts, created_at) VALUES ('older', 'delivered', 0, '" +
        db_time(month_ago.plus(-1).value()) + "'), ('younger', 'failed', 3, '" + db_time(month_ago.plus(1).value()) +
        "');");
    EXPECT_EQ(service::prune(*service_, kPruneAfterDays, now()), 1u);
    EXPECT_EQ(cli("SELECT id FROM webhook_delivery;"), "younger");
}

TEST_F(DeliveryTest, TheRetryProcessorStartsOncePrunesFirstAndRestartsAfterAStop) {
    rerud::base::log::Capture capture;
    cli("INSERT INTO webhook_delivery (id, status, attempts, created_at) VALUES "
        "('old-done', 'delivered', 0, '2025-02-01 00:00:00.000'), ('old-failed', 'failed', 3, '2025-02-01 00:00:00.000'), "
        "('old-retrying', 'retrying', 1, '2025-02-01 00:00:00.000'), ('new-done', 'delivered', 0, '2025-03-01 00:00:00.000');");
    service::start_retry_processor(service_, std::chrono::milliseconds(50));
    service::start_retry_processor(service_, std::chrono::milliseconds(50));
    for (int i = 0; i < 200 && cli("SELECT COUNT(*) FROM webhook_delivery;") != "2"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(cli("SELECT id FROM webhook_delivery ORDER BY id;"), "new-done\nold-retrying");
    service::stop_retry_processor(*service_);
    service::start_retry_processor(service_, std::chrono::milliseconds(50));
    service::stop_retry_processor(*service_);
    const auto lines = lines_of(capture, "rure_webhooks");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info Webhook retry processor started (interval 0.05s)"), 2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info Pruned 2 webhook delivery record(s) older than 30 days"),
              lines.end());
    auto plain = make_service();
    service::start_retry_processor(plain, std::chrono::seconds(30));
    EXPECT_EQ(lines_of(capture, "rure_webhooks").back(), "error Webhook retry processor needs an async runtime");
}

}  // namespace
}  // namespace rure::webhooks
