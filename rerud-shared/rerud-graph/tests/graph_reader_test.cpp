#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/read_stop.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

class Reader : public testing::TempContainer {
protected:
    void core_sql(const std::string& s) { sql_out(core_path(), s); }
    void edge(const std::string& id, const std::string& from, const std::string& to, const std::string& type,
              const std::string& by) {
        core_sql("INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt) VALUES ('" + id + "','" +
                 from + "','" + to + "','" + type + "',NULL,'" + by + "','2025-01-01 00:00:00.000');");
    }
};

TEST_F(Reader, EmptyFolderAnswersEmpty) {
    auto reader = GraphReader::open(dir() / "missing");
    EXPECT_EQ(reader.core(), nullptr);
    EXPECT_TRUE(reader.projections().empty());
    auto node = reader.node(*Urn::parse("rerud:riri/meeting/1"));
    ASSERT_TRUE(node);
    EXPECT_FALSE(*node);
    EXPECT_TRUE(core_store::organizations(reader)->empty());
    EXPECT_TRUE(core_store::engagements(reader, false)->empty());
    EXPECT_FALSE(*core_store::engagement(reader, "e"));
    EXPECT_FALSE(*core_store::contact_by_email(reader, "a@b"));
    EXPECT_TRUE(core_store::registered_actions(reader, std::nullopt)->empty());
    EXPECT_TRUE(core_store::invoiced_entries(reader)->empty());
    EXPECT_TRUE(catalog::entry_states(reader)->empty());
    EXPECT_TRUE(projection_store::nodes_of_type(reader, "meeting", std::nullopt, 10)->empty());
}

TEST_F(Reader, NodesAcrossProjections) {
    create_projection(SuiteApp::riri);
    create_projection(SuiteApp::zar);
    insert_node(SuiteApp::riri, "meeting", "m1", "Old", "{}", "", "2025-01-01 10:00:00.000");
    insert_node(SuiteApp::riri, "meeting", "m2", "New", "{}", "", "2025-01-02 10:00:00.000");
    insert_node(SuiteApp::zar, "meeting", "z1", "Zar old", "{}", "", "2025-02-01 10:00:00.000");
    insert_node(SuiteApp::zar, "meeting", "z2", "Zar new", "{}", "", "2025-02-02 10:00:00.000");
    sql_out(projection_path(SuiteApp::riri), "INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, updatedAt) "
                                             "VALUES ('not a urn','meeting','riri','x','{}','x','2025-01-01 00:00:00');");

    auto reader = GraphReader::open(dir());
    ASSERT_EQ(reader.projections().size(), 2u);
    EXPECT_EQ(reader.projections()[0].app, SuiteApp::riri);
    EXPECT_EQ(reader.projections()[1].app, SuiteApp::zar);

    auto three = projection_store::nodes_of_type(reader, "meeting", std::nullopt, 3);
    ASSERT_TRUE(three) << three.error().to_string();
    std::vector<std::string> titles;
    for (const auto& n : *three) titles.push_back(n.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"New", "Old", "Zar new"}));
    EXPECT_TRUE(projection_store::nodes_of_type(reader, "meeting", std::nullopt, 0)->empty());
    EXPECT_TRUE(projection_store::nodes_of_type(reader, "meeting", SuiteApp::core, 10)->empty());
    EXPECT_EQ(projection_store::nodes_of_type(reader, "meeting", SuiteApp::zar, 10)->size(), 2u);

    auto m2 = reader.node(*Urn::parse("rerud:riri/meeting/m2"));
    ASSERT_TRUE(m2 && *m2);
    EXPECT_EQ((*m2)->title, "New");
    EXPECT_FALSE(*reader.node(*Urn::parse("rerud:zuruz/invoice/1")));  // no zuruz projection
    EXPECT_FALSE(*reader.node(*Urn::parse("rerud:core/org/1")));
}

// A projection file of another app that holds no projection (text, or the empty file a writer
// made before its migration failed) is left out like a missing one: the other apps' nodes are
// still listed, looked up and searched.
TEST_F(Reader, AProjectionFileThatIsNoProjectionIsLeftOut) {
    create_projection(SuiteApp::riri);
    insert_node(SuiteApp::riri, "meeting", "m1", "Standup", "{}", "standup", "2025-01-01 10:00:00.000");
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"empty file", ""},
        {"text", "this is no database at all, just text that is long enough to fail"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(projection_path(SuiteApp::zuruz), c.content);
        auto reader = GraphReader::open(dir());
        std::vector<SuiteApp> apps;
        for (const auto& p : reader.projections()) apps.push_back(p.app);
        EXPECT_EQ(apps, std::vector<SuiteApp>{SuiteApp::riri});

        auto listed = projection_store::nodes_of_type(reader, "meeting", std::nullopt, 10);
        ASSERT_TRUE(listed) << listed.error().to_string();
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0].title, "Standup");
        auto of_zuruz = projection_store::nodes_of_type(reader, "invoice", SuiteApp::zuruz, 10);
        ASSERT_TRUE(of_zuruz) << of_zuruz.error().to_string();
        EXPECT_TRUE(of_zuruz->empty());

        auto invoice = reader.node(*Urn::parse("rerud:zuruz/invoice/1"));
        ASSERT_TRUE(invoice) << invoice.error().to_string();
        EXPECT_FALSE(*invoice);
        auto meeting = reader.node(*Urn::parse("rerud:riri/meeting/m1"));
        ASSERT_TRUE(meeting && *meeting);

        auto found = reader.search_scored("standup", 10, {});
        ASSERT_TRUE(found) << found.error().to_string();
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ((*found)[0].urn.to_string(), "rerud:riri/meeting/m1");
    }
}

// A core file that holds no graph (the empty file a writer made before its migration failed, one
// whose first migration was rolled back, or text) reads as a missing core: the projections'
// nodes are still looked up and searched, with no edges and no catalog, where every read of
// the core failed on its missing tables.
TEST_F(Reader, ACoreFileThatHoldsNoGraphReadsAsAMissingCore) {
    create_projection(SuiteApp::rure);
    insert_node(SuiteApp::rure, "timeentry", "t1", "Writing docs", "{}", "writing docs", "2025-01-01 10:00:00.000");
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"empty file", [&] { write_file(core_path(), ""); }},
        {"only the migration table",
         [&] {
             write_file(core_path(), "");
             core_sql("CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY);");
         }},
        {"text", [&] { write_file(core_path(), "this is no database at all, just text that is long enough to fail"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(core_path());
        c.make();
        auto reader = GraphReader::open(dir());
        EXPECT_EQ(reader.core(), nullptr);
        const Urn entry = *Urn::parse("rerud:rure/timeentry/t1");
        auto node = reader.node(entry);
        ASSERT_TRUE(node) << node.error().to_string();
        EXPECT_TRUE(*node);
        auto edges = core_store::edges_touching(reader, entry, std::nullopt);
        ASSERT_TRUE(edges) << edges.error().to_string();
        EXPECT_TRUE(edges->empty());
        auto engagements = core_store::engagements(reader, false);
        ASSERT_TRUE(engagements) << engagements.error().to_string();
        EXPECT_TRUE(engagements->empty());
        auto found = reader.search_scored("docs", 10, {});
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(found->size(), 1u);
    }
}

// The core alone answers the core's reads as the whole reader does, also where the core is
// missing or holds no graph, and opens none of the projections beside it.
TEST_F(Reader, TheCoreAloneReadsTheCoreAsTheWholeReaderAndOpensNoProjection) {
    create_projection(SuiteApp::rure);
    insert_node(SuiteApp::rure, "timeentry", "t1", "Entry");
    const struct {
        const char* name;
        std::function<void()> make;
        bool core_open;
    } cases[] = {
        {"graph with a queued action",
         [&] {
             open_core();
             core_sql("INSERT INTO action_queue (id, actionId, paramsJSON, state, resultJSON, createdAt, updatedAt) "
                      "VALUES ('q1','rure.startTimer','{}','done','{\"ok\":true}','2025-01-01 00:00:00.000','2025-01-02 00:00:00.000');");
         },
         true},
        {"core file that holds no graph", [&] { write_file(core_path(), ""); }, false},
        {"no core file", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(core_path());
        c.make();
        auto whole = GraphReader::open(dir());
        auto alone = GraphReader::open_core(dir());
        EXPECT_EQ(alone.core() != nullptr, c.core_open);
        EXPECT_EQ(whole.core() != nullptr, c.core_open);
        EXPECT_EQ(whole.projections().size(), 1u);
        EXPECT_TRUE(alone.projections().empty());
        EXPECT_EQ(alone.container(), dir());
        auto from_whole = core_store::queued_action(whole, "q1");
        auto from_alone = core_store::queued_action(alone, "q1");
        ASSERT_TRUE(from_whole) << from_whole.error().to_string();
        ASSERT_TRUE(from_alone) << from_alone.error().to_string();
        ASSERT_EQ(from_alone->has_value(), c.core_open);
        ASSERT_EQ(from_whole->has_value(), c.core_open);
        if (c.core_open) {
            EXPECT_EQ((*from_alone)->stateText, (*from_whole)->stateText);
            EXPECT_EQ((*from_alone)->resultJSON, (*from_whole)->resultJSON);
            EXPECT_EQ((*from_alone)->stateText, "done");
        }
        auto node = alone.node(*Urn::parse("rerud:rure/timeentry/t1"));
        ASSERT_TRUE(node) << node.error().to_string();
        EXPECT_FALSE(*node);
    }
    EXPECT_EQ(GraphReader::open_core(dir() / "missing").core(), nullptr);
}

TEST_F(Reader, CoreQueries) {
    open_core();
    create_projection(SuiteApp::rure);
    insert_node(SuiteApp::rure, "timeentry", "t1", "Entry");
    core_sql(
        "INSERT INTO contacts (id, displayName, emails, createdAt, updatedAt) VALUES "
        "('c1','Long','[\"xann@example.org\"]','2025-01-01','2025-01-01'),"
        "('c2','Ann','[\"other@x.org\",\"ann@example.org\"]','2025-01-01','2025-01-01');"
        "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o2','Zeta','2025-01-01','2025-01-01'),"
        "('o1','Acme','2025-01-01','2025-01-01');"
        "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
        "('e1','Website','o1','active','2025-01-01','2025-01-01'),('e2','Archive','o1','archived','2025-01-01','2025-01-01');"
        "INSERT INTO meta (key, value) VALUES ('catalog.state.rerud:core/engagement/e2','archived'),"
        "('catalog.state.garbage','deleted');");
    edge("x1", "rerud:rure/timeentry/t1", "rerud:core/engagement/e1", "for", "rure");
    edge("x2", "rerud:riri/meeting/gone", "rerud:rure/timeentry/t1", "about", "riri");
    edge("x3", "rerud:rure/timeentry/t1", "rerud:core/org/o1", "covers", "rure");

    auto reader = GraphReader::open(dir());
    ASSERT_NE(reader.core(), nullptr);
    auto c = core_store::contact_by_email(reader, "ANN@Example.org");
    ASSERT_TRUE(c && *c);
    EXPECT_EQ((*c)->id, "c2");
    EXPECT_FALSE(*core_store::contact_by_email(reader, "nn@example.org"));

    auto orgs = core_store::organizations(reader);
    ASSERT_TRUE(orgs);
    ASSERT_EQ(orgs->size(), 2u);
    EXPECT_EQ((*orgs)[0].name, "Acme");
    EXPECT_EQ(core_store::engagements(reader, true)->size(), 1u);
    EXPECT_EQ(core_store::engagements(reader, false)->size(), 2u);

    const Urn entry = *Urn::parse("rerud:rure/timeentry/t1");
    auto all = core_store::edges_touching(reader, entry, std::nullopt);
    ASSERT_TRUE(all) << all.error().to_string();
    ASSERT_EQ(all->size(), 3u);
    auto typed = core_store::edges_touching(reader, entry, std::vector<EdgeType>{EdgeType::For, EdgeType::About});
    ASSERT_TRUE(typed);
    ASSERT_EQ(typed->size(), 2u);
    for (const auto& e : *typed) {
        if (e.edge.id == "x2") {
            EXPECT_EQ(e.edge.fromUrn.id, "gone");
            EXPECT_FALSE(e.node);  // the meeting node does not exist
        }
    }
    EXPECT_EQ(core_store::edges_touching_sql(0), core_store::edges_touching_sql(0));
    EXPECT_EQ(core_store::edges_touching_sql(2),
              "SELECT id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt FROM edges WHERE (fromUrn = ? OR toUrn = ?)"
              " AND type IN (?, ?)");
    auto empty_types = core_store::edges_touching(reader, entry, std::vector<EdgeType>{});
    ASSERT_TRUE(empty_types);
    EXPECT_EQ(empty_types->size(), 3u);

    auto states = catalog::entry_states(reader);
    ASSERT_TRUE(states) << states.error().to_string();
    ASSERT_EQ(states->size(), 1u);
    EXPECT_EQ((*states)[0].second, CatalogEntryState::Archived);
    core_sql("INSERT INTO meta (key, value) VALUES ('catalog.state.rerud:core/org/o2','bogus');");
    EXPECT_FALSE(catalog::entry_states(reader));
}

// The states of all keys, read at once, are each key's state as read on its own: the rows of
// one URN in any ASCII case merge, a type in other letters or no URN at all stays apart.
// One organisation read by its normalised id is the first of the full read with that id: name
// order first, then the order the rows were written; ids normalised as catalog comparisons do.
TEST_F(Reader, AnOrganisationReadByItsIdIsTheFirstTheFullReadFinds) {
    open_core();
    // Written in this order: the rows' order differs from the ids' byte order where names tie.
    core_sql(
        "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES "
        "('dup-b','Same','2025-01-01','2025-01-01'),('DUP-B','Same','2025-01-01','2025-01-01'),"
        "('zeta','Zulu','2025-01-01','2025-01-01'),('rerud:core/org/ZETA','Able','2025-01-01','2025-01-01'),"
        "('rerud:core/org/','Prefix','2025-01-01','2025-01-01'),"
        "('RERUD:CORE/ORG/mixed','Mixed','2025-01-01','2025-01-01'),('MIXED','Upper','2025-01-01','2025-01-01'),"
        "('\xC3\x84rger','Umlaut','2025-01-01','2025-01-01');");
    const struct {
        std::string asked;
        std::optional<std::string> found;
    } cases[] = {
        {"dup-b", "dup-b"},
        {"Dup-B", "dup-b"},
        {"rerud:core/org/DUP-B", "dup-b"},
        {"zeta", "rerud:core/org/ZETA"},
        {"rerud:core/org/zeta", "rerud:core/org/ZETA"},
        {"rerud:core/org/", "rerud:core/org/"},
        {"RERUD:CORE/ORG/", "rerud:core/org/"},
        {"rerud:core/org/rerud:core/org/", "rerud:core/org/"},
        {"rerud:core/org/Mixed", "MIXED"},
        {"RERUD:core/org/MIXED", "RERUD:CORE/ORG/mixed"},
        {"\xC3\x84RGER", "\xC3\x84rger"},
        {"\xC3\xA4rger", std::nullopt},
        {"nobody", std::nullopt},
        {"", std::nullopt},
    };
    auto reader = GraphReader::open(dir());
    const auto all = core_store::organizations(reader);
    ASSERT_TRUE(all) << all.error().to_string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        const auto one = core_store::organization_by_normalized_id(reader, c.asked);
        ASSERT_TRUE(one) << one.error().to_string();
        EXPECT_EQ(*one ? std::optional<std::string>((*one)->id) : std::nullopt, c.found);
        const auto first = std::find_if(all->begin(), all->end(), [&](const Organization& o) {
            return catalog::normalize_org_id(o.id) == catalog::normalize_org_id(c.asked);
        });
        EXPECT_EQ(first == all->end() ? std::nullopt : std::optional<std::string>(first->id), c.found);
        if (*one) {
            EXPECT_EQ((*one)->name, first->name);
        }
    }
}

// A reader asked for one row by its id again and again (as a drain's catalog events ask one
// reader) gives each time the row as the last commit of another connection left it: renamed,
// written since the first ask, deleted, or never there.
TEST_F(Reader, ARowAskedAgainOnOneReaderIsReadAsItIsNow) {
    open_core();
    core_sql(
        "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Acme','2025-01-01','2025-01-01'),"
        "('o2','Gone','2025-01-01','2025-01-01');"
        "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
        "('e1','Website','o1','active','2025-01-01','2025-01-01'),('e2','Gone','o1','active','2025-01-01','2025-01-01');"
        "INSERT INTO contacts (id, displayName, emails, createdAt, updatedAt) VALUES "
        "('c1','Ann','[]','2025-01-01','2025-01-01'),('c2','Gone','[]','2025-01-01','2025-01-01');");
    using Read = std::function<Result<std::optional<std::string>>(GraphReader&, const std::string&)>;
    const Read engagement = [](GraphReader& r, const std::string& id) -> Result<std::optional<std::string>> {
        auto e = RERUD_TRY(core_store::engagement(r, id));
        return e ? std::optional(e->title) : std::nullopt;
    };
    const Read organization = [](GraphReader& r, const std::string& id) -> Result<std::optional<std::string>> {
        auto o = RERUD_TRY(core_store::organization(r, id));
        return o ? std::optional(o->name) : std::nullopt;
    };
    const Read normalized = [](GraphReader& r, const std::string& id) -> Result<std::optional<std::string>> {
        auto o = RERUD_TRY(core_store::organization_by_normalized_id(r, "rerud:core/org/" + id));
        return o ? std::optional(o->name) : std::nullopt;
    };
    const Read contact = [](GraphReader& r, const std::string& id) -> Result<std::optional<std::string>> {
        auto c = RERUD_TRY(core_store::contact(r, id));
        return c ? std::optional(c->displayName) : std::nullopt;
    };
    struct Case {
        const char* what;
        const Read* read;
        std::string id;
        std::optional<std::string> first;
        std::string change;
        std::optional<std::string> then;
    };
    const Case cases[] = {
        {"engagement renamed", &engagement, "e1", "Website", "UPDATE engagements SET title='Shop' WHERE id='e1';",
         "Shop"},
        {"engagement written since", &engagement, "e3", std::nullopt,
         "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
         "('e3','Later','o1','active','2025-01-01','2025-01-01');",
         "Later"},
        {"engagement deleted", &engagement, "e2", "Gone", "DELETE FROM engagements WHERE id='e2';", std::nullopt},
        {"organisation renamed", &organization, "o1", "Acme", "UPDATE organizations SET name='Acme AG' WHERE id='o1';",
         "Acme AG"},
        {"organisation deleted", &organization, "o2", "Gone", "DELETE FROM organizations WHERE id='o2';", std::nullopt},
        {"organisation by its URN written since", &normalized, "o3", std::nullopt,
         "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o3','Later','2025-01-01','2025-01-01');",
         "Later"},
        {"organisation by its URN renamed", &normalized, "o1", "Acme AG",
         "UPDATE organizations SET name='Acme GmbH' WHERE id='o1';", "Acme GmbH"},
        {"contact renamed", &contact, "c1", "Ann", "UPDATE contacts SET displayName='Anna' WHERE id='c1';", "Anna"},
        {"contact deleted", &contact, "c2", "Gone", "DELETE FROM contacts WHERE id='c2';", std::nullopt},
    };
    auto reader = GraphReader::open(dir());
    ASSERT_NE(reader.core(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto first = (*c.read)(reader, c.id);
        ASSERT_TRUE(first) << first.error().to_string();
        EXPECT_EQ(*first, c.first);
        core_sql(c.change);
        const auto then = (*c.read)(reader, c.id);
        ASSERT_TRUE(then) << then.error().to_string();
        EXPECT_EQ(*then, c.then);
    }
}

TEST_F(Reader, EveryCatalogStateIsTheStateItsKeyReadsOnItsOwn) {
    auto core = open_core();
    core_sql("INSERT INTO meta (key, value) VALUES "
             "('catalog.state.rerud:core/engagement/e1','archived'),"
             "('catalog.state.rerud:core/engagement/E1','deleted'),"
             "('catalog.state.rerud:core/engagement/e2','archived'),"
             "('catalog.state.rerud:core/ENGAGEMENT/e2','deleted'),"
             "('catalog.state.rerud:core/org/e2','deleted'),"
             "('catalog.state.rerud:core/org/O3','archived'),"
             "('catalog.state.rerud:core/org/o3','archived'),"
             "('catalog.state.rerud:core/org/o4','archived'),"
             "('catalog.state.no urn','deleted'),"
             "('catalog.statex','deleted');");
    auto reader = GraphReader::open(dir());
    ASSERT_NE(reader.core(), nullptr);
    auto states = catalog::entry_states(reader);
    ASSERT_TRUE(states) << states.error().to_string();
    std::vector<std::string> seen;
    for (const auto& [urn, state] : *states) {
        auto alone = catalog::entry_state(*reader.core(), urn);
        ASSERT_TRUE(alone) << alone.error().to_string();
        EXPECT_EQ(state, *alone) << urn.to_string();
        seen.push_back(urn.to_string() + " " + std::string(catalog_entry_state_name(state)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "rerud:core/ENGAGEMENT/e2 deleted",
                        "rerud:core/engagement/E1 deleted",
                        "rerud:core/engagement/e1 deleted",
                        "rerud:core/engagement/e2 archived",
                        "rerud:core/org/O3 archived",
                        "rerud:core/org/e2 deleted",
                        "rerud:core/org/o3 archived",
                        "rerud:core/org/o4 archived",
                    }));

    // A value that is no state fails the whole read, whichever key it is stored under.
    core_sql("INSERT INTO meta (key, value) VALUES ('catalog.state.rerud:core/org/O4','bogus');");
    EXPECT_FALSE(catalog::entry_states(reader));
}

// A caller's filter may name the same types over and over, more often than a statement binds
// parameters: the edges are those of the types named, once each.
TEST_F(Reader, EdgesTouchingATypeFilterNamingTypesOverAndOver) {
    open_core();
    edge("x1", "rerud:rure/timeentry/t1", "rerud:core/engagement/e1", "for", "rure");
    edge("x2", "rerud:riri/meeting/m1", "rerud:rure/timeentry/t1", "about", "riri");
    edge("x3", "rerud:rure/timeentry/t1", "rerud:core/org/o1", "covers", "rure");
    auto reader = GraphReader::open(dir());
    ASSERT_NE(reader.core(), nullptr);
    // What SQLite allows a statement unless built with a higher limit.
    sqlite3_limit(reader.core()->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 32766);
    std::vector<EdgeType> types;
    for (int i = 0; i < 20000; ++i) {
        types.push_back(EdgeType::For);
        types.push_back(EdgeType::About);
    }
    auto typed = core_store::edges_touching(reader, *Urn::parse("rerud:rure/timeentry/t1"), types);
    ASSERT_TRUE(typed) << typed.error().to_string();
    std::vector<std::string> ids;
    for (const auto& e : *typed) ids.push_back(e.edge.id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"x1", "x2"}));
}

// The node beside each edge is the one at its other end, looked up in that end's own projection:
// the target of an edge leaving the node, the source of one arriving, the node itself for a loop.
TEST_F(Reader, EdgesTouchingYieldTheNodeAtTheOtherEnd) {
    open_core();
    create_projection(SuiteApp::riri);
    create_projection(SuiteApp::rure);
    create_projection(SuiteApp::zar);
    insert_node(SuiteApp::rure, "timeentry", "t1", "Entry");
    insert_node(SuiteApp::riri, "meeting", "m1", "Riri meeting", "{}", "", "2025-03-04 05:06:07.089", "'Room 4'");
    insert_node(SuiteApp::zar, "meeting", "m1", "Zar meeting");
    insert_node(SuiteApp::riri, "meeting", "m2", "Earlier meeting");
    const std::string t1 = "rerud:rure/timeentry/t1";
    edge("out", t1, "rerud:riri/meeting/m1", "about", "rure");
    edge("in", "rerud:zar/meeting/m1", t1, "with", "zar");
    edge("loop", t1, t1, "for", "rure");
    edge("missing", t1, "rerud:riri/meeting/gone", "covers", "rure");
    edge("elsewhere", "rerud:riri/meeting/m2", "rerud:riri/meeting/m1", "about", "riri");
    core_sql("UPDATE edges SET propsJSON = '{\"minutes\":30}' WHERE id = 'out';");
    auto reader = GraphReader::open(dir());
    auto touching = core_store::edges_touching(reader, *Urn::parse(t1), std::nullopt);
    ASSERT_TRUE(touching) << touching.error().to_string();
    std::map<std::string, std::string> beside;  // edge id -> title of the node beside it, or "-"
    for (const auto& e : *touching) beside[e.edge.id] = e.node ? e.node->title : "-";
    EXPECT_EQ(beside, (std::map<std::string, std::string>{
                          {"out", "Riri meeting"}, {"in", "Zar meeting"}, {"loop", "Entry"}, {"missing", "-"}}));
    for (const auto& e : *touching) {
        if (e.edge.id != "out") {
            EXPECT_FALSE(e.edge.propsJSON) << e.edge.id;
            continue;
        }
        EXPECT_EQ(e.edge.propsJSON, std::optional<std::string>("{\"minutes\":30}"));
        EXPECT_EQ(e.node->subtitle, std::optional<std::string>("Room 4"));
        EXPECT_EQ(e.node->timestamp, db::make_utc(2025, 3, 4, 5, 6, 7, 89'000'000));
    }
}

// SQLite's lower() and LIKE fold ASCII letters only, and peers may store an address with JSON
// escapes: such a contact is still found by the full lower case of its address, and by nothing
// that merely matches it as a LIKE pattern.
TEST_F(Reader, ContactByEmailFindsAddressesThatSqliteDoesNotFold) {
    open_core();
    core_sql(
        "INSERT INTO contacts (id, displayName, emails, createdAt, updatedAt) VALUES "
        "('ascii','Ann','[\"ann@example.org\"]','2025-01-01','2025-01-01'),"
        "('capital','Jörg','[\"JÖRG@Example.de\"]','2025-01-01','2025-01-01'),"
        "('escaped','Zoë','[\"zo\\u00eb@example.org\"]','2025-01-01','2025-01-01'),"
        "('kelvin','Kim','[\"\u212aim@example.org\"]','2025-01-01','2025-01-01'),"
        "('longer','Long','[\"xzoë@example.org\"]','2025-01-01','2025-01-01'),"
        "('second','Ann Again','[\"other@example.org\",\"Ann@Example.org\"]','2025-01-01','2025-01-01'),"
        "('aaa','Other','[\"OTHER@example.org\"]','2025-01-01','2025-01-01');");
    auto reader = GraphReader::open(dir());
    ASSERT_NE(reader.core(), nullptr);
    // The same contacts keyed once for many look-ups find the same contact for every address.
    auto keyed = core_store::ContactsByEmail::read(reader);
    ASSERT_TRUE(keyed) << keyed.error().to_string();
    const struct {
        const char* address;
        const char* contact;  // empty: none
    } cases[] = {
        {"ANN@example.org", "ascii"},   {"jörg@example.de", "capital"}, {"JÖRG@EXAMPLE.DE", "capital"},
        {"ZOË@example.org", "escaped"}, {"kim@example.org", "kelvin"},  {"oë@example.org", ""},
        // The narrowing LIKE's wildcards stand for themselves in the address compared.
        {"a_n@example.org", ""},        {"%@example.org", ""},          {"%", ""},
        // Of two contacts holding the address, the one stored first.
        {"other@EXAMPLE.org", "second"},
    };
    for (const auto& c : cases) {
        auto found = core_store::contact_by_email(reader, c.address);
        ASSERT_TRUE(found) << c.address << ": " << found.error().to_string();
        EXPECT_EQ(*found ? (*found)->id : std::string(), c.contact) << c.address;
        const Contact* by_key = keyed->find(c.address);
        EXPECT_EQ(by_key != nullptr ? by_key->id : std::string(), c.contact) << c.address;
    }
}

TEST_F(Reader, InvoicedEntries) {
    open_core();
    const std::string t1 = "rerud:rure/timeentry/t1";
    edge("a", "rerud:zuruz/invoice/9", t1, "draft_covers", "zuruz");
    edge("b", "rerud:zuruz/invoice/10", t1, "draft_covers", "zuruz");
    edge("c", "rerud:zuruz/invoice/1", "rerud:rure/timeentry/t2", "draft_covers", "riri");
    edge("d", "rerud:zuruz/invoice/1", "rerud:rure/timeentry/t3", "covers", "zuruz");
    edge("e", "rerud:zuruz/invoice/1", "rerud:zar/contact/c1", "draft_covers", "zuruz");
    // A larger invoice text after the smallest does not replace it.
    edge("f", "rerud:zuruz/invoice/99", t1, "draft_covers", "zuruz");
    // Each end must be of the right app and type: an invoice and a time entry.
    edge("g", "rerud:zuruz/offer/1", "rerud:rure/timeentry/t4", "draft_covers", "zuruz");
    edge("h", "rerud:riri/invoice/1", "rerud:rure/timeentry/t5", "draft_covers", "zuruz");
    edge("i", "rerud:zuruz/invoice/1", "rerud:rure/project/p1", "draft_covers", "zuruz");
    edge("j", "rerud:zuruz/invoice/1", "rerud:zar/timeentry/t6", "draft_covers", "zuruz");
    auto reader = GraphReader::open(dir());
    auto map = core_store::invoiced_entries(reader);
    ASSERT_TRUE(map) << map.error().to_string();
    EXPECT_EQ(*map, (std::map<std::string, std::string>{{t1, "rerud:zuruz/invoice/10"}}));
}

// The invoices are found among many other edges by the start of their URN text alone: ids that
// sort first and last after the invoice prefix count, texts just outside it (another type that
// starts alike, an app spelled otherwise) do not, and a malformed edge elsewhere in the graph
// does not fail the read.
TEST_F(Reader, InvoicedEntriesAmongManyOtherEdges) {
    open_core();
    core_sql("INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)"
             "  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)"
             "  SELECT 'for' || i, 'rerud:rure/timeentry/x' || i, 'rerud:rure/project/p' || (i % 7), 'for', NULL,"
             "         'rure', '2025-01-01 00:00:00.000' FROM n;");
    const struct {
        const char* from;
        bool counts;
    } cases[] = {
        {"rerud:zuruz/invoice/!", true},         {"rerud:zuruz/invoice/~~", true},
        {"rerud:zuruz/invoice/a/b", true},       {"rerud:zuruz/invoice/\xc3\xa9", true},
        {"rerud:zuruz/invoices/1", false},       {"rerud:zuruz/invoic/1", false},
        {"rerud:zuruz/invoice0/1", false},       {"rerud:Zuruz/invoice/1", false},
        {"rerud:zuruz/invoice/", false},         {"rerud:zuruz/Invoice/1", false},
    };
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string entry = "rerud:rure/timeentry/t" + std::to_string(i);
        edge("d" + std::to_string(i), cases[i].from, entry, "draft_covers", "zuruz");
        if (cases[i].counts) expected.emplace(entry, cases[i].from);
    }
    // Another kind of edge from an invoice, and an edge whose creation time does not read.
    edge("covers", "rerud:zuruz/invoice/!", "rerud:rure/timeentry/t90", "covers", "zuruz");
    core_sql("INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt) VALUES ('bad',"
             " 'rerud:riri/meeting/1', 'rerud:rure/timeentry/t91', 'draft_covers', NULL, 'zuruz', 'not a time');");
    auto reader = GraphReader::open(dir());
    auto map = core_store::invoiced_entries(reader);
    ASSERT_TRUE(map) << map.error().to_string();
    EXPECT_EQ(*map, expected);
}

// A caller that stops its reads (the app at its quit) stops those of its own thread only: there
// no graph file is opened once the stop is asked for, also when it comes while the reader waits
// for another app's migration marker, and a reader on any other thread opens every file.
TEST_F(Reader, AStoppedReadOpensNoGraphFileAndOnlyOnItsOwnThread) {
    {
        auto core = open_core();
        create_projection(SuiteApp::riri);
        create_projection(SuiteApp::zar);
    }
    struct Case {
        const char* what;
        bool scope;
        bool stopped_before;
        bool stopped_at_the_marker;
        bool core_opened;
        std::vector<SuiteApp> projections;
    };
    const Case cases[] = {
        {"no scope", false, false, false, true, {SuiteApp::riri, SuiteApp::zar}},
        {"a scope not stopped", true, false, false, true, {SuiteApp::riri, SuiteApp::zar}},
        {"a scope stopped before", true, true, false, false, {}},
        {"a scope stopped while zar migrates", true, false, true, true, {SuiteApp::riri}},
    };
    const std::filesystem::path marker = projection_path(SuiteApp::zar).string() + ".migrating";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::stop_source stop;
        if (c.stopped_before) stop.request_stop();
        if (c.stopped_at_the_marker) std::ofstream(marker).close();
        std::optional<GraphReader> read;
        std::optional<Result<sqlite::Connection>> core_alone;
        std::thread reading([&] {
            std::optional<read_stop::Scope> scope;
            if (c.scope) scope.emplace(stop.get_token());
            read.emplace(GraphReader::open(dir()));
            core_alone.emplace(db::open_read_only(core_path()));
        });
        if (c.stopped_at_the_marker) {
            // The reader opens core.sqlite and riri's projection, then waits for zar's marker.
            const auto riri = std::filesystem::weakly_canonical(projection_path(SuiteApp::riri));
            const auto riri_open = [&] {
                std::error_code error;
                for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
                    std::error_code unreadable;
                    if (std::filesystem::read_symlink(fd.path(), unreadable) == riri) return true;
                }
                return false;
            };
            while (!riri_open()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            stop.request_stop();
        }
        reading.join();
        std::filesystem::remove(marker);
        EXPECT_EQ(read->core() != nullptr, c.core_opened);
        std::vector<SuiteApp> opened;
        for (const auto& p : read->projections()) opened.push_back(p.app);
        EXPECT_EQ(opened, c.projections);
        const bool stopped = c.stopped_before || c.stopped_at_the_marker;
        ASSERT_EQ(core_alone->has_value(), !stopped);
        if (stopped) {
            EXPECT_EQ(core_alone->error().to_string(),
                      GraphError::sqlite(SQLITE_INTERRUPT, "interrupted").to_string());
        }

        // The stop is of that thread's reads alone.
        auto beside = GraphReader::open(dir());
        EXPECT_NE(beside.core(), nullptr);
        EXPECT_EQ(beside.projections().size(), 2u);
    }
}

}  // namespace
}  // namespace rerud::graph

namespace rerud::graph {
namespace {

// A scope ended out of the order it was made in, or on another thread than its own (a read whose
// owner is handed to another thread to end), leaves the stops of the scopes still alive on the
// scope's thread as they are and no stop of its own behind, so that the thread's next reads open
// the graph as before.
TEST_F(Reader, AScopeEndedOutOfOrderOrOnAnotherThreadLeavesTheOthersAsTheyAre) {
    auto core = open_core();
    std::stop_source outer_stop;
    std::stop_source inner_stop;
    inner_stop.request_stop();
    {
        auto outer = std::make_unique<read_stop::Scope>(outer_stop.get_token());
        auto inner = std::make_unique<read_stop::Scope>(inner_stop.get_token());
        EXPECT_TRUE(read_stop::requested()) << "the newest scope's stop is not the one the thread's reads take";
        outer.reset();
        EXPECT_TRUE(read_stop::requested()) << "the inner scope's stop was lost with the outer one";
        EXPECT_FALSE(db::open_read_only(core_path()));
        inner.reset();
        EXPECT_FALSE(read_stop::requested());
        EXPECT_TRUE(db::open_read_only(core_path()));
    }
    {
        auto stopped = std::make_unique<read_stop::Scope>(inner_stop.get_token());
        std::optional<bool> there_stopped;
        std::thread([&] {
            stopped.reset();
            there_stopped = read_stop::requested();
        }).join();
        EXPECT_EQ(there_stopped, std::optional<bool>(false));
        EXPECT_FALSE(read_stop::requested()) << "the scope ended on another thread still stops this one's reads";
        EXPECT_TRUE(db::open_read_only(core_path()));
    }
}

}  // namespace
}  // namespace rerud::graph
