// The catalog and onboarding commands called as the windows call them: the table's rows reach
// their bodies, the arguments arrive decoded and the answers come back encoded.
#include <gtest/gtest.h>

#include <rure/app/orchestrator/state_hosts.hpp>

#include "catalog_bodies_support.hpp"

namespace rure::app::commands::testing {
namespace {

class CatalogBridge : public CommandApp {
protected:
    void configure(CommandHost& h) override {
        h.settings = [](const StatePtr& s) { return orchestrator::settings_host(s, false, {}); };
    }
};

TEST_F(CatalogBridge, WindowsReachTheCatalogAndOnboardingBodies) {
    use_state(&catalog_test_text);
    ASSERT_TRUE(state);

    const Answer created =
        call("main", "create_client",
             Json::parse(R"({"input": {"name": " Acme ", "hourlyRate": 90, "roundingIncrementMinutes": 0}})"));
    ASSERT_TRUE(created.ok) << created.value.dump();
    ASSERT_TRUE(created.value.is_string());
    const std::string client_id = created.value.get<std::string>();

    const Answer project = call("main", "create_project",
                                Json{{"input", Json{{"clientId", client_id},
                                                    {"name", "Site"},
                                                    {"hourlyRate", 0},
                                                    {"billableDefault", true},
                                                    {"roundingIncrementMinutes", 0},
                                                    {"budgetAmount", 0}}}});
    ASSERT_TRUE(project.ok) << project.value.dump();

    const Answer listed = call("panel", "get_catalog");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    EXPECT_EQ(listed.value["clients"][0]["name"], "Acme");
    EXPECT_EQ(listed.value["projects"][0]["name"], "Site");

    const Answer plan = call("main", "project_delete_plan", Json{{"projectId", project.value}});
    ASSERT_TRUE(plan.ok) << plan.value.dump();
    EXPECT_EQ(plan.value, Json::parse(R"({"deleteCount": 0, "deleteMinutes": 0, "keepCount": 0, "running": false})"));

    const Answer refused = call("main", "delete_client", Json{{"clientId", client_id}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json("Der gemeinsame Katalog ist nicht verfügbar. Bitte später erneut versuchen."));

    const Answer phase = call("panel", "onboarding_set_phase", Json{{"phase", "drag"}});
    ASSERT_TRUE(phase.ok) << phase.value.dump();
    EXPECT_EQ(state->lock()->runtime.onboarding_phase, ipc::OnboardingPhase::drag);

    // Reused as chosen: the setup runs on the blocking pool and answers its result.
    const Answer setup = call("panel", "onboarding_complete_setup",
                              Json{{"input", Json{{"clientName", "Acme"},
                                                  {"hourlyRateText", ""},
                                                  {"projectName", "Site"},
                                                  {"clientId", client_id},
                                                  {"projectId", project.value}}}});
    ASSERT_TRUE(setup.ok) << setup.value.dump();
    EXPECT_EQ(setup.value, Json::parse(R"({"ok": true, "entryId": null, "error": null})"));
    EXPECT_EQ(state->lock()->work.onboarding_project, project.value.get<std::string>());
    EXPECT_TRUE(state->lock()->runtime.has_completed_onboarding);
    EXPECT_TRUE(state->lock()->settings.activity_capture_enabled);

    const Answer reopened = call("panel", "onboarding_reopen_setup");
    ASSERT_TRUE(reopened.ok);
    EXPECT_TRUE(state->lock()->work.show_onboarding_again);
    const Answer closed = call("panel", "onboarding_close");
    ASSERT_TRUE(closed.ok);
    EXPECT_FALSE(state->lock()->work.show_onboarding_again);
}

}  // namespace
}  // namespace rure::app::commands::testing
