// The catalog writes suite sync learned from the graph: the statements of each write, one list
// applied completely or not at all, and the suite writer lock and deletion guard of the
// attached container.
#include <chrono>

#include <gtest/gtest.h>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rure/app/services/sql.hpp>

#include "store_fixture.hpp"

namespace rure::app::services {
namespace {

using namespace services::testing;
namespace sync = rerud::sync;
using Writes = std::vector<sync::CatalogWrite>;

class CatalogSave : public StoreFile {
protected:
    void SetUp() override {
        StoreFile::SetUp();
        client("c1", "Acme", 100);
        project("p1", "c1", "Site", 120);
        save(entry("e1", "c1", "p1", utc(2026, 3, 2, 9), 60));
    }
    void attach_container() {
        container_ = dir_ / "rerud";
        auto attached = store_->attach_suite_container(container_);
        ASSERT_TRUE(attached) << attached.error().text();
    }
    fs::path container_;
};

TEST(CatalogSaveStatements, PatchesSetOnlyTheirPresentColumnsInOrder) {
    const UtcDateTime updated = *utc(2026, 3, 2, 12).plus(0, 123'999'000);
    struct Case {
        const char* name;
        std::string table;
        std::vector<sql::Column> columns;
        std::string statement;
    };
    sync::PatchEntry invoice{.id = "e1"};
    invoice.kg_invoice_ref = sync::set_column<std::string>(std::nullopt);
    invoice.frozen_earnings = sync::set_column<double>(42.0);
    sync::PatchEntry full{.id = "e1", .billable = false, .updated_at = updated};
    full.project_id = sync::set_column<std::string>("p2");
    full.client_id = sync::set_column<std::string>("c2");
    const Case cases[] = {
        {"invoice reference cleared, earnings frozen", "time_entry", sql::patch_columns(invoice),
         "UPDATE time_entry SET kg_invoice_ref = ?1, frozen_earnings = ?2 WHERE id = ?3"},
        {"every entry column", "time_entry", sql::patch_columns(full),
         "UPDATE time_entry SET project_id = ?1, client_id = ?2, billable = ?3, updated_at = ?4 WHERE id = ?5"},
        {"client", "client",
         sql::patch_columns(sync::PatchClient{.id = "c1", .is_active = false, .name = "A", .color = "#fff",
                                              .kg_org_id = "o1", .updated_at = updated}),
         "UPDATE client SET is_active = ?1, name = ?2, color = ?3, kg_org_id = ?4, updated_at = ?5 WHERE id = ?6"},
        {"project", "project",
         sql::patch_columns(sync::PatchProject{.id = "p1", .name = "S", .is_active = true, .hourly_rate = 9.5,
                                               .client_id = "c2", .kg_engagement_id = "g", .updated_at = updated}),
         "UPDATE project SET name = ?1, is_active = ?2, hourly_rate = ?3, client_id = ?4, kg_engagement_id = ?5, "
         "updated_at = ?6 WHERE id = ?7"},
    };
    for (const Case& c : cases) EXPECT_EQ(sql::update_statement(c.table, c.columns), c.statement) << c.name;

    const auto cleared = sql::patch_columns(invoice);
    EXPECT_TRUE(cleared[0].second.is_null());
    EXPECT_EQ(cleared[1].second, storage::sql::Value(42.0));
    EXPECT_TRUE(sql::patch_columns(sync::PatchClient{.id = "c1"}).empty());
    // Milliseconds, truncated rather than rounded.
    EXPECT_EQ(sql::time_value(updated), storage::sql::Value("2026-03-02 12:00:00.123"));
    EXPECT_TRUE(sql::time_value(std::nullopt).is_null());
}

TEST_F(CatalogSave, AppliesAWholeListInOrder) {
    core::Client beta;
    beta.id = "c2";
    beta.name = "Beta";
    beta.currency_code = "CHF";
    beta.hourly_rate = 80;
    beta.rounding_increment_minutes = 15;
    beta.rounding_mode = core::RoundingMode::up;
    beta.is_active = false;
    beta.created_at = utc(2026, 3, 1);
    core::Project app;
    app.id = "p2";
    app.client_id = "c2";
    app.name = "App";
    app.project_description = "Phone app";
    app.hourly_rate = 95;
    app.billable_default = false;
    app.is_active = true;
    app.kg_engagement_id = "eng-7";
    app.rounding_increment_minutes = 10;
    app.rounding_mode = core::RoundingMode::down;
    app.budget_type = core::BudgetType::money;
    app.budget_amount = 500;
    app.budget_period = core::BudgetPeriod::monthly;
    sync::PatchEntry moved{.id = "e1", .billable = false};
    moved.project_id = sync::set_column<std::string>("p2");
    moved.client_id = sync::set_column<std::string>("c2");
    moved.kg_invoice_ref = sync::set_column<std::string>("rerud:zuruz/invoice/7");
    moved.frozen_earnings = sync::set_column<double>(120.5);

    auto changed = sql::save_catalog(store(), Writes{sync::InsertClient{beta}, sync::InsertProject{app}, moved,
                                                     sync::PatchClient{.id = "c1", .kg_org_id = "org-1"},
                                                     sync::DeleteProject{"p1"}});
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_TRUE(*changed);
    EXPECT_EQ(cli("SELECT id, name, currency_code, hourly_rate, is_active, rounding_increment_minutes, rounding_mode, "
                  "created_at, updated_at IS NULL FROM client ORDER BY id"),
              "c1|Acme||100.0|1|0|||1\nc2|Beta|CHF|80.0|0|15|up|2026-03-01 00:00:00.000|1");
    EXPECT_EQ(cli("SELECT kg_org_id FROM client WHERE id = 'c1'"), "org-1");
    EXPECT_EQ(cli("SELECT id, client_id, name, project_description, hourly_rate, billable_default, is_active, "
                  "kg_engagement_id, rounding_increment_minutes, rounding_mode, budget_type, budget_amount, "
                  "budget_period FROM project"),
              "p2|c2|App|Phone app|95.0|0|1|eng-7|10|down|money|500.0|monthly");
    EXPECT_EQ(cli("SELECT client_id, project_id, billable, kg_invoice_ref, frozen_earnings FROM time_entry"),
              "c2|p2|0|rerud:zuruz/invoice/7|120.5");
    EXPECT_EQ(cli("PRAGMA integrity_check"), "ok");
}

// A meeting assigned in another app to the engagement of a project since moved into the internal
// area puts its entry there as billable: the entry is stored not billable all the same, in
// whatever letter case the client id comes.
TEST_F(CatalogSave, AnEntryPatchedIntoTheInternalAreaIsStoredNotBillable) {
    client("RURE-INTERNAL", "Internal");
    project("p-own", "RURE-INTERNAL", "Own", 120);
    struct Case {
        const char* name;
        const char* client_id;
        const char* project_id;
        const char* stored;  // client_id|billable of e1
    };
    const Case cases[] = {
        {"internal client", "RURE-INTERNAL", "p-own", "RURE-INTERNAL|0"},
        {"internal client, lower case", "rure-internal", "p-own", "rure-internal|0"},
        {"another client", "c1", "p1", "c1|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("UPDATE time_entry SET billable = 0");
        sync::PatchEntry assigned{.id = "e1", .billable = true};
        assigned.project_id = sync::set_column<std::string>(c.project_id);
        assigned.client_id = sync::set_column<std::string>(c.client_id);
        auto saved = sql::save_catalog(store(), Writes{assigned});
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(cli("SELECT client_id, billable FROM time_entry WHERE id = 'e1'"), c.stored);
    }
}

// Sync names a row after the name it read: a rename made since then keeps its name (and the
// client its colour), while the patch's other columns are written either way.
TEST_F(CatalogSave, ANamedPatchRenamesOnlyARowThatStillHasTheNameItRead) {
    struct Case {
        const char* name;
        const char* renamed_meanwhile;  // nullptr: nobody renamed the rows
        const char* client;             // name|color|is_active|kg_org_id of c1
        const char* project;            // name|is_active|hourly_rate of p1
    };
    const Case cases[] = {
        {"unchanged since read", nullptr, "Acme AG|#112233|0|org-1", "Relaunch|0|95.0"},
        {"renamed since read", "Mine", "Mine||0|org-1", "Mine|0|95.0"},
    };
    for (const Case& c : cases) {
        sql("UPDATE client SET name = 'Acme', color = NULL, is_active = 1, kg_org_id = NULL; "
            "UPDATE project SET name = 'Site', is_active = 1, hourly_rate = 120");
        if (c.renamed_meanwhile) {
            sql(std::string("UPDATE client SET name = '") + c.renamed_meanwhile + "'; UPDATE project SET name = '" +
                c.renamed_meanwhile + "'");
        }
        auto saved = sql::save_catalog(
            store(), Writes{sync::PatchClient{.id = "c1", .is_active = false, .name = "Acme AG", .color = "#112233",
                                              .kg_org_id = "org-1", .if_name = "Acme"},
                            sync::PatchProject{.id = "p1", .name = "Relaunch", .is_active = false,
                                               .hourly_rate = 95.0, .if_name = "Site"}});
        ASSERT_TRUE(saved) << c.name << ": " << saved.error().text();
        EXPECT_TRUE(*saved) << c.name;
        EXPECT_EQ(cli("SELECT name, color, is_active, kg_org_id FROM client WHERE id = 'c1'"), c.client) << c.name;
        EXPECT_EQ(cli("SELECT name, is_active, hourly_rate FROM project WHERE id = 'p1'"), c.project) << c.name;
    }
    EXPECT_EQ(sql::update_statement("client", {{"name", storage::sql::Value("A")}}, true),
              "UPDATE client SET name = ?1 WHERE id = ?2 AND name = ?3");
}

// A project another app moved to another client takes its entries along, except those already
// invoiced; a patch naming the client it already has (in any letter case) leaves the entries alone.
TEST_F(CatalogSave, AProjectMovedToAnotherClientTakesItsEntriesNotInvoiced) {
    core::Client beta;
    beta.id = "c2";
    beta.name = "Beta";
    const auto at = utc(2026, 3, 5, 12);
    struct Case {
        const char* name;
        sync::PatchProject patch;
        const char* entries;  // id|client_id|updated_at of each entry
    };
    const Case cases[] = {
        {"to another client", sync::PatchProject{.id = "p1", .client_id = "c2", .updated_at = at},
         "e1|c2|2026-03-05 12:00:00.000\ne2|c1|-"},
        {"to another client, name read before",
         sync::PatchProject{.id = "p1", .name = "Relaunch", .client_id = "c2", .updated_at = at, .if_name = "Site"},
         "e1|c2|2026-03-05 12:00:00.000\ne2|c1|-"},
        {"to the same client", sync::PatchProject{.id = "p1", .client_id = "C1", .updated_at = at}, "e1|c1|-\ne2|c1|-"},
    };
    ASSERT_TRUE(sql::save_catalog(store(), Writes{sync::InsertClient{beta}}));
    save(entry("e2", "c1", "p1", utc(2026, 3, 3, 9), 60));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sql("UPDATE project SET client_id = 'c1', name = 'Site'; UPDATE time_entry SET client_id = 'c1', "
            "updated_at = NULL; UPDATE time_entry SET kg_invoice_ref = 'rerud:zuruz/invoice/7' WHERE id = 'e2'");
        auto saved = sql::save_catalog(store(), Writes{c.patch});
        ASSERT_TRUE(saved) << saved.error().text();
        EXPECT_EQ(cli("SELECT client_id FROM project WHERE id = 'p1'"), *c.patch.client_id);
        EXPECT_EQ(cli("SELECT id, client_id, ifnull(updated_at, '-') FROM time_entry ORDER BY id"), c.entries);
    }
}

TEST_F(CatalogSave, AListThatChangesNoRowReportsNoChange) {
    for (const Writes& writes : {Writes{}, Writes{sync::PatchClient{.id = "c1"}}, Writes{sync::DeleteClient{"gone"}},
                                 Writes{sync::PatchProject{.id = "gone", .name = "X"}}}) {
        auto changed = sql::save_catalog(store(), writes);
        ASSERT_TRUE(changed) << changed.error().text();
        EXPECT_FALSE(*changed) << writes.size();
    }
}

// The rows of every item count, also when a later item changes none, and a named patch whose
// only column is its name.
TEST_F(CatalogSave, AListReportsAChangeWhenAnyOfItsItemsChangedARow) {
    struct Case {
        const char* name;
        Writes writes;
    };
    const Case cases[] = {
        {"change, then none",
         Writes{sync::PatchClient{.id = "c1", .name = "Acme AG"}, sync::PatchClient{.id = "gone", .name = "X"}}},
        {"none, then a change", Writes{sync::DeleteClient{"gone"}, sync::PatchProject{.id = "p1", .name = "Relaunch"}}},
        {"named rename only", Writes{sync::PatchClient{.id = "c1", .name = "Acme GmbH", .if_name = "Acme"}}},
    };
    for (const Case& c : cases) {
        sql("UPDATE client SET name = 'Acme'; UPDATE project SET name = 'Site'");
        auto changed = sql::save_catalog(store(), c.writes);
        ASSERT_TRUE(changed) << c.name << ": " << changed.error().text();
        EXPECT_TRUE(*changed) << c.name;
    }
}

TEST_F(CatalogSave, AFailingItemUndoesTheWholeList) {
    core::Client fresh;
    fresh.id = "c9";
    fresh.name = "Fresh";
    core::Client existing;
    existing.id = "C1";  // ids ignore letter case
    existing.name = "Again";
    struct Case {
        const char* name;
        sync::CatalogWrite failing;
        std::string text;
    };
    const Case cases[] = {
        {"client with a project", sync::DeleteClient{"c1"}, "Query is not read-only"},
        {"client with a project, other case", sync::DeleteClient{"C1"}, "Query is not read-only"},
        {"project with an entry", sync::DeleteProject{"P1"}, "Query is not read-only"},
        {"existing client id", sync::InsertClient{existing}, "UNIQUE constraint failed"},
    };
    for (const Case& c : cases) {
        auto result = sql::save_catalog(store(), Writes{sync::InsertClient{fresh}, sync::PatchClient{.id = "c1", .name = "Renamed"},
                                                        c.failing});
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().text().find(c.text), std::string::npos) << c.name << ": " << result.error().text();
        EXPECT_EQ(cli("SELECT group_concat(id || '=' || name) FROM client"), "c1=Acme") << c.name;
        EXPECT_EQ(cli("SELECT COUNT(*) FROM project"), "1") << c.name;
    }
    // A client nothing refers to any more is deleted.
    auto emptied = sql::save_catalog(store(), Writes{sync::DeleteProject{"p9"}});
    ASSERT_TRUE(emptied);
    sql("DELETE FROM time_entry; DELETE FROM project");
    auto deleted = sql::save_catalog(store(), Writes{sync::DeleteClient{"c1"}});
    ASSERT_TRUE(deleted) << deleted.error().text();
    EXPECT_TRUE(*deleted);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM client"), "0");
}

TEST_F(CatalogSave, WithoutAContainerNoLockFileIsMade) {
    ASSERT_TRUE(sql::save_catalog(store(), Writes{sync::PatchClient{.id = "c1", .name = "B"}}));
    for (const auto& file : fs::recursive_directory_iterator(dir_)) {
        EXPECT_NE(file.path().filename(), "catalog.oslock");
    }
}

TEST_F(CatalogSave, AClientDeletedSuiteWideIsRefusedAndNothingIsWritten) {
    attach_container();
    client("c2", "Beta");
    {
        auto core = rerud::graph::CoreStore::open(container_);
        ASSERT_TRUE(core) << core.error().to_string();
        rerud::graph::Organization org;
        org.id = "c2";
        org.name = "Beta";
        ASSERT_TRUE(core->upsert_organization(org));
        auto retired = rerud::graph::catalog::retire_organization(*core, "c2");
        ASSERT_TRUE(retired) << retired.error().to_string();
        ASSERT_EQ(*retired, rerud::graph::CatalogEntryState::Deleted);
    }
    sync::PatchEntry moved{.id = "e1"};
    moved.client_id = sync::set_column<std::string>("c2");
    auto result = sql::save_catalog(store(), Writes{sync::PatchClient{.id = "c1", .name = "Renamed"}, moved});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text().find("Der Kunde oder das Projekt wurde suiteweit gelöscht."), std::string::npos)
        << result.error().text();
    EXPECT_EQ(cli("SELECT name FROM client WHERE id = 'c1'"), "Acme");
    EXPECT_EQ(cli("SELECT client_id FROM time_entry"), "c1");
    EXPECT_TRUE(fs::exists(container_ / "catalog.oslock"));
}

TEST_F(CatalogSave, LockHeldByAnotherProcessFailsAfterTenSecondsWithNothingWritten) {
    if (!have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
    attach_container();
    FlockHolder holder(container_ / "catalog.oslock", 11);
    ASSERT_TRUE(holder.holding());
    const auto started = std::chrono::steady_clock::now();
    auto result = sql::save_catalog(store(), Writes{sync::PatchClient{.id = "c1", .name = "Renamed"}});
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "database error: lock timeout: catalog.oslock");
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(11));
    EXPECT_EQ(cli("SELECT name FROM client"), "Acme");
}

}  // namespace
}  // namespace rure::app::services
