// The onboarding commands over a real store file and real "state.json" and "settings.json"
// files: the phases, the first close's settings, and which client and project a completed
// setup creates or reuses.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/commands/onboarding_bodies.hpp>
#include <rure/app/orchestrator/state_hosts.hpp>

#include "catalog_bodies_support.hpp"

namespace rure::app::commands::testing {
namespace {

namespace onboarding = commands::onboarding;

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class OnboardingBodies : public CatalogStateTest {
protected:
    void SetUp() override {
        CatalogStateTest::SetUp();
        if (HasFatalFailure()) return;
        state->lock()->settings.idle.timeout_minutes = 7;
        orchestrator::SettingsEffects effects;
        effects.start_activity_capture = [this]() -> ::rerud::base::expected<void, std::string> {
            ++capture_starts;
            return {};
        };
        settings = orchestrator::settings_host(state, false, std::move(effects));
    }

    ipc::OnboardingSetupResult complete(const std::string& client, const std::string& rate, const std::string& project,
                                        std::optional<std::string> client_id = std::nullopt,
                                        std::optional<std::string> project_id = std::nullopt) {
        return onboarding::onboarding_complete_setup(
            *state, ipc::OnboardingSetupInput{client, rate, project, std::move(client_id), std::move(project_id)},
            settings);
    }
    std::string rows() const {
        return cli(
            "SELECT group_concat(name, ',') FROM (SELECT name FROM client UNION ALL SELECT name FROM project "
            "ORDER BY name)");
    }

    onboarding::SettingsHostPtr settings;
    int capture_starts = 0;
};

TEST(OnboardingRate, TypedRatesBecomeANumberOrAreRefused) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"85,50", 85.5},      {" 85.5 ", 85.5},  {"1000000", 1'000'000}, {"", 0},      {"  ", 0},
        {"-0", 0},            {"2000000", {}},   {"-5", {}},             {"-0,01", {}}, {"--5", {}},
        {"-+5", {}},          {"abc", {}},       {"12,5x", {}},          {"inf", {}},  {"nan", {}},
    };
    for (const auto& [text, rate] : cases) EXPECT_EQ(onboarding::setup_hourly_rate(text), rate) << text;
}

TEST_F(OnboardingBodies, ARateOutOfRangeIsRefusedForANewClientOnly) {
    for (const char* rate : {"-5", "2000000", "12,5x"}) {
        EXPECT_EQ(complete("Acme", rate, "Website"),
                  (ipc::OnboardingSetupResult{false, std::nullopt, "Enter an hourly rate from 0 to 1,000,000."}))
            << rate;
    }
    EXPECT_EQ(rows(), "");
    EXPECT_FALSE(state->lock()->runtime.has_completed_onboarding);

    // With an existing client no rate is asked for, so what the field last held is not read.
    const core::Client beta = add_client("Beta");
    EXPECT_TRUE(complete("Beta", "-5", "Site", beta.id).ok);
    EXPECT_EQ(rows(), "Beta,Site");
}

TEST_F(OnboardingBodies, FirstSetupCreatesClientAndProjectPreselectsAndCloses) {
    auto result = complete("  Acme ", "85,50", " Website ");
    EXPECT_EQ(result, (ipc::OnboardingSetupResult{true, std::nullopt, std::nullopt}));
    EXPECT_EQ(cli("SELECT c.name || '|' || c.hourly_rate || '|' || p.name FROM client c JOIN project p ON "
                  "p.client_id = c.id"),
              "Acme|85.5|Website");
    const std::string project = cli("SELECT id FROM project");
    {
        auto locked = state->lock();
        EXPECT_EQ(locked->work.onboarding_project, project);
        EXPECT_TRUE(locked->runtime.has_completed_onboarding);
        EXPECT_FALSE(locked->runtime.onboarding_phase);
        EXPECT_TRUE(locked->settings.idle.detection_enabled);
        EXPECT_EQ(locked->settings.idle.timeout_minutes, 7);
        EXPECT_TRUE(locked->settings.activity_capture_enabled);
    }
    // The first client and project are one write without a webhook.
    EXPECT_TRUE(webhook_events.empty());
    EXPECT_EQ(snapshot_requests().front(), true);
    state->flush_runtime();
    EXPECT_NE(file_text(state->state_path()).find("\"hasCompletedOnboarding\": true"), std::string::npos);
    EXPECT_EQ(capture_starts, 1);
}

TEST_F(OnboardingBodies, MissingNamesAndFailedWritesComeBackInTheResult) {
    const core::Client acme = add_client("Acme");
    snapshot_requests();
    struct Case {
        const char* what;
        ipc::OnboardingSetupInput input;
        std::string error;
    };
    const std::string too_long(101, 'x');
    storage::ClientInput long_client;
    long_client.name = too_long;
    storage::ProjectInput long_project;
    long_project.name = too_long;
    const std::string long_client_text =
        "Couldn't create: " + store().create_client(long_client, core::time::UtcDateTime::now()).error().text();
    const std::string long_project_text =
        "Couldn't create: " +
        store().create_project(acme.id, long_project, core::time::UtcDateTime::now()).error().text();
    const Case cases[] = {
        {"client name of spaces, existing client given",
         {" \t ", "", "Site", acme.id, std::nullopt},
         "Names are missing."},
        {"empty project name", {"Acme", "", "\u00a0", acme.id, std::nullopt}, "Names are missing."},
        {"client name too long", {too_long, "", "Site", std::nullopt, std::nullopt}, long_client_text},
        {"project name too long, existing client", {"Acme", "", too_long, acme.id, std::nullopt}, long_project_text},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(onboarding::onboarding_complete_setup(*state, c.input, settings),
                  (ipc::OnboardingSetupResult{false, std::nullopt, c.error}))
            << c.what;
    }
    EXPECT_EQ(rows(), "Acme");
    EXPECT_FALSE(state->lock()->runtime.has_completed_onboarding);
    EXPECT_FALSE(state->lock()->work.onboarding_project);
    state->flush_runtime();
    EXPECT_FALSE(std::filesystem::exists(state->state_path()));
    EXPECT_TRUE(snapshot_requests().empty());
}

TEST_F(OnboardingBodies, ExistingRowsAreReusedOnlyWhenActiveAndOfTheChosenClient) {
    const core::Client acme = add_client("Acme");
    const core::Project site = add_project(acme, "Site");
    const core::Client beta = add_client("Beta");
    const core::Project other = add_project(beta, "Other");
    const core::Client old = add_client("Old");
    sql("UPDATE client SET is_active = 0 WHERE id = '" + old.id + "'");
    const core::Project gone = add_project(beta, "Gone");
    sql("UPDATE project SET is_active = 0 WHERE id = '" + gone.id + "'");
    std::string upper_acme = acme.id;
    for (char& c : upper_acme) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    sql("UPDATE project SET client_id = '" + upper_acme + "' WHERE id = '" + site.id + "'");
    snapshot_requests();

    struct Case {
        const char* what;
        std::string client_name;
        std::optional<std::string> client_id;
        std::optional<std::string> project_id;
        std::string rows_after;   // names of every client and project afterwards
        std::string preselected;  // the name of the project offered for the first timer
        std::size_t webhooks;
        bool data_changed;  // a snapshot with the data-changed flag was asked for
    };
    const Case cases[] = {
        {"client and project, ids differing in case", "Ignored", acme.id, site.id, "Acme,Beta,Gone,Old,Other,Site",
         "Site", 0, false},
        {"project of another client", "Ignored", acme.id, other.id, "Acme,Beta,Gone,New,Old,Other,Site", "New", 1,
         true},
        {"archived client", "Fresh", old.id, std::nullopt, "Acme,Beta,Fresh,Gone,New,New,Old,Other,Site", "New", 0,
         true},
        {"archived project of the chosen client", "Ignored", beta.id, gone.id,
         "Acme,Beta,Fresh,Gone,New,New,New,Old,Other,Site", "New", 1, true},
    };
    for (const Case& c : cases) {
        // Each setup runs as a reopened one: once it is done the panel no longer shows it.
        onboarding::onboarding_reopen_setup(*state);
        snapshot_requests();
        webhook_events.clear();
        const auto result = complete(c.client_name, "", "New", c.client_id, c.project_id);
        EXPECT_TRUE(result.ok) << c.what << ": " << result.error.value_or("");
        EXPECT_FALSE(state->lock()->work.show_onboarding_again) << c.what;
        EXPECT_EQ(rows(), c.rows_after) << c.what;
        const auto preselected = state->lock()->work.onboarding_project;
        ASSERT_TRUE(preselected) << c.what;
        EXPECT_EQ(cli("SELECT name FROM project WHERE id = '" + *preselected + "'"), c.preselected) << c.what;
        EXPECT_EQ(webhook_events.size(), c.webhooks) << c.what;
        const auto requests = snapshot_requests();
        EXPECT_EQ(std::find(requests.begin(), requests.end(), true) != requests.end(), c.data_changed) << c.what;
        EXPECT_FALSE(requests.empty()) << c.what;
    }
    EXPECT_EQ(cli("SELECT group_concat(name) FROM (SELECT c.name FROM project p JOIN client c ON c.id = p.client_id "
                  "WHERE p.name = 'New' ORDER BY c.name)"),
              "Acme,Beta,Fresh");
}

TEST_F(OnboardingBodies, OnlyTheFirstCloseTurnsIdleDetectionAndCaptureOn) {
    onboarding::onboarding_close(*state, settings);
    EXPECT_EQ(capture_starts, 1);
    const std::string first = file_text(state->settings_path());
    EXPECT_NE(first.find("\"detectionEnabled\": true"), std::string::npos) << first;
    EXPECT_NE(first.find("\"timeoutMinutes\": 7"), std::string::npos) << first;

    // The user turns both off again; reopening and closing leaves that alone.
    {
        auto locked = state->lock();
        locked->settings.idle.detection_enabled = false;
        locked->settings.activity_capture_enabled = false;
    }
    snapshot_requests();
    onboarding::onboarding_reopen_setup(*state);
    {
        auto locked = state->lock();
        EXPECT_TRUE(locked->work.show_onboarding_again);
        EXPECT_EQ(locked->runtime.onboarding_phase, ipc::OnboardingPhase::setup);
    }
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});
    onboarding::onboarding_close(*state, settings);
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});
    EXPECT_EQ(capture_starts, 1);
    EXPECT_FALSE(state->lock()->settings.idle.detection_enabled);
    EXPECT_FALSE(state->lock()->runtime.onboarding_phase);
    EXPECT_EQ(file_text(state->settings_path()), first);

    // Without a way to change the settings the close still ends the onboarding.
    rerud::base::log::Capture log;
    state->lock()->runtime.has_completed_onboarding = false;
    onboarding::onboarding_close(*state, nullptr);
    EXPECT_TRUE(state->lock()->runtime.has_completed_onboarding);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning rure_app::commands::onboarding: onboarding preselection not "
                                       "saved: no settings host installed"});
}

TEST_F(OnboardingBodies, PhaseChangesStayInMemoryWhenStateFileCannotBeWritten) {
    onboarding::onboarding_set_phase(*state, ipc::OnboardingPhase::nudge);
    state->flush_runtime();
    EXPECT_NE(file_text(state->state_path()).find("\"onboardingPhase\": \"nudge\""), std::string::npos);
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{false});

    std::filesystem::remove(state->state_path());
    std::filesystem::create_directories(state->state_path());  // a folder where the file belongs
    rerud::base::log::Capture log;
    onboarding::onboarding_set_phase(*state, ipc::OnboardingPhase::drag);
    state->flush_runtime();
    EXPECT_EQ(state->lock()->runtime.onboarding_phase, ipc::OnboardingPhase::drag);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("warning rure_app::state: runtime state not saved: ", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace rure::app::commands::testing
