// What the catalog and onboarding command tests share: a state over a real store file, the
// snapshot requests and webhook events its bodies make, and the sqlite3 shell on the file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/state/app_state.hpp>

#include "../../services/tests/store_fixture.hpp"
#include "support.hpp"

namespace rure::app::commands::testing {

namespace fs = std::filesystem;
using services::testing::shell_output;
using services::testing::shell_quote;

// UI texts of both languages; a key not listed stands for itself.
inline std::string catalog_test_text(std::string_view language, std::string_view key) {
    static const std::map<std::string, std::string, std::less<>> english = {
        {"main.projects.delete.running", "A timer of this project is running."},
        {"main.kunden.rate.tooLarge", "Rates and budgets must be amounts up to 1,000,000,000,000"},
        {"main.kunden.field.currency.invalid", "Currency code must be three letters, such as EUR"},
        {"onboarding.error.create_failed", "Couldn't create: %@"},
        {"onboarding.client.rate_invalid", "Enter an hourly rate from 0 to 1,000,000."},
        {"onboarding.first_value.error.missing_identifiers", "Names are missing."},
        {"internal.client.name", "Internal"},
        {"internal.project.name", "General"},
    };
    static const std::map<std::string, std::string, std::less<>> german = {
        {"main.projects.delete.running", "Ein Timer dieses Projekts läuft."},
        {"main.kunden.rate.tooLarge", "Sätze und Budgets dürfen höchstens 1.000.000.000.000 betragen"},
        {"main.kunden.field.currency.invalid", "Der Währungscode muss aus drei Buchstaben bestehen, etwa EUR"},
        {"internal.client.name", "Intern"},
        {"internal.project.name", "Allgemein"},
    };
    const auto& table = language == "de" ? german : english;
    const auto found = table.find(key);
    return found == table.end() ? std::string(key) : found->second;
}

class CatalogStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = make_command_state(dir.path(), &catalog_test_text);
        ASSERT_TRUE(state);
        requests = *state->take_request_receiver();
        set_webhook_trigger([this](const std::vector<storage::WebhookTrigger>& events) {
            for (const auto& e : events) webhook_events.push_back(e.event);
        });
    }
    void TearDown() override {
        set_webhook_trigger(nullptr);
        if (state) state->services().tasks->shutdown(std::chrono::seconds(5));
    }

    const storage::Store& store() const { return state->services().store; }
    // The snapshot requests since the last call (their data-changed flags).
    std::vector<bool> snapshot_requests() { return take_snapshot_requests(requests); }
    // The sqlite3 shell's answer to one statement on the store file.
    std::string cli(const std::string& statement) const {
        return shell_output("sqlite3 -batch " + shell_quote((dir.path() / "data" / "rure.sqlite").string()) + " " +
                            shell_quote(statement));
    }
    void sql(const std::string& statements) const {
        auto held = store().lock();
        auto done = held->execute_batch(statements);
        ASSERT_TRUE(done) << done.error().message;
    }

    core::Client add_client(const std::string& name) {
        storage::ClientInput input;
        input.name = name;
        auto made = store().create_client(input, core::time::UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made ? made->client : core::Client{};
    }
    core::Project add_project(const core::Client& client, const std::string& name) {
        storage::ProjectInput input;
        input.name = name;
        auto made = store().create_project(client.id, input, core::time::UtcDateTime::now());
        EXPECT_TRUE(made) << made.error().text();
        return made ? made->project : core::Project{};
    }
    // An entry of the project stored as given: `minutes` long (running: no end), invoiced
    // when `invoice` is not empty.
    void add_entry(const core::Project& project, const std::string& id, int minutes, bool running = false,
                   const std::string& invoice = "") {
        core::TimeEntry entry;
        entry.id = id;
        entry.client_id = project.client_id;
        entry.project_id = project.id;
        entry.start_time = *core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0);
        if (!running) entry.end_time = *entry.start_time->plus(std::int64_t{minutes} * 60);
        entry.duration = minutes;
        entry.is_running = running;
        if (!invoice.empty()) entry.kg_invoice_ref = invoice;
        auto saved = store().save_entry(entry);
        ASSERT_TRUE(saved) << saved.error().text();
    }

    CommandTempDir dir;
    std::shared_ptr<state::AppState> state;
    runtime::Receiver<bool> requests;
    std::vector<storage::WebhookEvent> webhook_events;
};

}  // namespace rure::app::commands::testing
