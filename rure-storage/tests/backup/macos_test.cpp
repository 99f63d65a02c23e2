// Reading and converting stores of the older macOS app (fixtures built with the sqlite3 tool).
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <limits>

#include "macos_fixture.hpp"
#include "rure/storage/backup/coredata.hpp"
#include "rure/storage/backup/macos.hpp"
#include "rure/storage/migrations.hpp"
#include "rure/storage/rows.hpp"
#include "rure/storage/validation.hpp"
#include "test_util.hpp"

namespace rure::storage::backup {
namespace {

using coredata::ModelVersion;
using testing::TempDir;

class MacosStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::have_program("sqlite3")) GTEST_SKIP() << "the sqlite3 command-line tool is not installed";
    }

    // A read-only connection to a store built from the schema plus `extra` SQL.
    std::unique_ptr<sql::Connection> source(const std::string& sql, bool with_schema = true) {
        auto path = dir_ / ("old-" + std::to_string(++count_) + ".sqlite");
        EXPECT_TRUE(testing::build_with_sqlite_cli(path, (with_schema ? testing::core_data_schema_v7() : "") + sql));
        auto conn = sql::Connection::open(path, SQLITE_OPEN_READONLY);
        EXPECT_TRUE(conn.has_value());
        return conn ? std::make_unique<sql::Connection>(std::move(*conn)) : nullptr;
    }

    std::unique_ptr<sql::Connection> destination() {
        auto conn = sql::Connection::open(":memory:", kStoreOpenFlags);
        EXPECT_TRUE(conn.has_value());
        EXPECT_TRUE(conn->execute_batch("PRAGMA foreign_keys = ON").has_value());
        EXPECT_TRUE(migrations::run_pending(*conn).has_value());
        EXPECT_TRUE(conn->execute_batch("BEGIN DEFERRED").has_value());
        return std::make_unique<sql::Connection>(std::move(*conn));
    }

    // The conversion as the restore of a backup whose header claims the newest model runs it.
    static StoreResult<macos::MacosImportReport> convert_claiming_newest(sql::Connection& src, sql::Connection& dest) {
        BackupSummary summary;
        summary.model_version = "7";
        return macos::convert(src, dest, summary);
    }

    std::string findings(const std::string& sql, std::optional<std::string_view> claim, bool with_schema = true) {
        auto conn = source(sql, with_schema);
        auto snap = coredata::read_store(*conn, claim);
        EXPECT_TRUE(snap.has_value());
        auto checked = coredata::check_model(*snap);
        if (checked) return "";
        auto e = checked.error().get_if<BackupError>();
        EXPECT_NE(e, nullptr);
        EXPECT_EQ(e->kind, BackupError::Kind::UnknownCoreDataModel);
        return e->message;
    }

    TempDir dir_;
    int count_ = 0;
};

TEST_F(MacosStore, ModelNames) {
    EXPECT_EQ(coredata::model_from_name(""), ModelVersion::V1);
    EXPECT_EQ(coredata::model_from_name("Quillomar"), ModelVersion::V1);
    EXPECT_EQ(coredata::model_from_name("7"), ModelVersion::V7);
    EXPECT_EQ(coredata::model_from_name("1"), std::nullopt);
    EXPECT_EQ(coredata::model_from_name("V1"), std::nullopt);
    EXPECT_EQ(coredata::model_from_name("8"), std::nullopt);
    EXPECT_EQ(coredata::model_from_name("quillomar"), std::nullopt);
    EXPECT_EQ(coredata::to_text(ModelVersion::V4), "V4");
}

TEST_F(MacosStore, ModelChecks) {
    const std::string no_v6 =
        "CREATE TABLE ZPROJECT2 AS SELECT * FROM ZPROJECT; DROP TABLE ZPROJECT; CREATE TABLE ZPROJECT (Z_PK INTEGER "
        "PRIMARY KEY, Z_ENT, Z_OPT, ZCREATEDAT, ZPROJECTDESCRIPTION, ZHOURLYRATE, ZID, ZISACTIVE, ZNAME, ZUPDATEDAT, "
        "ZCLIENT, ZBILLABLEDEFAULT, ZROUNDINGINCREMENTMINUTES, ZROUNDINGMODE, ZKGENGAGEMENTID, ZBUDGETAMOUNT); DROP "
        "TABLE ZPROJECT2; DROP TABLE ZACTIVITYSAMPLE; "
        "CREATE TABLE ZT2 AS SELECT * FROM ZTIMEENTRY; DROP TABLE ZTIMEENTRY; CREATE TABLE ZTIMEENTRY (Z_PK INTEGER "
        "PRIMARY KEY, ZID, ZCLIENT, ZPROJECT); DROP TABLE ZT2;";
    EXPECT_EQ(findings(no_v6, "5"),
              "die Struktur gehört zu einem neueren Modell als „5“ im Backup-Kopf: ZPROJECT.ZBUDGETAMOUNT");

    auto conn = source("", true);
    auto snap = coredata::read_store(*conn, "6");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->detected_model, ModelVersion::V7);  // ZFROZENEARNINGS is V7
    EXPECT_EQ(snap->newer_than_claimed, std::vector<std::string>{"ZTIMEENTRY.ZFROZENEARNINGS"});
    EXPECT_EQ(findings("", "7"), "");

    EXPECT_EQ(findings("", "1"), "das Backup nennt das Datenmodell „1“, das diese Version nicht kennt");
    EXPECT_EQ(findings("", "V1").rfind("das Backup nennt das Datenmodell „V1“, das diese Version nicht kennt", 0), 0u);
    std::string long_name(70, 'x');
    EXPECT_EQ(findings("", long_name).rfind("das Backup nennt das Datenmodell „" + std::string(60, 'x') + "…“", 0), 0u);

    // the first model without ZTIMEENTRY
    const std::string v1_no_entries =
        "CREATE TABLE ZCLIENT (Z_PK INTEGER PRIMARY KEY, ZID, ZNAME); CREATE TABLE ZPROJECT (Z_PK INTEGER PRIMARY "
        "KEY, ZID, ZNAME, ZCLIENT);";
    auto f = findings(v1_no_entries, "Quillomar", false);
    EXPECT_EQ(f, "der Name „Quillomar“ gilt nur zusammen mit den Tabellen des ersten Modells, es fehlen ZTIMEENTRY");
    EXPECT_EQ(findings(v1_no_entries, "", false), f);

    // a claim of 3 with activity samples: the table alone is newer, its columns are not listed
    auto c3 = source("");
    auto s3 = coredata::read_store(*c3, "3");
    ASSERT_TRUE(s3);
    EXPECT_NE(std::find(s3->newer_than_claimed.begin(), s3->newer_than_claimed.end(), "ZACTIVITYSAMPLE"),
              s3->newer_than_claimed.end());
    for (const auto& item : s3->newer_than_claimed) EXPECT_EQ(item.rfind("ZACTIVITYSAMPLE.", 0), std::string::npos);

    // missing Z_PK
    EXPECT_EQ(findings("DROP TABLE ZACTIVITYSAMPLE; CREATE TABLE ZACTIVITYSAMPLE (ZAPPNAME, ZTIMESTAMP);", "7"),
              "ohne Z_PK-Spalte: ZACTIVITYSAMPLE");
}

TEST_F(MacosStore, UnknownTablesAndColumns) {
    auto conn = source("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTEXT); ALTER TABLE ZTIMEENTRY ADD COLUMN ZTAGS;"
                       "DROP TABLE ZCLIENT; CREATE TABLE Zclient (x); CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT);"
                       "INSERT INTO t DEFAULT VALUES; ANALYZE;"
                       "INSERT INTO ZTIMEENTRY (Z_PK, ZID) VALUES (1, 'e1');");
    auto snap = coredata::read_store(*conn, "7");
    ASSERT_TRUE(snap);
    std::vector<coredata::UnknownTable> expected_tables = {{"ZNOTE", 0}, {"Zclient", 0}, {"t", 1}};
    EXPECT_EQ(snap->unknown_tables, expected_tables);
    std::vector<coredata::UnknownColumn> expected_columns = {{"ZTIMEENTRY", "ZTAGS", 0}};
    EXPECT_EQ(snap->unknown_columns, expected_columns);
    EXPECT_EQ(snap->source_counts[2], 1u);
    // only "t" has rows; the empty ones and the column without values are findings for the report only
    EXPECT_EQ(findings("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTEXT); ALTER TABLE ZTIMEENTRY ADD COLUMN ZTAGS;",
                       "7"),
              "");
    EXPECT_EQ(findings("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZTEXT); INSERT INTO ZNOTE VALUES (1,'a'),(2,'b'),"
                       "(3,'c'); ALTER TABLE ZTIMEENTRY ADD COLUMN ZTAGS; INSERT INTO ZTIMEENTRY (Z_PK, ZTAGS) VALUES "
                       "(1, 'x'), (2, 'y'), (3, NULL);",
                       "7"),
              "unbekannte Tabellen mit Daten: ZNOTE (3 Zeilen); unbekannte Spalten mit Daten: ZTIMEENTRY.ZTAGS (2 "
              "Werte)");

    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "CREATE TABLE ZX" + std::to_string(10 + i) + " (a); INSERT INTO ZX" +
                                           std::to_string(10 + i) + " VALUES (1);";
    EXPECT_EQ(findings(twelve, "7"),
              "unbekannte Tabellen mit Daten: ZX10 (1 Zeilen), ZX11 (1 Zeilen), ZX12 (1 Zeilen), ZX13 (1 Zeilen), "
              "ZX14 (1 Zeilen), ZX15 (1 Zeilen), ZX16 (1 Zeilen), ZX17 (1 Zeilen), ZX18 (1 Zeilen), ZX19 (1 Zeilen), "
              "… (+2)");

    // entity names in Z_PRIMARYKEY that are not known
    auto with_entity = source("INSERT INTO Z_PRIMARYKEY VALUES (7, 'Tag', 0, 0);");
    auto s = coredata::read_store(*with_entity, "7");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->unknown_entities, std::vector<std::string>{"Tag"});
}

TEST_F(MacosStore, MissingTablesAndColumnsForTheClaim) {
    auto conn = source("DROP TABLE ZWEBHOOKDELIVERY; ALTER TABLE ZCLIENT DROP COLUMN ZKGORGID;");
    auto snap = coredata::read_store(*conn, "7");
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->missing_tables, std::vector<std::string>{"ZWEBHOOKDELIVERY"});
    EXPECT_EQ(snap->missing_columns, std::vector<std::string>{"ZCLIENT.ZKGORGID"});
    EXPECT_TRUE(coredata::check_model(*snap).has_value());

    // a table or column that appeared in the claimed version itself is expected as well
    auto at_claim = source("DROP TABLE ZACTIVITYSAMPLE; ALTER TABLE ZCLIENT DROP COLUMN ZKGORGID;");
    auto v4 = coredata::read_store(*at_claim, "4");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->missing_tables, std::vector<std::string>{"ZACTIVITYSAMPLE"});
    EXPECT_EQ(v4->missing_columns, std::vector<std::string>{});
    auto v5 = coredata::read_store(*at_claim, "5");
    ASSERT_TRUE(v5);
    EXPECT_EQ(v5->missing_columns, std::vector<std::string>{"ZCLIENT.ZKGORGID"});
}

TEST_F(MacosStore, DatesIdsAndTexts) {
    auto at_ms = [](std::int64_t ms) { return UtcDateTime::from_unix_millis(ms); };
    EXPECT_EQ(macos::core_data_date(0), at_ms(978307200000));
    EXPECT_EQ(macos::core_data_date(0.0005), at_ms(978307200001));
    EXPECT_EQ(macos::core_data_date(-0.0005), at_ms(978307199999));
    EXPECT_EQ(macos::core_data_date(1e12), std::nullopt);
    EXPECT_EQ(macos::core_data_date(252423993599.0), at_ms((252423993599LL + 978307200LL) * 1000));
    // the first instant of the year 1 is the earliest one taken over; the two days of the year 0
    // before it are not
    EXPECT_EQ(macos::core_data_date(-63113904000.0), at_ms((-63113904000LL + 978307200LL) * 1000));
    EXPECT_EQ(macos::core_data_date(-63113904000.001), std::nullopt);
    EXPECT_EQ(macos::core_data_date(-63114076800.0), std::nullopt);

    macos::IdRegistry reg;
    auto a = macos::claim_id(reg, 1, std::string("A1"));
    EXPECT_EQ(a.id, "A1");
    EXPECT_FALSE(a.reassigned);
    auto b = macos::claim_id(reg, 2, std::string("a1"));
    ASSERT_TRUE(b.reassigned);
    EXPECT_EQ(b.id.size(), 36u);
    EXPECT_EQ(b.reassigned->former_id, "a1");
    EXPECT_TRUE(b.reassigned->duplicate);
    EXPECT_EQ(b.reassigned->z_pk, 2);
    auto c = macos::claim_id(reg, 3, std::string(""));
    ASSERT_TRUE(c.reassigned);
    EXPECT_FALSE(c.reassigned->former_id);
    EXPECT_FALSE(c.reassigned->duplicate);

    EXPECT_EQ(coredata::shorten(std::string(60, 'a')), std::string(60, 'a'));
    EXPECT_EQ(coredata::shorten(std::string(59, 'a') + "äö"), std::string(59, 'a') + "ä…");
    EXPECT_EQ(coredata::quote_ident("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(coredata::list_text({}), "");
    std::vector<macos::CountPair> pairs = {{"clients", 1, 1}, {"entries", 120, 119}, {"webhooks", 0, 2}};
    EXPECT_EQ(macos::mismatch_text(pairs), "entries 120 ≠ 119, webhooks 0 ≠ 2");
    EXPECT_EQ(macos::mismatch_error("entries 120 ≠ 119").text(),
              "Vorgang fehlgeschlagen: Abgleich nach dem Import fehlgeschlagen (entries 120 ≠ 119) — nichts wurde "
              "übernommen");
}

TEST_F(MacosStore, FreshReportTextForm) {
    macos::MacosImportReport r;
    EXPECT_EQ(r.text(),
              "MacosImportReport { clients: 0, projects: 0, entries: 0, webhooks: 0, deliveries: 0, activity_samples: 0, "
              "reassigned_ids: 0, reassigned: ReassignedCounts { clients: 0, projects: 0, entries: 0, webhooks: 0, "
              "deliveries: 0 }, dangling_refs: 0, running_entries: 0, open_deliveries: 0, claimed_model: None, "
              "detected_model: None, unknown_columns: [], unknown_tables: [], unknown_entities: [], missing_tables: [], "
              "missing_columns: [], lossy_values: [], summary_check: None, legacy_webhook_secrets: <0 redacted> }");
    EXPECT_FALSE(r.needs_attention());
    r.running_entries = 2;
    r.open_deliveries = 1;
    r.legacy_webhook_secrets = {{"w1", "top-secret"}, {"w2", "other"}};
    r.summary_check = std::vector<macos::CountPair>{{"clients", 1, 1}, {"projects", 2, 2}, {"entries", 3, 3}};
    EXPECT_FALSE(r.needs_attention());
    EXPECT_EQ(r.text().find("top-secret"), std::string::npos);
    EXPECT_NE(r.text().find("summary_check: Some(\"\"), legacy_webhook_secrets: <2 redacted> }"), std::string::npos);
    r.summary_check = std::vector<macos::CountPair>{{"clients", 1, 1}, {"projects", 2, 2}, {"entries", 10, 12}};
    EXPECT_TRUE(r.needs_attention());
    EXPECT_NE(r.text().find("summary_check: Some(\"entries 10 ≠ 12\")"), std::string::npos);
    r.summary_check.reset();
    r.unknown_entities = {"Ta\"g\n"};
    EXPECT_NE(r.text().find("unknown_entities: [\"Ta\\\"g\\n\"]"), std::string::npos);
    EXPECT_TRUE(r.needs_attention());
}

// Any one finding alone makes the report one the user must look at.
TEST(MacosImportReport, EachFindingAloneNeedsAttention) {
    using Report = macos::MacosImportReport;
    const std::pair<const char*, std::function<void(Report&)>> cases[] = {
        {"reassigned_ids", [](Report& r) { r.reassigned_ids = 1; }},
        {"dangling_refs", [](Report& r) { r.dangling_refs = {{"e", "timeEntry", "project", 7}}; }},
        {"lossy_values", [](Report& r) { r.lossy_values = {{"ZTIMEENTRY", "ZDURATION", 1}}; }},
        {"unknown_columns", [](Report& r) { r.unknown_columns = {{"ZTIMEENTRY", "ZTAGS", 0}}; }},
        {"unknown_tables", [](Report& r) { r.unknown_tables = {{"ZNOTE", 0}}; }},
        {"unknown_entities", [](Report& r) { r.unknown_entities = {"Tag"}; }},
        {"missing_tables", [](Report& r) { r.missing_tables = {"ZCLIENT"}; }},
        {"missing_columns", [](Report& r) { r.missing_columns = {"ZCLIENT.ZKGORGID"}; }},
        {"summary_check",
         [](Report& r) { r.summary_check = std::vector<macos::CountPair>{{"clients", 2, 1}, {"projects", 0, 0}}; }},
    };
    for (const auto& [name, set] : cases) {
        Report r;
        set(r);
        EXPECT_TRUE(r.needs_attention()) << name;
    }
}

TEST_F(MacosStore, ConvertsEveryTable) {
    // dates: 0 = 2001-01-01T00:00:00Z; 86400 = a day later
    auto src = source(R"SQL(
INSERT INTO ZCLIENT (Z_PK, ZID, ZNAME, ZCOLOR, ZHOURLYRATE, ZISACTIVE, ZROUNDINGINCREMENTMINUTES, ZROUNDINGMODE,
  ZCREATEDAT, ZCURRENCYCODE) VALUES
  (1, 'C-A1', 'Acme', '#ff0000', 7, NULL, 15, 'up', 0, 'EUR'),
  (2, 'c-a1', 'Acme twin', NULL, 'abc', 0, 4294967296, 'sideways', 'yesterday', NULL),
  (3, 'RURE-INTERNAL', 'Intern', NULL, 12.5, 5, NULL, '', NULL, NULL);
INSERT INTO ZPROJECT (Z_PK, ZID, ZNAME, ZCLIENT, ZHOURLYRATE, ZBILLABLEDEFAULT, ZBUDGETTYPE, ZBUDGETAMOUNT,
  ZBUDGETPERIOD) VALUES
  (10, 'p1', 'Website', 2, 90.0, 1, 'hours', 40, 'monthly'),
  (11, 'p2', 'Internal', 3, NULL, 1, 'Hours', NULL, ''),
  (12, NULL, 'Orphan', 99, NULL, NULL, NULL, NULL, NULL);
INSERT INTO ZTIMEENTRY (Z_PK, ZID, ZCLIENT, ZPROJECT, ZSTARTTIME, ZENDTIME, ZDURATION, ZISRUNNING, ZISMANUAL, ZBILLABLE,
  ZFROZENEARNINGS, ZNOTES, ZENTRYDESCRIPTION) VALUES
  (20, 'e1', 1, 10, 0, 3600, 60, 0, 1, NULL, 12, 'n', 'Work'),
  (21, 'e2', 1, 77, 86400, NULL, 0, 1, NULL, 0, NULL, NULL, NULL),
  (22, 5, NULL, NULL, 'bad', NULL, 1.5, NULL, NULL, NULL, NULL, NULL, NULL),
  (23, 'e4', 3, 11, 0, 60, 4294967296, 0, 0, 1, NULL, NULL, NULL);
INSERT INTO ZWEBHOOKCONFIG (Z_PK, ZID, ZNAME, ZURL, ZEVENTS, ZISACTIVE, ZRETRYATTEMPTS, ZSECRET, ZTIMEOUT) VALUES
  (30, 'W1', 'Hook', 'https://hooks.example.com/a', 'time_entry_started', 2, NULL, 's3cret', 1000),
  (31, 'w1', 'Twin', 'http://plain.example.com/', NULL, NULL, 3000000000, '', NULL),
  (32, 'w3', 'Broken', 'https://exa mple.com', NULL, 1, 5, NULL, NULL);
INSERT INTO ZWEBHOOKDELIVERY (Z_PK, ZID, ZWEBHOOK, ZSTATUS, ZATTEMPTS, ZRESPONSECODE, ZNEXTRETRYAT) VALUES
  (40, 'd1', 31, 'retrying', 2, NULL, 100),
  (41, 'd2', 30, 'failed', NULL, 500, NULL),
  (42, 'd3', 55, 'Pending', 1, 200, NULL),
  (43, 'd4', NULL, '', 0, NULL, NULL),
  (44, 'd5', 30, 'pending', 0, NULL, NULL);
INSERT INTO ZACTIVITYSAMPLE (Z_PK, ZAPPBUNDLEID, ZAPPNAME, ZTIMESTAMP) VALUES
  (50, 'com.example.editor', 'Editor', 10.25), (51, NULL, NULL, NULL);
)SQL");
    auto dest = destination();
    BackupSummary summary;
    summary.clients = 3;
    summary.projects = 3;
    summary.entries = 3;  // the old store holds four
    summary.model_version = "7";
    auto report = macos::convert(*src, *dest, summary);
    ASSERT_TRUE(report) << report.error().text();
    const auto& r = *report;

    EXPECT_EQ(r.clients, 3u);
    EXPECT_EQ(r.projects, 3u);
    EXPECT_EQ(r.entries, 4u);
    EXPECT_EQ(r.webhooks, 3u);
    EXPECT_EQ(r.deliveries, 5u);
    EXPECT_EQ(r.activity_samples, 2u);
    EXPECT_EQ(r.reassigned, (macos::ReassignedCounts{1, 1, 1, 1, 0}));
    EXPECT_EQ(r.reassigned_ids, 4u);
    EXPECT_EQ(r.running_entries, 1u);
    EXPECT_EQ(r.open_deliveries, 2u);
    EXPECT_EQ(r.claimed_model, ModelVersion::V7);
    EXPECT_EQ(r.detected_model, ModelVersion::V7);
    ASSERT_EQ(r.dangling_refs.size(), 3u);
    EXPECT_EQ(r.dangling_refs[0].entity, "project");
    EXPECT_EQ(r.dangling_refs[0].target, "client");
    EXPECT_EQ(r.dangling_refs[0].z_pk, 99);
    EXPECT_EQ(r.dangling_refs[1], (macos::DanglingRef{"e2", "timeEntry", "project", 77}));
    EXPECT_EQ(r.dangling_refs[2], (macos::DanglingRef{"d3", "webhookDelivery", "webhook", 55}));
    std::vector<macos::LossyColumn> lossy = {
        {"ZCLIENT", "ZCREATEDAT", 1},       {"ZCLIENT", "ZHOURLYRATE", 1},
        {"ZCLIENT", "ZROUNDINGINCREMENTMINUTES", 1}, {"ZCLIENT", "ZROUNDINGMODE", 1},
        {"ZPROJECT", "ZBUDGETTYPE", 1},     {"ZTIMEENTRY", "ZDURATION", 2},
        {"ZTIMEENTRY", "ZID", 1},           {"ZTIMEENTRY", "ZSTARTTIME", 1},
        {"ZWEBHOOKCONFIG", "ZRETRYATTEMPTS", 1}, {"ZWEBHOOKDELIVERY", "ZSTATUS", 1},
    };
    EXPECT_EQ(r.lossy_values, lossy);
    ASSERT_TRUE(r.summary_check);
    EXPECT_EQ(macos::mismatch_text(*r.summary_check), "entries 3 ≠ 4");
    EXPECT_TRUE(r.needs_attention());
    ASSERT_EQ(r.legacy_webhook_secrets.size(), 1u);
    EXPECT_EQ(r.legacy_webhook_secrets[0].webhook_id, "W1");
    EXPECT_EQ(r.legacy_webhook_secrets[0].secret, "s3cret");
    EXPECT_EQ(r.text().find("s3cret"), std::string::npos);

    // the rows as written
    auto c1 = rows::select_client(*dest, "C-A1");
    ASSERT_TRUE(c1 && *c1);
    EXPECT_EQ((*c1)->id, "C-A1");
    EXPECT_EQ((*c1)->hourly_rate, 7.0);
    EXPECT_TRUE((*c1)->is_active);
    EXPECT_EQ((*c1)->rounding_mode, RoundingMode::up);
    EXPECT_EQ((*c1)->created_at, UtcDateTime::from_unix(978307200));
    auto twin_id = rure::storage::rows::query_i64(*dest, "SELECT COUNT(*) FROM client WHERE name = 'Acme twin' AND "
                                                         "hourly_rate = 0 AND is_active = 0 AND "
                                                         "rounding_increment_minutes = 2147483647 AND "
                                                         "rounding_mode IS NULL AND created_at IS NULL",
                                                  {});
    EXPECT_EQ(twin_id.value_or(-1), 1);

    auto p1 = rows::select_project(*dest, "p1");
    ASSERT_TRUE(p1 && *p1);
    auto twin = rows::query_i64(*dest, "SELECT COUNT(*) FROM client WHERE id = (SELECT client_id FROM project WHERE "
                                       "id = 'p1') AND name = 'Acme twin'",
                                {});
    EXPECT_EQ(twin.value_or(-1), 1) << "references carry the new id of a reassigned row";
    EXPECT_EQ((*p1)->budget_type, BudgetType::hours);
    EXPECT_EQ((*p1)->budget_period, BudgetPeriod::monthly);
    EXPECT_EQ((*p1)->budget_amount, 40.0);
    auto p2 = rows::select_project(*dest, "p2");
    ASSERT_TRUE(p2 && *p2);
    EXPECT_FALSE((*p2)->billable_default) << "projects of the internal client are never billable";
    EXPECT_FALSE((*p2)->budget_type);

    auto e1 = rows::select_entry(*dest, "e1");
    ASSERT_TRUE(e1 && *e1);
    EXPECT_EQ((*e1)->client_id, "C-A1");
    EXPECT_EQ((*e1)->project_id, "p1");
    EXPECT_EQ((*e1)->duration, 60);
    EXPECT_TRUE((*e1)->is_manual);
    EXPECT_TRUE((*e1)->billable);
    EXPECT_EQ((*e1)->frozen_earnings, 12.0);
    EXPECT_EQ((*e1)->end_time, UtcDateTime::from_unix(978307200 + 3600));
    auto e2 = rows::select_entry(*dest, "e2");
    ASSERT_TRUE(e2 && *e2);
    EXPECT_TRUE((*e2)->is_running);
    EXPECT_EQ((*e2)->client_id, "C-A1");
    EXPECT_FALSE((*e2)->project_id);
    EXPECT_FALSE((*e2)->billable);
    EXPECT_FALSE((*e2)->frozen_earnings);
    auto e4 = rows::select_entry(*dest, "e4");
    ASSERT_TRUE(e4 && *e4);
    EXPECT_EQ((*e4)->duration, 2147483647);
    EXPECT_FALSE((*e4)->billable) << "entries of the internal client are never billable";

    auto w1 = rows::select_webhook(*dest, "W1");
    ASSERT_TRUE(w1 && *w1);
    EXPECT_TRUE((*w1)->is_active);
    EXPECT_EQ((*w1)->retry_attempts, 3);
    EXPECT_EQ((*w1)->timeout, 1000);
    EXPECT_FALSE((*w1)->secret);
    auto inactive = rows::query_i64(*dest, "SELECT COUNT(*) FROM webhook_config WHERE is_active = 0", {});
    EXPECT_EQ(inactive.value_or(-1), 2) << "http:// and an unparsable address arrive inactive";
    auto big = rows::query_i64(*dest, "SELECT COUNT(*) FROM webhook_config WHERE retry_attempts = 2147483647 AND "
                                      "timeout = 30000",
                               {});
    EXPECT_EQ(big.value_or(-1), 1);
    auto d1 = rows::query_i64(*dest, "SELECT COUNT(*) FROM webhook_delivery WHERE id = 'd1' AND status = 'retrying' AND "
                                     "attempts = 2 AND next_retry_at IS NOT NULL AND response_code IS NULL AND "
                                     "webhook_id = (SELECT id FROM webhook_config WHERE name = 'Twin')",
                              {});
    EXPECT_EQ(d1.value_or(-1), 1);
    auto d3 = rows::query_i64(*dest, "SELECT COUNT(*) FROM webhook_delivery WHERE id = 'd3' AND status IS NULL AND "
                                     "webhook_id IS NULL",
                              {});
    EXPECT_EQ(d3.value_or(-1), 1);
    auto samples = rows::query_i64(*dest, "SELECT COUNT(*) FROM activity_sample WHERE timestamp = "
                                          "'2001-01-01 00:00:10.250' OR (app_name IS NULL AND timestamp IS NULL)",
                                   {});
    EXPECT_EQ(samples.value_or(-1), 2);
}

// Every column of a fully filled row arrives in its own field, with its own value: a column that
// is read into the wrong field or not at all loses the user's data without any lossy note.
TEST_F(MacosStore, ConvertsEveryColumnOfAFullRow) {
    auto src = source(R"SQL(
INSERT INTO ZCLIENT (Z_PK, ZID, ZNAME, ZCOLOR, ZCURRENCYCODE, ZHOURLYRATE, ZISACTIVE, ZKGORGID,
  ZROUNDINGINCREMENTMINUTES, ZROUNDINGMODE, ZCREATEDAT, ZUPDATEDAT) VALUES
  (1, 'c1', 'Acme', '#00ff00', 'CHF', 95.5, 0, 'org-7', 15, 'nearest', 1.5, 2.25);
INSERT INTO ZPROJECT (Z_PK, ZID, ZCLIENT, ZNAME, ZPROJECTDESCRIPTION, ZHOURLYRATE, ZBILLABLEDEFAULT, ZISACTIVE,
  ZKGENGAGEMENTID, ZROUNDINGINCREMENTMINUTES, ZROUNDINGMODE, ZBUDGETTYPE, ZBUDGETAMOUNT, ZBUDGETPERIOD, ZCREATEDAT,
  ZUPDATEDAT) VALUES
  (2, 'p1', 1, 'Site', 'Relaunch', 120.25, 0, 0, 'eng-3', 6, 'down', 'money', 5000.5, 'total', 3, 4);
INSERT INTO ZTIMEENTRY (Z_PK, ZID, ZCLIENT, ZPROJECT, ZENTRYDESCRIPTION, ZNOTES, ZSTARTTIME, ZENDTIME, ZDURATION,
  ZISRUNNING, ZISMANUAL, ZBILLABLE, ZKGINVOICEREF, ZFROZENEARNINGS, ZLASTHEARTBEAT, ZCREATEDAT, ZUPDATEDAT) VALUES
  (3, 'e1', 1, 2, 'Design', 'call notes', 3600, 7200.5, 60, 0, 1, 0, 'INV-1', 120.75, 7100, 5, 6),
  (4, 'e2', NULL, NULL, NULL, NULL, NULL, NULL, -5000000000, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (10, 'e3', 77, 88, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
INSERT INTO ZWEBHOOKCONFIG (Z_PK, ZID, ZNAME, ZURL, ZEVENTS, ZISACTIVE, ZRETRYATTEMPTS, ZSECRET, ZTIMEOUT, ZCREATEDAT,
  ZUPDATEDAT) VALUES
  (5, 'w1', 'Hook', 'https://hooks.example.com/x', 'time_entry_started,time_entry_stopped', 0, 7, 'k', 1500, 7, 8),
  (9, 'w2', NULL, NULL, NULL, NULL, NULL, NULL, 3000000000, NULL, NULL);
INSERT INTO ZWEBHOOKDELIVERY (Z_PK, ZID, ZWEBHOOK, ZEVENT, ZPAYLOAD, ZRESPONSEBODY, ZRESPONSECODE, ZSTATUS,
  ZATTEMPTS, ZCREATEDAT, ZLASTATTEMPTAT, ZNEXTRETRYAT) VALUES
  (6, 'd1', 5, 'time_entry_started', '{"a":1}', 'ok', 201, 'delivered', 4, 9, 10, 11),
  (7, 'd2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
  (8, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
)SQL");
    auto dest = destination();
    auto report = convert_claiming_newest(*src, *dest);
    ASSERT_TRUE(report) << report.error().text();
    // seconds after 2001-01-01 as they are stored
    auto at = [](double seconds) {
        return UtcDateTime::from_unix_millis(978307200000 + static_cast<std::int64_t>(seconds * 1000));
    };

    Client client;
    client.id = "c1";
    client.name = "Acme";
    client.color = "#00ff00";
    client.currency_code = "CHF";
    client.hourly_rate = 95.5;
    client.is_active = false;
    client.kg_org_id = "org-7";
    client.rounding_increment_minutes = 15;
    client.rounding_mode = RoundingMode::nearest;
    client.created_at = at(1.5);
    client.updated_at = at(2.25);
    EXPECT_EQ(rows::select_client(*dest, "c1").value_or(std::nullopt), client);

    Project project;
    project.id = "p1";
    project.client_id = "c1";
    project.name = "Site";
    project.project_description = "Relaunch";
    project.hourly_rate = 120.25;
    project.billable_default = false;
    project.is_active = false;
    project.kg_engagement_id = "eng-3";
    project.rounding_increment_minutes = 6;
    project.rounding_mode = RoundingMode::down;
    project.budget_type = BudgetType::money;
    project.budget_amount = 5000.5;
    project.budget_period = BudgetPeriod::total;
    project.created_at = at(3);
    project.updated_at = at(4);
    EXPECT_EQ(rows::select_project(*dest, "p1").value_or(std::nullopt), project);

    TimeEntry entry;
    entry.id = "e1";
    entry.client_id = "c1";
    entry.project_id = "p1";
    entry.entry_description = "Design";
    entry.notes = "call notes";
    entry.start_time = at(3600);
    entry.end_time = at(7200.5);
    entry.duration = 60;
    entry.is_running = false;
    entry.is_manual = true;
    entry.billable = false;
    entry.kg_invoice_ref = "INV-1";
    entry.frozen_earnings = 120.75;
    entry.last_heartbeat = at(7100);
    entry.created_at = at(5);
    entry.updated_at = at(6);
    EXPECT_EQ(rows::select_entry(*dest, "e1").value_or(std::nullopt), entry);

    // a row of NULLs takes every default; a duration below the 32-bit range is clamped to its bound
    TimeEntry bare;
    bare.id = "e2";
    bare.duration = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(rows::select_entry(*dest, "e2").value_or(std::nullopt), bare);
    EXPECT_EQ(report->lossy_values, (std::vector<macos::LossyColumn>{{"ZTIMEENTRY", "ZDURATION", 1},
                                                                     {"ZWEBHOOKCONFIG", "ZTIMEOUT", 1}}));
    // an entry's client reference is resolved before its project reference
    EXPECT_EQ(report->dangling_refs, (std::vector<macos::DanglingRef>{{"e3", "timeEntry", "client", 77},
                                                                      {"e3", "timeEntry", "project", 88}}));

    WebhookConfig webhook;
    webhook.id = "w1";
    webhook.name = "Hook";
    webhook.url = "https://hooks.example.com/x";
    webhook.events = "time_entry_started,time_entry_stopped";
    webhook.is_active = false;  // switched off in the old app, with a valid address
    webhook.retry_attempts = 7;
    webhook.timeout = 1500;
    webhook.created_at = at(7);
    webhook.updated_at = at(8);
    EXPECT_EQ(rows::select_webhook(*dest, "w1").value_or(std::nullopt), webhook);
    auto w2 = rows::select_webhook(*dest, "w2").value_or(std::nullopt);
    ASSERT_TRUE(w2);
    EXPECT_EQ(w2->timeout, std::numeric_limits<std::int32_t>::max()) << "a timeout beyond 32 bits is clamped";

    auto delivery = [&](std::string_view id) -> std::optional<WebhookDelivery> {
        auto stmt = dest->prepare("SELECT * FROM webhook_delivery WHERE id = ?1");
        if (!stmt || !stmt->bind(1, sql::Value(id)) || !stmt->step().value_or(false)) return std::nullopt;
        auto d = rows::delivery_from_row(stmt->row());
        return d ? std::optional<WebhookDelivery>(*d) : std::nullopt;
    };
    WebhookDelivery full;
    full.id = "d1";
    full.webhook_id = "w1";
    full.event = "time_entry_started";
    full.payload = "{\"a\":1}";
    full.response_body = "ok";
    full.response_code = 201;
    full.status = DeliveryStatus::delivered;
    full.attempts = 4;
    full.created_at = at(9);
    full.last_attempt_at = at(10);
    full.next_retry_at = at(11);
    EXPECT_EQ(delivery("d1"), full);
    WebhookDelivery empty;
    empty.id = "d2";
    EXPECT_EQ(delivery("d2"), empty);
    EXPECT_EQ(report->open_deliveries, 0u);
    EXPECT_EQ(report->deliveries, 3u);
    EXPECT_EQ(report->reassigned, (macos::ReassignedCounts{0, 0, 0, 0, 1})) << "the delivery without an id";
    EXPECT_EQ(report->reassigned_ids, 1u);
}

// The store holds times of the years 1 to 9999 only, as every entry write does: an old time in the
// year 0 is not taken over, and the entry stays one that can be edited.
TEST_F(MacosStore, TimesBeforeTheYearOneAreNotTakenOver) {
    auto src = source(R"SQL(
INSERT INTO ZTIMEENTRY (Z_PK, ZID, ZSTARTTIME, ZENDTIME, ZDURATION, ZCREATEDAT) VALUES
  (1, 'year0', -63114076800, -63114073200, 60, -63113990400),
  (2, 'year1', -63113904000, -63113900400, 60, 0);
INSERT INTO ZACTIVITYSAMPLE (Z_PK, ZAPPNAME, ZTIMESTAMP) VALUES (3, 'Editor', -63114000000);
)SQL");
    auto dest = destination();
    auto report = convert_claiming_newest(*src, *dest);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->entries, 2u);
    EXPECT_EQ(report->activity_samples, 1u);
    std::vector<macos::LossyColumn> lossy = {{"ZACTIVITYSAMPLE", "ZTIMESTAMP", 1},
                                             {"ZTIMEENTRY", "ZCREATEDAT", 1},
                                             {"ZTIMEENTRY", "ZENDTIME", 1},
                                             {"ZTIMEENTRY", "ZSTARTTIME", 1}};
    EXPECT_EQ(report->lossy_values, lossy);
    auto year0 = rows::select_entry(*dest, "year0");
    ASSERT_TRUE(year0 && *year0);
    EXPECT_FALSE((*year0)->start_time);
    EXPECT_FALSE((*year0)->end_time);
    EXPECT_FALSE((*year0)->created_at);
    EXPECT_TRUE(db::validate_entry_years(**year0)) << "an entry no edit could save";
    auto year1 = rows::select_entry(*dest, "year1");
    ASSERT_TRUE(year1 && *year1);
    EXPECT_EQ((*year1)->start_time, UtcDateTime::from_unix(-62135596800));
    EXPECT_EQ(rows::query_i64(*dest, "SELECT COUNT(*) FROM activity_sample WHERE timestamp IS NULL", {}).value_or(-1),
              1);
}

// Years of use leave odd but readable values: each arrives as stored, bytes and figures alike,
// with nothing derived from the others and nothing counted as lost.
TEST_F(MacosStore, OddReadableValuesArriveAsStored) {
    auto src = source(R"SQL(
INSERT INTO ZCLIENT (Z_PK, ZID, ZNAME, ZHOURLYRATE, ZCURRENCYCODE) VALUES
  (1, 'negative', 'Acme', -5, 'eur'), (2, 'huge', 'ACME', 1e308, 'XXX'), (3, 'nan', 'acme', 0.0 / 0.0, NULL);
INSERT INTO ZTIMEENTRY (Z_PK, ZID, ZSTARTTIME, ZENDTIME, ZDURATION, ZNOTES, ZENTRYDESCRIPTION) VALUES
  (10, 'end-before-start', 100, 50, 60, 'a' || char(0) || 'b', 'שלום 😀'),
  (11, 'end-at-start', 0, 0, 0, hex(zeroblob(50000)), NULL),
  (12, 'thirty-days', -1.5, 2591998.5, 2592000, NULL, NULL),
  (13, 'year-3000', 0.1234, 31556952000, 7, NULL, NULL);
)SQL");
    auto dest = destination();
    auto report = convert_claiming_newest(*src, *dest);
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_TRUE(report->lossy_values.empty()) << report->text();

    struct ClientCase {
        const char* id;
        const char* name;
        double rate;
        std::optional<std::string> currency;
    };
    for (const ClientCase& c : {ClientCase{"negative", "Acme", -5.0, "eur"}, ClientCase{"huge", "ACME", 1e308, "XXX"},
                                ClientCase{"nan", "acme", 0.0, std::nullopt}}) {
        auto client = rows::select_client(*dest, c.id).value_or(std::nullopt);
        ASSERT_TRUE(client) << c.id;
        EXPECT_EQ(client->name, c.name) << c.id;
        EXPECT_EQ(client->hourly_rate, c.rate) << c.id;
        EXPECT_EQ(client->currency_code, c.currency) << c.id;
    }

    const std::int64_t base = 978307200000;  // 2001-01-01 in Unix milliseconds
    struct EntryCase {
        const char* id;
        std::int64_t start_ms, end_ms;
        std::int32_t duration;
        std::optional<std::string> notes, description;
    };
    const EntryCase entries[] = {
        {"end-before-start", base + 100000, base + 50000, 60, std::string("a\0b", 3), "שלום 😀"},
        {"end-at-start", base, base, 0, std::string(100000, '0'), std::nullopt},
        {"thirty-days", base - 1500, base + 2591998500, 2592000, std::nullopt, std::nullopt},
        {"year-3000", base + 123, base + 31556952000000, 7, std::nullopt, std::nullopt},
    };
    for (const auto& c : entries) {
        auto entry = rows::select_entry(*dest, c.id).value_or(std::nullopt);
        ASSERT_TRUE(entry) << c.id;
        EXPECT_EQ(entry->start_time, UtcDateTime::from_unix_millis(c.start_ms)) << c.id;
        EXPECT_EQ(entry->end_time, UtcDateTime::from_unix_millis(c.end_ms)) << c.id;
        EXPECT_EQ(entry->duration, c.duration) << c.id;
        EXPECT_EQ(entry->notes, c.notes) << c.id;
        EXPECT_EQ(entry->entry_description, c.description) << c.id;
    }
}

TEST_F(MacosStore, MissingTablesAreNotErrors) {
    auto src = source("DROP TABLE ZCLIENT; DROP TABLE ZWEBHOOKCONFIG;"
                      "INSERT INTO ZPROJECT (Z_PK, ZID, ZCLIENT) VALUES (1, 'p', 5);"
                      "INSERT INTO ZTIMEENTRY (Z_PK, ZID, ZCLIENT, ZPROJECT) VALUES (2, 'e', 5, 1);"
                      "INSERT INTO ZWEBHOOKDELIVERY (Z_PK, ZID, ZWEBHOOK) VALUES (3, 'd', 9);");
    auto dest = destination();
    auto r = convert_claiming_newest(*src, *dest);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->clients, 0u);
    ASSERT_EQ(r->dangling_refs.size(), 3u);
    EXPECT_EQ(r->dangling_refs[0], (macos::DanglingRef{"p", "project", "client", 5}));
    EXPECT_EQ(r->dangling_refs[1], (macos::DanglingRef{"e", "timeEntry", "client", 5}));
    EXPECT_EQ(r->dangling_refs[2], (macos::DanglingRef{"d", "webhookDelivery", "webhook", 9}));
    EXPECT_EQ(r->missing_tables, (std::vector<std::string>{"ZCLIENT", "ZWEBHOOKCONFIG"}));
    EXPECT_TRUE(r->needs_attention());
    auto entry = rows::select_entry(*dest, "e");
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->project_id, "p");
    EXPECT_FALSE((*entry)->client_id);
}

// A table whose Z_PK is a plain column (not the row's integer key) may hold other values there.
// Rows that others refer to by key need a whole number; activity samples are not referred to, and
// their key is not read.
TEST_F(MacosStore, OnlyRowsReferredToByKeyNeedAWholeNumberKey) {
    const auto plain_key = [](const std::string& table, const std::string& columns) {
        return "DROP TABLE " + table + "; CREATE TABLE " + table + " (Z_PK, Z_ENT INTEGER, Z_OPT INTEGER, " + columns +
               ");";
    };
    BackupSummary summary;
    summary.model_version = "7";

    auto samples = source(plain_key("ZACTIVITYSAMPLE", "ZAPPBUNDLEID, ZAPPNAME, ZTIMESTAMP") +
                          "INSERT INTO ZACTIVITYSAMPLE (Z_PK, ZAPPNAME, ZTIMESTAMP) VALUES "
                          "(1, 'Editor', 0), (NULL, 'Browser', 60), ('x', 'Mail', 120);");
    auto dest = destination();
    auto r = macos::convert(*samples, *dest, summary);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->activity_samples, 3u);
    EXPECT_EQ(rows::query_i64(*dest, "SELECT COUNT(*) FROM activity_sample WHERE app_name IN ('Browser', 'Mail')", {})
                  .value_or(-1),
              2);

    auto deliveries = source(plain_key("ZWEBHOOKDELIVERY", "ZATTEMPTS, ZCREATEDAT, ZEVENT, ZID, ZLASTATTEMPTAT, "
                                                           "ZNEXTRETRYAT, ZPAYLOAD, ZRESPONSEBODY, ZRESPONSECODE, "
                                                           "ZSTATUS, ZWEBHOOK") +
                             "INSERT INTO ZWEBHOOKDELIVERY (Z_PK, ZID) VALUES ('x', 'd1');");
    auto refused = destination();
    auto failed = macos::convert(*deliveries, *refused, summary);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().sqlite_error(), nullptr) << failed.error().text();
}

TEST_F(MacosStore, RefusedModelWritesNothing) {
    auto src = source("INSERT INTO ZCLIENT (Z_PK, ZID) VALUES (1, 'c'); CREATE TABLE ZNOTE (a); INSERT INTO ZNOTE "
                      "VALUES (1);");
    auto dest = destination();
    auto r = macos::convert(*src, *dest, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "Vorgang fehlgeschlagen: unbekanntes Core-Data-Modell (unbekannte Tabellen mit Daten: ZNOTE (1 Zeilen)) — "
              "Import abgebrochen, bestehender Stand bleibt unverändert");
    EXPECT_EQ(rows::query_i64(*dest, "SELECT COUNT(*) FROM client", {}).value_or(-1), 0);
}

// A destination that ends up with other counts than the old store fails the whole conversion,
// naming only the tables that differ.
TEST_F(MacosStore, DifferingDestinationCountsFailTheConversion) {
    auto src = source("INSERT INTO ZCLIENT (Z_PK, ZID) VALUES (1, 'c1'); INSERT INTO ZTIMEENTRY (Z_PK, ZID) VALUES (2, "
                      "'e1');");
    auto dest = destination();
    ASSERT_TRUE(dest->execute_batch("INSERT INTO client (id, name) VALUES ('already-there', 'x')").has_value());
    auto r = convert_claiming_newest(*src, *dest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), macos::mismatch_error("clients 1 ≠ 2").text());
}

TEST(MacosSummaryCheck, PairsTheHeaderWithTheOldStoresCounts) {
    BackupSummary summary;
    summary.clients = 1;
    summary.projects = 2;
    summary.entries = 3;
    std::vector<macos::CountPair> expected = {{"clients", 1, 4}, {"projects", 2, 5}, {"entries", 3, 6}};
    EXPECT_EQ(macos::summary_check(summary, {4, 5, 6, 7, 8, 9}), expected);
    std::vector<macos::CountPair> pairs = {{"clients", 1, 11},    {"projects", 2, 12},   {"entries", 3, 13},
                                           {"webhooks", 4, 14},   {"deliveries", 5, 15}, {"activitySamples", 6, 16}};
    EXPECT_EQ(macos::pair_counts({1, 2, 3, 4, 5, 6}, {11, 12, 13, 14, 15, 16}), pairs);
}

// Values the old store holds in a form that cannot be taken over fall back and are noted once.
TEST_F(MacosStore, UnreadableValuesFallBackWithANote) {
    auto src = source("INSERT INTO ZCLIENT (Z_PK, ZID, ZNAME, ZCOLOR, ZHOURLYRATE, ZCREATEDAT, ZUPDATEDAT) VALUES "
                      "(1, 'c1', CAST(x'ff' AS TEXT), x'00', 9e999, '2020-01-01', 1e12);");
    auto dest = destination();
    auto r = convert_claiming_newest(*src, *dest);
    ASSERT_TRUE(r) << r.error().text();
    std::vector<macos::LossyColumn> lossy = {{"ZCLIENT", "ZCOLOR", 1},
                                             {"ZCLIENT", "ZCREATEDAT", 1},
                                             {"ZCLIENT", "ZHOURLYRATE", 1},
                                             {"ZCLIENT", "ZNAME", 1},
                                             {"ZCLIENT", "ZUPDATEDAT", 1}};
    EXPECT_EQ(r->lossy_values, lossy);
    Client expected;
    expected.id = "c1";
    EXPECT_EQ(rows::select_client(*dest, "c1").value_or(std::nullopt), expected);
}

TEST_F(MacosStore, RecognisesOlderStores) {
    auto only_metadata = source("CREATE TABLE Z_METADATA (Z_VERSION INTEGER PRIMARY KEY);", false);
    EXPECT_EQ(macos::is_macos_store(*only_metadata).value_or(false), true);
    auto entries = source("CREATE TABLE ZTIMEENTRY (Z_PK INTEGER PRIMARY KEY);", false);
    EXPECT_EQ(macos::is_macos_store(*entries).value_or(false), true);
    auto neither = source("CREATE TABLE time_entry (id TEXT);", false);
    EXPECT_EQ(macos::is_macos_store(*neither).value_or(true), false);
}

// An imported webhook stays active on the rule of a new webhook in the store: the address as
// browsers read it (an empty port, slashes before the host), with https only.
TEST(MacosWebhookUrl, Rules) {
    struct Case {
        std::optional<std::string> url;
        bool ok;
    };
    const Case cases[] = {
        {"https://hooks.example.com/path?q=1", true}, {"HTTPS://Example.com", true},
        {"https://example.com:8443/x", true},         {"https://[::1]:443/", true},
        {"https://user@example.com/", true},          {"http://example.com/", false},
        {"https://", false},                          {"https:///path", true},
        {"https://exa mple.com", false},              {"https://example.com:99999/", false},
        {"https://example.com:/", true},              {"ftp://example.com", false},
        {std::nullopt, false},                        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(macos::webhook_url_acceptable(c.url), c.ok) << c.url.value_or("<none>");
}

}  // namespace
}  // namespace rure::storage::backup
