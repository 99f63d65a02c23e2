// Timer writes: starts, stop, resume, discard, running-entry edits, finalising, heartbeat.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <rerud/base/log.hpp>

#include <rure/storage/entry_ops.hpp>
#include <rure/storage/sqlite.hpp>

#include "write_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

class TimerWrites : public WriteTest {};

TEST_F(TimerWrites, StartStoppingOthersStopsEveryRunningEntryAtNowNewestFirst) {
    put("r1", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    put("r2", "p2", "c2", at(2025, 5, 6, 10), std::nullopt, true);
    const UtcDateTime now = at(2025, 5, 6, 12, 0, 30, 123);
    auto r = store().start_timer_stopping_others("c1", "p1", "  coding ", at(2025, 5, 6, 11, 50), now);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->stopped.size(), 2u);
    EXPECT_EQ(r->stopped[0].id, "r2");
    EXPECT_EQ(r->stopped[1].id, "r1");
    for (const char* id : {"r1", "r2"}) {
        const TimeEntry e = entry(id);
        EXPECT_FALSE(e.is_running);
        EXPECT_EQ(e.end_time, now);
    }
    EXPECT_EQ(entry("r1").duration, 180);
    // The new entry: ids as stored, running from the backdated start, heartbeat at now.
    const TimeEntry n = entry(r->entry.id);
    EXPECT_EQ(n.client_id, "C1");
    EXPECT_EQ(n.project_id, "P1");
    EXPECT_EQ(n.entry_description, "  coding ");
    EXPECT_TRUE(n.is_running);
    EXPECT_FALSE(n.is_manual);
    EXPECT_FALSE(n.end_time);
    EXPECT_EQ(n.duration, 0);
    EXPECT_TRUE(n.billable);
    EXPECT_EQ(n.start_time, at(2025, 5, 6, 11, 50));
    EXPECT_EQ(n.last_heartbeat, now);
    EXPECT_EQ(n.created_at, now);
    EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_started});
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].tables, TableSet{StoreTable::TimeEntry});
    EXPECT_EQ(changes_[0].rows.size(), 3u);
}

TEST_F(TimerWrites, RunningEntryThatStartsAfterNowIsStoppedAtItsStart) {
    put("late", "P1", "C1", kNow, std::nullopt, true);
    {
        auto held = store().lock();
        ASSERT_TRUE(held->execute_batch("UPDATE time_entry SET start_time = '2025-05-06 12:01:30.000' WHERE id = 'late'"));
    }
    auto ok = store().start_timer_stopping_others("c2", "p2", "x", kNow, kNow);
    ASSERT_TRUE(ok) << ok.error().text();
    const TimeEntry late = entry("late");
    EXPECT_EQ(late.end_time, late.start_time);
    EXPECT_EQ(late.duration, 0);
}

// A running row another program wrote so that it cannot be read neither fails the start that
// stops the running timers nor runs on unseen (no list shows it): it is stopped at now, or at
// its own start when that lies ahead, and every other column keeps what was stored.
TEST_F(TimerWrites, StartStoppingOthersAlsoStopsARunningRowThatCannotBeRead) {
    struct Case {
        const char* what;
        const char* columns;
        const char* values;
        const char* end;
    } cases[] = {
        {"a text duration", "start_time, duration", "'2025-05-06 08:00:00.000', 'abc'", "2025-05-06 12:00:00.000"},
        {"a duration beyond 32 bits", "start_time, duration", "'2025-05-06 08:00:00.000', 3000000000",
         "2025-05-06 12:00:00.000"},
        {"frozen earnings as text", "start_time, frozen_earnings", "'2025-05-06 08:00:00.000', 'lots'",
         "2025-05-06 12:00:00.000"},
        {"a billable flag as text", "start_time, billable", "'2025-05-06 08:00:00.000', 'yes'", "2025-05-06 12:00:00.000"},
        {"a start stored as a number", "start_time", "1746518400", "2025-05-06 12:00:00.000"},
        {"a start ahead of now in the older form", "start_time, duration", "'2025-05-06T12:30:00', 'abc'",
         "2025-05-06 12:30:00.000"},
    };
    // Every column of the row but the three a stop writes.
    const std::string kept =
        "SELECT quote(id), quote(client_id), quote(project_id), quote(entry_description), quote(notes), "
        "quote(start_time), quote(duration), quote(is_manual), quote(billable), quote(kg_invoice_ref), "
        "quote(frozen_earnings), quote(last_heartbeat), quote(created_at) FROM time_entry WHERE id = 'bad';";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec(store(), "DELETE FROM time_entry;");
        put("good", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
        exec(store(), fmt::format("INSERT INTO time_entry (id, client_id, project_id, is_running, {}) VALUES "
                                  "('bad', 'C1', 'P1', 1, {});",
                                  c.columns, c.values));
        const std::string before = sqlite3_cli(dir_ / "rure.sqlite", kept);
        rerud::base::log::Capture capture;
        auto r = store().start_timer_stopping_others("C1", "P1", "next", kNow, kNow);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(r->stopped.size(), 1u);
        EXPECT_EQ(r->stopped[0].id, "good");
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE is_running = 1"), 1);
        EXPECT_EQ(sqlite3_cli(dir_ / "rure.sqlite",
                              "SELECT is_running, end_time, updated_at FROM time_entry WHERE id = 'bad';"),
                  fmt::format("0|{}|2025-05-06 12:00:00.000\n", c.end));
        EXPECT_EQ(sqlite3_cli(dir_ / "rure.sqlite", kept), before);
        bool warned = false;
        for (const auto& l : capture.lines()) warned |= l.find("stopped running time entry bad") != std::string::npos;
        EXPECT_TRUE(warned);
    }
}

// The same for a running row whose id is no text (a blob): it is stopped, and the changed rows
// the write reports to its listeners are those that have an id to name.
TEST_F(TimerWrites, StartStoppingOthersAlsoStopsARunningRowWhoseIdIsNoText) {
    put("good", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    exec(store(), "INSERT INTO time_entry (id, client_id, project_id, is_running, start_time) VALUES "
                  "(X'626164', 'C1', 'P1', 1, '2025-05-06 08:00:00.000');");
    auto r = store().start_timer_stopping_others("C1", "P1", "next", kNow, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE is_running = 1"), 1);
    EXPECT_EQ(sqlite3_cli(dir_ / "rure.sqlite",
                          "SELECT is_running, end_time FROM time_entry WHERE typeof(id) = 'blob';"),
              "0|2025-05-06 12:00:00.000\n");
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].rows.size(), 2u) << "the stopped entry and the new one";
}

TEST_F(TimerWrites, StartFailuresLeaveRunningEntriesRunning) {
    put("r1", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    struct Case {
        const char* client;
        const char* project;
    } cases[] = {{"nope", "P1"}, {"C1", "nope"}};
    for (const auto& c : cases) {
        auto r = store().start_timer_stopping_others(c.client, c.project, "x", kNow, kNow);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Client or project not found");
        auto a = store().start_timer_alongside(c.client, c.project, "x", kNow, kNow);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().text(), "Client or project not found");
    }
    EXPECT_TRUE(entry("r1").is_running);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 1);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(TimerWrites, StartAlongsideLeavesOthersRunningAndInternalIsNeverBillable) {
    put("r1", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    auto r = store().start_timer_alongside("rure-internal", "rure-internal-general", "", kNow, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->stopped.empty());
    EXPECT_TRUE(entry("r1").is_running);
    EXPECT_FALSE(entry(r->entry.id).billable);
    EXPECT_EQ(entry(r->entry.id).entry_description, "");
}

// A timer that keeps the internal client on a project of its own client or of none (an idle break
// restarts the entry as it was, after it was moved onto a project without client) is not
// billable, and what the start hands back (its entry and its webhook's) says so, as the row does.
TEST_F(TimerWrites, ATimerStartedForTheInternalClientComesBackAsStoredNotBillable) {
    using Start = StoreResult<StartTimerResult> (Store::*)(std::string_view, std::string_view, std::string,
                                                            UtcDateTime, UtcDateTime) const;
    struct Case {
        const char* start;
        Start run;
        const char* project;
    } cases[] = {
        {"alongside, on the internal project", &Store::start_timer_alongside, "RURE-INTERNAL-GENERAL"},
        {"alongside, on a project without client", &Store::start_timer_alongside, "p-orphan"},
        {"stopping others, on a project without client", &Store::start_timer_stopping_others, "p-orphan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        auto r = (store().*c.run)("RURE-INTERNAL", c.project, "break over", kNow, kNow);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_FALSE(entry(r->entry.id).billable);
        EXPECT_FALSE(r->entry.billable);
        ASSERT_EQ(r->triggers.size(), 1u);
        EXPECT_FALSE(entry_of(r->triggers[0]).entry.billable);
    }
}

TEST_F(TimerWrites, StartTimerForProjectDelegatesByParallelFlag) {
    put("r1", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    auto parallel = store().start_timer("p2", "a", kNow, true, kNow);
    ASSERT_TRUE(parallel) << parallel.error().text();
    EXPECT_EQ(parallel->entry.client_id, "c2");
    EXPECT_TRUE(entry("r1").is_running);
    auto single = store().start_timer("p-nb", "b", kNow, false, kNow);
    ASSERT_TRUE(single) << single.error().text();
    EXPECT_EQ(single->stopped.size(), 2u);
    EXPECT_FALSE(entry(single->entry.id).billable);
    for (const char* project : {"p-orphan", "missing"}) {
        auto r = store().start_timer(project, "c", kNow, true, kNow);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Client or project not found");
    }
}

TEST_F(TimerWrites, StopTimerDurationsAndNeverAnEndBeforeTheStart) {
    const UtcDateTime start = at(2025, 5, 6, 10);
    struct Case {
        std::int64_t offset_ms;
        std::int32_t minutes;
        bool end_is_start;
    } cases[] = {{59'999, 0, false}, {60'000, 1, false}, {90'500, 1, false}, {-5'000, 0, true}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "s" + std::to_string(n++);
        put(id, "P1", "C1", start, std::nullopt, true);
        const UtcDateTime end = *UtcDateTime::from_unix_millis(start.unix_millis() + c.offset_ms);
        auto r = store().stop_timer(id, end, kNow);
        ASSERT_TRUE(r) << r.error().text();
        const TimeEntry e = entry(id);
        EXPECT_EQ(e.duration, c.minutes) << c.offset_ms;
        EXPECT_FALSE(e.is_running);
        EXPECT_EQ(e.end_time, c.end_is_start ? start : end) << c.offset_ms;
        EXPECT_GE(*e.end_time, *e.start_time);
        EXPECT_EQ(events(r->triggers),
                  (std::vector{WebhookEvent::time_entry_stopped, WebhookEvent::time_entry_created}));
        EXPECT_EQ(entry_of(r->triggers[0]).client->id, "C1");
    }
}

TEST_F(TimerWrites, StopTimerFailures) {
    auto missing = store().stop_timer("nope", kNow, kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Time entry not found");
    exec(store(), "INSERT INTO time_entry (id, is_running) VALUES ('nostart', 1)");
    auto nostart = store().stop_timer("nostart", kNow, kNow);
    ASSERT_FALSE(nostart);
    EXPECT_EQ(nostart.error().text(), "Validation failed: Time entry has no start time");
}

TEST_F(TimerWrites, StopRunningTimerStopsOnlyARunningEntryAtTheEndItIsGiven) {
    const UtcDateTime start = at(2025, 5, 6, 10);
    const UtcDateTime end = at(2025, 5, 6, 10, 45);
    put("run", "P1", "C1", start, std::nullopt, true);
    put("done", "P1", "C1", start, at(2025, 5, 6, 10, 30));
    put("left", "P1", "C1", start, std::nullopt, true);
    struct Case {
        const char* id;
        bool give_end;
        bool asked;    // the entry was read and ran
        bool stopped;  // and was stopped
    } cases[] = {{"nope", true, false, false},
                 {"done", true, false, false},
                 {"left", false, true, false},
                 {"RUN", true, true, true}};
    for (const auto& c : cases) {
        changes_.clear();
        std::vector<std::string> asked;
        const RunningStopEnd end_of = [&](const TimeEntry& e) -> std::optional<UtcDateTime> {
            asked.push_back(e.id);
            return c.give_end ? std::optional(end) : std::nullopt;
        };
        auto r = store().stop_running_timer(c.id, end_of, kNow);
        ASSERT_TRUE(r) << c.id << ": " << r.error().text();
        EXPECT_FALSE(r->read_error) << c.id;
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u) << c.id;
        EXPECT_EQ(r->stopped.has_value(), c.stopped) << c.id;
        EXPECT_EQ(changes_.size(), c.stopped ? 1u : 0u) << c.id;
    }
    const TimeEntry stopped = entry("run");
    EXPECT_FALSE(stopped.is_running);
    EXPECT_EQ(stopped.end_time, end);
    EXPECT_EQ(stopped.duration, 45);
    EXPECT_EQ(stopped.updated_at, kNow);
    EXPECT_TRUE(entry("left").is_running);
    EXPECT_EQ(entry("done").end_time, at(2025, 5, 6, 10, 30));
    // The same value and triggers as a stop of the entry at that end.
    auto again = store().stop_running_timer("left", [&](const TimeEntry&) { return std::optional(end); }, kNow);
    ASSERT_TRUE(again && again->stopped);
    EXPECT_EQ(again->stopped->entry.id, "left");
    EXPECT_EQ(events(again->stopped->triggers),
              (std::vector{WebhookEvent::time_entry_stopped, WebhookEvent::time_entry_created}));
    EXPECT_EQ(entry_of(again->stopped->triggers[0]).client->id, "C1");
    // A running entry without a start fails as the plain stop does, and writes nothing.
    exec(store(), "INSERT INTO time_entry (id, is_running) VALUES ('nostart', 1)");
    changes_.clear();
    auto nostart = store().stop_running_timer("nostart", [&](const TimeEntry&) { return std::optional(end); }, kNow);
    ASSERT_FALSE(nostart);
    EXPECT_EQ(nostart.error().text(), "Validation failed: Time entry has no start time");
    EXPECT_TRUE(entry("nostart").is_running);
    EXPECT_TRUE(changes_.empty());
}

TEST_F(TimerWrites, ResumeKeepsStartAndDurationAndRefusesInvoiced) {
    put("done", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 9, 25));
    exec(store(), "UPDATE time_entry SET duration = 25 WHERE id = 'done'");
    auto r = store().resume_entry("DONE", kNow);
    ASSERT_TRUE(r) << r.error().text();
    const TimeEntry e = entry("done");
    EXPECT_TRUE(e.is_running);
    EXPECT_FALSE(e.end_time);
    EXPECT_EQ(e.duration, 25);
    EXPECT_EQ(e.start_time, at(2025, 5, 6, 9));
    EXPECT_EQ(e.last_heartbeat, kNow);
    EXPECT_EQ(e.updated_at, kNow);

    put("inv", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 9, 25), false, "INV-1");
    auto refused = store().resume_entry("inv", kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invoiced — read-only");
    EXPECT_FALSE(entry("inv").is_running);
    auto missing = store().resume_entry("x", kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Time entry not found");
}

TEST_F(TimerWrites, EndEntryAsLeftMovesTheEndOnlyOfAnEntryTheCheckAccepts) {
    const UtcDateTime start = at(2025, 5, 6, 9);
    const UtcDateTime end = at(2025, 5, 6, 10, 5);
    put("done", "P1", "C1", start, at(2025, 5, 6, 9, 45));
    put("run", "P1", "C1", start, std::nullopt, true);
    put("edited", "P1", "C1", start, at(2025, 5, 6, 9, 50));
    put("inv", "P1", "C1", start, at(2025, 5, 6, 9, 45), false, "INV-3");
    const EntryCheck as_left = [](const TimeEntry& e) {
        return e.is_running || e.end_time == std::optional(at(2025, 5, 6, 9, 45));
    };
    struct Case {
        const char* id;
        const char* error;  // empty: the write succeeds
        bool ended;
        std::vector<WebhookEvent::Value> events;
        std::optional<UtcDateTime> end_after;
    } cases[] = {
        {"DONE", "", true, {WebhookEvent::time_entry_updated}, end},
        {"run", "", true, {WebhookEvent::time_entry_stopped, WebhookEvent::time_entry_created}, end},
        {"edited", "", false, {}, at(2025, 5, 6, 9, 50)},
        {"inv", "Invoiced — read-only", false, {}, at(2025, 5, 6, 9, 45)},
        {"gone", "Time entry not found", false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        changes_.clear();
        auto r = store().end_entry_as_left(c.id, as_left, end, kNow);
        if (*c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->has_value(), c.ended);
            if (*r) {
                EXPECT_EQ(events((*r)->triggers), c.events);
            }
        }
        EXPECT_EQ(changes_.size(), c.ended ? 1u : 0u);
        if (!c.end_after) continue;
        const TimeEntry e = entry(c.id);
        EXPECT_FALSE(e.is_running);
        EXPECT_EQ(e.end_time, c.end_after);
        if (c.ended) {
            EXPECT_EQ(e.duration, 65);
        }
    }
}

TEST_F(TimerWrites, ResumeDropsAnUnreadableStoredEnd) {
    put("odd", "P1", "C1", at(2025, 5, 6, 9), std::nullopt);
    exec(store(), "UPDATE time_entry SET end_time = 'garbage' WHERE id = 'odd'");
    ASSERT_TRUE(store().resume_entry("odd", kNow));
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE id = 'odd' AND end_time IS NULL"), 1);
}

TEST_F(TimerWrites, DiscardDeletesWithCascadesAndReportsOneDeletedRow) {
    put("orphan", "", "", at(2025, 5, 6, 9), std::nullopt, true);
    exec(store(), "INSERT INTO ignored_entry (entry_id, ignored_at) VALUES ('orphan', '2025-05-06 10:00:00.000');"
                  "INSERT INTO open_ai_review (entry_id, created_at) VALUES ('orphan', '2025-05-06 10:00:00.000');");
    auto r = store().discard_entry("ORPHAN");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ignored_entry"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM open_ai_review"), 0);
    ASSERT_EQ(changes_.size(), 1u);
    ASSERT_EQ(changes_[0].rows.size(), 1u);
    EXPECT_TRUE(changes_[0].rows[0].deleted);

    auto again = store().discard_entry("orphan");
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_EQ(changes_.size(), 1u);

    put("inv", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true, "INV-2");
    auto refused = store().discard_entry("inv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invoiced — read-only");
    EXPECT_TRUE(exists("inv"));
}

TEST_F(TimerWrites, UpdateRunningEntryChecksInOrder) {
    put("stopped", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    exec(store(), "UPDATE time_entry SET kg_invoice_ref = 'I' WHERE id = 'stopped'");
    put("inv", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true, "INV");
    put("run", "P1", "C1", at(2025, 5, 6, 11), std::nullopt, true);
    const auto one_ms_later = *UtcDateTime::from_unix_millis(kNow.unix_millis() + 1);
    struct Case {
        const char* id;
        RunningEntryUpdate update;
        const char* text;
    } cases[] = {
        {"missing", {}, "Time entry not found"},
        {"stopped", {}, "Validation failed: Time entry is not running"},
        {"inv", {}, "Invoiced — read-only"},
        {"run", {std::nullopt, std::string("nope"), std::nullopt}, "Project not found"},
        {"run", {std::nullopt, std::nullopt, one_ms_later}, "Start time cannot be in the future"},
    };
    for (const auto& c : cases) {
        auto r = store().update_running_entry(c.id, c.update, kNow);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(entry("run").start_time, at(2025, 5, 6, 11));
}

TEST_F(TimerWrites, UpdateRunningEntryMovesProjectTrimsAndChecksOverlap) {
    put("run", "P1", "C1", at(2025, 5, 6, 11), std::nullopt, true);
    // Same project in other letter case keeps billable; the minutes a resumed timer kept from its
    // last stop go.
    exec(store(), "UPDATE time_entry SET billable = 0, duration = 25 WHERE id = 'run'");
    auto same = store().update_running_entry("run", {std::string("  \t "), std::string("p1"), kNow}, kNow);
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_FALSE(entry("run").billable);
    EXPECT_EQ(entry("run").project_id, "P1");
    EXPECT_EQ(entry("run").entry_description, "");
    EXPECT_EQ(entry("run").start_time, kNow);
    EXPECT_EQ(entry("run").duration, 0);
    EXPECT_EQ(events(same->triggers), std::vector{WebhookEvent::time_entry_updated});
    // Another project takes its default and its client.
    auto moved = store().update_running_entry("run", {std::string(" review "), std::string("P2"), std::nullopt}, kNow);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(entry("run").project_id, "p2");
    EXPECT_EQ(entry("run").client_id, "c2");
    EXPECT_TRUE(entry("run").billable);
    EXPECT_EQ(entry("run").entry_description, "review");
    // A finished entry of the project inside [start, now] overlaps; one ending at the start does not.
    put("before", "p2", "c2", at(2025, 5, 6, 10), at(2025, 5, 6, 11));
    auto touching = store().update_running_entry("run", {std::nullopt, std::nullopt, at(2025, 5, 6, 11)}, kNow);
    ASSERT_TRUE(touching) << touching.error().text();
    auto overlapping =
        store().update_running_entry("run", {std::nullopt, std::nullopt, at(2025, 5, 6, 10, 30)}, kNow);
    ASSERT_FALSE(overlapping);
    EXPECT_EQ(overlapping.error().text(), "Time entry overlaps with existing entries");
    EXPECT_EQ(entry("run").start_time, at(2025, 5, 6, 11));
}

// A timer started without a project and given one later is held against that project's entries
// as a move from another project is.
TEST_F(TimerWrites, ARunningEntryGivenItsFirstProjectIsCheckedForOverlap) {
    put("loose", "", "", at(2025, 5, 6, 9), std::nullopt, true);
    put("done", "p2", "c2", at(2025, 5, 6, 10), at(2025, 5, 6, 11));
    auto refused = store().update_running_entry("loose", {std::nullopt, std::string("p2"), std::nullopt}, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Time entry overlaps with existing entries");
    EXPECT_FALSE(entry("loose").project_id);
    EXPECT_TRUE(changes_.empty());
    auto moved = store().update_running_entry("loose", {std::nullopt, std::string("P1"), std::nullopt}, kNow);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(entry("loose").project_id, "P1");
}

// Entries of a running timer's project may lie inside its span: a second timer of the project run
// alongside and stopped, an entry typed in by hand, a phone booking. Only an edit that moves the
// running timer's span (another start, another project) is held against them.
TEST_F(TimerWrites, UpdateRunningEntryThatKeepsItsSpanIsNotRefusedForEntriesInsideIt) {
    put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    auto twin = store().start_timer_alongside("C1", "P1", "twin", at(2025, 5, 6, 10, 30), at(2025, 5, 6, 10, 30));
    ASSERT_TRUE(twin) << twin.error().text();
    ASSERT_TRUE(store().stop_timer(twin->entry.id, at(2025, 5, 6, 11), at(2025, 5, 6, 11)));
    ManualEntryInput call;
    call.client_id = "C1";
    call.project_id = "P1";
    call.description = "call";
    call.start_time = at(2025, 5, 6, 9, 30);
    call.end_time = at(2025, 5, 6, 10);
    auto added = store().add_manual_entry(call, kNow);
    ASSERT_TRUE(added) << added.error().text();
    put("support", "p-nb", "C1", at(2025, 5, 6, 11, 30), at(2025, 5, 6, 11, 45));
    struct Case {
        const char* edit;
        RunningEntryUpdate update;
        const char* refusal;  // none: saved
    } cases[] = {
        {"the description alone", {std::string("renamed"), std::nullopt, std::nullopt}, nullptr},
        {"as the editor hands it back", {std::string("again"), std::string("p1"), at(2025, 5, 6, 9)}, nullptr},
        {"an earlier start", {std::nullopt, std::nullopt, at(2025, 5, 6, 8, 30)},
         "Time entry overlaps with existing entries"},
        {"a start inside the added entry", {std::nullopt, std::nullopt, at(2025, 5, 6, 9, 45)},
         "Time entry overlaps with existing entries"},
        {"another project with an entry inside the span", {std::nullopt, std::string("p-nb"), std::nullopt},
         "Time entry overlaps with existing entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        auto r = store().update_running_entry("run", c.update, kNow);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(r) << r.error().text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.refusal);
        }
    }
    const TimeEntry run = entry("run");
    EXPECT_EQ(run.entry_description, "again");
    EXPECT_EQ(run.start_time, at(2025, 5, 6, 9));
    EXPECT_TRUE(run.is_running);
}

// An edited timer beats at the later of its start and now. A timer whose program ends after its
// start was moved back is recovered at its heartbeat, so that heartbeat stays at now rather than
// at the new start, where the hours since would be lost.
TEST_F(TimerWrites, AnEditedTimerBeatsAtTheLaterOfItsStartAndNow) {
    const UtcDateTime ahead = at(2025, 5, 6, 12, 30);
    struct Case {
        const char* edit;
        UtcDateTime stored_start;
        std::optional<UtcDateTime> start;
        UtcDateTime heartbeat;
    } cases[] = {
        {"a start moved back", at(2025, 5, 6, 11), at(2025, 5, 6, 9), kNow},
        {"the title of a timer that starts after now", ahead, std::nullopt, ahead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        exec(store(), "DELETE FROM time_entry");
        put("run", "P1", "C1", c.stored_start, std::nullopt, true);
        auto r = store().update_running_entry("run", {std::string("renamed"), std::nullopt, c.start}, kNow);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->entry.last_heartbeat, c.heartbeat);
        EXPECT_EQ(entry("run").last_heartbeat, c.heartbeat);
    }
}

TEST_F(TimerWrites, MovingARunningEntryToAProjectWithoutClientKeepsItsClient) {
    put("run", "P1", "C1", at(2025, 5, 6, 11), std::nullopt, true);
    auto moved = store().update_running_entry("run", {std::nullopt, std::string("P-ORPHAN"), std::nullopt}, kNow);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(entry("run").project_id, "p-orphan");
    EXPECT_EQ(entry("run").client_id, "C1");
    EXPECT_EQ(moved->entry.client_id, "C1");
    const EntryWithRelations& related = entry_of(moved->triggers.at(0));
    ASSERT_TRUE(related.client);
    EXPECT_EQ(related.client->id, "C1");
}

// A running entry moved onto the internal client is not billable, and what the edit hands back
// (its entry and its webhook's) says so, as the row does.
TEST_F(TimerWrites, ARunningEntryMovedOntoTheInternalClientComesBackAsStoredNotBillable) {
    struct Case {
        const char* move;
        const char* project;
        const char* client;
        const char* to;
    } cases[] = {
        {"to the internal project", "P1", "C1", "RURE-INTERNAL-GENERAL"},
        {"from it to a project without client", "RURE-INTERNAL-GENERAL", "RURE-INTERNAL", "p-orphan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.move);
        exec(store(), "DELETE FROM time_entry");
        put("run", c.project, c.client, at(2025, 5, 6, 11), std::nullopt, true);
        auto moved = store().update_running_entry("run", {std::nullopt, std::string(c.to), std::nullopt}, kNow);
        ASSERT_TRUE(moved) << moved.error().text();
        EXPECT_EQ(entry("run").client_id, "RURE-INTERNAL");
        EXPECT_FALSE(entry("run").billable);
        EXPECT_FALSE(moved->entry.billable);
        ASSERT_EQ(moved->triggers.size(), 1u);
        EXPECT_FALSE(entry_of(moved->triggers[0]).entry.billable);
    }
}

TEST_F(TimerWrites, FinalizeEntry) {
    put("f", "P1", "C1", at(2025, 5, 6, 22), std::nullopt, true);
    EntryEdit edit;
    edit.project_id = "p-nb";
    edit.end = at(2025, 5, 6, 1, 30);  // before the start: the next day
    auto r = store().finalize_entry("f", edit, true, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->project_set);
    EXPECT_FALSE(r->engagement_id);
    const TimeEntry e = entry("f");
    EXPECT_EQ(e.end_time, at(2025, 5, 7, 1, 30));
    EXPECT_EQ(e.duration, 210);
    EXPECT_FALSE(e.is_running);
    EXPECT_FALSE(e.billable);
    EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_updated});

    EntryEdit to_p1;
    to_p1.project_id = "p1";
    to_p1.billable = false;
    auto moved = store().finalize_entry("f", to_p1, true, kNow);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->engagement_id, "eng-1");
    EXPECT_FALSE(entry("f").billable);

    auto empty = store().finalize_entry("f", EntryEdit{}, true, kNow);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->project_set);

    EntryEdit loose;
    loose.project_id = "p-orphan";
    ASSERT_TRUE(store().finalize_entry("f", loose, true, kNow));
    EXPECT_FALSE(entry("f").client_id);

    EntryEdit bad;
    bad.project_id = "nope";
    auto missing_project = store().finalize_entry("f", bad, true, kNow);
    ASSERT_FALSE(missing_project);
    EXPECT_EQ(missing_project.error().text(), "Client or project not found");

    put("inv", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10), false, "INV");
    auto locked = store().finalize_entry("inv", EntryEdit{}, true, kNow);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().text(), "Invoiced — read-only");
    EXPECT_TRUE(store().finalize_entry("inv", EntryEdit{}, false, kNow));
    put("empty-ref", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    exec(store(), "UPDATE time_entry SET kg_invoice_ref = '' WHERE id = 'empty-ref'");
    EXPECT_TRUE(store().finalize_entry("empty-ref", EntryEdit{}, true, kNow));
}

// An edit that names no project sets the billable flag, the notes and the start it carries and
// keeps the entry's project and client; a later edit without them keeps what it set.
TEST_F(TimerWrites, FinalizeWithoutProjectSetsWhatTheEditCarries) {
    put("f", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    exec(store(), "UPDATE time_entry SET billable = 1, notes = 'old' WHERE id = 'f'");
    EntryEdit edit;
    edit.billable = false;
    edit.notes = " call notes ";
    edit.start = at(2025, 5, 6, 8, 30);
    auto r = store().finalize_entry("f", edit, true, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->project_set);
    TimeEntry e = entry("f");
    EXPECT_FALSE(e.billable);
    EXPECT_EQ(e.notes, " call notes ");
    EXPECT_EQ(e.start_time, at(2025, 5, 6, 8, 30));
    EXPECT_EQ(e.duration, 90);
    EXPECT_EQ(e.project_id, "P1");
    EXPECT_EQ(e.client_id, "C1");
    EXPECT_EQ(e.entry_description, "work f");

    EntryEdit title;
    title.description = "renamed";
    ASSERT_TRUE(store().finalize_entry("f", title, true, kNow));
    e = entry("f");
    EXPECT_EQ(e.entry_description, "renamed");
    EXPECT_FALSE(e.billable);
    EXPECT_EQ(e.notes, " call notes ");
}

TEST_F(TimerWrites, FinalizeWithoutEndKeepsARunningEntryRunning) {
    put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    EntryEdit edit;
    edit.description = " new ";
    auto r = store().finalize_entry("run", edit, true, kNow);
    ASSERT_TRUE(r);
    EXPECT_TRUE(entry("run").is_running);
    EXPECT_EQ(entry("run").entry_description, " new ");
}

TEST_F(TimerWrites, HeartbeatIsNeitherCapturedNorReported) {
    put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    auto r = store().record_heartbeat("RUN", at(2025, 5, 6, 11, 0, 0, 999));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(*r);
    EXPECT_EQ(entry("run").last_heartbeat, at(2025, 5, 6, 11, 0, 0, 999));
    auto missing = store().record_heartbeat("nope", kNow);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    EXPECT_TRUE(changes_.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM rure_changed_rows"), 0);
}

// Another program writing the store file (a second connection in a write transaction) for a
// moment: the timer writes, the heartbeat and the reset wait for it through the busy time-out
// and then do their work once, instead of failing with "database is locked".
TEST_F(TimerWrites, WritesWaitOutAnotherProgramsShortWriteOnTheStoreFile) {
    const auto failure = [](const auto& result) { return result ? std::string() : result.error().text(); };
    struct Case {
        const char* name;
        std::function<std::string()> write;  // the failure's text, empty when the write succeeded
        long long entries_left;
        long long run_left;     // 1 when the entry "run" still runs
        long long new_running;  // running entries the write started
    };
    const std::vector<Case> cases = {
        {"stop", [&] { return failure(store().stop_timer("run", kNow, kNow)); }, 1, 0, 0},
        {"start stopping others",
         [&] { return failure(store().start_timer_stopping_others("C1", "P1", "next", kNow, kNow)); }, 2, 0, 1},
        {"heartbeat", [&] { return failure(store().record_heartbeat("run", kNow)); }, 1, 1, 0},
        {"reset", [&] { return failure(store().delete_all_entries(kNow)); }, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(store(), "DELETE FROM time_entry");
        put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
        auto other = sql::Connection::open(store_path(), kStoreOpenFlags);
        ASSERT_TRUE(other) << other.error().message;
        ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; UPDATE client SET name = name WHERE id = 'C1'"));
        std::thread ends([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_TRUE(other->execute_batch("COMMIT"));
        });
        const std::string failed = c.write();
        ends.join();
        EXPECT_EQ(failed, "");
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), c.entries_left);
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE is_running = 1 AND id = 'run'"), c.run_left);
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE is_running = 1 AND id <> 'run'"), c.new_running);
    }
}

}  // namespace
}  // namespace rure::storage
