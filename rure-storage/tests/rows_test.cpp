// Row mapping, selects, upserts and the saved-filter lookup.
#include <set>

#include <gtest/gtest.h>

#include <rure/storage/rows.hpp>

#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

class Rows : public StoreFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        exec(*store_, "INSERT INTO client (id, name) VALUES ('ACME-id', 'Acme');"
                      "INSERT INTO project (id, client_id, name) VALUES ('p1', 'ACME-id', 'Site');");
    }
    // Reads entry e1 after its start_time column was set to `sql_value` (SQL literal).
    StoreResult<std::optional<TimeEntry>> entry_with_start(const std::string& sql_value) {
        exec(*store_, "DELETE FROM time_entry; INSERT INTO time_entry (id, start_time) VALUES ('e1', " + sql_value +
                          ");");
        auto held = store_->lock();
        return rows::select_entry(*held, "e1");
    }
};

TEST_F(Rows, StoredTimesAreReadLeniently) {
    const auto want = at(2025, 3, 30, 10, 15);
    struct Case {
        std::string literal;
        std::optional<UtcDateTime> expected;
    };
    for (const Case& c : std::vector<Case>{{"'2025-03-30 10:15:00.000'", want},
                                           {"'2025-03-30T10:15:00'", want},
                                           {"'  2025-03-30 10:15:00.000 \n'", want},
                                           {"'2025-03-30T12:15:00+02:00'", want},
                                           {"'yesterday'", std::nullopt},
                                           {"NULL", std::nullopt}}) {
        auto e = entry_with_start(c.literal);
        ASSERT_TRUE(e) << c.literal << ": " << e.error().text();
        ASSERT_TRUE(*e);
        EXPECT_EQ((*e)->start_time, c.expected) << c.literal;
    }
    auto integer = entry_with_start("1700000000");
    ASSERT_FALSE(integer);
    EXPECT_EQ(integer.error().text().rfind("database error: ", 0), 0u);
}

TEST_F(Rows, FlagsIntegersAndFloatsFollowTheirStorageClass) {
    auto held = store_->lock();
    ASSERT_TRUE(held->execute_batch("INSERT INTO time_entry (id, is_running) VALUES ('two', 2)"));
    EXPECT_TRUE((*rows::select_entry(*held, "two"))->is_running);

    ASSERT_TRUE(held->execute_batch("INSERT INTO time_entry (id, duration) VALUES ('huge', 3000000000)"));
    auto huge = rows::select_entry(*held, "huge");
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().text().find("out of range"), std::string::npos);

    ASSERT_TRUE(held->execute_batch("UPDATE client SET hourly_rate = 50"));
    EXPECT_EQ((*rows::select_client(*held, "acme-id"))->hourly_rate, 50.0);

    // A NULL where the record needs a value fails the read. The schema forbids it, so it
    // takes a table of another program's making to store one.
    ASSERT_TRUE(held->execute_batch("CREATE TEMP TABLE loose AS SELECT * FROM time_entry WHERE 0;"
                                    "INSERT INTO loose (id, is_running) VALUES ('n', NULL);"));
    auto stmt = held->prepare(rows::with_columns("SELECT {} FROM loose", rows::kEntryColumns));
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    EXPECT_FALSE(rows::entry_from_row(stmt->row()));
}

TEST_F(Rows, SelectsFindCaseInsensitiveIdsExceptWebhooks) {
    auto held = store_->lock();
    auto client = rows::select_client(*held, "acme-ID");
    ASSERT_TRUE(client && *client);
    EXPECT_EQ((*client)->id, "ACME-id");
    EXPECT_EQ((*client)->name, "Acme");

    WebhookConfig hook;
    hook.id = "Hook-1";
    ASSERT_TRUE(rows::upsert_webhook(*held, hook));
    EXPECT_TRUE(*rows::select_webhook(*held, "Hook-1"));
    EXPECT_FALSE(*rows::select_webhook(*held, "hook-1"));

    EXPECT_FALSE(*rows::select_project(*held, "nope"));
    auto missing = rows::require_project(*held, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Project not found");
    auto missing_client = rows::require_client(*held, "nope");
    ASSERT_FALSE(missing_client);
    EXPECT_EQ(missing_client.error().text(), "Client not found");
    EXPECT_EQ(rows::require_project(*held, "P1")->id, "p1");
}

TEST_F(Rows, RecordsRoundTripThroughTheirUpserts) {
    auto held = store_->lock();
    Client c;
    c.id = "c2";
    c.name = "Globex";
    c.color = "#E9B949";
    c.currency_code = "EUR";
    c.hourly_rate = 87.5;
    c.is_active = false;
    c.kg_org_id = "org-9";
    c.rounding_increment_minutes = 15;
    c.rounding_mode = RoundingMode::nearest;
    c.created_at = at(2025, 1, 2, 3, 4, 5, 678);
    c.updated_at = at(2025, 1, 3);
    ASSERT_TRUE(rows::upsert_client(*held, c));
    EXPECT_EQ(*rows::select_client(*held, "c2"), c);

    Project p;
    p.id = "p2";
    p.client_id = "c2";
    p.name = "Portal";
    p.project_description = "the portal";
    p.hourly_rate = 10;
    p.billable_default = true;
    p.kg_engagement_id = "eng";
    p.rounding_increment_minutes = 6;
    p.rounding_mode = RoundingMode::up;
    p.budget_type = BudgetType::money;
    p.budget_amount = 1200.25;
    p.budget_period = BudgetPeriod::monthly;
    p.created_at = at(2025, 1, 2);
    ASSERT_TRUE(rows::upsert_project(*held, p));
    EXPECT_EQ(*rows::select_project(*held, "p2"), p);

    TimeEntry e;
    e.id = "e9";
    e.client_id = "c2";
    e.project_id = "p2";
    e.entry_description = "Work";
    e.notes = "notes";
    e.start_time = at(2025, 1, 2, 8);
    e.end_time = at(2025, 1, 2, 9, 30);
    e.duration = 90;
    e.is_manual = true;
    e.kg_invoice_ref = "INV-1";
    e.frozen_earnings = 131.25;
    e.last_heartbeat = at(2025, 1, 2, 9);
    e.created_at = at(2025, 1, 2, 9, 30);
    e.updated_at = at(2025, 1, 2, 9, 31);
    ASSERT_TRUE(rows::upsert_entry(*held, e));
    EXPECT_EQ(*rows::select_entry(*held, "E9"), e);

    WebhookDelivery d;
    d.id = "d1";
    d.response_code = 204;
    d.status = DeliveryStatus::delivered;
    d.attempts = 2;
    d.next_retry_at = at(2025, 5, 1);
    ASSERT_TRUE(rows::upsert_delivery(*held, d));
    auto stmt = held->prepare(rows::with_columns("SELECT {} FROM webhook_delivery", rows::kDeliveryColumns));
    ASSERT_TRUE(stmt && *stmt->step());
    EXPECT_EQ(*rows::delivery_from_row(stmt->row()), d);
}

TEST_F(Rows, StoredTimesAreFixedWidthMillisecondTexts) {
    {
        auto held = store_->lock();
        TimeEntry e;
        e.id = "e1";
        e.start_time = *UtcDateTime::from_ymd_hms(2025, 1, 2, 8, 0, 5, 999'999'999);
        e.created_at = at(2025, 1, 2);
        ASSERT_TRUE(rows::upsert_entry(*held, e));
    }
    EXPECT_EQ(python_sqlite(dir_ / "rure.sqlite",
                            "import re\n"
                            "row = con.execute('SELECT start_time, created_at FROM time_entry').fetchone()\n"
                            "print(row, all(re.fullmatch(r'\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}', t) for t in row))"),
              "('2025-01-02 08:00:05.999', '2025-01-02 00:00:00.000') True\n");
}

TEST_F(Rows, TheInternalClientIsNeverStoredBillable) {
    auto held = store_->lock();
    ASSERT_TRUE(held->execute_batch("INSERT INTO client (id) VALUES ('RURE-INTERNAL')"));
    Project p;
    p.id = "internal-general";
    p.client_id = "rure-internal";
    p.billable_default = true;
    ASSERT_TRUE(rows::upsert_project(*held, p));
    EXPECT_FALSE((*rows::select_project(*held, p.id))->billable_default);
    p.id = "other";
    p.client_id = "ACME-id";
    ASSERT_TRUE(rows::upsert_project(*held, p));
    EXPECT_TRUE((*rows::select_project(*held, "other"))->billable_default);

    TimeEntry e;
    e.id = "e1";
    e.client_id = "Rure-Internal";
    e.billable = true;
    ASSERT_TRUE(rows::upsert_entry(*held, e));
    EXPECT_TRUE(e.billable) << "the record passed in keeps its flag";
    EXPECT_FALSE((*rows::select_entry(*held, "e1"))->billable);
}

TEST_F(Rows, UpsertOverwritesEveryColumnAndKeepsTheStoredIdSpelling) {
    auto held = store_->lock();
    Client c;
    c.id = "ACME-ID";
    c.name = "Renamed";
    c.created_at = at(2025, 6, 1);
    ASSERT_TRUE(rows::upsert_client(*held, c));
    auto back = *rows::select_client(*held, "acme-id");
    EXPECT_EQ(back->id, "ACME-id");
    EXPECT_EQ(back->name, "Renamed");
    EXPECT_EQ(back->created_at, at(2025, 6, 1));
    c.created_at = at(2025, 7, 1);
    ASSERT_TRUE(rows::upsert_client(*held, c));
    EXPECT_EQ((*rows::select_client(*held, "acme-id"))->created_at, at(2025, 7, 1));
    EXPECT_EQ(*rows::query_i64(*held, "SELECT COUNT(*) FROM client", {}), 1);
}

// An entry's upsert sets the indexed columns (client, project, start, running flag) only when
// they change; the row must end up exactly as when every column is set: each column holds the
// record's value in the storage class and spelling the record gives it.
TEST_F(Rows, EntryUpsertLeavesTheRowAsSettingEveryColumnWould) {
    struct Case {
        const char* what;
        const char* stored;  // the row before, as SQL values (id, client_id, project_id, start_time, is_running)
        void (*change)(TimeEntry&);
        const char* after;  // quote() of id, client_id, project_id, start_time, is_running, entry_description
    };
    const Case cases[] = {
        {"nothing indexed changes", "('e1', 'ACME-id', 'p1', '2025-03-30 10:15:00.000', 1)",
         [](TimeEntry& e) { e.entry_description = "new"; },
         "'e1'|'ACME-id'|'p1'|'2025-03-30 10:15:00.000'|1|'new'"},
        {"a client id in other letter case", "('e1', 'acme-id', 'p1', '2025-03-30 10:15:00.000', 1)",
         [](TimeEntry& e) { e.client_id = "ACME-id"; }, "'e1'|'ACME-id'|'p1'|'2025-03-30 10:15:00.000'|1|'work'"},
        {"a start read leniently is written in the stored form", "('e1', 'ACME-id', 'p1', '2025-03-30T12:15:00+02:00', 1)",
         [](TimeEntry&) {}, "'e1'|'ACME-id'|'p1'|'2025-03-30 10:15:00.000'|1|'work'"},
        {"a running flag stored as 2", "('e1', 'ACME-id', 'p1', '2025-03-30 10:15:00.000', 2)", [](TimeEntry&) {},
         "'e1'|'ACME-id'|'p1'|'2025-03-30 10:15:00.000'|1|'work'"},
        {"stopped, moved and restarted", "('e1', 'ACME-id', NULL, '2025-03-30 10:15:00.000', 1)",
         [](TimeEntry& e) {
             e.project_id = "p1";
             e.is_running = false;
             e.start_time = at(2025, 3, 31, 8);
         },
         "'e1'|'ACME-id'|'p1'|'2025-03-31 08:00:00.000'|0|'work'"},
        {"a project taken away", "('e1', 'ACME-id', 'p1', '2025-03-30 10:15:00.000', 0)",
         [](TimeEntry& e) { e.project_id.reset(); }, "'e1'|'ACME-id'|NULL|'2025-03-30 10:15:00.000'|0|'work'"},
        {"the id in other letter case", "('e1', 'ACME-id', 'p1', '2025-03-30 10:15:00.000', 0)",
         [](TimeEntry& e) { e.id = "E1"; }, "'e1'|'ACME-id'|'p1'|'2025-03-30 10:15:00.000'|0|'work'"},
        {"no row yet", nullptr,
         [](TimeEntry& e) {
             e.client_id = "ACME-id";
             e.start_time = at(2025, 3, 30, 10, 15);
         },
         "'e1'|'ACME-id'|NULL|'2025-03-30 10:15:00.000'|0|'work'"},
    };
    const fs::path db = dir_ / "rure.sqlite";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec(*store_, "DELETE FROM time_entry;");
        TimeEntry e;
        e.id = "e1";
        if (c.stored) {
            exec(*store_, std::string("INSERT INTO time_entry (id, client_id, project_id, start_time, is_running) VALUES ") +
                              c.stored + "; UPDATE time_entry SET entry_description = 'work';");
            auto held = store_->lock();
            e = **rows::select_entry(*held, "e1");
        } else {
            e.entry_description = "work";
        }
        c.change(e);
        {
            auto held = store_->lock();
            auto r = rows::upsert_entry(*held, e);
            ASSERT_TRUE(r) << r.error().text();
        }
        EXPECT_EQ(sqlite3_cli(db, "SELECT quote(id), quote(client_id), quote(project_id), quote(start_time), "
                                  "quote(is_running), quote(entry_description) FROM time_entry;"),
                  std::string(c.after) + "\n");
    }
}

// What another program stored and this one cannot read survives reading and saving.
TEST_F(Rows, UnreadableTimesAndEnumerationsAreKeptOnSave) {
    exec(*store_, "UPDATE client SET rounding_mode = 'Up', created_at = 'soon';"
                  "UPDATE project SET rounding_mode = 'ceil', budget_type = 'days', budget_period = 'weekly';"
                  "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, last_heartbeat) VALUES "
                  "('e1', 'ACME-id', 'p1', 'yesterday', '2025-01-01 10:00:00.000', 'later');"
                  "INSERT INTO webhook_delivery (id, status) VALUES ('d1', 'bounced');");
    {
        auto held = store_->lock();
        auto client = *rows::select_client(*held, "ACME-id");
        EXPECT_FALSE(client->rounding_mode);
        EXPECT_FALSE(client->created_at);
        client->name = "Acme GmbH";
        ASSERT_TRUE(rows::upsert_client(*held, *client));

        auto project = *rows::select_project(*held, "p1");
        EXPECT_FALSE(project->rounding_mode);
        EXPECT_FALSE(project->budget_type);
        ASSERT_TRUE(rows::upsert_project(*held, *project));

        auto entry = *rows::select_entry(*held, "e1");
        EXPECT_FALSE(entry->start_time);
        EXPECT_EQ(entry->end_time, at(2025, 1, 1, 10));
        entry->notes = "edited";
        ASSERT_TRUE(rows::upsert_entry(*held, *entry));

        auto stmt = held->prepare(rows::with_columns("SELECT {} FROM webhook_delivery", rows::kDeliveryColumns));
        ASSERT_TRUE(stmt && *stmt->step());
        auto delivery = *rows::delivery_from_row(stmt->row());
        stmt = sql::Statement();
        EXPECT_FALSE(delivery.status);
        ASSERT_TRUE(rows::upsert_delivery(*held, delivery));
    }
    const fs::path db = dir_ / "rure.sqlite";
    EXPECT_EQ(sqlite3_cli(db, "SELECT name, rounding_mode, created_at FROM client;"), "Acme GmbH|Up|soon\n");
    EXPECT_EQ(sqlite3_cli(db, "SELECT rounding_mode, budget_type, budget_period FROM project;"), "ceil|days|weekly\n");
    EXPECT_EQ(sqlite3_cli(db, "SELECT start_time, end_time, last_heartbeat, notes FROM time_entry;"),
              "yesterday|2025-01-01 10:00:00.000|later|edited\n");
    EXPECT_EQ(sqlite3_cli(db, "SELECT status FROM webhook_delivery;"), "bounced\n");

    // A value set on purpose replaces the unreadable text.
    {
        auto held = store_->lock();
        auto client = *rows::select_client(*held, "ACME-id");
        client->rounding_mode = RoundingMode::down;
        ASSERT_TRUE(rows::upsert_client(*held, *client));
    }
    EXPECT_EQ(sqlite3_cli(db, "SELECT rounding_mode FROM client;"), "down\n");
}

TEST_F(Rows, QueryI64) {
    auto held = store_->lock();
    EXPECT_EQ(*rows::query_i64(*held, "SELECT COUNT(*) FROM project WHERE client_id = ?1", {sql::Value("acme-id")}), 1);
    auto none = rows::query_i64(*held, "SELECT 1 FROM project WHERE 0", {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "database error: Query returned no rows");
    EXPECT_FALSE(rows::query_i64(*held, "SELECT 'text'", {}));
}

TEST_F(Rows, SavedFilterLookupTrimsAndIgnoresCase) {
    exec(*store_, "INSERT INTO saved_filter (id, name) VALUES ('f1', 'this week'), ('f2', 'Stra\u00dfe');");
    auto held = store_->lock();
    auto found = saved_filters::find_by_name_tx(*held, "  This Week\t");
    ASSERT_TRUE(found);
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->id, "f1");
    EXPECT_EQ((*found)->chip, "all");
    EXPECT_EQ((*found)->period, "thisMonth");
    EXPECT_FALSE(*saved_filters::find_by_name_tx(*held, "This"));
    EXPECT_EQ((*saved_filters::find_by_name_tx(*held, "STRASSE")), std::nullopt) << "full lower case, no folding";
    EXPECT_EQ((*saved_filters::find_by_name_tx(*held, "stra\u00dfe"))->id, "f2");
}

TEST(NewId, IsAVersionFourUuidOneByOneAndInBatches) {
    // A batch larger than one read of the random source, and ids made one by one.
    std::vector<std::string> ids = new_ids(250);
    ASSERT_EQ(ids.size(), 250u);
    for (int i = 0; i < 250; ++i) ids.push_back(new_id());
    EXPECT_TRUE(new_ids(0).empty());
    std::set<std::string> seen;
    for (const std::string& id : ids) {
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t k = 0; k < id.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                ASSERT_EQ(id[k], '-');
            } else {
                ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 500u);
}

TEST(WebhookConfigRecord, ListensToNamedEvents) {
    WebhookConfig w;
    EXPECT_FALSE(w.listens_to(WebhookEvent::time_entry_created));
    w.events = "time_entry_created, project_updated";
    EXPECT_TRUE(w.listens_to(WebhookEvent::time_entry_created));
    EXPECT_TRUE(w.listens_to(WebhookEvent::project_updated));
    EXPECT_FALSE(w.listens_to(WebhookEvent::client_created));
    EXPECT_EQ(delivery_status_from_text("retrying"), DeliveryStatus::retrying);
    EXPECT_EQ(delivery_status_from_text("Retrying"), std::nullopt);
    EXPECT_EQ(to_text(DeliveryStatus::failed), "failed");
}

}  // namespace
}  // namespace rure::storage
