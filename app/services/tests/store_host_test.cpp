// Suite sync's store host over a real store file: its reads, the meeting import with its
// webhook events, the catalog save with its snapshot request, and how failures reach suite sync.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <system_error>

#include <rure/app/services/store_host.hpp>

#include "store_fixture.hpp"

namespace rure::app::services {
namespace {

using namespace services::testing;
namespace sync = rerud::sync;

class StoreHostTest : public StoreFile {
protected:
    void SetUp() override {
        StoreFile::SetUp();
        AppLink link;
        link.trigger_webhooks = [this](std::vector<storage::WebhookTrigger> events) { triggered_.push_back(events); };
        link.request_snapshot = [this](bool data_changed) { snapshots_.push_back(data_changed); };
        link.now = [] { return utc(2026, 3, 2, 18); };
        host_ = std::make_unique<StoreHost>(store(), std::move(link));
    }
    std::unique_ptr<StoreHost> host_;
    std::vector<std::vector<storage::WebhookTrigger>> triggered_;
    std::vector<bool> snapshots_;
};

TEST_F(StoreHostTest, LinkedRecordsAreFoundByTheirExactIdFirstByName) {
    client("c1", "Zeta", 0, ", kg_org_id", ", 'org-1'");
    client("c2", "Acme", 0, ", kg_org_id", ", 'org-1'");
    client("c3", "Beta", 0, ", kg_org_id", ", 'ORG-2'");
    sql("INSERT INTO project (id, client_id, name, kg_engagement_id, is_active) VALUES "
        "('p1', 'c1', 'Web', 'eng-1', 0), ('p2', 'c1', 'App', 'eng-1', 1)");
    struct Case {
        std::string id;
        std::optional<std::string> client;
    };
    for (const Case& c : {Case{"org-1", "c2"}, Case{"org-2", std::nullopt}, Case{"ORG-2", "c3"},
                          Case{" org-1", std::nullopt}}) {
        auto found = host_->client_for_org(c.id);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(*found ? std::optional((*found)->id) : std::nullopt, c.client) << c.id;
    }
    auto project = host_->project_for_engagement("eng-1");
    ASSERT_TRUE(project && *project);
    EXPECT_EQ((*project)->id, "p2");  // "App" sorts before "Web"; archived ones count too
    EXPECT_FALSE(*host_->project_for_engagement("ENG-1"));
}

// The rows a catalog entry's link is looked for in: every row linked to the key or, whatever
// its link, named by it, both in any ASCII case, by name; letters beyond ASCII and a key that
// is only part of an id or link are no match.
TEST_F(StoreHostTest, TheRowsOfACatalogKeyAreItsLinksAndIdsInAnyAsciiCaseByName) {
    client("c1", "Zeta", 0, ", kg_org_id", ", 'ORG-1'");
    client("org-1", "Acme", 0, ", kg_org_id", ", 'other'");
    client("c3", "Mid", 0, ", kg_org_id", ", 'org-10'");
    client("Org-2", "Beta");
    client("c5", "Delta", 0, ", kg_org_id", ", 'org-É'");
    sql("INSERT INTO project (id, client_id, name, kg_engagement_id) VALUES "
        "('p1', 'c1', 'Web', 'Eng-1'), ('ENG-1', 'c1', 'App', NULL), ('p3', 'c1', 'Docs', 'eng-1 '), "
        "('p4', 'c1', 'Cloud', 'eng-é'), ('eng-2', 'c1', 'Blog', 'eng-1x')");
    const auto ids = [](const auto& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row.id);
        return out;
    };
    const struct {
        const char* key;
        std::vector<std::string> clients;
        std::vector<std::string> projects;
    } cases[] = {
        {"org-1", {"org-1", "c1"}, {}},
        {"org-2", {"Org-2"}, {}},
        {"ORG-10", {"c3"}, {}},
        {"org-É", {"c5"}, {}},
        {"org-é", {}, {}},
        {"eng-1", {}, {"ENG-1", "p1"}},
        {"ENG-2", {}, {"eng-2"}},
        {"eng-é", {}, {"p4"}},
        {"eng-É", {}, {}},
        {"eng", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto clients = host_->clients_for_catalog_key(c.key);
        ASSERT_TRUE(clients) << clients.error().message;
        EXPECT_EQ(ids(*clients), c.clients);
        auto projects = host_->projects_for_catalog_key(c.key);
        ASSERT_TRUE(projects) << projects.error().message;
        EXPECT_EQ(ids(*projects), c.projects);
    }

    // A read that fails is the answer, never a shorter list.
    sql("ALTER TABLE project RENAME TO project_gone");
    EXPECT_FALSE(host_->projects_for_catalog_key("eng-1"));
}

TEST_F(StoreHostTest, ProjectsOfClientsFollowTheOrderOfTheIds) {
    client("c1", "Acme");
    client("c2", "Beta");
    project("p1", "c1", "Web");
    project("p2", "c2", "App");
    project("p3", "c2", "Docs");
    auto none = host_->projects_of_clients({});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto both = host_->projects_of_clients({"c2", "c1", "c9"});
    ASSERT_TRUE(both);
    std::vector<std::string> ids;
    for (const auto& p : *both) ids.push_back(p.id);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.back(), "p1");

    // A read that fails is the answer, never a shorter list.
    sql("ALTER TABLE project RENAME TO project_gone");
    EXPECT_FALSE(host_->projects_of_clients({"c2", "c1"}));
}

TEST_F(StoreHostTest, MeetingEntriesAreTheRiriPrefixedOnesNewestFirst) {
    int hour = 8;
    for (const std::string id : {"riri-a", "riri", "ririx-1", "rir", "riri-b", "RIRI-c", "riri-"}) {
        save(entry(id, std::nullopt, std::nullopt, utc(2026, 3, 2, hour++), 30));
    }
    auto meetings = host_->meeting_entries();
    ASSERT_TRUE(meetings) << meetings.error().message;
    std::vector<std::string> ids;
    for (const auto& e : *meetings) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"riri-", "riri-b", "riri-a"}));
}

TEST_F(StoreHostTest, AMeetingIsImportedOnceAndAnnouncedOnce) {
    const sync::MeetingImport meeting{"riri", "m-1", "Standup", utc(2026, 3, 2, 9), utc(2026, 3, 2, 9, 30)};
    auto first = host_->import_meeting_entry(meeting);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->id, "riri-m-1");
    EXPECT_EQ(first->duration, 30);
    ASSERT_EQ(triggered_.size(), 1u);
    ASSERT_EQ(triggered_[0].size(), 1u);
    EXPECT_EQ(triggered_[0][0].event, storage::WebhookEvent::time_entry_created);

    auto again = host_->import_meeting_entry(meeting);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, "riri-m-1");
    EXPECT_EQ(triggered_.size(), 1u) << "an entry that exists is not announced again";
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry"), "1");

    auto backwards = host_->import_meeting_entry({"riri", "m-2", "Late", utc(2026, 3, 2, 10), utc(2026, 3, 2, 9)});
    ASSERT_FALSE(backwards);
    EXPECT_FALSE(backwards.error().transient);
}

TEST_F(StoreHostTest, ACatalogSaveAsksForASnapshotOnlyWhenRowsChanged) {
    client("c1", "Acme");
    ASSERT_TRUE(host_->apply_catalog_writes({sync::PatchClient{.id = "c1"}}));
    EXPECT_TRUE(snapshots_.empty());
    ASSERT_TRUE(host_->apply_catalog_writes({sync::PatchClient{.id = "c1", .name = "Acme AG"}}));
    EXPECT_EQ(snapshots_, std::vector<bool>{true});
    EXPECT_EQ(cli("SELECT name FROM client"), "Acme AG");

    project("p1", "c1", "Web");
    auto refused = host_->apply_catalog_writes({sync::DeleteClient{"c1"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "database error: Query is not read-only");
    EXPECT_FALSE(refused.error().transient);
    EXPECT_EQ(snapshots_.size(), 1u);
}

// A client or project the suite deleted is removed here only once no entry refers to it: an
// invoiced entry holding it, through its own client (its project moved on) or its project in
// another letter case, refuses the whole list, and its row stays as it was.
TEST_F(StoreHostTest, ACatalogDeleteIsRefusedWhileAnInvoicedEntryStillRefersToTheRow) {
    client("c-old", "Acme");
    client("c-new", "Beta");
    project("p1", "c-new", "Web");
    project("p2", "c-new", "Docs");
    core::TimeEntry moved_on = entry("billed", "C-OLD", "p1", utc(2026, 3, 2, 9), 60);
    moved_on.kg_invoice_ref = "rerud:zuruz/invoice/1";
    moved_on.frozen_earnings = 150.25;
    save(moved_on);
    core::TimeEntry by_project = entry("billed-2", "c-new", "P2", utc(2026, 3, 2, 11), 30);
    by_project.kg_invoice_ref = "rerud:zuruz/invoice/2";
    by_project.frozen_earnings = 75.0;
    save(by_project);
    const std::string rows_query = entry_rows_query("1");
    const std::string entries = cli(rows_query);
    const std::string catalog_query =
        "SELECT group_concat(id || '|' || name, ',') FROM (SELECT id, name FROM client UNION ALL SELECT id, name "
        "FROM project ORDER BY id)";
    const std::string catalog = cli(catalog_query);

    struct Case {
        const char* what;
        std::vector<sync::CatalogWrite> writes;
    };
    const Case cases[] = {
        {"the client held by its entry alone", {sync::DeleteClient{"c-old"}}},
        {"the project named in another letter case", {sync::DeleteProject{"p2"}}},
        {"a rename before the refused delete", {sync::PatchClient{.id = "c-new", .name = "Beta AG"},
                                                sync::DeleteClient{"c-old"}}},
    };
    for (const Case& c : cases) {
        auto refused = host_->apply_catalog_writes(c.writes);
        ASSERT_FALSE(refused) << c.what;
        EXPECT_FALSE(refused.error().transient) << c.what;
        EXPECT_EQ(cli(rows_query), entries) << c.what;
        EXPECT_EQ(cli(catalog_query), catalog) << c.what;
    }
    EXPECT_TRUE(snapshots_.empty());
}

TEST(StoreHostFailure, BusyStoresLockTimeoutsAndMachineFailuresAreWorthAnotherTry) {
    struct Case {
        storage::StoreError error;
        bool transient;
    };
    const Case cases[] = {
        {storage::StoreError::sqlite(storage::sql::kBusy, "database is locked"), true},
        {storage::StoreError::sqlite(storage::sql::kLocked, "database table is locked"), true},
        {storage::StoreError::sqlite(storage::sql::kError, "lock timeout: catalog.oslock"), true},
        {storage::StoreError::sqlite(storage::sql::kError, "Query is not read-only"), false},
        {storage::StoreError::sqlite(SQLITE_FULL, "database or disk is full"), true},
        {storage::StoreError::sqlite(SQLITE_IOERR_WRITE, "disk I/O error"), true},
        {storage::StoreError::sqlite(SQLITE_READONLY, "attempt to write a readonly database"), true},
        {storage::StoreError::sqlite(SQLITE_CANTOPEN, "unable to open database file"), true},
        {storage::StoreError::sqlite(SQLITE_NOMEM, "out of memory"), true},
        {storage::StoreError::io(std::make_error_code(std::errc::no_space_on_device)), true},
        {storage::StoreError::sqlite(SQLITE_CONSTRAINT_CHECK, "CHECK constraint failed: entries"), false},
        {storage::StoreError::time_entry(storage::TimeEntryError::Kind::NotFound), false},
    };
    for (const Case& c : cases) {
        const sync::HostFailure failure = host_failure(c.error);
        EXPECT_EQ(failure.message, c.error.text());
        EXPECT_EQ(failure.transient, c.transient) << failure.message;
    }
}

}  // namespace
}  // namespace rure::app::services
