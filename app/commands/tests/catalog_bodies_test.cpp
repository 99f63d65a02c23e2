// The catalog commands over a real store file: what creating and editing store, what a delete
// plan counts, the refusals without a running suite sync, and retiring and restoring through
// a real suite sync over a suite container beside the store.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/catalog.hpp>
#include <rure/core/text.hpp>
#include <rerud/graph/core_store.hpp>
#include <rure/app/commands/catalog_bodies.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/host.hpp>
#include <rure/rerud/sync/service.hpp>

#include "catalog_bodies_support.hpp"
#include "suite_sync_support.hpp"

namespace rure::app::commands::testing {
namespace {

namespace catalog = commands::catalog;
using services::testing::FlockHolder;
using services::testing::have_program;

ipc::ClientInput client_input(std::string name) {
    ipc::ClientInput input;
    input.name = std::move(name);
    return input;
}

ipc::ProjectInput project_input(std::string client_id, std::string name) {
    ipc::ProjectInput input;
    input.client_id = std::move(client_id);
    input.name = std::move(name);
    return input;
}

// Saves a client or project form as the windows do: created the first time (`id` is set
// then), edited after. The refusal, none when saved.
template <class Input>
std::optional<std::string> save_form(const state::AppState& state, std::string& id, const Input& input) {
    const auto refusal = [](const auto& result) { return result ? std::nullopt : std::optional(result.error()); };
    if (id.empty()) {
        auto made = [&] {
            if constexpr (std::is_same_v<Input, ipc::ClientInput>) return catalog::create_client(state, input);
            else return catalog::create_project(state, input);
        }();
        if (made) id = *made;
        return refusal(made);
    }
    if constexpr (std::is_same_v<Input, ipc::ClientInput>) return refusal(catalog::update_client(state, id, input));
    else return refusal(catalog::update_project(state, id, input));
}

using CatalogBodies = CatalogStateTest;

TEST_F(CatalogBodies, ClientInputIsStoredTrimmedWithABlankCurrencyDroppedAndACodeInCapitals) {
    struct Case {
        const char* name;
        std::optional<std::string> currency;
        std::string stored_name;
        std::string stored_currency;  // "<none>": no currency code stored
    };
    const Case cases[] = {
        {" Acme ", std::nullopt, "Acme", "<none>"},
        {"\u00a0Beta\t", std::string("   "), "Beta", "<none>"},
        {"Gamma", std::string(""), "Gamma", "<none>"},
        {"Delta", std::string(" CHF"), "Delta", "CHF"},
        {"Epsilon", std::string("usd\t"), "Epsilon", "USD"},
    };
    for (const Case& c : cases) {
        ipc::ClientInput input = client_input(c.name);
        input.currency_code = c.currency;
        input.hourly_rate = 95.5;
        auto id = catalog::create_client(*state, input);
        ASSERT_TRUE(id) << c.name << ": " << id.error();
        EXPECT_EQ(
            cli("SELECT name || '|' || ifnull(currency_code, '<none>') || '|' || hourly_rate FROM client WHERE id = '" +
                *id + "'"),
            c.stored_name + "|" + c.stored_currency + "|95.5")
            << c.name;
    }
    // Each create fired its webhook and asked for a data-changed snapshot.
    EXPECT_EQ(webhook_events.size(), std::size(cases));
    EXPECT_EQ(snapshot_requests(), std::vector<bool>(std::size(cases), true));

    // An update trims the same way; a store refusal is its text and asks for nothing.
    const std::string acme = cli("SELECT id FROM client WHERE name = 'Acme'");
    ASSERT_TRUE(catalog::update_client(*state, acme, client_input("  Acme AG  ")));
    EXPECT_EQ(cli("SELECT name FROM client WHERE id = '" + acme + "'"), "Acme AG");
    auto duplicate = catalog::update_client(*state, acme, client_input(" Beta "));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(),
              store()
                  .update_client(acme, *catalog::client_draft(*state, client_input("Beta")), core::time::UtcDateTime::now())
                  .error()
                  .text());
    EXPECT_EQ(snapshot_requests(), std::vector<bool>{true});
}

// What the forms send beside the name reaches the row, on create and on each later edit; a
// colour left out is cleared.
TEST_F(CatalogBodies, ClientColourAndRoundingAreStoredOnCreateAndEveryEdit) {
    struct Case {
        std::optional<std::string> color;
        std::int32_t increment;
        std::optional<core::RoundingMode> mode;
        std::string stored;  // color|increment|mode
    };
    const Case cases[] = {
        {"#112233", 15, core::RoundingMode::nearest, "#112233|15|nearest"},
        {std::nullopt, 30, core::RoundingMode::down, "<none>|30|down"},
        {"#abcdef", 6, core::RoundingMode::up, "#abcdef|6|up"},
    };
    std::string id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ipc::ClientInput input = client_input("Acme");
        input.color = c.color;
        input.rounding_increment_minutes = c.increment;
        input.rounding_mode = c.mode;
        ASSERT_EQ(save_form(*state, id, input), std::nullopt);
        EXPECT_EQ(cli("SELECT ifnull(color, '<none>') || '|' || rounding_increment_minutes || '|' || "
                      "ifnull(rounding_mode, '<none>') FROM client WHERE id = '" + id + "'"),
                  c.stored);
    }
}

TEST_F(CatalogBodies, ProjectBillingRoundingAndBudgetAreStoredOnCreateAndEveryEdit) {
    const core::Client acme = add_client("Acme");
    struct Case {
        bool billable;
        std::int32_t increment;
        std::optional<core::RoundingMode> mode;
        std::optional<core::BudgetType> budget;
        double amount;
        std::optional<core::BudgetPeriod> period;
        std::string stored;  // billable|increment|mode|budget|amount|period
    };
    const Case cases[] = {
        {true, 15, core::RoundingMode::nearest, core::BudgetType::money, 5000, core::BudgetPeriod::monthly,
         "1|15|nearest|money|5000.0|monthly"},
        {false, 6, core::RoundingMode::up, core::BudgetType::hours, 40, core::BudgetPeriod::total,
         "0|6|up|hours|40.0|total"},
        {true, 30, core::RoundingMode::down, std::nullopt, 0, std::nullopt, "1|30|down|<none>|0.0|<none>"},
    };
    std::string id;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ipc::ProjectInput input = project_input(acme.id, "Website");
        input.billable_default = c.billable;
        input.rounding_increment_minutes = c.increment;
        input.rounding_mode = c.mode;
        input.budget_type = c.budget;
        input.budget_amount = c.amount;
        input.budget_period = c.period;
        ASSERT_EQ(save_form(*state, id, input), std::nullopt);
        EXPECT_EQ(cli("SELECT billable_default || '|' || rounding_increment_minutes || '|' || "
                      "ifnull(rounding_mode, '<none>') || '|' || ifnull(budget_type, '<none>') || '|' || "
                      "budget_amount || '|' || ifnull(budget_period, '<none>') FROM project WHERE id = '" + id + "'"),
                  c.stored);
    }
}

// Anything but three ASCII letters is refused before the store sees it, on create and update:
// a code lands in every amount and, unguarded, in the CSV export.
TEST_F(CatalogBodies, CurrencyCodesOtherThanThreeLettersAreRefusedAndNothingIsWritten) {
    auto acme = catalog::create_client(*state, client_input("Acme"));
    ASSERT_TRUE(acme) << acme.error();
    const std::string refused[] = {"=HYPERLINK(\"http://x\",\"y\")", "EURO", "EU", "E1R", "E R", "\xC3\x84UR", "+EU"};
    for (const std::string& code : refused) {
        ipc::ClientInput input = client_input("Other");
        input.currency_code = code;
        EXPECT_EQ(catalog::create_client(*state, input).error(), catalog_test_text("en", catalog::kCurrencyCodeInvalidText)) << code;
        input.name = "Acme";
        EXPECT_EQ(catalog::update_client(*state, *acme, input).error(), catalog_test_text("en", catalog::kCurrencyCodeInvalidText)) << code;
    }
    EXPECT_EQ(cli("SELECT COUNT(*) || '|' || ifnull(max(currency_code), '<none>') FROM client"), "1|<none>");
}

// A refused rate, budget or currency code is answered in the language of the UI.
TEST_F(CatalogBodies, RefusedAmountsAndCurrencyCodesAreAnsweredInTheUiLanguage) {
    const core::Client acme = add_client("Acme");
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        state->lock()->settings.language = language;
        const std::string too_large = catalog_test_text(language, "main.kunden.rate.tooLarge");
        const std::string bad_code = catalog_test_text(language, "main.kunden.field.currency.invalid");
        ipc::ClientInput client = client_input("Beta");
        client.hourly_rate = 1e13;
        EXPECT_EQ(catalog::create_client(*state, client).error(), too_large);
        EXPECT_EQ(catalog::update_client(*state, acme.id, client).error(), too_large);
        client.hourly_rate = 80;
        client.currency_code = "EURO";
        EXPECT_EQ(catalog::create_client(*state, client).error(), bad_code);
        ipc::ProjectInput project = project_input(acme.id, "Website");
        project.budget_type = core::BudgetType::money;
        project.budget_amount = 1e13;
        EXPECT_EQ(catalog::create_project(*state, project).error(), too_large);
    }
    EXPECT_EQ(cli("SELECT (SELECT COUNT(*) FROM client) || '|' || (SELECT COUNT(*) FROM project)"), "1|0");
}

// A rate or budget too large for its earnings to stay a number is refused where it is typed,
// on create and update, and nothing is written; the largest that fits, and a budget amount
// sent with no budget, go through.
TEST_F(CatalogBodies, RatesAndBudgetsTooLargeForTheirEarningsAreRefusedAndNothingIsWritten) {
    const core::Client acme = add_client("Acme");
    auto website = catalog::create_project(*state, project_input(acme.id, "Website"));
    ASSERT_TRUE(website) << website.error();
    struct Case {
        const char* name;
        double rate;
        std::optional<core::BudgetType> budget;
        double budget_amount;
        bool refused;
    };
    const Case cases[] = {
        {"a rate near the largest double", 1.7e308, std::nullopt, 0, true},
        {"an infinite rate", INFINITY, std::nullopt, 0, true},
        {"a rate that is no number", std::nan(""), std::nullopt, 0, true},
        {"a rate just past the bound", 1.000001e12, std::nullopt, 0, true},
        {"a budget near the largest double", 100, core::BudgetType::money, 1e300, true},
        {"an hours budget that is no number", 100, core::BudgetType::hours, std::nan(""), true},
        {"the largest rate and budget", 1e12, core::BudgetType::money, 1e12, false},
        {"an amount sent with no budget", 100, std::nullopt, 1e300, false},
    };
    const auto projects = [&] { return cli("SELECT group_concat(hourly_rate || '|' || budget_amount) FROM project"); };
    const auto clients = [&] { return cli("SELECT group_concat(hourly_rate) FROM client"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string projects_before = projects();
        const std::string clients_before = clients();
        ipc::ClientInput client = client_input("Acme");
        client.hourly_rate = c.rate;
        ipc::ProjectInput project = project_input(acme.id, "Website");
        project.hourly_rate = c.rate;
        project.budget_type = c.budget;
        project.budget_amount = c.budget_amount;
        ipc::ProjectInput other = project;
        other.name = std::string("Project ") + c.name;
        ipc::ClientInput other_client = client;
        other_client.name = std::string("Client ") + c.name;
        // A budget is the project's own: the client's rate of those cases fits.
        const bool client_refused = c.refused && !c.budget;
        const auto error_of = [](const auto& result) { return result ? std::string() : std::string(result.error()); };
        const std::pair<std::string, bool> results[] = {
            {error_of(catalog::create_client(*state, other_client)), client_refused},
            {error_of(catalog::update_client(*state, acme.id, client)), client_refused},
            {error_of(catalog::create_project(*state, other)), c.refused},
            {error_of(catalog::update_project(*state, *website, project)), c.refused}};
        for (const auto& [error, refused] : results) {
            EXPECT_EQ(error, refused ? catalog_test_text("en", catalog::kAmountTooLargeText) : std::string());
        }
        if (c.refused) {
            EXPECT_EQ(projects(), projects_before);
        }
        if (client_refused) {
            EXPECT_EQ(clients(), clients_before);
        }
    }
}

TEST_F(CatalogBodies, ProjectInputKeepsItsDescriptionAndRateAndMovesClients) {
    const core::Client acme = add_client("Acme");
    const core::Client beta = add_client("Beta");
    ipc::ProjectInput input = project_input(acme.id, "  Website ");
    input.project_description = "  as typed ";
    input.hourly_rate = 120;
    input.billable_default = true;
    auto id = catalog::create_project(*state, input);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(cli("SELECT name || '|' || project_description || '|' || hourly_rate || '|' || client_id FROM project"),
              "Website|  as typed |120.0|" + acme.id);

    input.client_id = beta.id;
    input.hourly_rate = 0;
    ASSERT_TRUE(catalog::update_project(*state, *id, input));
    EXPECT_EQ(cli("SELECT hourly_rate || '|' || client_id FROM project"), "0.0|" + beta.id);

    // A project's page offers no client: it sends none, and the project stays with the client it has.
    input.client_id.clear();
    input.hourly_rate = 95;
    ASSERT_TRUE(catalog::update_project(*state, *id, input));
    EXPECT_EQ(cli("SELECT hourly_rate || '|' || client_id FROM project"), "95.0|" + beta.id);

    auto unknown_client = catalog::create_project(*state, project_input("nobody", "Other"));
    ASSERT_FALSE(unknown_client);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM project"), "1");
    EXPECT_EQ(webhook_events.size(), 3u);
}

TEST_F(CatalogBodies, CatalogListsArchivedRowsByName) {
    const core::Client zeta = add_client("Zeta");
    add_client("Alpha");
    add_project(zeta, "Site");
    sql("UPDATE client SET is_active = 0 WHERE name = 'Zeta'");
    auto listed = catalog::get_catalog(*state);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->clients.size(), 2u);
    EXPECT_EQ(listed->clients[0].name, "Alpha");
    EXPECT_FALSE(listed->clients[1].is_active);
    ASSERT_EQ(listed->projects.size(), 1u);
    EXPECT_TRUE(snapshot_requests().empty());
}

TEST_F(CatalogBodies, DeletePlanCountsWhatWouldGoAndWhatStays) {
    const core::Project site = add_project(add_client("Acme"), "Site");
    const core::Project empty = add_project(add_client("Beta"), "Empty");
    add_entry(site, "e1", 30);
    add_entry(site, "e2", 45);
    add_entry(site, "e3", 0, /*running=*/true);
    add_entry(site, "e4", 60, false, "rerud:zuruz/invoice/1");
    add_entry(site, "e5", 90, false, "rerud:zuruz/invoice/2");
    add_entry(site, "e6", 15, false, "");  // an empty invoice reference is no invoice

    auto plan = catalog::project_delete_plan(*state, site.id);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, (ipc::ProjectDeletePlan{4, 90, 2, true}));
    sql("DELETE FROM time_entry WHERE id = 'e6'");
    EXPECT_EQ(*catalog::project_delete_plan(*state, site.id), (ipc::ProjectDeletePlan{3, 75, 2, true}));
    EXPECT_EQ(*catalog::project_delete_plan(*state, empty.id), (ipc::ProjectDeletePlan{0, 0, 0, false}));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry"), "5");
    // Stored durations near the 32-bit bound add up past it.
    sql("UPDATE time_entry SET duration = 2000000000 WHERE id IN ('e1', 'e2')");
    EXPECT_EQ(*catalog::project_delete_plan(*state, site.id), (ipc::ProjectDeletePlan{3, 4000000000, 2, true}));
}

TEST_F(CatalogBodies, WithoutSuiteSyncRetiringAndRestoringRefuseAndChangeNothing) {
    const core::Client acme = add_client("Acme");
    const core::Project site = add_project(acme, "Site");
    add_entry(site, "e1", 30);
    const core::Client gone = add_client("Gone");
    const core::Project old = add_project(gone, "Old");
    sql("UPDATE client SET is_active = 0 WHERE id = '" + gone.id + "'; UPDATE project SET is_active = 0 WHERE id = '" +
        old.id + "'");
    snapshot_requests();
    const std::string before =
        cli("SELECT group_concat(id || is_active) FROM (SELECT id, is_active FROM client UNION "
            "ALL SELECT id, is_active FROM project UNION ALL SELECT id, 1 FROM time_entry)");

    const std::string long_text(catalog::kCatalogUnavailable);
    const std::string short_text(catalog::kCatalogUnavailableShort);
    struct Case {
        const char* command;
        std::function<std::optional<std::string>()> call;
        std::string text;
    };
    auto error_of = [](auto result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"delete_client", [&] { return error_of(catalog::delete_client(*state, acme.id)); }, long_text},
        {"delete_project", [&] { return error_of(catalog::delete_project(*state, site.id)); }, long_text},
        {"delete_project_and_entries", [&] { return error_of(catalog::delete_project_and_entries(*state, site.id)); },
         long_text},
        {"permanently_delete_client", [&] { return error_of(catalog::permanently_delete_client(*state, gone.id)); },
         long_text},
        {"permanently_delete_project", [&] { return error_of(catalog::permanently_delete_project(*state, old.id)); },
         long_text},
        {"permanently_delete_client, missing row",
         [&] { return error_of(catalog::permanently_delete_client(*state, "x")); }, long_text},
        {"restore_client", [&] { return error_of(catalog::restore_client(*state, gone.id)); }, short_text},
        {"restore_project", [&] { return error_of(catalog::restore_project(*state, old.id)); }, short_text},
        // An active row is refused before suite sync is looked at.
        {"permanently_delete_client, active",
         [&] { return error_of(catalog::permanently_delete_client(*state, acme.id)); },
         std::string(catalog::kOnlyArchivedDeletable)},
        {"permanently_delete_project, active",
         [&] { return error_of(catalog::permanently_delete_project(*state, site.id)); },
         std::string(catalog::kOnlyArchivedDeletable)},
    };
    for (const char* language : {"en", "de"}) {
        state->lock()->settings.language = language;
        for (const Case& c : cases) EXPECT_EQ(c.call(), c.text) << c.command << " (" << language << ")";
    }
    EXPECT_EQ(cli("SELECT group_concat(id || is_active) FROM (SELECT id, is_active FROM client UNION ALL SELECT id, "
                  "is_active FROM project UNION ALL SELECT id, 1 FROM time_entry)"),
              before);
    EXPECT_TRUE(snapshot_requests().empty());
    EXPECT_TRUE(webhook_events.empty());
}

TEST_F(CatalogBodies, InternalProjectIsMadeOnceAndKeptArchivedNeverTwice) {
    auto first = catalog::ensure_internal_project(*state);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->name, "General");
    sql("UPDATE project SET is_active = 0 WHERE id = '" + first->id + "'");
    auto second = catalog::ensure_internal_project(*state);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, first->id);
    EXPECT_TRUE(second->is_active);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM project"), "1");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM client"), "1");
}

// A suite container beside the store, attached as the program attaches it, and a real suite
// sync over the state's hosts that the catalog commands find.
class CatalogSuite : public CatalogStateTest {
protected:
    void SetUp() override {
        CatalogStateTest::SetUp();
        if (HasFatalFailure()) return;
        container = dir.path() / "rerud";
        sync = attach_test_suite_sync(state, container);
        ASSERT_TRUE(sync);
    }
    void TearDown() override {
        detach_test_suite_sync(sync);
        CatalogStateTest::TearDown();
    }
    std::string core_sql(const std::string& statement) const {
        return shell_output("sqlite3 -batch -cmd '.timeout 10000' " +
                            shell_quote((container / "core.sqlite").string()) + " " + shell_quote(statement));
    }

    fs::path container;
    std::shared_ptr<rure::rerud::sync::SuiteSync> sync;
};

TEST_F(CatalogSuite, DeletingRetiresSuiteWideAndLogsTheOutcome) {
    rerud::base::log::Capture log;
    const core::Client idle = add_client("Idle");
    const core::Client busy = add_client("Busy");
    const core::Project site = add_project(busy, "Site");
    add_entry(site, "e1", 30);
    // A project nothing refers to goes first, so its client no longer holds on to it; an entry
    // booked on a client without a project keeps the client.
    const core::Client lone = add_client("Lone");
    add_project(lone, "Spare");
    const core::Client loose = add_client("Loose");
    sql("INSERT INTO time_entry (id, client_id, start_time, end_time, duration) VALUES ('e2', '" + loose.id +
        "', '2026-03-02 09:00:00.000', '2026-03-02 09:10:00.000', 10)");
    snapshot_requests();

    struct Case {
        const char* what;
        std::function<BodyResult<ipc::DeleteOutcome>()> call;
        ipc::DeleteOutcome outcome;
        std::string log_line;
        const char* rows;  // the clients and projects by name with their active flag, right after
    };
    const Case cases[] = {
        {"unreferenced client", [&] { return catalog::delete_client(*state, idle.id); }, ipc::DeleteOutcome::deleted,
         "info rure_app::commands::catalog: client " + idle.id + ": Deleted", "Busy1,Lone1,Loose1,Site1,Spare1"},
        {"project with an entry", [&] { return catalog::delete_project(*state, site.id); },
         ipc::DeleteOutcome::archived, "info rure_app::commands::catalog: project " + site.id + ": Archived",
         "Busy1,Lone1,Loose1,Site0,Spare1"},
        {"client with a project", [&] { return catalog::delete_client(*state, busy.id); }, ipc::DeleteOutcome::archived,
         "info rure_app::commands::catalog: client " + busy.id + ": Archived", "Busy0,Lone1,Loose1,Site0,Spare1"},
        {"client whose one project has no entries", [&] { return catalog::delete_client(*state, lone.id); },
         ipc::DeleteOutcome::deleted, "info rure_app::commands::catalog: client " + lone.id + ": Deleted",
         "Busy0,Loose1,Site0"},
        {"client with an entry but no project", [&] { return catalog::delete_client(*state, loose.id); },
         ipc::DeleteOutcome::archived, "info rure_app::commands::catalog: client " + loose.id + ": Archived",
         "Busy0,Loose0,Site0"},
    };
    for (const Case& c : cases) {
        auto outcome = c.call();
        ASSERT_TRUE(outcome) << c.what << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.outcome) << c.what;
        const auto lines = log.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end()) << c.log_line;
        const auto requests = snapshot_requests();
        EXPECT_NE(std::find(requests.begin(), requests.end(), true), requests.end()) << c.what;
        EXPECT_EQ(cli("SELECT group_concat(name || is_active) FROM (SELECT name, is_active FROM client UNION ALL "
                      "SELECT name, is_active FROM project ORDER BY name)"),
                  c.rows)
            << c.what;
    }
    EXPECT_EQ(cli("SELECT group_concat(id) FROM (SELECT id FROM time_entry ORDER BY id)"), "e1,e2");

    // Retiring refusals are suite sync's own texts, unchanged.
    EXPECT_EQ(catalog::delete_client(*state, "nobody").error(), "Kunde nicht gefunden.");
    EXPECT_EQ(catalog::delete_project(*state, "nothing").error(), "Projekt nicht gefunden.");
}

// Another app retires a client a moment before a project is made under it here, before suite sync
// has brought the row in line: a client deleted suite-wide takes no new project, one archived
// still does; the refusal carries the catalog's text and nothing is written.
TEST_F(CatalogSuite, AProjectUnderAClientRetiredElsewhereIsRefusedOnlyWhenDeleted) {
    const core::Client gone = add_client("Gone");
    const core::Client shelved = add_client("Shelved");
    ASSERT_TRUE(sync->wait_uplift_idle(std::chrono::seconds(20)));
    core_sql("INSERT INTO meta (key, value) VALUES ('catalog.state.rerud:core/org/" + core::text::to_lower(gone.id) +
             "', 'deleted'), ('catalog.state.rerud:core/org/" + core::text::to_lower(shelved.id) + "', 'archived')");
    webhook_events.clear();
    snapshot_requests();

    const auto refused = catalog::create_project(*state, project_input(gone.id, "Site"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "database error: store unavailable: Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die "
              "Ansicht aktualisieren.");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM project"), "0");
    EXPECT_TRUE(webhook_events.empty());

    const auto made = catalog::create_project(*state, project_input(shelved.id, "Site"));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(cli("SELECT client_id FROM project"), shelved.id);
}

TEST_F(CatalogSuite, RestoringMakesTheCatalogEntryAndTheRowActiveAgain) {
    const core::Client busy = add_client("Busy");
    const core::Project site = add_project(busy, "Site");
    add_entry(site, "e1", 30);
    ASSERT_EQ(*catalog::delete_project(*state, site.id), ipc::DeleteOutcome::archived);
    ASSERT_EQ(*catalog::delete_client(*state, busy.id), ipc::DeleteOutcome::archived);
    snapshot_requests();

    // An event pass applying catalog states holds the sync lock while it reads the states and
    // the rows; a restore beside it waits, or the pass could see the entry archived and the row
    // active and deactivate the row again.
    std::unique_lock<std::mutex> pass(sync->sync_lock());
    auto restoring = std::async(std::launch::async, [&] { return catalog::restore_client(*state, busy.id); });
    EXPECT_EQ(restoring.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(cli("SELECT is_active FROM client"), "0");
    pass.unlock();
    const auto restored = restoring.get();
    ASSERT_TRUE(restored) << restored.error();

    ASSERT_TRUE(catalog::restore_project(*state, site.id));
    EXPECT_EQ(cli("SELECT group_concat(is_active) FROM (SELECT is_active FROM client UNION ALL SELECT is_active FROM "
                  "project)"),
              "1,1");
    EXPECT_EQ(core_sql("SELECT COUNT(*) FROM meta WHERE key LIKE 'catalog.state.%'"), "0");
    const auto requests = snapshot_requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), true), requests.end());

    EXPECT_EQ(catalog::restore_client(*state, "nobody").error(), "Kunde nicht gefunden.");
    EXPECT_EQ(catalog::restore_project(*state, "nothing").error(), "Projekt nicht gefunden.");
}

// A client linked to an organisation another app made is archived under that organisation,
// and restoring it makes that same organisation active again.
TEST_F(CatalogSuite, AClientLinkedToAnotherOrganisationIsRestoredUnderIt) {
    ::rerud::graph::Organization shared;
    shared.id = "org-shared";
    shared.name = "Shared";
    shared.createdAt = shared.updatedAt = ::rerud::graph::graph_now();
    {
        auto core = ::rerud::graph::CoreStore::open(container);
        ASSERT_TRUE(core) << core.error().to_string();
        ASSERT_TRUE(core->upsert_organization(shared));
    }
    const core::Client busy = add_client("Busy");
    add_entry(add_project(busy, "Site"), "e1", 30);
    sql("UPDATE client SET kg_org_id = 'org-shared' WHERE id = '" + busy.id + "'");
    ASSERT_EQ(*catalog::delete_client(*state, busy.id), ipc::DeleteOutcome::archived);
    ASSERT_EQ(core_sql("SELECT COUNT(*) FROM meta WHERE key LIKE 'catalog.state.%org-shared'"), "1");

    auto restored = catalog::restore_client(*state, busy.id);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(core_sql("SELECT COUNT(*) FROM meta WHERE key LIKE 'catalog.state.%org-shared'"), "0");
    EXPECT_EQ(cli("SELECT is_active || '|' || kg_org_id FROM client"), "1|org-shared");
}

TEST_F(CatalogSuite, PermanentDeleteGoesOnlyOnceNothingRefersToTheRow) {
    const core::Client busy = add_client("Busy");
    const core::Project site = add_project(busy, "Site");
    add_entry(site, "e1", 30);
    ASSERT_EQ(*catalog::delete_project(*state, site.id), ipc::DeleteOutcome::archived);

    // Still referred to by its entry: the project stays archived.
    ASSERT_TRUE(catalog::permanently_delete_project(*state, site.id));
    EXPECT_EQ(cli("SELECT is_active FROM project"), "0");
    ASSERT_TRUE(store().delete_entry("e1", false));
    ASSERT_TRUE(catalog::permanently_delete_project(*state, site.id));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM project"), "0");
    EXPECT_EQ(catalog::permanently_delete_client(*state, busy.id).error(),
              std::string(catalog::kOnlyArchivedDeletable));
    // A row the store does not have goes on to the retire, which says it is missing.
    const auto missing_client = catalog::permanently_delete_client(*state, "nobody");
    ASSERT_FALSE(missing_client);
    EXPECT_EQ(missing_client.error(), "Kunde nicht gefunden.");
    const auto missing_project = catalog::permanently_delete_project(*state, "nothing");
    ASSERT_FALSE(missing_project);
    EXPECT_EQ(missing_project.error(), "Projekt nicht gefunden.");
}

TEST_F(CatalogSuite, TheInternalAreaIsNeverRetiredWhateverTheLetterCaseOfItsId) {
    auto area = catalog::ensure_internal_project(*state);
    ASSERT_TRUE(area) << area.error();
    add_entry(*area, "e1", 30);
    const std::string protected_text = state->text("internal.error.protected");

    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> call;  // the refusal, none when it went through
    };
    const auto refusal = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    const Case cases[] = {
        {"delete client", [&] { return refusal(catalog::delete_client(*state, "RURE-INTERNAL")); }},
        {"delete client, lower case", [&] { return refusal(catalog::delete_client(*state, "rure-internal")); }},
        {"delete project", [&] { return refusal(catalog::delete_project(*state, "RURE-INTERNAL-GENERAL")); }},
        {"delete project and entries",
         [&] { return refusal(catalog::delete_project_and_entries(*state, "Rure-Internal-General")); }},
        {"permanently delete client",
         [&] { return refusal(catalog::permanently_delete_client(*state, "RURE-INTERNAL")); }},
        {"permanently delete project",
         [&] { return refusal(catalog::permanently_delete_project(*state, "rure-internal-general")); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), std::optional(protected_text)) << c.what;
        EXPECT_EQ(cli("SELECT group_concat(id || is_active) FROM (SELECT id, is_active FROM client UNION ALL "
                      "SELECT id, is_active FROM project ORDER BY id)"),
                  "RURE-INTERNAL1,RURE-INTERNAL-GENERAL1")
            << c.what;
        EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry"), "1") << c.what;
    }
    // Never retired suite-wide: the area is still there to be ensured at the next start.
    auto again = catalog::ensure_internal_project(*state);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->is_active);
}

// A project made in the internal area has no catalog entry to retire: its deletes are refused
// before anything is written and its entries stay. One moved into the area after the catalog
// had it is retired through that entry.
TEST_F(CatalogSuite, AProjectMadeInTheInternalAreaKeepsItsEntriesWhenItsDeleteIsRefused) {
    auto area = catalog::ensure_internal_project(*state);
    ASSERT_TRUE(area) << area.error();
    const core::Client internal = **store().get_client("RURE-INTERNAL");
    const core::Project admin = add_project(internal, "Admin");
    add_entry(admin, "e1", 30);
    const std::string protected_text = state->text("internal.error.protected");

    const std::function<std::optional<std::string>()> deletes[] = {
        [&]() -> std::optional<std::string> {
            auto done = catalog::delete_project(*state, admin.id);
            return done ? std::nullopt : std::optional(done.error());
        },
        [&]() -> std::optional<std::string> {
            auto done = catalog::delete_project_and_entries(*state, admin.id);
            return done ? std::nullopt : std::optional(done.error());
        },
    };
    for (const auto& call : deletes) {
        EXPECT_EQ(call(), std::optional(protected_text));
        EXPECT_EQ(cli("SELECT group_concat(id) FROM time_entry"), "e1");
        EXPECT_EQ(cli("SELECT is_active FROM project WHERE name = 'Admin'"), "1");
    }
    EXPECT_TRUE(webhook_events.empty());

    const core::Project site = add_project(add_client("Acme"), "Site");
    sync->reconcile_catalog();
    storage::ProjectInput input;
    input.name = "Site";
    ASSERT_TRUE(store().update_project(site.id, std::string_view(internal.id), input, core::time::UtcDateTime::now()));
    add_entry(**store().get_project(site.id), "e2", 45);
    auto moved = catalog::delete_project_and_entries(*state, site.id);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(cli("SELECT group_concat(id) FROM time_entry"), "e1");
}

TEST_F(CatalogSuite, DeletingAProjectWithItsEntriesKeepsInvoicedOnesAndRefusesWhileATimerRuns) {
    rerud::base::log::Capture log;
    const core::Project site = add_project(add_client("Acme"), "Site");
    add_entry(site, "e1", 30);
    add_entry(site, "e2", 45);
    add_entry(site, "e3", 0, /*running=*/true);
    add_entry(site, "e4", 60, false, "rerud:zuruz/invoice/1");
    snapshot_requests();

    for (const char* language : {"en", "de"}) {
        state->lock()->settings.language = language;
        auto refused = catalog::delete_project_and_entries(*state, site.id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), catalog_test_text(language, "main.projects.delete.running"));
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry"), "4");
    EXPECT_TRUE(webhook_events.empty());

    sql("UPDATE time_entry SET is_running = 0, end_time = start_time WHERE id = 'e3'");
    auto outcome = catalog::delete_project_and_entries(*state, site.id);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, ipc::DeleteOutcome::archived);
    EXPECT_EQ(cli("SELECT group_concat(id) FROM time_entry"), "e4");
    EXPECT_EQ(cli("SELECT is_active FROM project"), "0");
    EXPECT_EQ(webhook_events, std::vector<storage::WebhookEvent>(3, storage::WebhookEvent::time_entry_deleted));
    const auto lines = log.lines();
    for (const std::string& line :
         {"info rure_app::commands::catalog: project " + site.id + ": 3 entries deleted before retiring",
          "info rure_app::commands::catalog: project " + site.id + ": Archived"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }

    // With no invoiced entry to keep, nothing refers to the project any more: it goes.
    const core::Project draft = add_project(add_client("Beta"), "Draft");
    add_entry(draft, "e5", 20);
    auto gone = catalog::delete_project_and_entries(*state, draft.id);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_EQ(*gone, ipc::DeleteOutcome::deleted);
    EXPECT_EQ(cli("SELECT group_concat(name) FROM project"), "Site");
    EXPECT_EQ(cli("SELECT group_concat(id) FROM time_entry"), "e4");
    // A project gone meanwhile: the retire's refusal is the answer, not an outcome.
    const auto missing = catalog::delete_project_and_entries(*state, "nothing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Projekt nicht gefunden.");
}

// An invoiced entry stays with the client it was billed to when its project moves on: that
// client is then held by the entry alone, and neither retiring it, deleting it for good, nor
// deleting the moved project with its entries takes the entry or changes a byte of its row.
TEST_F(CatalogSuite, AnInvoicedEntryLeftWithItsOldClientKeepsThatClientAndItsRowThroughEveryDelete) {
    const core::Client acme = add_client("Acme");
    const core::Client beta = add_client("Beta");
    const core::Project site = add_project(acme, "Site");
    add_entry(site, "billed", 60, false, "rerud:zuruz/invoice/1");
    add_entry(site, "open", 30);
    sql("UPDATE time_entry SET frozen_earnings = 150.25, billable = 1 WHERE id = 'billed'");
    const std::string row_query = services::testing::entry_rows_query("id = 'billed'");
    const std::string billed = cli(row_query);
    ASSERT_NE(billed.find("150.25"), std::string::npos) << billed;

    ASSERT_TRUE(catalog::update_project(*state, site.id, project_input(beta.id, "Site")));
    EXPECT_EQ(cli("SELECT group_concat(id || '|' || client_id, ',') FROM (SELECT id, client_id FROM time_entry "
                  "ORDER BY id)"),
              "billed|" + acme.id + ",open|" + beta.id);
    EXPECT_EQ(cli(row_query), billed);

    struct Step {
        const char* what;
        std::function<std::optional<std::string>()> call;  // the refusal, none when it went through
        const char* rows;  // the clients and projects by name with their active flag, right after
        const char* entries;
    };
    const auto refusal = [](const auto& result) -> std::optional<std::string> {
        if (result) return std::nullopt;
        return result.error();
    };
    // Each delete keeps its row archived: the invoiced entry still refers to it.
    const auto archived = [&](const BodyResult<ipc::DeleteOutcome>& outcome) {
        if (outcome) {
            EXPECT_EQ(*outcome, ipc::DeleteOutcome::archived);
        }
        return refusal(outcome);
    };
    const Step steps[] = {
        {"delete the old client", [&] { return archived(catalog::delete_client(*state, acme.id)); },
         "Acme0,Beta1,Site1", "billed,open"},
        {"delete the old client for good", [&] { return refusal(catalog::permanently_delete_client(*state, acme.id)); },
         "Acme0,Beta1,Site1", "billed,open"},
        {"delete the moved project with its entries",
         [&] { return archived(catalog::delete_project_and_entries(*state, site.id)); }, "Acme0,Beta1,Site0", "billed"},
        {"delete the new client", [&] { return archived(catalog::delete_client(*state, beta.id)); },
         "Acme0,Beta0,Site0", "billed"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.call(), std::nullopt) << s.what;
        EXPECT_EQ(cli("SELECT group_concat(name || is_active) FROM (SELECT name, is_active FROM client UNION ALL "
                      "SELECT name, is_active FROM project ORDER BY name)"),
                  s.rows)
            << s.what;
        EXPECT_EQ(cli("SELECT group_concat(id) FROM (SELECT id FROM time_entry ORDER BY id)"), s.entries) << s.what;
        EXPECT_EQ(cli(row_query), billed) << s.what;
    }
    // The suite's next full pass applies the same states and leaves the rows as they are.
    sync->reconcile_catalog();
    EXPECT_EQ(cli(row_query), billed);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM client"), "2");
}

TEST_F(CatalogSuite, WriterLockHeldElsewhereFailsTheSaveAfterTenSecondsWithNothingWritten) {
    if (!have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
    FlockHolder holder(container / "catalog.oslock", 11);
    ASSERT_TRUE(holder.holding());
    const auto started = std::chrono::steady_clock::now();
    auto created = catalog::create_client(*state, client_input(" Acme "));
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "database error: lock timeout: catalog.oslock");
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM client"), "0");
    EXPECT_TRUE(snapshot_requests().empty());
    EXPECT_TRUE(webhook_events.empty());
}

}  // namespace
}  // namespace rure::app::commands::testing
