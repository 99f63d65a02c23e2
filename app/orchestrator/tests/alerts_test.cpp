// The web alert queue and the prompts in web-alert mode: what waits for the panel page, what
// it receives, and the texts and arguments of each prompt.
#include <chrono>
#include <cstdlib>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_queue.hpp>
#include <rerud/graph/action_worker.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/webview/application.hpp>
#include <rure/webview/testing/test_assets.hpp>

#include "../../surface/tests/support/peers.hpp"
#include "dialogs_test_support.hpp"
#include "support.hpp"

namespace rure::app::orchestrator::testing {
namespace {

using ipc::AlertKind;
using ipc::AlertPayload;
using surface::testing::wait_until;

// RURE_ALERTS set while it lives.
class AlertMode {
public:
    explicit AlertMode(const char* value) { ::setenv("RURE_ALERTS", value, 1); }
    ~AlertMode() { ::unsetenv("RURE_ALERTS"); }
    AlertMode(const AlertMode&) = delete;
    AlertMode& operator=(const AlertMode&) = delete;
};

class AlertsTest : public PromptsStateTest {
public:
    void SetUp() override {
        PromptsStateTest::SetUp();
        ::unsetenv("RURE_ALERTS");
        surface_ = std::make_shared<RecordingSurface>();
        alerts::install_surface(surface_);
        // Whatever an earlier case left queued goes to its page first.
        surface_->ready = true;
        alerts::deliver_alerts(nullptr);
        surface_->ready = false;
    }
    void TearDown() override {
        ::unsetenv("RURE_ALERTS");
        PromptsStateTest::TearDown();
    }
    // The delivery threads an earlier case left waiting (their states gone) poll the installed
    // surface every tenth of a second: a ready page for a few of their steps lets each one end,
    // so that none takes this case's queue and drops it for want of an application.
    void end_earlier_deliveries() {
        surface_->ready = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        surface_->ready = false;
    }
    std::shared_ptr<RecordingSurface> surface_;
};

TEST_F(AlertsTest, TheQueueKeepsTheLatestAlertPerPromptAndEveryAlertWithoutOne) {
    make_state();
    const AlertPayload a{AlertKind::recovery, "menu.recovery.title", "menu.recovery.message", {"08:00"}, "p1"};
    const AlertPayload b{AlertKind::info, "store.recovered.title", "store.recovered.message", {"/x"}, std::nullopt};
    const AlertPayload c{AlertKind::recovery, "menu.recovery.title", "menu.recovery.message", {"09:00"}, "p1"};
    const AlertPayload d{AlertKind::error, "timer.error.title", "timer.error.startFailed", {"boom"}, std::nullopt};
    const AlertPayload e{AlertKind::idleRecovery, "menu.idleRecovery.title", "menu.idleRecovery.message", {}, "p2"};
    for (const auto& alert : {a, b, c, d, e}) alerts::enqueue_alert(state_, alert);
    EXPECT_EQ(alerts::queued_alerts(), (std::vector<AlertPayload>{b, c, d, e}));
    EXPECT_EQ(surface_->ensured_reasons(), std::vector<ipc::OpenReason>(5, ipc::OpenReason::notification));

    alerts::drop_prompt_alerts("p1");
    alerts::drop_prompt_alerts("P2");  // prompt ids compare exactly
    EXPECT_EQ(alerts::queued_alerts(), (std::vector<AlertPayload>{b, d, e}));

    surface_->ready = true;  // the delivery threads take everything
    EXPECT_TRUE(wait_until([] { return alerts::queued_alerts().empty(); }));
}

// The delivery waits for the panel page without owning the app state: a state the app lets go
// of meanwhile (and its store) ends at once, and the queued alert is still taken later.
TEST_F(AlertsTest, AWaitingDeliveryDoesNotKeepTheStateAlive) {
    make_state();
    const AlertPayload alert{AlertKind::info, "store.recovered.title", "store.recovered.message", {"/x"}, std::nullopt};
    alerts::enqueue_alert(state_, alert);
    const std::weak_ptr<state::AppState> weak = state_;
    state_.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(alerts::queued_alerts(), std::vector<AlertPayload>{alert});
    surface_->ready = true;
    EXPECT_TRUE(wait_until([] { return alerts::queued_alerts().empty(); }));
}

TEST_F(AlertsTest, AnAlertWaitsTwentySecondsForThePanelPageThenStaysQueued) {
    make_state();
    const AlertPayload alert{AlertKind::info, "store.recovered.title", "store.recovered.message", {"/x"}, std::nullopt};
    alerts::enqueue_alert(state_, alert);
    runtime::ManualClock clock;
    rerud::base::log::Capture capture;
    std::thread delivery([&] { alerts::deliver_alerts(state_, clock); });
    ASSERT_TRUE(wait_until([&] { return clock.waiting() == 1; }));
    clock.advance(std::chrono::milliseconds(19'900));
    ASSERT_TRUE(wait_until([&] { return clock.waiting() == 1; }));
    EXPECT_TRUE(lines_with(capture, "panel page not ready").empty());
    clock.advance(std::chrono::milliseconds(100));
    delivery.join();
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator::alerts: panel page not ready — alert stays queued")
                  .size(),
              1u);
    EXPECT_EQ(alerts::queued_alerts(), std::vector<AlertPayload>{alert}) << "kept for a page that gets ready later";
    surface_->ready = true;  // the enqueued alert's own delivery takes it
    EXPECT_TRUE(wait_until([] { return alerts::queued_alerts().empty(); }));
}

TEST_F(AlertsTest, PromptsInWebAlertModeBecomeAlertsWithTheirKeysAndArguments) {
    const AlertMode mode("webview");
    make_state();
    const UtcDateTime now = UtcDateTime::now();
    state_->pin_now(now);
    const std::string now_text = alerts::format_prompt_time(*state_, now);
    const auto orphan = [](std::string id, UtcDateTime start) {
        return ipc::RecoveryOrphan{std::move(id), start, std::nullopt};
    };
    const auto item = [](std::string id) { return ipc::IdleRecoveryItem{std::move(id), UtcDateTime::now()}; };
    const struct {
        const char* name;
        std::optional<snapshot::PendingRecovery> recovery;
        std::optional<snapshot::PendingIdleRecovery> idle;
        std::optional<AlertPayload> alert;
    } cases[] = {
        {"one orphan", snapshot::PendingRecovery{"r1", {orphan("a", berlin_at(2026, 12, 14, 8, 5))}}, std::nullopt,
         AlertPayload{AlertKind::recovery, "menu.recovery.title", "menu.recovery.message", {"08:05"}, "r1"}},
        {"three orphans: the count and the earliest start",
         snapshot::PendingRecovery{"r2",
                                   {orphan("a", berlin_at(2026, 12, 14, 9)), orphan("b", berlin_at(2026, 12, 14, 7, 30)),
                                    orphan("c", berlin_at(2026, 12, 14, 8))}},
         std::nullopt,
         AlertPayload{AlertKind::recovery, "menu.recovery.title", "menu.recovery.messageMultiple", {"3", "07:30"}, "r2"}},
        {"no orphans: the time is now's", snapshot::PendingRecovery{"r0", {}}, std::nullopt,
         AlertPayload{AlertKind::recovery, "menu.recovery.title", "menu.recovery.message", {now_text}, "r0"}},
        {"two orphans already count as several",
         snapshot::PendingRecovery{"r3",
                                   {orphan("a", berlin_at(2026, 12, 14, 9, 15)), orphan("b", berlin_at(2026, 12, 14, 8, 45))}},
         std::nullopt,
         AlertPayload{AlertKind::recovery, "menu.recovery.title", "menu.recovery.messageMultiple", {"2", "08:45"}, "r3"}},
        {"away 30 seconds counts as one minute", std::nullopt,
         snapshot::PendingIdleRecovery{"i1", plus_seconds(now, -30), {item("a")}},
         AlertPayload{AlertKind::idleRecovery, "menu.idleRecovery.title", "menu.idleRecovery.message",
                      {"", "1"}, "i1"}},
        {"away 125 minutes 59 seconds with two timers", std::nullopt,
         snapshot::PendingIdleRecovery{"i2", plus_seconds(now, -(125 * 60 + 59)), {item("a"), item("b")}},
         AlertPayload{AlertKind::idleRecovery, "menu.idleRecovery.title", "menu.idleRecovery.messageMultiple",
                      {"2", "", "125"}, "i2"}},
        {"nothing pending", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        surface_->wayland = true;
        surface_->decision_notices = 0;
        {
            auto inner = state_->lock();
            inner->work.pending_recovery = c.recovery;
            inner->work.pending_idle_recovery = c.idle;
        }
        rerud::base::log::Capture capture;
        alerts::show_recovery_prompt(state_);
        alerts::show_idle_prompt(state_);
        auto queued = alerts::queued_alerts();
        if (!c.alert) {
            EXPECT_TRUE(queued.empty());
            EXPECT_TRUE(capture.lines().empty()) << "nothing shown, nothing logged";
            EXPECT_EQ(surface_->decision_notices, 0);
            continue;
        }
        ASSERT_EQ(queued.size(), 1u);
        AlertPayload expected = *c.alert;
        if (c.idle) {  // the idle start's time of day is now's, whatever now is
            const std::size_t at = expected.args.size() == 3 ? 1 : 0;
            expected.args[at] = alerts::format_prompt_time(*state_, c.idle->idle_start);
        }
        EXPECT_EQ(queued[0], expected);
        EXPECT_EQ(surface_->decision_notices, 1) << "a Wayland session hears of every prompt";
        alerts::drop_prompt_alerts(*expected.prompt_id);
    }

    // On an X11 session the prompt goes to the page alone, with no desktop notification.
    surface_->wayland = false;
    surface_->decision_notices = 0;
    state_->lock()->work.pending_recovery = snapshot::PendingRecovery{"r4", {orphan("a", berlin_at(2026, 12, 14, 8))}};
    alerts::show_recovery_prompt(state_);
    EXPECT_EQ(alerts::queued_alerts().size(), 1u);
    EXPECT_EQ(surface_->decision_notices, 0);
    alerts::drop_prompt_alerts("r4");
}

TEST_F(AlertsTest, NoticesAndTheAiQuestionInWebAlertMode) {
    const AlertMode mode("webview");
    make_state();
    alerts::show_timer_error(state_, "timer.error.startFailed", "disk full");
    alerts::show_notice(state_, "store.recovered.title", "store.recovered.message", {"/data/rure.sqlite.corrupt-1"});
    EXPECT_EQ(alerts::queued_alerts(),
              (std::vector<AlertPayload>{
                  {AlertKind::error, "timer.error.title", "timer.error.startFailed", {"disk full"}, std::nullopt},
                  {AlertKind::info, "store.recovered.title", "store.recovered.message",
                   {"/data/rure.sqlite.corrupt-1"}, std::nullopt}}));

    rerud::base::log::Capture capture;
    surface_->wayland = true;
    AiRequests ai(dir_ / "suite");
    alerts::confirm_ai_action(state_, ai.next("q1"));
    EXPECT_EQ(lines_with(capture, "warning rure_app::orchestrator::alerts: question not shown (RURE_ALERTS=webview has "
                                  "no dialog for it): declined")
                  .size(),
              1u);
    EXPECT_EQ(surface_->decision_notices, 0);
    EXPECT_EQ(surface_->modal_calls, 0);
    const std::string declined = std::string("failed|") + ::rerud::graph::action_queue::kDeclinedText;
    EXPECT_EQ(ai.outcome("q1"), declined);

    // A request that arrives while the app is going away is declined as well.
    alerts::confirm_ai_action(std::weak_ptr<state::AppState>(), ai.next("q2"));
    EXPECT_EQ(ai.outcome("q2"), declined);
    EXPECT_EQ(ai.runs, 0);
}

TEST_F(AlertsTest, OnlyTheExactValueWebviewSendsPromptsToThePage) {
    const struct {
        const char* value;
        bool web;
    } cases[] = {{"webview", true}, {"WebView", false}, {"webview ", false}, {"", false}};
    for (const auto& c : cases) {
        const AlertMode mode(c.value);
        EXPECT_EQ(alerts::web_alert_mode(), c.web) << '"' << c.value << '"';
    }
    ::unsetenv("RURE_ALERTS");
    EXPECT_FALSE(alerts::web_alert_mode());
}

TEST_F(AlertsTest, PromptTimesFollowTheZoneAndTheHourCycle) {
    make_state();
    const UtcDateTime at = berlin_at(2026, 7, 1, 14, 5);
    EXPECT_EQ(alerts::format_prompt_time(*state_, at), "14:05");
    state_->services().locale = core::locale::LocaleFacts{"en-US", core::locale::HourCycle::h12, 1};
    EXPECT_EQ(alerts::format_prompt_time(*state_, at), "2:05\u202fPM");
    alerts::install_surface(nullptr);
    EXPECT_FALSE(alerts::is_wayland_session(*state_)) << "without a surface";
}

// The panel page of a real application receives the queued alerts in order, and toasts.
TEST_F(AlertsTest, ThePanelPageReceivesTheQueueInOrderOnceReady) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    webview::AppConfig config;
    config.identifier = "app.ziduve.rure.test";
    config.assets = &webview::testing::test_assets();
    auto created = webview::Application::create(std::move(config));
    if (!created) GTEST_SKIP() << created.error();
    auto app = std::move(*created);
    make_state(app.get());
    webview::WindowOptions panel;
    panel.label = "panel";
    panel.url = "index.html";
    panel.visible = false;
    ASSERT_TRUE(app->create_window(panel));
    end_earlier_deliveries();
    std::vector<nlohmann::json> received;
    app->listen_text(std::string(alerts::kAlertEvent),
                     [&](const std::string&, std::string_view text) { received.push_back(nlohmann::json::parse(text)); });
    app->listen_text(std::string(alerts::kToastEvent),
                     [&](const std::string&, std::string_view text) { received.push_back(nlohmann::json::parse(text)); });

    alerts::enqueue_alert(state_, {AlertKind::recovery, "menu.recovery.title", "menu.recovery.message", {"08:00"}, "p1"});
    alerts::enqueue_alert(state_, {AlertKind::info, "store.recovered.title", "store.recovered.message", {"/x"}, {}});
    alerts::toast(app->handle(), ipc::ToastKind::error, "remote.toast.overlap", {});
    surface_->ready = true;
    std::pair<webview::Application*, std::vector<nlohmann::json>*> watched{app.get(), &received};
    const guint watch = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* pair = static_cast<std::pair<webview::Application*, std::vector<nlohmann::json>*>*>(data);
            if (pair->second->size() >= 3) pair->first->quit(0);
            return G_SOURCE_CONTINUE;
        },
        &watched);
    const guint limit = g_timeout_add_seconds(
        10, [](gpointer a) -> gboolean { static_cast<webview::Application*>(a)->quit(0); return G_SOURCE_CONTINUE; },
        app.get());
    app->run();
    g_source_remove(watch);
    g_source_remove(limit);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], nlohmann::json::parse(R"({"kind":"error","key":"remote.toast.overlap","args":[]})"));
    EXPECT_EQ(received[1], nlohmann::json::parse(R"({"kind":"recovery","titleKey":"menu.recovery.title",
        "messageKey":"menu.recovery.message","args":["08:00"],"promptId":"p1"})"));
    EXPECT_EQ(received[2], nlohmann::json::parse(R"({"kind":"info","titleKey":"store.recovered.title",
        "messageKey":"store.recovered.message","args":["/x"],"promptId":null})"));
}

}  // namespace
}  // namespace rure::app::orchestrator::testing
