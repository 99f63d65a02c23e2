// Entry steps inside a write transaction and the local-time duration helpers.
#include <gtest/gtest.h>

#include <rure/core/calc/calendar.hpp>
#include <rure/storage/calendar.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/timers.hpp>
#include <rure/core/time.hpp>

#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;
namespace cal = core::calc::calendar;

UtcDateTime berlin_local(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0) {
    const cal::LocalCalendar c(berlin());
    return cal::from_local(c, cal::LocalDateTime::at(*core::time::Date::from_ymd(y, mo, d), h, mi));
}

TEST(LocalMinutes, RollsEndsAcrossLocalMidnight) {
    const auto start = berlin_local(2025, 6, 10, 22);
    EXPECT_EQ(calendar::roll_end_past_start(start, berlin_local(2025, 6, 10, 2), cal::LocalCalendar(berlin())),
              berlin_local(2025, 6, 11, 2));
    EXPECT_EQ(calendar::roll_end_past_start(start, start, cal::LocalCalendar(berlin())), start);
    // Thirty hours before the start: two days forward.
    const auto thirty_before = *start.plus(-30 * 3600);
    EXPECT_EQ(calendar::roll_end_past_start(start, thirty_before, cal::LocalCalendar(berlin())),
              *thirty_before.plus(2 * 86400));
    // Into the spring-forward gap: 02:30 does not exist and resolves to 03:30 local.
    EXPECT_EQ(calendar::roll_end_past_start(berlin_local(2025, 3, 29, 23), berlin_local(2025, 3, 29, 2, 30),
                                            cal::LocalCalendar(berlin())),
              at(2025, 3, 30, 1, 30));

    // Across the short spring night a one-day move is not enough: the end moves two days.
    EXPECT_EQ(calendar::roll_end_past_start(at(2025, 3, 30, 22, 45), at(2025, 3, 29, 23, 30), cal::LocalCalendar(berlin())),
              at(2025, 3, 31, 22, 30));
    // Across the long autumn night one day suffices although 24 hours and more lie between.
    EXPECT_EQ(calendar::roll_end_past_start(berlin_local(2025, 10, 26, 23, 30), berlin_local(2025, 10, 25, 23, 45),
                                            cal::LocalCalendar(berlin())),
              berlin_local(2025, 10, 26, 23, 45));
    EXPECT_EQ(calendar::local_minutes_between(start, start, cal::LocalCalendar(berlin())), 0);
    const auto utc = cal::LocalCalendar::utc();
    EXPECT_EQ(calendar::local_minutes_between(at(2025, 1, 1), *at(2025, 1, 1).plus(59, 900'000'000), utc), 0);
    EXPECT_EQ(calendar::local_minutes_between(at(2025, 1, 1), at(2025, 1, 1, 0, 1), utc), 1);
    EXPECT_EQ(calendar::local_minutes_between(at(2025, 1, 1), at(2200, 1, 1), utc), 92'040'480);
    EXPECT_EQ(calendar::local_minutes_between(at(1, 1, 1), at(9999, 1, 1), utc), 2'147'483'647);
}

class EntrySteps : public StoreFolderTest {
protected:
    const date::time_zone* zone() const override { return berlin(); }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        exec(*store_, "INSERT INTO client (id, name) VALUES ('Acme', 'Acme'), ('RURE-INTERNAL', 'Intern');"
                      "INSERT INTO project (id, client_id, name, billable_default) VALUES "
                      "('Site', 'Acme', 'Site', 0), ('General', 'RURE-INTERNAL', 'General', 1);");
    }

    template <class T>
    StoreResult<WriteOutcome<T>> write(const std::function<StoreResult<T>(sql::Connection&)>& body) {
        return store_->write_tx<T>("test", std::nullopt, std::nullopt, body);
    }

};

TEST_F(EntrySteps, InsertNewRunningEntry) {
    const auto now = at(2025, 5, 1, 9, 0, 0, 0);
    const auto start = *UtcDateTime::from_ymd_hms(2025, 5, 1, 8, 30, 0, 123'456'789);
    auto out = write<EntryWithRelations>([&](sql::Connection& conn) {
        return db::insert_new_entry_tx(conn, "acme", "SITE", "", start, std::nullopt, 0, false, std::nullopt,
                                       std::nullopt, now);
    });
    ASSERT_TRUE(out) << out.error().text();
    const TimeEntry& e = out->value.entry;
    EXPECT_EQ(e.id.size(), 36u);
    EXPECT_EQ(e.client_id, "Acme") << "the stored spelling";
    EXPECT_EQ(e.project_id, "Site");
    EXPECT_EQ(e.entry_description, "") << "an empty description stays present";
    EXPECT_EQ(e.start_time, at(2025, 5, 1, 8, 30, 0, 123));
    EXPECT_FALSE(e.end_time);
    EXPECT_TRUE(e.is_running);
    EXPECT_FALSE(e.billable) << "the project's default";
    EXPECT_EQ(e.last_heartbeat, now);
    EXPECT_EQ(e.created_at, now);
    EXPECT_EQ(e.updated_at, now);
    ASSERT_TRUE(out->value.client && out->value.project);
    EXPECT_EQ(out->value.project->name, "Site");
    EXPECT_EQ(out->rows, (std::vector<ChangedRow>{{StoreTable::TimeEntry, e.id, false}}));
    EXPECT_EQ(*store_->get_entry(e.id), e);
}

TEST_F(EntrySteps, HeartbeatIsTheLaterOfStartAndNow) {
    const auto now = at(2025, 5, 1, 9);
    const auto start = at(2025, 5, 1, 9, 5);
    auto out = write<EntryWithRelations>([&](sql::Connection& conn) {
        return db::insert_new_entry_tx(conn, "Acme", "Site", "x", start, std::nullopt, 0, false, std::nullopt, true,
                                       now);
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->value.entry.last_heartbeat, start);
    EXPECT_TRUE(out->value.entry.billable);
}

TEST_F(EntrySteps, InsertFinishedEntryAndInternalClient) {
    const auto now = at(2025, 5, 1, 12);
    auto out = write<EntryWithRelations>([&](sql::Connection& conn) {
        return db::insert_new_entry_tx(conn, "RURE-INTERNAL", "General", "Admin", at(2025, 5, 1, 8),
                                       at(2025, 5, 1, 9), 60, true, std::string("notes"), true, now);
    });
    ASSERT_TRUE(out);
    const TimeEntry& e = out->value.entry;
    EXPECT_FALSE(e.is_running);
    EXPECT_FALSE(e.last_heartbeat);
    EXPECT_EQ(e.end_time, at(2025, 5, 1, 9));
    EXPECT_EQ(e.duration, 60);
    EXPECT_TRUE(e.is_manual);
    EXPECT_FALSE(e.billable) << "never billable for the internal client";
    EXPECT_EQ(e.notes, "notes");
}

TEST_F(EntrySteps, InsertRefusesUnknownProjectsAndWritesNothing) {
    auto out = write<EntryWithRelations>([&](sql::Connection& conn) {
        return db::insert_new_entry_tx(conn, "Acme", "nope", "x", at(2025, 5, 1), std::nullopt, 0, false,
                                       std::nullopt, std::nullopt, at(2025, 5, 1));
    });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text(), "Client or project not found");
    EXPECT_TRUE(store_->list_entries()->empty());
}

TEST_F(EntrySteps, InsertNeverStoresAnEndBeforeTheStart) {
    auto out = write<EntryWithRelations>([&](sql::Connection& conn) {
        return db::insert_new_entry_tx(conn, "Acme", "Site", "x", at(2025, 5, 1, 10), at(2025, 5, 1, 9), -60, true,
                                       std::nullopt, std::nullopt, at(2025, 5, 1, 12));
    });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->value.entry.end_time, at(2025, 5, 1, 10));
    EXPECT_EQ(out->value.entry.duration, 0);
}

TEST_F(EntrySteps, FinishRollsTheEndAndComputesLocalMinutes) {
    TimeEntry e;
    e.id = "e1";
    e.client_id = "Acme";
    e.project_id = "Site";
    e.start_time = berlin_local(2025, 6, 10, 23, 30);
    e.end_time = berlin_local(2025, 6, 10, 0, 15);
    e.is_running = true;
    const auto now = at(2025, 6, 11, 8);
    auto out = write<db::FinishedEntry>([&](sql::Connection& conn) { return db::finish_entry_tx(conn, e, store_->calendar(), now); });
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->value.entry.end_time, berlin_local(2025, 6, 11, 0, 15));
    EXPECT_EQ(out->value.entry.duration, 45);
    EXPECT_FALSE(out->value.entry.is_running);
    EXPECT_EQ(out->value.entry.updated_at, now);
    ASSERT_EQ(out->value.triggers.size(), 1u);
    EXPECT_EQ(out->value.triggers[0].event, WebhookEvent::time_entry_updated);
    const auto& payload = std::get<EntryWithRelations>(out->value.triggers[0].payload);
    EXPECT_EQ(payload.entry, out->value.entry);
    ASSERT_TRUE(payload.project);
    EXPECT_EQ(payload.project->id, "Site");
}

TEST_F(EntrySteps, FinishAcrossTheSpringGap) {
    TimeEntry e;
    e.id = "e1";
    e.start_time = berlin_local(2025, 3, 29, 23);
    e.end_time = berlin_local(2025, 3, 29, 2, 30);
    auto out = write<db::FinishedEntry>(
        [&](sql::Connection& conn) { return db::finish_entry_tx(conn, e, store_->calendar(), at(2025, 3, 30, 8)); });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->value.entry.end_time, at(2025, 3, 30, 1, 30));
    EXPECT_EQ(out->value.entry.duration, 210);
}

TEST_F(EntrySteps, FinishWithoutEndOnlyTouchesTheUpdateTime) {
    TimeEntry e;
    e.id = "e1";
    e.start_time = at(2025, 6, 10, 8);
    e.duration = 7;
    e.is_running = true;
    auto out = write<db::FinishedEntry>(
        [&](sql::Connection& conn) { return db::finish_entry_tx(conn, e, store_->calendar(), at(2025, 6, 10, 9)); });
    ASSERT_TRUE(out);
    EXPECT_EQ(out->value.entry.duration, 7);
    EXPECT_TRUE(out->value.entry.is_running);
    EXPECT_EQ(out->value.entry.updated_at, at(2025, 6, 10, 9));
    EXPECT_FALSE(std::get<EntryWithRelations>(out->value.triggers[0].payload).client);
}

TEST_F(EntrySteps, StopEntry) {
    exec(*store_, "INSERT INTO time_entry (id, client_id, project_id, start_time, is_running, last_heartbeat) VALUES "
                  "('e1', 'Acme', 'Site', '2025-05-01 08:00:00.000', 1, '2025-05-01 08:30:00.000'),"
                  "('nostart', 'Acme', 'Site', NULL, 1, NULL);");
    const auto now = at(2025, 5, 1, 12);
    auto stopped = write<EntryWithRelations>(
        [&](sql::Connection& conn) { return timers::stop_entry_tx(conn, "E1", at(2025, 5, 1, 9, 30, 59, 999), now); });
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_EQ(stopped->value.entry.end_time, at(2025, 5, 1, 9, 30, 59, 999));
    EXPECT_EQ(stopped->value.entry.duration, 90);
    EXPECT_FALSE(stopped->value.entry.is_running);
    EXPECT_EQ(stopped->value.entry.last_heartbeat, at(2025, 5, 1, 8, 30));
    EXPECT_EQ(stopped->value.entry.updated_at, now);
    EXPECT_TRUE(stopped->value.client && stopped->value.project);

    auto missing = write<EntryWithRelations>(
        [&](sql::Connection& conn) { return timers::stop_entry_tx(conn, "zzz", now, now); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Time entry not found");
    auto no_start = write<EntryWithRelations>(
        [&](sql::Connection& conn) { return timers::stop_entry_tx(conn, "nostart", now, now); });
    ASSERT_FALSE(no_start);
    EXPECT_EQ(no_start.error().text(), "Validation failed: Time entry has no start time");
}

TEST_F(EntrySteps, AStopBeforeTheStartEndsTheEntryAtItsStart) {
    exec(*store_, "INSERT INTO time_entry (id, start_time, is_running) VALUES ('e1', '2025-05-01 08:00:00.000', 1);");
    auto stopped = write<EntryWithRelations>([&](sql::Connection& conn) {
        return timers::stop_entry_tx(conn, "e1", at(2025, 5, 1, 7, 55), at(2025, 5, 1, 9));
    });
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->value.entry.end_time, at(2025, 5, 1, 8));
    EXPECT_EQ(stopped->value.entry.duration, 0);
}

TEST_F(EntrySteps, StopRunningStopsNewestFirstAtTheCutoff) {
    exec(*store_, "INSERT INTO time_entry (id, start_time, is_running) VALUES "
                  "('old', '2025-05-01 07:00:00.000', 1), ('new', '2025-05-01 08:00:00.000', 1),"
                  "('late', '2025-05-01 09:10:00.000', 1), ('blank', NULL, 1), "
                  "('done', '2025-05-01 06:00:00.000', 0);");
    const auto cutoff = *UtcDateTime::from_ymd_hms(2025, 5, 1, 9, 0, 0, 500'999'999);
    auto out = write<std::vector<TimeEntry>>([&](sql::Connection& conn) { return timers::stop_running_tx(conn, cutoff); });
    ASSERT_TRUE(out) << out.error().text();
    std::vector<std::string> order;
    for (const auto& e : out->value) {
        order.push_back(e.id);
        EXPECT_FALSE(e.is_running);
        EXPECT_EQ(e.updated_at, at(2025, 5, 1, 9, 0, 0, 500));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"late", "new", "old", "blank"}));
    EXPECT_EQ(out->value[0].end_time, at(2025, 5, 1, 9, 10)) << "started after the cut-off: ends at its start";
    EXPECT_EQ(out->value[0].duration, 0);
    EXPECT_EQ(out->value[1].end_time, at(2025, 5, 1, 9, 0, 0, 500));
    EXPECT_EQ(out->value[1].duration, 60);
    EXPECT_EQ(out->value[2].duration, 120);
    EXPECT_EQ(out->value[3].duration, 0);
    EXPECT_FALSE(out->value[3].start_time);
    EXPECT_EQ(sqlite3_cli(dir_ / "rure.sqlite", "SELECT COUNT(*) FROM time_entry WHERE is_running = 1 OR end_time < "
                                                "start_time OR duration < 0;"),
              "0\n");
}

// Durations are elapsed time between the stored instants: a change of the clocks between
// start and stop neither adds nor removes minutes, and a wall clock that reads earlier at the
// end (the second pass of a repeated hour) is no reason to move the end a day on.
TEST_F(EntrySteps, DurationsAcrossClockChangesAreElapsedMinutes) {
    struct Case {
        const char* what;
        UtcDateTime start;
        UtcDateTime end;
        std::int32_t minutes;
    };
    const Case cases[] = {
        {"01:30 to 03:30 across the skipped hour", at(2025, 3, 30, 0, 30), at(2025, 3, 30, 1, 30), 60},
        {"01:30 to 03:30 across the repeated hour", at(2025, 10, 25, 23, 30), at(2025, 10, 26, 2, 30), 180},
        {"both inside the second pass", at(2025, 10, 26, 1, 10), at(2025, 10, 26, 1, 50), 40},
        {"02:50 first pass to 02:10 second pass", at(2025, 10, 26, 0, 50), at(2025, 10, 26, 1, 10), 20},
        {"across midnight into the new year", at(2025, 12, 31, 22, 30), at(2025, 12, 31, 23, 30), 60},
        {"one second", at(2024, 2, 29, 12), *at(2024, 2, 29, 12).plus(1), 0},
        {"59.999 seconds", at(2024, 2, 29, 12), *at(2024, 2, 29, 12).plus(59, 999'000'000), 0},
        {"60 seconds", at(2024, 2, 29, 12), at(2024, 2, 29, 12, 1), 1},
        {"zero length", at(2024, 2, 29, 12), at(2024, 2, 29, 12), 0},
    };
    const auto now = at(2026, 1, 1);
    for (const Case& c : cases) {
        exec(*store_, "DELETE FROM time_entry; INSERT INTO time_entry (id, start_time, is_running) VALUES ('r', '" +
                          core::time::format_db_timestamp(c.start) + "', 1);");
        auto stopped = write<EntryWithRelations>(
            [&](sql::Connection& conn) { return timers::stop_entry_tx(conn, "r", c.end, now); });
        ASSERT_TRUE(stopped) << c.what;
        EXPECT_EQ(stopped->value.entry.duration, c.minutes) << "stop " << c.what;
        EXPECT_EQ(stopped->value.entry.end_time, c.end) << "stop " << c.what;

        TimeEntry edited;
        edited.id = "m";
        edited.start_time = c.start;
        edited.end_time = c.end;
        auto finished = write<db::FinishedEntry>(
            [&](sql::Connection& conn) { return db::finish_entry_tx(conn, edited, store_->calendar(), now); });
        ASSERT_TRUE(finished) << c.what;
        EXPECT_EQ(finished->value.entry.duration, c.minutes) << "edit " << c.what;
        EXPECT_EQ(finished->value.entry.end_time, c.end) << "edit " << c.what;
    }
}

TEST_F(EntrySteps, AFailingStepLeavesNoEntryStopped) {
    exec(*store_, "INSERT INTO time_entry (id, start_time, is_running) VALUES ('a', '2025-05-01 07:00:00.000', 1);");
    auto out = write<int>([&](sql::Connection& conn) -> StoreResult<int> {
        RERUD_TRY(timers::stop_running_tx(conn, at(2025, 5, 1, 9)));
        return rerud::base::unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
    });
    ASSERT_FALSE(out);
    EXPECT_EQ(store_->running_entries()->size(), 1u);
}

TEST_F(EntrySteps, WithRelationsLeavesMissingRowsAbsent) {
    auto held = store_->lock();
    TimeEntry e;
    e.id = "x";
    e.client_id = "ACME";
    e.project_id = "gone";
    auto rel = db::with_relations(*held, e);
    ASSERT_TRUE(rel);
    ASSERT_TRUE(rel->client);
    EXPECT_EQ(rel->client->id, "Acme");
    EXPECT_FALSE(rel->project);
}

}  // namespace
}  // namespace rure::storage
