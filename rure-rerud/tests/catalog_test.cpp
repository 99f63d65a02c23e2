// The catalog from the app store's side: local rows of graph entries, suite-wide states
// applied per row, organisations and engagements brought into the store, and retirement.
#include <limits>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/rerud/sync/catalog.hpp>
#include <rure/rerud/sync/reconcile.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;
namespace catalog = sync::catalog;

class CatalogTest : public SyncTest {
protected:
    void set_state(const std::string& urn, const std::string& state) {
        foreign_app("INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state." + urn + "','" + state + "');");
    }
    graph::CoreStore core_store() {
        auto core = graph::CoreStore::open(container);
        EXPECT_TRUE(core);
        return std::move(core).value();
    }
    graph::Organization org(const std::string& id, const std::string& name, std::optional<std::string> color,
                            UtcDateTime updated) {
        graph::Organization o;
        o.id = id;
        o.name = name;
        o.color = std::move(color);
        o.createdAt = updated.to_sys();
        o.updatedAt = updated.to_sys();
        return o;
    }
    // The engagement "Work <id>" of an organisation id as given, or of none.
    static graph::Engagement work(const std::string& id, std::optional<std::string> org_id) {
        graph::Engagement e;
        e.id = id;
        e.title = "Work " + id;
        e.orgId = std::move(org_id);
        return e;
    }
};

TEST(FindLocalRowTest, LinksWinOverIdsAndTwoLinksAreAConflict) {
    auto client = [](std::string id, std::optional<std::string> link) {
        Client c;
        c.id = std::move(id);
        c.kg_org_id = std::move(link);
        return c;
    };
    struct Case {
        const char* name;
        std::vector<Client> clients;
        const char* org;
        const char* found;  // id, "" for none, "!" for the conflict
    };
    const Case cases[] = {
        {"linked, case ignored", {client("a", "ORG-1"), client("org-1", std::nullopt)}, "org-1", "a"},
        {"by own id without link", {client("x", "other"), client("Org-1", std::nullopt)}, "org-1", "Org-1"},
        {"own id but linked elsewhere", {client("org-1", "other")}, "org-1", ""},
        {"the first of two by own id", {client("ORG-1", ""), client("org-1", std::nullopt)}, "Org-1", "ORG-1"},
        {"a link over an earlier own id", {client("org-1", std::nullopt), client("b", "Org-1")}, "ORG-1", "b"},
        {"two links", {client("a", "org-1"), client("b", "ORG-1")}, "org-1", "!"},
        {"two links and an own id", {client("org-1", std::nullopt), client("a", "org-1"), client("b", "org-1")},
         "org-1", "!"},
        {"none", {client("a", std::nullopt)}, "org-1", ""},
    };
    for (const Case& c : cases) {
        auto found = catalog::find_local_client(c.clients, c.org);
        if (std::string(c.found) == "!") {
            ASSERT_FALSE(found) << c.name;
            EXPECT_EQ(found.error(), "Multiple local rows refer to the same catalog item");
        } else {
            ASSERT_TRUE(found) << c.name;
            EXPECT_EQ(*found ? (*found)->id : "", c.found) << c.name;
        }
    }
}

// The lookups of the materialisation read only the rows of the catalog key: for every key,
// in every case, they find what the same lookups find in the full lists, the conflict of two
// links included.
TEST_F(CatalogTest, TheRowsOfACatalogKeyFindWhatTheFullListsFind) {
    ASSERT_TRUE(store->lock()->execute_batch(
        "INSERT INTO client (id, name, kg_org_id) VALUES ('c1', 'Zeta', 'ORG-1'), ('org-1', 'Acme', 'other'), "
        "('Org-2', 'Beta', NULL), ('org-4', 'Gamma', ''), ('c5', 'Delta', 'org-3'), ('c6', 'Eta', 'Org-3'), "
        "('c7', 'Iota', 'org-É');"
        "INSERT INTO project (id, client_id, name, kg_engagement_id) VALUES ('p1', 'c1', 'Web', 'Eng-1'), "
        "('eng-1', 'c1', 'App', NULL), ('ENG-2', 'c1', 'Blog', 'eng-9'), ('eng-4', 'c1', 'Docs', ''), "
        "('p5', 'c1', 'Cloud', 'eng-3'), ('p6', 'c1', 'Mail', 'ENG-3'), ('p7', 'c1', 'Shop', 'eng-é')"));
    const auto outcome = [](const auto& found) -> std::string {
        if (!found) return "! " + found.error();
        return *found ? (*found)->id : "";
    };
    for (const char* key : {"org-1", "ORG-1", "other", "org-2", "ORG-4", "org-3", "org-É", "org-é", "org",
                            "eng-1", "ENG-1", "eng-2", "eng-4", "eng-3", "eng-9", "eng-é", "eng-É", "eng", ""}) {
        SCOPED_TRACE(key);
        auto all_clients = host->clients();
        auto key_clients = host->clients_for_catalog_key(key);
        ASSERT_TRUE(all_clients && key_clients);
        EXPECT_EQ(outcome(catalog::find_local_client(*key_clients, key)),
                  outcome(catalog::find_local_client(*all_clients, key)));
        auto all_projects = host->projects();
        auto key_projects = host->projects_for_catalog_key(key);
        ASSERT_TRUE(all_projects && key_projects);
        EXPECT_EQ(outcome(catalog::find_local_project(*key_projects, key)),
                  outcome(catalog::find_local_project(*all_projects, key)));
    }
}

TEST_F(CatalogTest, StatesApplyPerRowAndAProjectStillInUseIsDeactivatedInstead) {
    const Client acme = add_client("Acme");
    const Client gone = add_client("Gone");
    const Project used = add_project(acme, "Used");
    const Project unused = add_project(acme, "Unused");
    const Project archived = add_project(acme, "Archived");
    add_entry(used, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");
    Client twin_a = add_client("Twin A");
    Client twin_b = add_client("Twin B");
    reconcile();
    // Both twins are linked to one organisation that exists, so no uplift links them anew.
    ASSERT_TRUE(core_store().upsert_organization(org("shared", "Shared", std::nullopt, at(2025, 1, 1))));
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET kg_org_id='shared' WHERE id IN ('" + twin_a.id + "','" +
                                             twin_b.id + "')"));

    set_state("rerud:core/engagement/" + used.id, "deleted");
    set_state("rerud:core/engagement/" + unused.id, "deleted");
    set_state("rerud:core/engagement/" + archived.id, "archived");
    set_state("rerud:core/org/" + gone.id, "deleted");
    set_state("rerud:core/org/shared", "archived");

    ::rerud::base::log::Capture log;
    ASSERT_TRUE(catalog::apply_catalog_states(*sync));
    ASSERT_TRUE(project(used.id));
    EXPECT_FALSE(project(used.id)->is_active);
    EXPECT_FALSE(project(unused.id));
    EXPECT_FALSE(project(archived.id)->is_active);
    EXPECT_FALSE(client(gone.id));
    EXPECT_TRUE(client(acme.id)->is_active);
    EXPECT_TRUE(client(twin_a.id)->is_active);
    bool conflict_logged = false;
    for (const auto& line : log.lines()) {
        conflict_logged = conflict_logged || line.find("catalog state of rerud:core/org/shared not applied: Multiple local "
                                                       "rows refer to the same catalog item") != std::string::npos;
    }
    EXPECT_TRUE(conflict_logged) << ::testing::PrintToString(log.lines());

    // Applied again: the refused delete stays a deactivation, nothing fails.
    EXPECT_TRUE(catalog::apply_catalog_states(*sync));
    EXPECT_TRUE(project(used.id));
}

TEST_F(CatalogTest, AStoreThatCannotSaveFailsTheApplication) {
    const Client acme = add_client("Acme");
    reconcile();
    set_state("rerud:core/org/" + acme.id, "archived");
    host->failing_writes = sync::HostFailure{"lock timeout: catalog.oslock", true};
    auto applied = catalog::apply_catalog_states(*sync);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().message, "lock timeout: catalog.oslock");
    EXPECT_TRUE(applied.error().transient);
}

TEST_F(CatalogTest, CustomerReconciliationFollowsTheNewerSide) {
    auto core = core_store();
    const Client acme = add_client("Acme");
    Client older = add_client("Older");
    reconcile();
    // The organisation was renamed after the client's last change: its name and colour win.
    ASSERT_TRUE(core.upsert_organization(org(acme.id, "Acme AG", "#112233", at(2099, 1, 1))));
    catalog::reconcile_customer(*sync, acme.id);
    EXPECT_EQ(client(acme.id)->name, "Acme AG");
    EXPECT_EQ(client(acme.id)->color, "#112233");
    // An organisation without colour never clears the client's; an older one keeps the client's name.
    ASSERT_TRUE(core.upsert_organization(org(older.id, "Renamed", std::nullopt, at(2000, 1, 1))));
    set_state("rerud:core/org/" + older.id, "archived");
    catalog::reconcile_customer(*sync, older.id);
    EXPECT_EQ(client(older.id)->name, "Older");
    EXPECT_FALSE(client(older.id)->is_active);

    // An organisation made elsewhere becomes a client; one whose id a client linked elsewhere holds fails.
    ASSERT_TRUE(core.upsert_organization(org("org-new", "Newcomer", "#abcdef", at(2025, 1, 1))));
    catalog::reconcile_customer(*sync, "org-new");
    ASSERT_TRUE(client("org-new"));
    EXPECT_EQ(client("org-new")->kg_org_id, "org-new");
    EXPECT_EQ(client("org-new")->name, "Newcomer");

    ::rerud::base::log::Capture log;
    ASSERT_TRUE(core.upsert_organization(org("taken", "Taken", std::nullopt, at(2025, 1, 1))));
    Client holder = add_client("Holder");
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET id='taken', kg_org_id='another' WHERE id='" + holder.id + "'"));
    // The uplift the new client queued runs first: it would take the repair mark with it.
    settle();
    catalog::reconcile_customer(*sync, "taken");
    bool logged = false;
    for (const auto& line : log.lines()) {
        logged = logged || line.find("catalog customer reconciliation failed: Local customer ID belongs to another "
                                     "organization") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(sync->pending().full_repair);
}

// A client found by its own id gets the link to the organisation; at equal times the
// organisation's name and colour win over the client's.
TEST_F(CatalogTest, AClientFoundByItsIdIsLinkedAndAtEqualTimesTakesTheOrganisationsName) {
    auto core = core_store();
    const Client acme = add_client("Acme");
    reconcile();
    ASSERT_TRUE(store->lock()->execute_batch(
        "UPDATE client SET kg_org_id=NULL, updated_at='2025-01-01 00:00:00.000' WHERE id='" + acme.id + "'"));
    ASSERT_TRUE(core.upsert_organization(org(acme.id, "Acme AG", "#112233", at(2025, 1, 1))));
    catalog::reconcile_customer(*sync, acme.id);
    EXPECT_EQ(client(acme.id)->kg_org_id, acme.id);
    EXPECT_EQ(client(acme.id)->name, "Acme AG");
    EXPECT_EQ(client(acme.id)->color, "#112233");
}

// An organisation archived elsewhere becomes an inactive client.
TEST_F(CatalogTest, AnArchivedOrganisationBecomesAnInactiveClient) {
    auto core = core_store();
    ASSERT_TRUE(core.upsert_organization(org("org-old", "Old Partner", std::nullopt, at(2025, 1, 1))));
    set_state("rerud:core/org/org-old", "archived");
    catalog::reconcile_customer(*sync, "org-old");
    ASSERT_TRUE(client("org-old"));
    EXPECT_FALSE(client("org-old")->is_active);
    EXPECT_EQ(client("org-old")->kg_org_id, "org-old");
}

TEST_F(CatalogTest, AnEngagementMadeElsewhereBecomesAProjectWithItsClient) {
    auto core = core_store();
    ASSERT_TRUE(core.upsert_organization(org("org-e", "Elsewhere", "#010203", at(2025, 1, 1))));
    graph::Engagement e;
    e.id = "eng-e";
    e.title = "Migration";
    e.orgId = "rerud:core/org/ORG-E";
    e.defaultHourlyRate = 90.0;
    ASSERT_TRUE(core.upsert_engagement(e));

    const auto made = sync::reconcile::materialize_engagement(*sync, "eng-e");
    ASSERT_TRUE(made);
    const auto p = project("eng-e");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, "Migration");
    EXPECT_EQ(p->hourly_rate, 90.0);
    EXPECT_EQ(p->client_id, "org-e");
    EXPECT_EQ(p->kg_engagement_id, "eng-e");
    EXPECT_TRUE(p->is_active);
    EXPECT_EQ(client("org-e")->name, "Elsewhere");
    // The uplift the new rows queued runs before the graph changes again.
    settle();

    // The engagement wins for a matched project; an invalid rate leaves the rate alone.
    e.title = "Migration II";
    e.status = graph::EngagementStatus::Archived;
    e.defaultHourlyRate = -1.0;
    ASSERT_TRUE(core.upsert_engagement(e));
    ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, "eng-e"));
    EXPECT_EQ(project("eng-e")->name, "Migration II");
    EXPECT_FALSE(project("eng-e")->is_active);
    EXPECT_EQ(project("eng-e")->hourly_rate, 90.0);

    EXPECT_FALSE(sync::reconcile::materialize_engagement(*sync, "no-such-engagement"));
}

// The engagement's rate reaches its project only as a finite number not below zero, zero
// included; any other leaves the project's rate as it was. A project matched by its own id
// gets its link to the engagement.
TEST_F(CatalogTest, AnEngagementsRateReachesItsProjectOnlyAsAFiniteNumberNotBelowZero) {
    auto core = core_store();
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site", 50.0);
    ASSERT_FALSE(project(site.id)->kg_engagement_id);
    graph::Engagement e;
    e.id = site.id;
    e.title = "Site";
    const struct {
        const char* name;
        std::optional<double> rate;
        double project_rate;
    } cases[] = {
        {"infinite", std::numeric_limits<double>::infinity(), 50.0},
        {"negative", -1.0, 50.0},
        {"none", std::nullopt, 50.0},
        {"zero", 0.0, 0.0},
        {"positive", 80.0, 80.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e.defaultHourlyRate = c.rate;
        ASSERT_TRUE(core.upsert_engagement(e));
        ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, site.id));
        EXPECT_EQ(project(site.id)->hourly_rate, c.project_rate);
        EXPECT_EQ(project(site.id)->kg_engagement_id, site.id);
        // The uplift the write queued runs before the graph changes again.
        settle();
    }
}

// The client of a materialised engagement takes its active flag from its organisation's state
// either way, and its name only when it was not changed after the organisation.
TEST_F(CatalogTest, TheClientOfAMaterialisedEngagementTakesItsOrganisationsState) {
    auto core = core_store();
    const Client acme = add_client("Acme");
    reconcile();
    graph::Engagement e;
    e.id = "eng-m";
    e.title = "Maintenance";
    e.orgId = acme.id;
    ASSERT_TRUE(core.upsert_engagement(e));
    ASSERT_TRUE(core.upsert_organization(org(acme.id, "Acme Old", "#000000", at(2000, 1, 1))));
    set_state("rerud:core/org/" + acme.id, "archived");

    ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, "eng-m"));
    EXPECT_EQ(project("eng-m")->client_id, acme.id);
    EXPECT_EQ(client(acme.id)->name, "Acme");
    EXPECT_FALSE(client(acme.id)->is_active);
    settle();

    foreign_app("DELETE FROM meta WHERE key='catalog.state.rerud:core/org/" + acme.id + "';");
    ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, "eng-m"));
    EXPECT_TRUE(client(acme.id)->is_active);
}

// The replay from the graph in one pass: what an earlier step wrote is there for the later
// ones. An organisation made elsewhere becomes a client, a second organisation (its id in
// another case) then finds that client; an engagement of it becomes a project with that
// client; a meeting assigned to that engagement moves its entry there, without a second
// project; an entry already in place and one whose id has the prefix in capitals stay.
TEST_F(CatalogTest, TheReplayFromTheGraphSeesWhatItsEarlierStepsWrote) {
    auto core = core_store();
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site");
    reconcile();
    ASSERT_TRUE(core.upsert_organization(org("org-r", "Remote", "#010203", at(2025, 1, 1))));
    ASSERT_TRUE(core.upsert_organization(org("ORG-R", "Remote Again", std::nullopt, at(2099, 1, 1))));
    graph::Engagement e;
    e.id = "eng-r";
    e.title = "Rollout";
    e.orgId = "org-r";
    ASSERT_TRUE(core.upsert_engagement(e));
    auto meetings = graph::ProjectionStore::open(container, graph::SuiteApp::riri);
    ASSERT_TRUE(meetings);
    for (const char* id : {"m1", "m2", "m3"}) {
        graph::GraphNode node(graph::Urn(graph::SuiteApp::riri, "meeting", id), std::string("Meeting ") + id,
                              graph::graph_now());
        const std::string engagement = std::string(id) == "m2" ? site.id : "eng-r";
        node.propsJSON = "{\"engagementId\":\"" + engagement + "\"}";
        ASSERT_TRUE(meetings->upsert_node_unguarded(node));
    }
    for (const char* id : {"riri-m1", "riri-m2", "RIRI-m3"}) put_entry(hour_entry(id, site));

    ::rerud::base::log::Capture log;
    sync::reconcile::reconcile_from_graph(*sync);

    ASSERT_TRUE(client("org-r"));
    EXPECT_EQ(client("org-r")->kg_org_id, "org-r");
    // The second organisation found the client the first one made (it would fail as a taken id
    // otherwise); the engagement's own organisation then named it.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("reconciliation failed"), std::string::npos) << line;
    EXPECT_EQ(client("org-r")->name, "Remote");
    ASSERT_TRUE(project("eng-r"));
    EXPECT_EQ(project("eng-r")->client_id, "org-r");
    EXPECT_EQ(project("eng-r")->name, "Rollout");
    EXPECT_EQ(store->lock()->query_int("SELECT count(*) FROM project WHERE kg_engagement_id = 'eng-r'").value(), 1);
    EXPECT_EQ(entry("riri-m1")->project_id, "eng-r");
    EXPECT_EQ(entry("riri-m1")->client_id, "org-r");
    EXPECT_TRUE(entry("riri-m1")->billable);
    EXPECT_EQ(entry("riri-m2")->project_id, site.id);
    EXPECT_FALSE(entry("riri-m2")->billable);
    EXPECT_EQ(entry("RIRI-m3")->project_id, site.id);
}

// A replay that materialises many engagements gives each what its own materialisation gives:
// the client of its organisation by the organisation's id in any form, none for an unknown
// organisation or none at all; the projects it made are found again by the meetings after it.
TEST_F(CatalogTest, EachEngagementOfAReplayGetsTheClientOfItsOwnOrganisation) {
    auto core = core_store();
    ASSERT_TRUE(core.upsert_organization(org("org-a", "Alpha", std::nullopt, at(2025, 1, 1))));
    ASSERT_TRUE(core.upsert_organization(org("org-b", "Bravo", std::nullopt, at(2025, 1, 1))));
    const struct {
        const char* engagement;
        std::optional<std::string> org;
        std::optional<std::string> client;
    } cases[] = {
        {"eng-1", "rerud:core/org/ORG-A", "org-a"},
        {"eng-2", "org-b", "org-b"},
        {"eng-3", "Org-A", "org-a"},
        {"eng-4", "org-x", std::nullopt},
        {"eng-5", std::nullopt, std::nullopt},
        {"eng-6", "rerud:core/org/org-b", "org-b"},
    };
    for (const auto& c : cases) ASSERT_TRUE(core.upsert_engagement(work(c.engagement, c.org)));
    auto meetings = graph::ProjectionStore::open(container, graph::SuiteApp::riri);
    ASSERT_TRUE(meetings);
    graph::GraphNode node(graph::Urn(graph::SuiteApp::riri, "meeting", "m1"), "Meeting m1", graph::graph_now());
    node.propsJSON = "{\"engagementId\":\"eng-6\"}";
    ASSERT_TRUE(meetings->upsert_node_unguarded(node));
    const Client acme = add_client("Acme");
    put_entry(hour_entry("riri-m1", add_project(acme, "Site")));

    sync::reconcile::reconcile_from_graph(*sync);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.engagement);
        const auto p = project(c.engagement);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->kg_engagement_id, c.engagement);
        EXPECT_EQ(p->client_id, c.client);
    }
    EXPECT_EQ(store->lock()->query_int("SELECT count(*) FROM project WHERE kg_engagement_id LIKE 'eng-%'").value(), 6);
    EXPECT_EQ(entry("riri-m1")->project_id, "eng-6");
    EXPECT_EQ(entry("riri-m1")->client_id, "org-b");
}

// An engagement materialised on its own and one of the replay get the client of the same
// organisation when several ids normalise alike: the first in name order, then in the order
// the organisations were written.
TEST_F(CatalogTest, AnEngagementOnItsOwnAndInTheReplayGetTheSameOrganisation) {
    auto core = core_store();
    ASSERT_TRUE(core.upsert_organization(org("dup-b", "Same", std::nullopt, at(2025, 1, 1))));
    ASSERT_TRUE(core.upsert_organization(org("DUP-B", "Same", std::nullopt, at(2025, 1, 1))));
    ASSERT_TRUE(core.upsert_organization(org("zeta", "Zulu", std::nullopt, at(2025, 1, 1))));
    ASSERT_TRUE(core.upsert_organization(org("rerud:core/org/ZETA", "Able", std::nullopt, at(2025, 1, 1))));
    const struct {
        const char* engagement;
        const char* org;
        std::optional<std::string> client;
    } cases[] = {
        {"eng-1", "Dup-B", "dup-b"},
        {"eng-2", "rerud:core/org/DUP-B", "dup-b"},
        {"eng-3", "rerud:core/org/zeta", "rerud:core/org/ZETA"},
        {"eng-4", "ZETA", "rerud:core/org/ZETA"},
        {"eng-5", "rerud:core/org/", std::nullopt},
    };
    for (const auto& c : cases) ASSERT_TRUE(core.upsert_engagement(work(c.engagement, c.org)));
    const auto expect_clients = [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.engagement);
            const auto p = project(c.engagement);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->client_id, c.client);
        }
    };

    for (const auto& c : cases) ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, c.engagement));
    {
        SCOPED_TRACE("one by one");
        expect_clients();
    }
    settle();
    ASSERT_TRUE(store->lock()->execute_batch("DELETE FROM project; DELETE FROM client;"));
    sync::reconcile::reconcile_from_graph(*sync);
    {
        SCOPED_TRACE("replay");
        expect_clients();
    }
}

// The replay leaves a project that already has its engagement to the uplift: a rename the
// uplift has not yet taken to the graph stays.
TEST_F(CatalogTest, TheReplayLeavesAProjectLinkedToItsEngagementAlone) {
    use_waiting_sync();
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site", 70.0);
    sync->reconcile_catalog();
    ASSERT_EQ(project(site.id)->kg_engagement_id, site.id);
    storage::ProjectInput renamed;
    renamed.name = "Website";
    ASSERT_TRUE(store->update_project(site.id, std::nullopt, renamed, UtcDateTime::now()));

    sync::reconcile::reconcile_from_graph(*sync);

    EXPECT_EQ(project(site.id)->name, "Website");
    EXPECT_EQ(core_sql("SELECT title FROM engagements WHERE id='" + site.id + "'"), "Site");
}

// A meeting assigned to the engagement of a project without client moves its entry onto that
// project: the entry loses its client and becomes billable.
TEST_F(CatalogTest, AMeetingMovedToAProjectWithoutClientClearsTheEntrysClient) {
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site");
    const Project loose = add_project(acme, "Loose");
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE project SET client_id=NULL WHERE id='" + loose.id + "'"));
    reconcile();
    ASSERT_EQ(project(loose.id)->kg_engagement_id, loose.id);
    auto meetings = graph::ProjectionStore::open(container, graph::SuiteApp::riri);
    ASSERT_TRUE(meetings);
    graph::GraphNode node(graph::Urn(graph::SuiteApp::riri, "meeting", "m1"), "Meeting m1", graph::graph_now());
    node.propsJSON = "{\"engagementId\":\"" + loose.id + "\"}";
    ASSERT_TRUE(meetings->upsert_node_unguarded(node));
    put_entry(hour_entry("riri-m1", site));
    ASSERT_EQ(entry("riri-m1")->client_id, acme.id);

    sync::reconcile::reconcile_from_graph(*sync);

    EXPECT_EQ(entry("riri-m1")->project_id, loose.id);
    EXPECT_EQ(entry("riri-m1")->client_id, std::nullopt);
    EXPECT_TRUE(entry("riri-m1")->billable);
}

// The user renames a client or project after sync read it and before sync writes the graph's
// newer name: the user's name stays (and goes to the graph with the next uplift); the rest of
// sync's write still lands.
TEST_F(CatalogTest, ARenameMadeWhileSyncReconcilesIsNotOverwritten) {
    auto core = core_store();
    const Client acme = add_client("Acme");
    const Project site = add_project(acme, "Site");
    reconcile();
    // The graph's names, newer than the rows (the uplift of a rename writes the graph back).
    const auto renamed_in_graph = [&] {
        ASSERT_TRUE(core.upsert_organization(org(acme.id, "Acme AG", "#112233", at(2099, 1, 1))));
        graph::Engagement e;
        e.id = site.id;
        e.title = "Site Relaunch";
        e.orgId = acme.id;
        e.status = graph::EngagementStatus::Archived;
        ASSERT_TRUE(core.upsert_engagement(e));
    };

    const auto rename_client = [&] {
        storage::ClientInput input;
        input.name = "Acme Corp";
        ASSERT_TRUE(store->update_client(acme.id, input, UtcDateTime::now()));
    };
    const auto rename_project = [&] {
        storage::ProjectInput input;
        input.name = "Website";
        ASSERT_TRUE(store->update_project(site.id, std::nullopt, input, UtcDateTime::now()));
    };
    const auto reconcile_org = [&] { catalog::reconcile_customer(*sync, acme.id); };
    const auto materialize = [&] { (void)sync::reconcile::materialize_engagement(*sync, site.id); };
    const auto client_name = [&] { return client(acme.id)->name.value_or(""); };
    const auto project_name = [&] { return project(site.id)->name.value_or(""); };
    const struct {
        const char* name;
        std::function<void()>& hook;
        std::function<void()> rename;
        std::function<void()> reconcile;
        std::function<std::string()> stored_name;
        const char* kept;
    } cases[] = {
        {"client, organisation reconciled", host->after_clients, rename_client, reconcile_org, client_name, "Acme Corp"},
        {"client of a materialised engagement", host->after_clients, rename_client, materialize, client_name,
         "Acme Corp"},
        {"project, engagement materialised", host->after_projects, rename_project, materialize, project_name, "Website"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renamed_in_graph();
        ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET name='Acme', updated_at=NULL, is_active=1; "
                                                 "UPDATE project SET name='Site', updated_at=NULL, is_active=1"));
        c.hook = c.rename;
        c.reconcile();
        EXPECT_FALSE(c.hook) << "the edit never ran";
        EXPECT_EQ(c.stored_name(), c.kept);
        settle();
    }
    // The engagement's status was still applied to the renamed project.
    EXPECT_FALSE(project(site.id)->is_active);
    // Nothing edited meanwhile: the graph's newer names win as before.
    renamed_in_graph();
    catalog::reconcile_customer(*sync, acme.id);
    EXPECT_EQ(client(acme.id)->name, "Acme AG");
    ASSERT_TRUE(sync::reconcile::materialize_engagement(*sync, site.id));
    EXPECT_EQ(project(site.id)->name, "Site Relaunch");
}

TEST_F(CatalogTest, RetiringAnUnreferencedClientDeletesItAUsedOneIsArchived) {
    const Client idle = add_client("Idle");
    const Client busy = add_client("Busy");
    const Project web = add_project(busy, "Website");
    const Project spare = add_project(busy, "Spare");
    add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 10), "Work");

    auto retired = catalog::retire_client(*sync, idle.id);
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_EQ(*retired, graph::CatalogEntryState::Deleted);
    EXPECT_FALSE(client(idle.id));
    EXPECT_EQ(core_sql("SELECT count(*) FROM organizations WHERE id='" + idle.id + "'"), "0");

    // A project nothing refers to goes; one with entries stays archived, and so does its client.
    auto project_retired = catalog::retire_project(*sync, spare.id);
    ASSERT_TRUE(project_retired) << project_retired.error();
    EXPECT_EQ(*project_retired, graph::CatalogEntryState::Deleted);
    EXPECT_FALSE(project(spare.id));
    project_retired = catalog::retire_project(*sync, web.id);
    ASSERT_TRUE(project_retired) << project_retired.error();
    EXPECT_EQ(*project_retired, graph::CatalogEntryState::Archived);
    EXPECT_FALSE(project(web.id)->is_active);

    retired = catalog::retire_client(*sync, busy.id);
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_EQ(*retired, graph::CatalogEntryState::Archived);
    EXPECT_FALSE(client(busy.id)->is_active);
}

// The graph retired the entry but the app store takes no write: the retirement says why, and
// the local row goes with the next application of the states.
TEST_F(CatalogTest, ARetirementWhoseLocalRowCannotBeWrittenSaysWhy) {
    const Client idle = add_client("Idle");
    reconcile();
    host->failing_writes = sync::HostFailure{"lock timeout: catalog.oslock", true};
    auto retired = catalog::retire_client(*sync, idle.id);
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error(), "lock timeout: catalog.oslock");
    EXPECT_TRUE(client(idle.id));
    EXPECT_EQ(core_sql("SELECT count(*) FROM organizations WHERE id='" + idle.id + "'"), "0");

    host->failing_writes.reset();
    ASSERT_TRUE(catalog::apply_catalog_states(*sync));
    EXPECT_FALSE(client(idle.id));
}

// A client linked to an organisation of another id is retired under that organisation.
TEST_F(CatalogTest, AClientLinkedToAnotherOrganisationIsRetiredUnderIt) {
    ASSERT_TRUE(core_store().upsert_organization(org("org-shared", "Shared", std::nullopt, at(2025, 1, 1))));
    const Client acme = add_client("Acme");
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET kg_org_id='org-shared' WHERE id='" + acme.id + "'"));

    auto retired = catalog::retire_client(*sync, acme.id);
    ASSERT_TRUE(retired) << retired.error();
    EXPECT_EQ(*retired, graph::CatalogEntryState::Deleted);
    EXPECT_FALSE(client(acme.id));
    EXPECT_EQ(core_sql("SELECT count(*) FROM organizations WHERE id IN ('org-shared', '" + acme.id + "')"), "0");
}

TEST_F(CatalogTest, RetirementRefusesRowsItCannotTieToTheCatalog) {
    const Client a = add_client("A");
    const Client b = add_client("B");
    reconcile();
    // A client whose organisation is archived is not linked again by the reconciliation.
    set_state("rerud:core/org/" + a.id, "archived");
    EXPECT_EQ(catalog::retire_client(*sync, "nobody").error(), "Kunde nicht gefunden.");
    EXPECT_EQ(catalog::retire_project(*sync, "nothing").error(), "Projekt nicht gefunden.");
    // A store that cannot be read says so, not that the row is missing.
    host->failing = sync::HostFailure{"database is locked", true};
    EXPECT_EQ(catalog::retire_client(*sync, a.id).error(), "database is locked");
    EXPECT_EQ(catalog::retire_project(*sync, "nothing").error(), "database is locked");
    host->failing.reset();
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET kg_org_id='" + a.id + "' WHERE id='" + b.id + "'"));
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET kg_org_id=NULL WHERE id='" + a.id + "'"));
    EXPECT_EQ(catalog::retire_client(*sync, a.id).error(),
              "Der Kunde ist nicht eindeutig dem gemeinsamen Katalog zugeordnet.");
    ASSERT_TRUE(store->lock()->execute_batch("UPDATE client SET kg_org_id='" + b.id + "'"));
    EXPECT_EQ(catalog::retire_client(*sync, b.id).error(), "Multiple local rows refer to the same catalog item");
}

}  // namespace
}  // namespace rure::rerud::testing
