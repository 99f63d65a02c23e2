// The orchestrator's hosts over the real application state: the surface's host (visibility,
// the application in front, links, snapshot requests) and suite sync's hosts (store writes that
// reach the state, figures over the live billing defaults), each doing nothing once the state
// is gone.
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/host.hpp>
#include <rure/app/runtime/clock.hpp>

#include "orchestrator_test_support.hpp"
#include "state_over_store.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;
namespace sync = rerud::sync;

// A foreground source whose answers the test sets; it counts the questions for the app.
class HostTestForeground final : public state::ForegroundSource {
public:
    void stop() override {}
    std::string describe() const override { return "scripted"; }
    bool available() const override { return tracking; }
    std::optional<snapshot::ForegroundApp> current() const override {
        ++asked;
        return app;
    }
    std::optional<std::string> title_for(std::string_view) const override { return std::nullopt; }

    bool tracking = true;
    std::optional<snapshot::ForegroundApp> app;
    mutable int asked = 0;
};

core::Client host_test_client() {
    core::Client c;
    c.id = "c1";
    c.name = "Acme";
    return c;
}

class OrchestratorHosts : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        auto parts = state::testing::state_parts_over_file(dir_);
        ASSERT_TRUE(parts);
        foreground_ = std::make_shared<HostTestForeground>();
        ASSERT_FALSE(parts->services->foreground.offer(foreground_));
        state_ = state::AppState::create(std::move(*parts));
        requests_ = state_->take_request_receiver();
        ASSERT_TRUE(requests_);
    }
    void TearDown() override {
        state_.reset();
        TempFolder::TearDown();
    }

    // The snapshot requests sent so far (true: data changed).
    std::vector<bool> requests() { return state::testing::sent_requests(*requests_); }

    std::shared_ptr<HostTestForeground> foreground_;
    std::shared_ptr<state::AppState> state_;
    std::optional<runtime::Receiver<bool>> requests_;
};

TEST_F(OrchestratorHosts, HidingThePanelDropsAReopenedSetupAndEachCallAsksForOneSnapshot) {
    host::OrchestratorHost surface_host(state_);
    state_->lock()->work.show_onboarding_again = true;
    surface_host.set_panel_visible(true);
    EXPECT_TRUE(state_->state().show_onboarding_again);
    surface_host.set_panel_visible(false);
    EXPECT_FALSE(state_->state().show_onboarding_again);
    surface_host.request_snapshot();
    EXPECT_EQ(requests(), (std::vector<bool>{false, false, false}));
}

TEST_F(OrchestratorHosts, TheAppInFrontIsRememberedOnlyFromATrackingSource) {
    host::OrchestratorHost surface_host(state_);
    const snapshot::ForegroundApp editor{"org.editor", "Editor", utc(2026, 3, 2, 9)};
    foreground_->app = editor;
    EXPECT_EQ(surface_host.capture_foreground(), editor);
    EXPECT_EQ(state_->state().foreground, editor);

    foreground_->tracking = false;
    EXPECT_EQ(surface_host.capture_foreground(), std::nullopt);
    EXPECT_EQ(state_->state().foreground, std::nullopt) << "an earlier app is cleared";
    EXPECT_EQ(foreground_->asked, 1) << "a source that is not tracking is not asked for the app";
}

TEST_F(OrchestratorHosts, LinksGoToTheRouterElseOnlyToTheLog) {
    std::vector<std::string> routed;
    host::OrchestratorHost routing(state_, [&](const host::StatePtr& s, const std::string& link) {
        EXPECT_EQ(s, state_);
        routed.push_back(link);
    });
    routing.handle_deep_link("rure://timer/start?project=p1");
    EXPECT_EQ(routed, std::vector<std::string>{"rure://timer/start?project=p1"});

    rerud::base::log::Capture capture;
    host::OrchestratorHost(state_).handle_deep_link("rure://timer/start?project=p1");
    bool logged = false;
    for (const auto& line : capture.lines()) logged |= line.find("rure://timer/start") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(OrchestratorHosts, OnceTheStateIsGoneEveryOperationReturnsAtOnce) {
    int routed = 0;
    host::OrchestratorHost surface_host(state_, [&](const host::StatePtr&, const std::string&) { ++routed; });
    const host::SuiteHosts suite = host::suite_hosts(state_);
    std::optional<runtime::Receiver<bool>> receiver = std::move(requests_);
    foreground_->app = snapshot::ForegroundApp{"org.editor", "Editor", utc(2026, 3, 2, 9)};
    state_.reset();

    surface_host.set_panel_visible(false);
    surface_host.request_snapshot();
    surface_host.handle_deep_link("rure://timer/stop");
    EXPECT_EQ(surface_host.capture_foreground(), std::nullopt);
    EXPECT_EQ(routed, 0);
    EXPECT_EQ(foreground_->asked, 0);

    // The store host still works on the store; only the state's part is skipped.
    ASSERT_TRUE(suite.store->apply_catalog_writes(
        {sync::InsertClient{host_test_client()}}));
}

TEST_F(OrchestratorHosts, SuiteHostsReachTheStateAndFollowTheBillingDefaults) {
    std::vector<std::size_t> triggered;
    const host::SuiteHosts suite = host::suite_hosts(
        state_, [&](const host::StatePtr&, std::vector<storage::WebhookTrigger> events) { triggered.push_back(events.size()); });

    auto imported = suite.store->import_meeting_entry({"riri", "m1", "Standup", utc(2026, 3, 2, 9), utc(2026, 3, 2, 9, 30)});
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(triggered, std::vector<std::size_t>{1});
    ASSERT_TRUE(suite.store->apply_catalog_writes(
        {sync::InsertClient{host_test_client()}}));
    EXPECT_EQ(requests(), std::vector<bool>{true});

    core::TimeEntry e;
    e.id = "e1";
    e.start_time = utc(2026, 3, 2, 9);
    e.end_time = utc(2026, 3, 2, 9, 7);
    e.duration = 7;
    const sync::PricedEntry priced{e};
    EXPECT_EQ(suite.pricing->currency_code(priced), "EUR");
    EXPECT_EQ(suite.pricing->billed_minutes(priced, utc(2026, 3, 2, 18)), 7);
    core::settings::AppSettings settings;
    settings.billing.default_currency_code = "CHF";
    settings.billing.default_rounding_increment_minutes = 15;
    settings.billing.default_rounding_mode = core::RoundingMode::up;
    state_->services().status->set_billing_defaults(settings, "de-CH");
    EXPECT_EQ(suite.pricing->currency_code(priced), "CHF") << "the next call sees the change";
    EXPECT_EQ(suite.pricing->billed_minutes(priced, utc(2026, 3, 2, 18)), 15);
}

}  // namespace
}  // namespace rure::app::orchestrator
