#include "rure/storage/migrations.hpp"

#include <algorithm>

#include <rerud/base/log.hpp>

namespace rure::storage::migrations {

using rerud::base::unexpected;

namespace {

constexpr std::string_view kV1Schema = R"sql(
CREATE TABLE "client" (
  "id" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,
  "name" TEXT,
  "color" TEXT,
  "currency_code" TEXT,
  "hourly_rate" DOUBLE NOT NULL DEFAULT 0,
  "is_active" BOOLEAN NOT NULL DEFAULT 1,
  "kg_org_id" TEXT,
  "rounding_increment_minutes" INTEGER NOT NULL DEFAULT 0,
  "rounding_mode" TEXT,
  "created_at" DATETIME,
  "updated_at" DATETIME
);
CREATE TABLE "project" (
  "id" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,
  "client_id" TEXT COLLATE NOCASE REFERENCES "client"("id") ON DELETE CASCADE,
  "name" TEXT,
  "project_description" TEXT,
  "hourly_rate" DOUBLE NOT NULL DEFAULT 0,
  "billable_default" BOOLEAN NOT NULL DEFAULT 1,
  "is_active" BOOLEAN NOT NULL DEFAULT 1,
  "kg_engagement_id" TEXT,
  "rounding_increment_minutes" INTEGER NOT NULL DEFAULT 0,
  "rounding_mode" TEXT,
  "budget_type" TEXT,
  "budget_amount" DOUBLE NOT NULL DEFAULT 0,
  "budget_period" TEXT,
  "created_at" DATETIME,
  "updated_at" DATETIME
);
CREATE INDEX "project_on_client_id" ON "project"("client_id");
CREATE TABLE "time_entry" (
  "id" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,
  "client_id" TEXT COLLATE NOCASE REFERENCES "client"("id") ON DELETE CASCADE,
  "project_id" TEXT COLLATE NOCASE REFERENCES "project"("id") ON DELETE CASCADE,
  "entry_description" TEXT,
  "notes" TEXT,
  "start_time" DATETIME,
  "end_time" DATETIME,
  "duration" INTEGER NOT NULL DEFAULT 0,
  "is_running" BOOLEAN NOT NULL DEFAULT 0,
  "is_manual" BOOLEAN NOT NULL DEFAULT 0,
  "billable" BOOLEAN NOT NULL DEFAULT 1,
  "kg_invoice_ref" TEXT,
  "frozen_earnings" DOUBLE,
  "last_heartbeat" DATETIME,
  "created_at" DATETIME,
  "updated_at" DATETIME
);
CREATE INDEX "time_entry_by_is_running" ON "time_entry"("is_running");
CREATE INDEX "time_entry_by_start_time" ON "time_entry"("start_time");
CREATE INDEX "time_entry_on_project_id" ON "time_entry"("project_id");
CREATE INDEX "time_entry_on_client_id" ON "time_entry"("client_id");
CREATE TABLE "webhook_config" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "name" TEXT,
  "url" TEXT,
  "events" TEXT,
  "is_active" BOOLEAN NOT NULL DEFAULT 1,
  "retry_attempts" INTEGER NOT NULL DEFAULT 3,
  "timeout" INTEGER NOT NULL DEFAULT 30000,
  "created_at" DATETIME,
  "updated_at" DATETIME
);
CREATE TABLE "webhook_delivery" (
  "id" TEXT PRIMARY KEY NOT NULL,
  "webhook_id" TEXT REFERENCES "webhook_config"("id") ON DELETE CASCADE,
  "event" TEXT,
  "payload" TEXT,
  "response_body" TEXT,
  "response_code" INTEGER,
  "status" TEXT,
  "attempts" INTEGER NOT NULL DEFAULT 0,
  "created_at" DATETIME,
  "last_attempt_at" DATETIME,
  "next_retry_at" DATETIME
);
CREATE INDEX "webhook_delivery_by_status_next_retry" ON "webhook_delivery"("status", "next_retry_at");
CREATE INDEX "webhook_delivery_on_webhook_id" ON "webhook_delivery"("webhook_id");
CREATE TABLE "activity_sample" (
  "id" INTEGER PRIMARY KEY AUTOINCREMENT,
  "app_bundle_id" TEXT,
  "app_name" TEXT,
  "timestamp" DATETIME
);
CREATE INDEX "activity_sample_by_timestamp" ON "activity_sample"("timestamp");
)sql";

constexpr std::string_view kV2IgnoredEntries = R"sql(
CREATE TABLE "ignored_entry" (
  "entry_id" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE REFERENCES "time_entry"("id") ON DELETE CASCADE,
  "ignored_at" DATETIME
);
)sql";

constexpr std::string_view kV3SavedFilters = R"sql(
CREATE TABLE "saved_filter" (
  "id" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE,
  "name" TEXT NOT NULL,
  "chip" TEXT NOT NULL DEFAULT 'all',
  "query" TEXT NOT NULL DEFAULT '',
  "client_id" TEXT COLLATE NOCASE,
  "period" TEXT NOT NULL DEFAULT 'thisMonth',
  "created_at" DATETIME,
  "updated_at" DATETIME
);
)sql";

constexpr std::string_view kV4DayReview = R"sql(
CREATE TABLE "dismissed_proposal" (
  "day" TEXT NOT NULL,
  "key" TEXT NOT NULL COLLATE NOCASE,
  "dismissed_at" DATETIME,
  PRIMARY KEY ("day", "key")
);
CREATE TABLE "open_ai_review" (
  "entry_id" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE REFERENCES "time_entry"("id") ON DELETE CASCADE,
  "active_end" DATETIME,
  "active_minutes" INTEGER NOT NULL DEFAULT 0,
  "wallclock_minutes" INTEGER NOT NULL DEFAULT 0,
  "created_at" DATETIME
);
)sql";

constexpr std::string_view kV5ActivityTitle = R"sql(ALTER TABLE "activity_sample" ADD COLUMN "window_title" TEXT;)sql";

const std::array<Migration, 5> kMigrations = {{
    {"v1_schema", kV1Schema},
    {"v2_ignored_entries", kV2IgnoredEntries},
    {"v3_saved_filters", kV3SavedFilters},
    {"v4_day_review", kV4DayReview},
    {"v5_activity_title", kV5ActivityTitle},
}};

bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

const std::array<Migration, 5>& all() { return kMigrations; }

bool is_known(std::string_view identifier) noexcept {
    return std::any_of(kMigrations.begin(), kMigrations.end(),
                       [&](const Migration& m) { return m.identifier == identifier; });
}

sql::Result<std::vector<std::string>> applied(sql::Connection& conn) {
    auto exists = RERUD_TRY(
        conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'grdb_migrations'"));
    if (!RERUD_TRY(exists.step())) return std::vector<std::string>{};
    auto stmt = RERUD_TRY(conn.prepare("SELECT identifier FROM grdb_migrations"));
    return stmt.collect<std::string>([](const sql::Row& row) { return row.text(0); });
}

bool has_pending(const std::vector<std::string>& applied) noexcept {
    return std::any_of(kMigrations.begin(), kMigrations.end(),
                       [&](const Migration& m) { return !contains(applied, m.identifier); });
}

std::optional<std::string> first_unknown_applied(const std::vector<std::string>& applied) {
    for (const auto& id : applied) {
        if (!is_known(id)) return id;
    }
    return std::nullopt;
}

StoreResult<void> run_pending(sql::Connection& conn, const BeforeUpgrade& before_upgrade) {
    {
        const auto seen = RERUD_TRY(applied(conn));
        if (auto unknown = first_unknown_applied(seen)) return unexpected(StoreError::newer_store(std::move(*unknown)));
        if (!has_pending(seen)) return {};
    }
    // One immediate transaction holds the write lock from the first look at the applied list to
    // the last migration: another process opening the same store meanwhile waits and then finds
    // it whole, never half-created, so only this process takes the store for an older one and
    // copies it. Each migration runs in a savepoint of its own, so a failing one takes only
    // itself back and the ones before it are kept.
    RERUD_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
    std::vector<std::string_view> ran;
    std::optional<StoreError> failure;
    auto body = [&]() -> sql::Result<void> {
        RERUD_TRY(conn.execute_batch(
            "CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
        const auto done = RERUD_TRY(applied(conn));
        // The list read before the lock may be stale: a newer program may have upgraded the store
        // meanwhile. What the lock finds decides, and a store that names a migration this program
        // does not know is left as it is.
        if (auto unknown = first_unknown_applied(done)) {
            failure = StoreError::newer_store(std::move(*unknown));
            return conn.execute_batch("ROLLBACK");
        }
        if (!done.empty() && has_pending(done) && before_upgrade) before_upgrade();
        for (const Migration& m : kMigrations) {
            if (contains(done, m.identifier)) continue;
            RERUD_TRY(conn.execute_batch("SAVEPOINT rure_migration"));
            auto step = [&]() -> sql::Result<void> {
                RERUD_TRY(conn.execute_batch(m.sql));
                RERUD_TRY(conn.execute("INSERT INTO grdb_migrations (identifier) VALUES (?1)",
                                       {sql::Value(m.identifier)}));
                return {};
            }();
            if (!step) {
                (void)conn.execute_batch("ROLLBACK TO rure_migration; RELEASE rure_migration");
                failure = StoreError(std::move(step).error());
                break;
            }
            RERUD_TRY(conn.execute_batch("RELEASE rure_migration"));
            ran.push_back(m.identifier);
        }
        RERUD_TRY(conn.execute_batch("COMMIT"));
        return {};
    }();
    if (!body) {
        if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
        return unexpected(StoreError(std::move(body).error()));
    }
    for (std::string_view id : ran) {
        rerud::base::log::get("rure_storage::migrations")->info("rure-storage: applied migration {}", id);
    }
    if (failure) return unexpected(std::move(*failure));
    return {};
}

}  // namespace rure::storage::migrations
