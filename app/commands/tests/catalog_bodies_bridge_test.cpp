// The catalog and onboarding commands called as the windows call them: the table's rows reach
// their bodies, the arguments arrive decoded and the answers come back encoded; the catalog's
// writes leave the event loop serving while they wait for the suite writer lock, and are carried
// out in the order they were called.
#include <functional>

#include <gtest/gtest.h>

#include <rure/app/orchestrator/state_hosts.hpp>
#include <rure/core/ids.hpp>

#include "catalog_bodies_support.hpp"
#include "suite_sync_support.hpp"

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


// Acme with its project Site and an entry of it, Beta with a project and an entry, and Gone,
// whose project Gone work has an entry too; a suite container attached and suite sync running.
class CatalogWindowsWithSuite : public CatalogBridge {
protected:
    void SetUp() override {
        CatalogBridge::SetUp();
        if (IsSkipped()) return;
        if (!services::testing::have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
        use_state(&catalog_test_text);
        ASSERT_TRUE(state);
        acme = add_client("Acme");
        site = add_project(acme, "Site");
        add_entry(site, "e-site");
        beta = add_client("Beta");
        add_entry(add_project(beta, "Beta work"), "e-beta");
        gone = add_client("Gone");
        gone_work = add_project(gone, "Gone work");
        add_entry(gone_work, "e-gone");
        container = dir.path() / "rerud";
        sync = attach_test_suite_sync(state, container);
        ASSERT_TRUE(sync);
    }
    void TearDown() override {
        detach_test_suite_sync(sync);
        CatalogBridge::TearDown();
    }
    // No window of the program deletes a project for good; the test calls it as the main window.
    void extra_grants(webview::AccessTable& access) override { access.allow("permanently_delete_project", "main"); }

    const storage::Store& store() const { return state->services().store; }
    std::string add_client(const std::string& name) {
        storage::ClientInput input;
        input.name = name;
        auto made = store().create_client(input, core::time::UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made ? made->client.id : std::string();
    }
    std::string add_project(const std::string& client_id, const std::string& name) {
        storage::ProjectInput input;
        input.name = name;
        auto made = store().create_project(client_id, input, core::time::UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made ? made->project.id : std::string();
    }
    void add_entry(const std::string& project_id, const std::string& id) {
        core::TimeEntry entry;
        entry.id = id;
        entry.project_id = project_id;
        entry.client_id = store().get_project(project_id)->value().client_id;
        entry.start_time = *core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0);
        entry.end_time = *entry.start_time->plus(1800);
        entry.duration = 30;
        auto saved = store().save_entry(entry);
        ASSERT_TRUE(saved) << saved.error().text();
    }
    std::string cli(const std::string& statement) const {
        return shell_output("sqlite3 -batch " + shell_quote((dir.path() / "data" / "rure.sqlite").string()) + " " +
                            shell_quote(statement));
    }
    static Json client_input(const std::string& name) {
        return Json{{"name", name}, {"hourlyRate", 0}, {"roundingIncrementMinutes", 0}};
    }
    static Json project_input(const std::string& client_id, const std::string& name) {
        return Json{{"clientId", client_id},       {"name", name},           {"hourlyRate", 0},
                    {"billableDefault", true},     {"roundingIncrementMinutes", 0}, {"budgetAmount", 0}};
    }

    std::string acme;
    std::string site;
    std::string beta;
    std::string gone;
    std::string gone_work;
    std::filesystem::path container;
    std::shared_ptr<rure::rerud::sync::SuiteSync> sync;
};

TEST_F(CatalogWindowsWithSuite, CatalogWritesWaitingForTheSuiteWriterLockLeaveTheEventLoopServing) {
    const std::string internal = std::string(core::kInternalProjectId);
    const struct {
        const char* command;
        Json args;
        std::optional<Json> answer;  // none: any text (a new id)
        std::string check;
        std::string stored;
        std::function<void()> before;
    } cases[] = {
        {"create_client", Json{{"input", client_input("Delta")}}, std::nullopt,
         "SELECT COUNT(*) FROM client WHERE name = 'Delta'", "1", nullptr},
        {"update_client", Json{{"clientId", acme}, {"input", client_input("Acme GmbH")}}, Json(nullptr),
         "SELECT name FROM client WHERE id = '" + acme + "'", "Acme GmbH", nullptr},
        {"create_project", Json{{"input", project_input(acme, "Launch")}}, std::nullopt,
         "SELECT COUNT(*) FROM project WHERE name = 'Launch'", "1", nullptr},
        {"update_project", Json{{"projectId", site}, {"input", project_input(acme, "Site 2")}}, Json(nullptr),
         "SELECT name FROM project WHERE id = '" + site + "'", "Site 2", nullptr},
        {"delete_project", Json{{"projectId", site}}, Json("archived"),
         "SELECT is_active FROM project WHERE id = '" + site + "'", "0", nullptr},
        {"restore_project", Json{{"projectId", site}}, Json(nullptr),
         "SELECT is_active FROM project WHERE id = '" + site + "'", "1", nullptr},
        {"delete_client", Json{{"clientId", beta}}, Json("archived"),
         "SELECT is_active FROM client WHERE id = '" + beta + "'", "0", nullptr},
        {"restore_client", Json{{"clientId", beta}}, Json(nullptr),
         "SELECT is_active FROM client WHERE id = '" + beta + "'", "1", nullptr},
        {"delete_project_and_entries", Json{{"projectId", site}}, std::nullopt,
         "SELECT COUNT(*) FROM time_entry WHERE id = 'e-site'", "0", nullptr},
        // Archived while its entry referred to it, then left by the entry.
        {"permanently_delete_project", Json{{"projectId", gone_work}}, Json(nullptr),
         "SELECT COUNT(*) FROM project WHERE id = '" + gone_work + "'", "0",
         [&] {
             ASSERT_TRUE(catalog::delete_project(*state, gone_work));
             ASSERT_TRUE(catalog::delete_client(*state, gone));
             ASSERT_TRUE(store().delete_entry("e-gone", false));
         }},
        {"permanently_delete_client", Json{{"clientId", gone}}, Json(nullptr),
         "SELECT COUNT(*) FROM client WHERE id = '" + gone + "'", "0", nullptr},
        {"ensure_internal_project", Json::object(), std::nullopt,
         "SELECT COUNT(*) FROM project WHERE id = '" + internal + "'", "1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        if (c.before) c.before();
        const LockedCall locked = call_while_locked(container, c.command, c.args);
        EXPECT_TRUE(locked.turned_before_the_answer) << "the event loop stood still while the write waited for the lock";
        ASSERT_TRUE(locked.answer.has_value());
        ASSERT_TRUE(locked.answer->ok) << locked.answer->value.dump();
        if (c.answer) {
            EXPECT_EQ(locked.answer->value, *c.answer);
        }
        EXPECT_EQ(cli(c.check), c.stored);
    }
}

TEST_F(CatalogWindowsWithSuite, CatalogWritesCalledOneAfterAnotherAreCarriedOutInThatOrder) {
    // Called without waiting for the answers, as a fast user's saves come, all while the lock is
    // held elsewhere: each runs after the one called before it.
    const std::vector<LockedCall> answered = calls_while_locked(
        container, {
                       {"update_client", Json{{"clientId", acme}, {"input", client_input("First")}}},
                       {"update_client", Json{{"clientId", acme}, {"input", client_input("Second")}}},
                       {"delete_project", Json{{"projectId", site}}},
                       {"restore_project", Json{{"projectId", site}}},
                       {"update_project", Json{{"projectId", site}, {"input", project_input(acme, "Site 2")}}},
                   });
    for (std::size_t i = 0; i < answered.size(); ++i) {
        ASSERT_TRUE(answered[i].answer.has_value()) << i;
        EXPECT_TRUE(answered[i].answer->ok) << i << ": " << answered[i].answer->value.dump();
        EXPECT_EQ(answered[i].answered_as, static_cast<int>(i));
    }
    EXPECT_EQ(cli("SELECT name FROM client WHERE id = '" + acme + "'"), "Second");
    EXPECT_EQ(cli("SELECT name || '|' || is_active FROM project WHERE id = '" + site + "'"), "Site 2|1");
}

}  // namespace
}  // namespace rure::app::commands::testing
