#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <rure/core/ids.hpp>
#include <rure/storage/demo.hpp>
#include <rure/storage/rows.hpp>

#include "app_fixture.hpp"

namespace rure::storage::testing {
namespace {

using CatalogTest = AppStoreTest;

ClientInput client_named(std::string name) {
    ClientInput in;
    in.name = std::move(name);
    in.hourly_rate = 80.0;
    return in;
}

ProjectInput project_named(std::string name) {
    ProjectInput in;
    in.name = std::move(name);
    return in;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

const UtcDateTime kCatalogNow = at(2025, 5, 2, 10, 0, 0, 123);

TEST_F(CatalogTest, ClientNamesFollowTheNameRules) {
    ok(store().create_client(client_named("Acme"), kCatalogNow));
    struct Case {
        std::string name;
        std::string error;  // empty: accepted
    };
    for (const Case& c : std::vector<Case>{
             {"ACME", "A client with this name already exists"},
             {"acme", "A client with this name already exists"},
             {"Acme ", ""},  // the comparison does not trim
             {"   ", "Client name is required"},
             {"", "Client name is required"},
             {repeat("ä", 100), ""},
             {repeat("é", 101), "Client name is too long (maximum 100 characters)"},
             {"Straße", ""},
             {"STRASSE", ""},  // its lower case keeps no sharp s
             {"ÄRGER", ""},
             {"Ärger", "A client with this name already exists"},
             {"\u00A0\u3000\u2003", "Client name is required"},  // blanks beyond ASCII count as white space
             {repeat("\U0001F600", 100), ""},                     // one character each, not two UTF-16 units
             {repeat("\U0001F600", 101), "Client name is too long (maximum 100 characters)"},
             {"ΟΔΟΣ", ""},
             {"οδος", "A client with this name already exists"},  // the capital's final sigma
         }) {
        auto r = store().create_client(client_named(c.name), kCatalogNow);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << (r ? "" : r.error().text());
        } else {
            EXPECT_EQ(err(r), c.error) << c.name;
        }
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM client;"), "8\n");
}

// Another program may store a name, or a client's id, as a blob. The lists pass over such a
// row, and so does the check for a name already taken: it refuses no name, new or kept.
TEST_F(CatalogTest, ANameOrIdStoredAsABlobTakesNoName) {
    const auto acme = ok(store().create_client(client_named("Acme"), kCatalogNow)).client;
    cli("INSERT INTO client (id, name) VALUES ('blob-name', CAST('Beta' AS BLOB)), (X'6964', 'Gamma');"
        "INSERT INTO project (id, client_id, name) VALUES ('p-blob', '" + acme.id + "', CAST('Site' AS BLOB));");
    EXPECT_TRUE(store().create_client(client_named("Delta"), kCatalogNow).has_value());
    EXPECT_TRUE(store().create_client(client_named("beta"), kCatalogNow).has_value());
    EXPECT_EQ(err(store().create_client(client_named("GAMMA"), kCatalogNow)), "A client with this name already exists");
    EXPECT_TRUE(store().update_client(acme.id, client_named("Acme Two"), kCatalogNow).has_value());
    EXPECT_TRUE(store().create_project(acme.id, project_named("Site"), kCatalogNow).has_value());
}

TEST_F(CatalogTest, CreatedClientIsStoredAsGivenAndAnnounced) {
    ClientInput in = client_named(" Spaced ");
    in.color = "#112233";
    in.currency_code = "EUR";
    in.rounding_increment_minutes = 1;
    in.rounding_mode = RoundingMode::up;
    const auto written = ok(store().create_client(in, at(2025, 5, 2, 10, 0, 0) .plus(0, 123'456'789).value()));
    EXPECT_EQ(written.client.name, " Spaced ");
    EXPECT_FALSE(written.client.rounding_mode);
    EXPECT_TRUE(written.client.is_active);
    ASSERT_EQ(written.triggers.size(), 1u);
    EXPECT_EQ(written.triggers[0].event, WebhookEvent::client_created);
    EXPECT_EQ(std::get<Client>(written.triggers[0].payload), written.client);
    EXPECT_EQ(cli("SELECT name, currency_code, rounding_increment_minutes, quote(rounding_mode), quote(kg_org_id), "
                  "is_active, created_at, updated_at FROM client;"),
              " Spaced |EUR|1|NULL|NULL|1|2025-05-02 10:00:00.123|2025-05-02 10:00:00.123\n");
    ASSERT_FALSE(changes_.empty());
    EXPECT_EQ(changes_.back().tables, TableSet{StoreTable::Client});
    ASSERT_EQ(changes_.back().rows.size(), 1u);
    EXPECT_EQ(changes_.back().rows[0].id, written.client.id);

    in.rounding_increment_minutes = 15;
    in.rounding_mode = RoundingMode::nearest;
    in.name = "Rounded";
    const auto rounded = ok(store().create_client(in, kCatalogNow));
    EXPECT_EQ(rounded.client.rounding_mode, RoundingMode::nearest);
    // Two minutes is the smallest increment that keeps its mode.
    in.rounding_increment_minutes = 2;
    in.name = "Two minutes";
    EXPECT_EQ(ok(store().create_client(in, kCatalogNow)).client.rounding_mode, RoundingMode::nearest);
    EXPECT_EQ(cli("SELECT rounding_mode FROM client WHERE name = 'Two minutes';"), "nearest\n");
}

TEST_F(CatalogTest, UpdateClientKeepsItsOwnNameAndReportsPreviousValues) {
    const auto acme = ok(store().create_client(client_named("Acme"), kCatalogNow)).client;
    ok(store().create_client(client_named("Other"), kCatalogNow));

    ClientInput recoloured = client_named("ACME");
    recoloured.color = "#445566";
    recoloured.currency_code = "CHF";
    auto renamed = ok(store().update_client(acme.id, recoloured, kCatalogNow.plus(60).value()));
    EXPECT_EQ(renamed.client.name, "ACME");
    EXPECT_EQ(cli("SELECT color, currency_code, created_at, updated_at FROM client WHERE name = 'ACME';"),
              "#445566|CHF|2025-05-02 10:00:00.123|2025-05-02 10:01:00.123\n");
    ASSERT_EQ(renamed.triggers.size(), 1u);
    EXPECT_EQ(renamed.triggers[0].event, WebhookEvent::client_updated);
    const auto& change = std::get<ClientChange>(renamed.triggers[0].payload);
    EXPECT_EQ(change.previous_name, "Acme");
    EXPECT_EQ(change.previous_color, "");  // stored NULL
    EXPECT_EQ(change.previous_hourly_rate, 80.0);
    EXPECT_EQ(renamed.client.created_at, acme.created_at);

    EXPECT_EQ(err(store().update_client(acme.id, client_named("other"), kCatalogNow)),
              "A client with this name already exists");
    // An archived client keeps its name: restoring it must not bring back a second one.
    cli("UPDATE client SET is_active = 0 WHERE name = 'Other';");
    EXPECT_EQ(err(store().update_client(acme.id, client_named("OTHER"), kCatalogNow)),
              "A client with this name already exists");
    EXPECT_EQ(err(store().update_client("missing", client_named("X"), kCatalogNow)), "Client not found");
    // An id in other letter case finds the row; the stored id stays.
    auto upper = ok(store().update_client(core::text::to_upper(acme.id), client_named("Acme 2"), kCatalogNow));
    EXPECT_EQ(upper.client.id, acme.id);
}

// A suite peer may store two clients, or two projects of one client, under one name. Keeping
// that name is no new clash: each can still be edited; a new name must be free.
TEST_F(CatalogTest, AnEditKeepingAStoredDuplicateNameIsAccepted) {
    const auto first = ok(store().create_client(client_named("Acme"), kCatalogNow)).client;
    const auto second = ok(store().create_client(client_named("Acme 2"), kCatalogNow)).client;
    const auto web = ok(store().create_project(first.id, project_named("Web"), kCatalogNow)).project;
    const auto web2 = ok(store().create_project(first.id, project_named("Web 2"), kCatalogNow)).project;
    cli("UPDATE client SET name = 'Acme'; UPDATE project SET name = 'Web';");

    for (const auto* client : {&first, &second}) {
        ClientInput in = client_named("Acme");
        in.hourly_rate = 95.0;
        EXPECT_EQ(ok(store().update_client(client->id, in, kCatalogNow)).client.hourly_rate, 95.0);
        EXPECT_EQ(err(store().update_client(client->id, client_named("ACME"), kCatalogNow)),
                  "A client with this name already exists");
    }
    for (const auto* project : {&web, &web2}) {
        ProjectInput in = project_named("Web");
        in.hourly_rate = 120.0;
        EXPECT_EQ(ok(store().update_project(project->id, std::nullopt, in, kCatalogNow)).project.hourly_rate, 120.0);
        EXPECT_EQ(err(store().update_project(project->id, std::nullopt, project_named("web"), kCatalogNow)),
                  "A project with this name already exists for this client");
    }
    // Keeping its name is no pass into a client that has a project of that name.
    const auto other = ok(store().create_client(client_named("Other"), kCatalogNow)).client;
    ok(store().create_project(other.id, project_named("Web"), kCatalogNow));
    EXPECT_EQ(err(store().update_project(web.id, std::string_view(other.id), project_named("Web"), kCatalogNow)),
              "A project with this name already exists for this client");
}

TEST_F(CatalogTest, InternalAreaIsCreatedOnceProtectedAndReactivated) {
    const auto area = ok(store().ensure_internal_area("Intern", "Allgemein", kCatalogNow));
    EXPECT_EQ(area.client.id, "RURE-INTERNAL");
    EXPECT_EQ(area.client.name, "Intern");
    EXPECT_EQ(area.client.color, "#7F82A6");
    EXPECT_EQ(area.project.id, "RURE-INTERNAL-GENERAL");
    EXPECT_EQ(area.project.client_id, "RURE-INTERNAL");
    EXPECT_FALSE(area.project.billable_default);
    const auto counter = store().change_counter();

    // A second call changes nothing and notifies nobody.
    const auto again = ok(store().ensure_internal_area("Internal", "General", kCatalogNow.plus(60).value()));
    EXPECT_EQ(again.client, area.client);
    EXPECT_EQ(again.project, area.project);
    EXPECT_EQ(store().change_counter(), counter);

    const std::string protected_text = "Intern is Rure's own area and cannot be changed or deleted";
    auto refused = store().update_client("rure-internal", client_named("Intern"), kCatalogNow);
    EXPECT_EQ(err(refused), protected_text);
    ASSERT_TRUE(refused.error().l10n_key());
    EXPECT_EQ(refused.error().l10n_key()->key, "internal.error.protected");

    // Archived elsewhere, then reactivated with its old names.
    cli("UPDATE client SET is_active = 0; UPDATE project SET is_active = 0;");
    const auto back = ok(store().ensure_internal_area("Internal", "General", kCatalogNow.plus(120).value()));
    EXPECT_TRUE(back.client.is_active);
    EXPECT_EQ(back.client.name, "Intern");
    EXPECT_TRUE(back.project.is_active);
    EXPECT_EQ(back.project.name, "Allgemein");
    EXPECT_EQ(cli("SELECT is_active, updated_at FROM client;"), "1|2025-05-02 10:02:00.123\n");
    EXPECT_EQ(cli("SELECT is_active, updated_at FROM project;"), "1|2025-05-02 10:02:00.123\n");

    // Restoring the internal client is allowed.
    ok(store().restore_client("RURE-INTERNAL", kCatalogNow));
    // The general project may be renamed but not moved.
    const auto other = ok(store().create_client(client_named("Acme"), kCatalogNow)).client;
    EXPECT_EQ(err(store().update_project("rure-internal-general", other.id, project_named("General"), kCatalogNow)),
              protected_text);
    auto renamed = ok(store().update_project("RURE-INTERNAL-GENERAL", std::nullopt, project_named("Common"), kCatalogNow));
    EXPECT_EQ(renamed.project.name, "Common");
    EXPECT_EQ(renamed.project.client_id, "RURE-INTERNAL");
    ok(store().update_project("RURE-INTERNAL-GENERAL", std::string_view("rure-internal"), project_named("Common"),
                              kCatalogNow));
}

TEST_F(CatalogTest, ProjectNamesAreUniqueWithinTheirClient) {
    const auto a = ok(store().create_client(client_named("A"), kCatalogNow)).client;
    const auto b = ok(store().create_client(client_named("B"), kCatalogNow)).client;
    ok(store().create_project(a.id, project_named("General"), kCatalogNow));
    ok(store().create_project(b.id, project_named("General"), kCatalogNow));
    ok(store().create_project(b.id, project_named("Old"), kCatalogNow));
    cli("UPDATE project SET is_active = 0 WHERE name = 'Old';");
    struct Case {
        std::string client;
        std::string name;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {a.id, "general", "A project with this name already exists for this client"},
             {b.id, "OLD", "A project with this name already exists for this client"},  // archived
             {a.id, " ", "Project name is required"},
             {a.id, repeat("x", 101), "Project name is too long (maximum 100 characters)"},
             {"", "New", "Client ID is required"},
             {"missing", "New", "Client not found"},
         }) {
        EXPECT_EQ(err(store().create_project(c.client, project_named(c.name), kCatalogNow)), c.error) << c.name;
    }
}

// Two windows, or the app and a second handle on the same file, creating one name at the same
// moment: the check and the insert are one write, so one of them wins and every other is told
// that the name is taken.
TEST_F(CatalogTest, CreatesOfOneNameAtOnceLeaveOneRow) {
    auto other = Store::open(db_path(), nullptr);
    ASSERT_TRUE(other) << other.error().text();
    const auto client = ok(store().create_client(client_named("Host"), kCatalogNow)).client;
    const std::string names[] = {"Race", "RACE", "race", "Race", "rACE", "Race", "RaCe", "race"};
    constexpr std::size_t kRacers = std::size(names);
    for (const bool projects : {false, true}) {
        SCOPED_TRACE(projects ? "projects of one client" : "clients");
        std::vector<std::string> answers(kRacers);
        std::atomic<int> ready{0};
        {
            std::vector<std::jthread> racers;
            for (std::size_t i = 0; i < kRacers; ++i) {
                racers.emplace_back([&, i] {
                    Store& on = i % 2 == 0 ? store() : other->store;
                    ready.fetch_add(1);
                    while (ready.load() < static_cast<int>(kRacers)) std::this_thread::yield();
                    if (projects) {
                        auto r = on.create_project(client.id, project_named(names[i]), kCatalogNow);
                        answers[i] = r ? std::string() : r.error().text();
                    } else {
                        auto r = on.create_client(client_named(names[i]), kCatalogNow);
                        answers[i] = r ? std::string() : r.error().text();
                    }
                });
            }
        }
        const std::string taken = projects ? "A project with this name already exists for this client"
                                           : "A client with this name already exists";
        EXPECT_EQ(std::count(answers.begin(), answers.end(), std::string()), 1);
        EXPECT_EQ(std::count(answers.begin(), answers.end(), taken), static_cast<std::ptrdiff_t>(kRacers - 1));
        EXPECT_EQ(cli(projects ? "SELECT COUNT(*) FROM project WHERE lower(name) = 'race';"
                               : "SELECT COUNT(*) FROM client WHERE lower(name) = 'race';"),
                  "1\n");
    }
}

TEST_F(CatalogTest, CreatedProjectAppliesTheInputRules) {
    const auto a = ok(store().create_client(client_named("A"), kCatalogNow)).client;
    ProjectInput in = project_named("Web");
    in.project_description = "";
    in.rounding_increment_minutes = 1;
    in.rounding_mode = RoundingMode::up;
    in.budget_amount = 40;
    in.budget_period = BudgetPeriod::total;  // no budget type: neither is kept
    in.billable_default = true;
    // The client id in other letter case: the stored id is written.
    const auto created = ok(store().create_project(core::text::to_upper(a.id), in, kCatalogNow));
    EXPECT_EQ(created.project.client_id, a.id);
    EXPECT_FALSE(created.project.project_description);
    EXPECT_EQ(created.project.hourly_rate, 0.0);
    EXPECT_FALSE(created.project.rounding_mode);
    EXPECT_EQ(created.project.budget_amount, 0.0);
    ASSERT_EQ(created.triggers.size(), 1u);
    EXPECT_EQ(created.triggers[0].event, WebhookEvent::project_created);
    EXPECT_EQ(std::get<ProjectWithClient>(created.triggers[0].payload).client, a);
    EXPECT_EQ(cli("SELECT client_id = '" + a.id +
                  "', quote(project_description), rounding_increment_minutes, quote(rounding_mode), budget_amount, "
                  "quote(budget_period), billable_default FROM project;"),
              "1|NULL|1|NULL|0.0|NULL|1\n");

    in.name = "Budgeted";
    in.budget_type = BudgetType::hours;
    in.budget_period = BudgetPeriod::monthly;
    in.hourly_rate = 95.0;
    const auto budgeted = ok(store().create_project(a.id, in, kCatalogNow)).project;
    EXPECT_EQ(budgeted.budget_amount, 40.0);
    EXPECT_EQ(budgeted.budget_period, BudgetPeriod::monthly);
    EXPECT_EQ(budgeted.hourly_rate, 95.0);

    // Under the internal client a project is never billable by default.
    ok(store().ensure_internal_area("Internal", "General", kCatalogNow));
    in.name = "Internal work";
    const auto internal = ok(store().create_project("RURE-INTERNAL", in, kCatalogNow)).project;
    EXPECT_FALSE(internal.billable_default);
    EXPECT_EQ(cli("SELECT billable_default FROM project WHERE name = 'Internal work';"), "0\n");
}

class ProjectMoveTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        a_ = ok(store().create_client(client_named("A"), kCatalogNow)).client;
        b_ = ok(store().create_client(client_named("B"), kCatalogNow)).client;
        p_ = ok(store().create_project(a_.id, project_named("Web"), kCatalogNow)).project;
        // Three entries: invoiced, empty invoice reference, none.
        for (const auto& [id, ref] : std::vector<std::pair<std::string, std::string>>{
                 {"e1", "'INV-7'"}, {"e2", "''"}, {"e3", "NULL"}}) {
            cli("INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, "
                "duration, is_running, is_manual, billable, kg_invoice_ref, created_at, updated_at) VALUES ('" +
                id + "', '" + a_.id + "', '" + p_.id +
                "', 'x', '2025-05-01 08:00:00.000', '2025-05-01 09:00:00.000', 60, 0, 1, 1, " + ref +
                ", '2025-05-01 09:00:00.000', '2025-05-01 09:00:00.000');");
        }
    }
    std::string entries() { return cli("SELECT id, client_id = '" + b_.id + "', billable, updated_at FROM time_entry ORDER BY id;"); }
    Client a_, b_;
    Project p_;
};

TEST_F(ProjectMoveTest, MovingRewritesOnlyEntriesThatAreNotInvoiced) {
    ProjectInput before = project_named("Web");
    before.hourly_rate = 70.0;
    before.project_description = "Old";
    ok(store().update_project(p_.id, std::nullopt, before, kCatalogNow));
    ProjectInput after = project_named("Web");
    after.hourly_rate = 150.0;
    after.project_description = "New";
    // The client id in other letter case: the project and its entries get the stored id.
    const auto moved = ok(store().update_project(p_.id, std::string_view(core::text::to_upper(b_.id)), after,
                                                 kCatalogNow.plus(3600).value()));
    EXPECT_EQ(moved.project.client_id, b_.id);
    EXPECT_EQ(moved.project.hourly_rate, 150.0);
    EXPECT_EQ(cli("SELECT created_at, updated_at FROM project;"), "2025-05-02 10:00:00.123|2025-05-02 11:00:00.123\n");
    EXPECT_EQ(entries(), "e1|0|1|2025-05-01 09:00:00.000\n"
                         "e2|1|1|2025-05-02 11:00:00.123\n"
                         "e3|1|1|2025-05-02 11:00:00.123\n");
    const auto& change = std::get<ProjectChange>(moved.triggers.at(0).payload);
    EXPECT_EQ(change.client, b_);
    EXPECT_EQ(change.previous_name, "Web");
    EXPECT_EQ(change.previous_description, "Old");
    EXPECT_EQ(change.previous_hourly_rate, 70.0);
    EXPECT_EQ(changes_.back().tables, (TableSet{StoreTable::Project, StoreTable::TimeEntry}));
}

TEST_F(ProjectMoveTest, SameClientInOtherCaseIsNoMove) {
    ok(store().update_project(p_.id, std::string_view(core::text::to_upper(a_.id)), project_named("Web 2"), kCatalogNow));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry WHERE updated_at = '2025-05-01 09:00:00.000';"), "3\n");
    ok(store().update_project(p_.id, std::string_view(""), project_named("Web 3"), kCatalogNow));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry WHERE updated_at = '2025-05-01 09:00:00.000';"), "3\n");
}

TEST_F(ProjectMoveTest, MovingIntoTheInternalClientStopsBilling) {
    ok(store().ensure_internal_area("Internal", "General", kCatalogNow));
    ProjectInput in = project_named("Web");
    in.billable_default = true;
    const auto moved = ok(store().update_project(p_.id, std::string_view("RURE-INTERNAL"), in, kCatalogNow));
    EXPECT_FALSE(moved.project.billable_default);
    EXPECT_EQ(cli("SELECT id, billable FROM time_entry ORDER BY id;"), "e1|1\ne2|0\ne3|0\n");
    EXPECT_EQ(cli("SELECT billable_default FROM project WHERE id = '" + p_.id + "';"), "0\n");
    // Moving out again leaves the entries not billable and stores the input's default.
    ok(store().update_project(p_.id, b_.id, in, kCatalogNow));
    EXPECT_EQ(cli("SELECT id, billable FROM time_entry ORDER BY id;"), "e1|1\ne2|0\ne3|0\n");
    EXPECT_EQ(cli("SELECT billable_default FROM project WHERE id = '" + p_.id + "';"), "1\n");
}

TEST_F(ProjectMoveTest, AFailedNameCheckAfterAMoveRollsTheEntriesBack) {
    ok(store().create_project(b_.id, project_named("Taken"), kCatalogNow));
    EXPECT_EQ(err(store().update_project(p_.id, b_.id, project_named("taken"), kCatalogNow)),
              "A project with this name already exists for this client");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry WHERE client_id = '" + a_.id + "';"), "3\n");
    EXPECT_EQ(cli("SELECT client_id = '" + a_.id + "' FROM project WHERE id = '" + p_.id + "';"), "1\n");
    EXPECT_EQ(err(store().update_project(p_.id, std::string_view("nobody"), project_named("Web"), kCatalogNow)),
              "Client not found");
    EXPECT_EQ(err(store().update_project("nothing", std::nullopt, project_named("Web"), kCatalogNow)), "Project not found");
}

TEST_F(CatalogTest, ProjectWithoutClientNeedsOneForAnEdit) {
    cli("INSERT INTO project (id, name, hourly_rate, billable_default, is_active, rounding_increment_minutes, "
        "budget_amount) VALUES ('loose', 'Loose', 0, 1, 1, 0, 0);");
    EXPECT_EQ(err(store().update_project("loose", std::nullopt, project_named("Loose"), kCatalogNow)),
              "Client ID is required");
}

TEST_F(CatalogTest, RestoreRewritesOnlyActiveFlagAndUpdatedTime) {
    const auto a = ok(store().create_client(client_named("A"), kCatalogNow)).client;
    const auto p = ok(store().create_project(a.id, project_named("P"), kCatalogNow)).project;
    cli("UPDATE client SET is_active = 0; UPDATE project SET is_active = 0;");
    const auto later = kCatalogNow.plus(86'400).value();
    const auto client = ok(store().restore_client(a.id, later));
    EXPECT_TRUE(client.is_active);
    EXPECT_EQ(client.created_at, a.created_at);
    EXPECT_EQ(client.updated_at, core::time::truncate_to_millis(later));
    const auto project = ok(store().restore_project(p.id, later));
    EXPECT_TRUE(project.is_active);
    EXPECT_EQ(project.created_at, p.created_at);
    EXPECT_EQ(cli("SELECT is_active, updated_at FROM project;"), "1|2025-05-03 10:00:00.123\n");
    EXPECT_EQ(changes_.back().tables, TableSet{StoreTable::Project});
    EXPECT_EQ(err(store().restore_client("x", later)), "Client not found");
    EXPECT_EQ(err(store().restore_project("x", later)), "Project not found");
}

TEST_F(CatalogTest, OnboardingPairRunsTheNameChecks) {
    const auto pair = ok(store().create_client_with_project("First", 90.0, "Main", kCatalogNow));
    EXPECT_EQ(pair.client.color, "#A6A8C4");
    EXPECT_EQ(pair.client.hourly_rate, 90.0);
    EXPECT_EQ(pair.project.client_id, pair.client.id);
    EXPECT_TRUE(pair.project.billable_default);
    EXPECT_EQ(pair.project.hourly_rate, 0.0);
    EXPECT_EQ(changes_.back().tables, (TableSet{StoreTable::Client, StoreTable::Project}));

    EXPECT_EQ(err(store().create_client_with_project("FIRST", 90.0, "Main", kCatalogNow)),
              "A client with this name already exists");
    EXPECT_EQ(err(store().create_client_with_project("Second", 90.0, "  ", kCatalogNow)), "Project name is required");
    EXPECT_EQ(err(store().create_client_with_project(" ", 90.0, "Main", kCatalogNow)), "Client name is required");
    // Nothing of a refused pair remains.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM client; SELECT COUNT(*) FROM project;"), "1\n1\n");
}

TEST_F(CatalogTest, SaveProjectStoresTheRecordAsGiven) {
    const auto a = ok(store().create_client(client_named("A"), kCatalogNow)).client;
    auto p = ok(store().create_project(a.id, project_named("P"), kCatalogNow)).project;
    p.budget_type = BudgetType::money;
    p.budget_amount = 2000;
    p.budget_period = BudgetPeriod::total;
    ok(store().save_project(p));
    EXPECT_EQ(ok(store().get_project(p.id)), p);

    ok(store().ensure_internal_area("Internal", "General", kCatalogNow));
    Project internal = p;
    internal.id = "own-internal";
    internal.name = "Own";
    internal.client_id = "RURE-INTERNAL";
    internal.billable_default = true;
    ok(store().save_project(internal));
    EXPECT_EQ(cli("SELECT billable_default FROM project WHERE id = 'own-internal';"), "0\n");
}

TEST_F(CatalogTest, ListsOrderByNameAndFilterActiveRows) {
    const auto b = ok(store().create_client(client_named("beta"), kCatalogNow)).client;
    const auto a = ok(store().create_client(client_named("Alpha"), kCatalogNow)).client;
    ok(store().create_project(a.id, project_named("z"), kCatalogNow));
    ok(store().create_project(a.id, project_named("Y"), kCatalogNow));
    const auto x = ok(store().create_project(b.id, project_named("x"), kCatalogNow)).project;
    cli("UPDATE client SET is_active = 0 WHERE name = 'beta'; UPDATE project SET is_active = 0 WHERE name = 'z';");
    std::vector<std::string> names;
    for (const auto& c : ok(store().list_clients())) names.push_back(*c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(ok(store().list_active_clients()).size(), 1u);
    names.clear();
    for (const auto& p : ok(store().list_active_projects(std::nullopt))) names.push_back(*p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Y", "x"}));
    EXPECT_EQ(ok(store().list_active_projects(std::string_view(a.id))).size(), 1u);
    EXPECT_EQ(ok(store().list_client_projects(a.id)).size(), 2u);
    EXPECT_EQ(ok(store().list_projects()).size(), 3u);
    EXPECT_EQ(ok(store().get_project(core::text::to_upper(x.id)))->id, x.id);
    EXPECT_FALSE(ok(store().get_client("none")));
}


TEST_F(CatalogTest, DemoCatalogueSeedsAnEmptyStore) {
    // What demo seeding does with the tables: clients and projects through the ordinary writes,
    // budgets through save_project, finished entries through save_entry.
    std::vector<Project> projects;
    for (const auto& c : demo::demo_clients()) {
        ClientInput client;
        client.name = c.name;
        client.color = c.color;
        client.hourly_rate = c.client_rate;
        const auto made = ok(store().create_client(client, kCatalogNow)).client;
        ProjectInput project;
        project.name = c.project_name_en;
        project.project_description = c.project_description_en;
        project.hourly_rate = c.project_rate;
        auto p = ok(store().create_project(made.id, project, kCatalogNow)).project;
        p.budget_type = c.budget_type;
        p.budget_amount = c.budget_type ? c.budget_amount : 0.0;
        p.budget_period = c.budget_type ? c.budget_period : std::nullopt;
        ok(store().save_project(p));
        projects.push_back(p);
    }
    for (const auto& d : demo::demo_entries()) {
        TimeEntry e;
        e.id = new_id();
        e.project_id = projects.at(d.project_index).id;
        e.client_id = projects.at(d.project_index).client_id;
        e.entry_description = d.description_en;
        e.start_time = demo::local_instant(d.start);
        e.end_time = demo::local_instant(d.end);
        e.duration = static_cast<std::int32_t>((e.end_time->unix_seconds() - e.start_time->unix_seconds()) / 60);
        e.is_manual = true;
        e.billable = d.billable;
        e.kg_invoice_ref = d.invoice_ref;
        e.created_at = kCatalogNow;
        e.updated_at = kCatalogNow;
        ok(store().save_entry(e));
    }
    EXPECT_EQ(cli("SELECT name, color, hourly_rate FROM client ORDER BY name;"),
              "Atelier Moosgrund GbR|#43B888|95.0\nQuellwerk Labs|#B57BE0|140.0\nTannberg GmbH|#E9B949|120.0\n"
              "Vestkyst AS|#5B8DEF|135.0\n");
    EXPECT_EQ(cli("SELECT name, hourly_rate, quote(budget_type), budget_amount, quote(budget_period) FROM project "
                  "ORDER BY name;"),
              "AI Prototype|140.0|'hours'|8.0|'total'\nMaintenance & Support|95.0|'hours'|20.0|'monthly'\n"
              "Mobile App|135.0|NULL|0.0|NULL\nWebsite Relaunch|120.0|'money'|2000.0|'total'\n");
    EXPECT_EQ(cli("SELECT COUNT(*), SUM(kg_invoice_ref IS NOT NULL), SUM(billable = 0) FROM time_entry;"), "25|2|2\n");
    EXPECT_EQ(cli("SELECT start_time, end_time FROM time_entry WHERE entry_description = 'Built component library';"),
              "2026-06-24 07:00:00.000|2026-06-24 09:30:00.000\n");
}

}  // namespace
}  // namespace rure::storage::testing
