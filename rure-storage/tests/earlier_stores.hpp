// Store files as earlier versions of the program left them: the schema of their migrations, built
// through the migration bodies, and the rows those versions wrote.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <rure/storage/migrations.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage::testing {

// Builds a store file that holds only the first `n` migrations, through the migration bodies.
inline void make_partial_store(const std::filesystem::path& path, std::size_t n) {
    auto conn = sql::Connection::open(path, kStoreOpenFlags);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch("CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
    for (std::size_t i = 0; i < n; ++i) {
        const auto& m = migrations::all()[i];
        ASSERT_TRUE(conn->execute_batch(std::string(m.sql)));
        ASSERT_TRUE(conn->execute("INSERT INTO grdb_migrations VALUES (?1)", {sql::Value(m.identifier)}));
    }
}

// What earlier versions wrote, one batch for each migration: rows in the tables that migration
// made, every column set, times also in the forms those versions stored (with a "T", with an
// offset), ids in other letter case, a running timer among the entries.
inline const std::array<std::string_view, 4> kRowsOfEarlierVersions = {
    R"sql(
INSERT INTO client VALUES
  ('c-1', 'Acme', '#ff8800', 'EUR', 95.5, 1, 'org-1', 15, 'up', '2024-01-05 10:00:00.000', '2024-01-06 11:30:00.250'),
  ('C-2', 'Idle & Co', NULL, NULL, 0, 0, NULL, 0, NULL, '2024-01-07T10:00:00', NULL);
INSERT INTO project VALUES
  ('p-1', 'c-1', 'Website', 'Relaunch', 110, 0, 1, 'eng-1', 30, 'nearest', 'money', 5000, 'monthly',
   '2024-01-05 10:05:00.000', '2024-01-05 10:06:00.000'),
  ('p-2', 'c-2', 'Archive', NULL, 0, 1, 0, NULL, 0, NULL, 'hours', 40, 'total', '2024-01-07 10:00:00', NULL);
INSERT INTO time_entry VALUES
  ('e-1', 'c-1', 'p-1', 'Design', 'first draft', '2024-03-01 08:00:00.000', '2024-03-01 09:30:00.000', 90, 0, 1, 0,
   'INV-7', 165.25, NULL, '2024-03-01 09:30:00.000', '2024-03-01 09:31:00.000'),
  ('E-2', 'C-2', 'P-2', 'Old form', NULL, '2024-03-01T10:00:00+01:00', '2024-03-01T10:45:00+01:00', 45, 0, 0, 1,
   NULL, NULL, NULL, '2024-03-01T09:45:00Z', NULL),
  ('e-3', 'c-1', 'p-1', 'Running', 'still on it', '2024-03-01 11:00:00.000', NULL, 0, 1, 0, 1, NULL, NULL,
   '2024-03-01 11:20:00.000', '2024-03-01 11:00:00.000', '2024-03-01 11:00:00.000');
INSERT INTO webhook_config VALUES
  ('w-1', 'Invoices', 'https://hooks.example/rure', 'time_entry_created, time_entry_stopped', 1, 5, 10000,
   '2024-02-01 08:00:00.000', '2024-02-02 08:00:00.000');
INSERT INTO webhook_delivery VALUES
  ('d-1', 'w-1', 'time_entry_stopped', '{"id":"e-1"}', 'ok', 200, 'delivered', 1, '2024-03-01 09:30:01.000',
   '2024-03-01 09:30:02.000', NULL),
  ('d-2', 'w-1', 'time_entry_created', '{"id":"E-2"}', NULL, 503, 'retrying', 2, '2024-03-01 09:46:00.000',
   '2024-03-01 09:47:00.000', '2024-03-01 09:52:00.000');
INSERT INTO activity_sample (id, app_bundle_id, app_name, timestamp) VALUES
  (1, 'org.example.editor', 'Editor', '2024-03-01 08:01:00.000'), (2, NULL, 'Browser', '2024-03-01T08:02:00');
)sql",
    R"sql(INSERT INTO ignored_entry VALUES ('e-2', '2024-03-02 08:00:00.000');)sql",
    R"sql(INSERT INTO saved_filter VALUES ('f-1', 'Acme design', 'billable', 'design', 'C-1', 'lastMonth',
   '2024-03-02 09:00:00.000', '2024-03-02 09:10:00.000');)sql",
    R"sql(
INSERT INTO dismissed_proposal VALUES ('2024-03-01', 'range-28486140', '2024-03-02 10:00:00.000');
INSERT INTO open_ai_review VALUES ('E-1', '2024-03-01 09:20:00.000', 80, 90, '2024-03-01 09:30:00.000');
)sql",
};

// A store that holds the first `migrated` migrations and the rows of the first `version` ones
// (`migrated` not below `version`): a store of that earlier version, or, with every migration,
// a store of today holding the same rows.
inline void make_earlier_store(const std::filesystem::path& path, std::size_t version, std::size_t migrated = 0) {
    make_partial_store(path, std::max(version, migrated));
    auto conn = sql::Connection::open(path, kStoreOpenFlags);
    ASSERT_TRUE(conn);
    for (std::size_t i = 0; i < version; ++i) {
        auto filled = conn->execute_batch(kRowsOfEarlierVersions[i]);
        ASSERT_TRUE(filled) << filled.error().message;
    }
}

}  // namespace rure::storage::testing
