// The graph the uplift makes of a store with every kind of row, compared with the recorded
// graph of tests/data/uplifted_graph.txt, after the first uplift and after a repair that follows
// edits: nodes, organisations, engagements, edges, events and catalog states in a canonical
// order, and the links written back to the app store. Fields
// that are fresh by design (edge ids, write times, event sequence numbers) are checked for
// their form instead. RURE_UPDATE_UPLIFTED_GRAPH=1 records the graph of the code under test.
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

const fs::path kRecorded = fs::path(RURE_TEST_SOURCE_DIR) / "tests" / "data" / "uplifted_graph.txt";

class UpliftedGraphTest : public SyncTest {
protected:
    void app_sql(const std::string& sql, std::vector<storage::sql::Value> params = {}) {
        auto held = store->lock();
        auto done = held->execute(sql, params);
        ASSERT_TRUE(done) << sql;
    }

    // Rows of the query with every column as a JSON literal, one line each.
    static std::string rows(const fs::path& db, const std::string& columns, const std::string& rest) {
        std::string list;
        std::stringstream split(columns);
        for (std::string column; std::getline(split, column, ',');) {
            if (!list.empty()) list += " || ',' || ";
            list += "json_quote(" + column + ")";
        }
        return sqlite3(db, "SELECT " + list + " " + rest);
    }

    // The graph in its canonical form, with a heading per table.
    std::string canonical_graph() {
        std::string out;
        auto section = [&](const std::string& name, const std::string& body) {
            out += "## " + name + "\n" + body + (body.empty() ? "" : "\n");
        };
        section("nodes", rows(projection_db(), "urn,type,app,title,subtitle,timestamp,propsJSON,searchText",
                              "FROM nodes ORDER BY urn"));
        section("full-text matches of 'review'",
                projection_sql("SELECT n.urn FROM nodes_fts f JOIN nodes n ON n.rowid = f.rowid "
                               "WHERE nodes_fts MATCH 'review' ORDER BY n.urn"));
        section("organizations",
                rows(core_db(), "id,name,domain,vatId,address,color", "FROM organizations ORDER BY id"));
        section("engagements",
                rows(core_db(), "id,title,orgId,contactId,status,defaultHourlyRate,currencyCode",
                     "FROM engagements ORDER BY id"));
        section("edges", rows(core_db(), "fromUrn,toUrn,type,propsJSON,createdBy", "FROM edges ORDER BY fromUrn, toUrn, type"));
        section("events", rows(core_db(), "type,urn,payloadJSON,app", "FROM event_log ORDER BY seq"));
        section("catalog states",
                rows(core_db(), "key,value", "FROM meta WHERE key LIKE 'catalog.state.%' ORDER BY key"));
        const fs::path app_db = dir.path() / "rure.sqlite";
        section("app clients", rows(app_db, "id,name,is_active,kg_org_id", "FROM client ORDER BY id"));
        section("app projects",
                rows(app_db, "id,client_id,name,is_active,kg_engagement_id", "FROM project ORDER BY id"));
        section("app entries", rows(app_db, "id,client_id,project_id,billable", "FROM time_entry ORDER BY id"));
        return out;
    }

    // The fields that are fresh on every run: present and of their form.
    void expect_fresh_fields_well_formed() {
        const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
        const std::regex uuid(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
        auto each_line = [](const std::string& text, auto&& check) {
            std::stringstream lines(text);
            for (std::string line; std::getline(lines, line);) check(line);
        };
        auto expect_times = [&](const std::string& text, const char* what) {
            each_line(text, [&](const std::string& line) { EXPECT_TRUE(std::regex_match(line, time)) << what << ": " << line; });
        };
        expect_times(projection_sql("SELECT updatedAt FROM nodes"), "node updatedAt");
        expect_times(core_sql("SELECT createdAt FROM organizations UNION ALL SELECT updatedAt FROM organizations"),
                     "organisation times");
        expect_times(core_sql("SELECT createdAt FROM engagements UNION ALL SELECT updatedAt FROM engagements"),
                     "engagement times");
        expect_times(core_sql("SELECT createdAt FROM edges"), "edge createdAt");
        expect_times(core_sql("SELECT ts FROM event_log"), "event ts");
        std::set<std::string> ids;
        each_line(core_sql("SELECT id FROM edges"), [&](const std::string& id) {
            EXPECT_TRUE(std::regex_match(id, uuid)) << id;
            EXPECT_TRUE(ids.insert(id).second) << "edge id twice: " << id;
        });
    }

    void compare_with_recorded(const std::string& graph) {
        if (std::getenv("RURE_UPDATE_UPLIFTED_GRAPH") != nullptr) {
            write_file(kRecorded, graph);
            GTEST_SKIP() << "recorded " << kRecorded;
        }
        ASSERT_TRUE(fs::exists(kRecorded)) << kRecorded;
        EXPECT_EQ(graph, read_file(kRecorded));
    }

    // Clients, projects and entries of every kind, and what sibling apps keep in the graph.
    void make_store_and_graph() {
        auto core = graph::CoreStore::open(container);
        ASSERT_TRUE(core);
        const graph::GraphTime when = graph::graph_now();
        graph::Organization sibling_org;
        sibling_org.id = "org-sib";
        sibling_org.name = "Sibling Org";
        sibling_org.domain = "sib.example";
        sibling_org.createdAt = sibling_org.updatedAt = when;
        ASSERT_TRUE(core->upsert_organization(sibling_org));
        graph::Engagement sibling;
        sibling.id = "eng-sib";
        sibling.title = "Sibling engagement";
        sibling.defaultHourlyRate = 90.0;
        sibling.currencyCode = "CHF";
        sibling.createdAt = sibling.updatedAt = when;
        ASSERT_TRUE(core->upsert_engagement(sibling));
        // Engagements of two projects retired suite-wide: one in use (archived), one not (deleted).
        for (const char* id : {"p-retired", "eng-gone"}) {
            graph::Engagement retired;
            retired.id = id;
            retired.title = id;
            retired.createdAt = retired.updatedAt = when;
            ASSERT_TRUE(core->upsert_engagement(retired));
        }

        auto client = [&](const char* id, std::optional<std::string> name, double rate, bool active,
                          std::optional<std::string> currency, std::optional<std::string> org) {
            app_sql("INSERT INTO client (id, name, color, currency_code, hourly_rate, is_active, kg_org_id, "
                    "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '2025-01-01 00:00:00.000', "
                    "'2025-01-01 00:00:00.000')",
                    {std::string(id), std::move(name), std::string("#336699"), std::move(currency), rate, active,
                     std::move(org)});
        };
        client("c-acme", "Acme", 100.0, true, "CHF", std::nullopt);
        client("c-noname", std::nullopt, 0.0, true, std::nullopt, std::nullopt);
        client("c-empty", "", 0.0, true, std::nullopt, std::nullopt);
        client("c-linked", "Linked", 80.0, true, std::nullopt, "org-sib");
        client("c-norate", "Norate", 0.0, true, std::nullopt, std::nullopt);
        client("c-former", "Former", 70.0, false, "USD", std::nullopt);
        client("RURE-INTERNAL", "Intern", 0.0, true, std::nullopt, std::nullopt);

        auto project = [&](const char* id, std::optional<std::string> client_id, std::optional<std::string> name,
                           double rate, bool active, std::optional<std::string> engagement, int increment,
                           std::optional<std::string> mode) {
            app_sql("INSERT INTO project (id, client_id, name, hourly_rate, is_active, kg_engagement_id, "
                    "rounding_increment_minutes, rounding_mode, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                    "?6, ?7, ?8, '2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000')",
                    {std::string(id), std::move(client_id), std::move(name), rate, active, std::move(engagement),
                     increment, std::move(mode)});
        };
        project("p-web", "c-acme", "Website", 120.0, true, std::nullopt, 15, "up");
        project("p-old", "c-acme", "Old site", 0.0, false, std::nullopt, 0, std::nullopt);
        project("p-retired", "c-acme", "Retired", 0.0, true, "p-retired", 0, std::nullopt);
        project("p-gone", "c-acme", "Gone", 0.0, true, "eng-gone", 0, std::nullopt);
        project("p-solo", std::nullopt, "Solo", 50.0, true, std::nullopt, 6, "down");
        project("p-shared", "c-norate", "Shared", 0.0, true, "eng-sib", 0, std::nullopt);
        project("p-noname", "c-linked", std::nullopt, 0.0, true, std::nullopt, 0, std::nullopt);
        project("p-former", "c-former", "Former work", 0.0, true, std::nullopt, 0, std::nullopt);
        project("RURE-INTERNAL-GENERAL", "RURE-INTERNAL", "General", 0.0, true, std::nullopt, 0, std::nullopt);

        int hour = 0;
        auto entry = [&](const char* id, std::optional<std::string> client_id, std::optional<std::string> project_id,
                         std::optional<std::string> description, int minutes, bool finished = true) {
            const UtcDateTime start = at(2025, 3, 3, 8).plus(std::int64_t{3600} * hour++).value();
            std::optional<std::string> end;
            if (finished) end = core::time::format_db_timestamp(start.plus(std::int64_t{60} * minutes).value());
            app_sql("INSERT INTO time_entry (id, client_id, project_id, entry_description, notes, start_time, end_time, "
                    "duration, is_running, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'a note #tag', ?5, ?6, ?7, ?8, "
                    "?5, ?5)",
                    {std::string(id), std::move(client_id), std::move(project_id), std::move(description),
                     core::time::format_db_timestamp(start), std::move(end), std::abs(minutes), !finished});
        };
        entry("e-design", "c-acme", "p-web", "Design \"review\"\n#ux\x01 \\ done", 50);
        entry("e-empty", "c-acme", "p-web", "", 30);
        entry("e-bare", std::nullopt, std::nullopt, std::nullopt, 30);
        entry("e-client-only", "c-acme", std::nullopt, "Support #billing", 45);
        entry("e-solo", std::nullopt, "p-solo", "Solo review", 61);
        entry("e-old", "c-acme", "p-old", "Old work", 20);
        entry("e-retired", "c-acme", "p-retired", "Retired work", 20);
        entry("e-shared", "c-norate", "p-shared", "Shared review", 90);
        entry("e-noname", "c-linked", "p-noname", "Nameless", 10);
        entry("e-linked", "c-linked", std::nullopt, "For the sibling", 15);
        entry("e-former", "c-former", "p-former", "Former client", 25);
        entry("e-internal", "RURE-INTERNAL", "RURE-INTERNAL-GENERAL", "Inbox zero", 40);
        entry("e-backwards", "c-acme", "p-web", "Clock went back", -30);
        entry("e-running", "c-acme", "p-web", "Still going", 0, false);
        entry("e-invoiced", "c-acme", "p-web", "Invoiced review", 60);
        app_sql("UPDATE time_entry SET kg_invoice_ref='inv-7', frozen_earnings=123.45 WHERE id='e-invoiced'");
        app_sql("UPDATE time_entry SET is_manual=1, billable=0 WHERE id='e-solo'");
        app_sql("UPDATE time_entry SET end_time=datetime(start_time, '-30 minutes') || '.000' WHERE id='e-backwards'");
        // An entry whose project row is gone.
        {
            auto held = store->lock();
            ASSERT_TRUE(held->execute("PRAGMA foreign_keys=OFF", {}));
        }
        entry("e-dangling", "c-acme", "p-missing", "Lost project", 35);
        {
            auto held = store->lock();
            ASSERT_TRUE(held->execute("PRAGMA foreign_keys=ON", {}));
        }

        ASSERT_TRUE(graph::catalog::retire_engagement(*core, "p-retired"));
        ASSERT_TRUE(graph::catalog::retire_engagement(*core, "eng-gone"));

        // A node whose entry is gone, with its engagement edge, and a meeting edge of an entry.
        auto projection = graph::ProjectionStore::open(container, graph::SuiteApp::rure);
        ASSERT_TRUE(projection);
        graph::GraphNode orphan(graph::Urn(graph::SuiteApp::rure, "timeentry", "e-orphan"), "Orphan", when);
        ASSERT_TRUE(projection->upsert_node_unguarded(orphan));
        ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(orphan.urn, graph::Urn(graph::SuiteApp::core, "engagement", "eng-sib"),
                                                          graph::EdgeType::For, graph::SuiteApp::rure, when)));
        ASSERT_TRUE(core->add_edge(graph::GraphEdge::make(graph::Urn(graph::SuiteApp::rure, "timeentry", "e-design"),
                                                          graph::Urn(graph::SuiteApp::riri, "meeting", "m1"),
                                                          graph::EdgeType::For, graph::SuiteApp::rure, when)));
    }
};

TEST_F(UpliftedGraphTest, TheUpliftOfEveryKindOfRowGivesTheRecordedGraph) {
    make_store_and_graph();
    reconcile();
    std::string uplifted = "# the first uplift\n" + canonical_graph();

    // The next repair, after edits in the app store: an entry moved to another project, one
    // edited, one deleted, one finished.
    app_sql("UPDATE time_entry SET project_id='p-solo', client_id=NULL WHERE id='e-design'");
    app_sql("UPDATE time_entry SET entry_description='Bare no more' WHERE id='e-bare'");
    app_sql("DELETE FROM time_entry WHERE id='e-linked'");
    app_sql("UPDATE time_entry SET is_running=0, end_time=datetime(start_time, '+20 minutes') || '.000', duration=20 "
            "WHERE id='e-running'");
    reconcile();
    uplifted += "# the repair after edits\n" + canonical_graph();

    expect_fresh_fields_well_formed();
    compare_with_recorded(uplifted);
}

}  // namespace
}  // namespace rure::rerud::testing
