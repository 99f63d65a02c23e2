// Entries from the phone companion, and the recovery of running timers.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>

#include <rure/storage/entry_ops.hpp>
#include <rure/storage/recovery.hpp>
#include <rure/storage/remote_entries.hpp>

#include "write_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

const UtcDateTime kRecoveryNow = at(2025, 5, 6, 12, 0, 0, 250);

class RemoteEntries : public WriteTest {};
class Recovery : public WriteTest {};

RemoteTimeEntry received(std::uint8_t tag, std::int64_t start, std::int64_t end, std::string note,
                         std::optional<std::string> project = std::nullopt,
                         std::optional<std::string> name = std::nullopt) {
    RemoteTimeEntry r;
    r.uuid = {0xAB, tag, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F};
    r.start = start;
    r.end = end;
    r.note = std::move(note);
    r.project_id = std::move(project);
    r.project_name = std::move(name);
    return r;
}

const std::int64_t kNowS = kRecoveryNow.unix_seconds();

TEST(RemoteNotes, DescriptionAndNotes) {
    struct Case {
        const char* note;
        std::optional<std::string> fallback;
        const char* description;
        std::optional<std::string> notes;
    } cases[] = {
        {"  Review  ", std::nullopt, "Review", std::nullopt},
        {"Review\n\n   follow-up   ", std::nullopt, "Review", "follow-up"},
        {"  \n  word  ", std::string(" Site "), "word", std::nullopt},
        {"\n\nTitle\n  more  ", std::nullopt, "Title", "more"},
        {"\u3000\n \n", std::string(" Site "), "Site", std::nullopt},
        {" \t ", std::string("  "), "Rozad Azozar", std::nullopt},
        {"a\n\nc", std::nullopt, "a", "c"},
        {"", std::string("Phone project"), "Phone project", std::nullopt},
    };
    for (const auto& c : cases) {
        auto [d, n] = remote::description_and_notes(c.note, c.fallback);
        EXPECT_EQ(d, c.description) << c.note;
        EXPECT_EQ(n, c.notes) << c.note;
    }
    EXPECT_EQ(remote::booking_id({0xAB, 1, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F}),
              "remote-ab010000-0000-4000-8000-00000000000f");
}

TEST_F(RemoteEntries, BookedIntoAnActiveProjectOnceWithOverlapReported) {
    put("timer", "P1", "C1", at(2025, 5, 6, 11), std::nullopt, true);
    auto first = remote::book_received_entry(store(), received(1, kNowS - 3600, kNowS - 60, "", "p1"), kRecoveryNow);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(std::holds_alternative<RemoteAssigned>(first->status));
    EXPECT_TRUE(std::get<RemoteAssigned>(first->status).overlaps);
    const TimeEntry e = entry("remote-ab010000-0000-4000-8000-00000000000f");
    EXPECT_EQ(e.entry_description, "Site");
    EXPECT_EQ(e.project_id, "P1");
    EXPECT_EQ(e.client_id, "C1");
    EXPECT_TRUE(e.billable);
    EXPECT_TRUE(e.is_manual);
    EXPECT_FALSE(e.is_running);
    EXPECT_EQ(e.duration, 59);
    EXPECT_EQ(e.created_at, at(2025, 5, 6, 12, 0, 0, 250));
    EXPECT_EQ(e.created_at, e.updated_at);
    EXPECT_EQ(events(first->triggers), std::vector{WebhookEvent::time_entry_created});
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0], (StoreChange{{{StoreTable::TimeEntry, e.id, false}}, {StoreTable::TimeEntry}}));

    auto again = remote::book_received_entry(store(), received(1, kNowS - 100, kNowS - 50, "other"), kRecoveryNow);
    ASSERT_TRUE(again);
    EXPECT_TRUE(std::holds_alternative<RemoteAlreadyBooked>(again->status));
    EXPECT_EQ(again->entry.entry_description, "Site");
    EXPECT_TRUE(again->triggers.empty());
    EXPECT_EQ(changes_.size(), 1u);

    // Touching intervals do not overlap.
    put("before", "p2", "c2", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    auto touching = remote::book_received_entry(
        store(), received(2, at(2025, 5, 6, 10).unix_seconds(), at(2025, 5, 6, 10, 30).unix_seconds(), "x", "p2"),
        kRecoveryNow);
    ASSERT_TRUE(touching);
    EXPECT_FALSE(std::get<RemoteAssigned>(touching->status).overlaps);
}

// The matched project alone decides: its billable default gives the entry's flag, and only its
// own entries count as overlapping; another project's work at the same time does not, nor does
// work of its own that starts when the booked span ends or later, finished or running, nor an
// entry of its own without end that is not running. The webhook notice names the project and
// its client.
TEST_F(RemoteEntries, TheMatchedProjectGivesBillableAndOverlap) {
    put("other", "p2", "c2", at(2025, 5, 6, 10), at(2025, 5, 6, 11));
    put("later", "p-nb", "C1", at(2025, 5, 6, 10, 50), at(2025, 5, 6, 11, 30));
    put("endless", "p-nb", "C1", at(2025, 5, 6, 9), std::nullopt, false);
    put("timer", "P1", "C1", at(2025, 5, 6, 10, 45), std::nullopt, true);
    struct Case {
        std::uint8_t tag;
        const char* project;
        const char* client;
        bool billable;
        bool overlaps;
    } cases[] = {
        {20, "p-nb", "C1", false, false},
        {21, "P1", "C1", true, false},
        {22, "p2", "c2", true, true},
    };
    for (const auto& c : cases) {
        auto r = remote::book_received_entry(
            store(),
            received(c.tag, at(2025, 5, 6, 10, 15).unix_seconds(), at(2025, 5, 6, 10, 45).unix_seconds(), "x",
                     std::string(c.project)),
            kRecoveryNow);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(std::holds_alternative<RemoteAssigned>(r->status)) << c.project;
        EXPECT_EQ(std::get<RemoteAssigned>(r->status).overlaps, c.overlaps) << c.project;
        const TimeEntry e = entry(r->entry.id);
        EXPECT_EQ(e.project_id, c.project);
        EXPECT_EQ(e.client_id, c.client) << c.project;
        EXPECT_EQ(e.billable, c.billable) << c.project;
        ASSERT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_created}) << c.project;
        const auto& sent = std::get<EntryWithRelations>(r->triggers[0].payload);
        EXPECT_EQ(sent.entry.id, r->entry.id) << c.project;
        EXPECT_EQ(sent.project ? std::optional(sent.project->id) : std::nullopt, c.project);
        EXPECT_EQ(sent.client ? std::optional(sent.client->id) : std::nullopt, c.client);
    }
}

// An empty note takes the matched project's name, and the name the phone showed only when the
// project has none.
TEST_F(RemoteEntries, AnEmptyNoteIsNamedAfterTheMatchedProjectBeforeThePhonesName) {
    exec(store(), "INSERT INTO project (id, client_id, name, is_active) VALUES ('p-unnamed', 'C1', NULL, 1);");
    const struct {
        std::uint8_t tag;
        const char* project;
        const char* description;
    } cases[] = {{40, "P1", "Site"}, {41, "p-unnamed", "Site as the phone knew it"}};
    for (const auto& c : cases) {
        auto r = remote::book_received_entry(
            store(), received(c.tag, kNowS - 600, kNowS, " ", std::string(c.project), "Site as the phone knew it"),
            kRecoveryNow);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(std::holds_alternative<RemoteAssigned>(r->status)) << c.project;
        EXPECT_EQ(entry(r->entry.id).entry_description, c.description) << c.project;
    }
}

TEST_F(RemoteEntries, UnassignedWhenTheProjectCannotTakeIt) {
    const char* projects[] = {"p-arch", "p-old", "p-orphan", "nope", ""};
    std::uint8_t tag = 10;
    for (const char* p : projects) {
        auto r = remote::book_received_entry(store(), received(tag++, kNowS - 600, kNowS, " ", std::string(p), "Phone"),
                                             kRecoveryNow);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_TRUE(std::holds_alternative<RemoteUnassigned>(r->status)) << p;
        EXPECT_EQ(std::get<RemoteUnassigned>(r->status).project_name, "Phone");
        EXPECT_FALSE(r->entry.project_id);
        EXPECT_FALSE(r->entry.billable);
        EXPECT_EQ(r->entry.entry_description, "Phone");
    }
    auto internal = remote::book_received_entry(
        store(), received(30, kNowS - 600, kNowS, "x", std::string("RURE-INTERNAL-GENERAL")), kRecoveryNow);
    ASSERT_TRUE(internal);
    EXPECT_FALSE(internal->entry.billable);
}

TEST_F(RemoteEntries, TimeChecksBeforeBooking) {
    struct Case {
        std::int64_t start, end;
        const char* text;  // nullptr: booked
    } cases[] = {
        {kNowS - 600, kNowS + 200, nullptr},  // clamped to now
        {kNowS - 600, kNowS + 300, nullptr},  // a phone clock five minutes ahead is tolerated
        {kNowS - 600, kNowS + 301, "Start time cannot be in the future"},
        {kNowS + 301, kNowS + 400, "Start time cannot be in the future"},
        {kNowS, kNowS + 100, "End time must be after start time"},  // both clamp to now
        {kNowS - 10, kNowS - 10, "End time must be after start time"},
        {kNowS - 86400, kNowS, nullptr},
        {kNowS - 86401, kNowS, "Time entry duration cannot exceed 24 hours"},
        {INT64_MIN, kNowS, "End time must be after start time"},
    };
    std::uint8_t tag = 50;
    for (const auto& c : cases) {
        auto r = remote::book_received_entry(store(), received(tag++, c.start, c.end, "x"), kRecoveryNow);
        if (c.text) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text(), c.text);
        } else {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_LE(*r->entry.end_time, kRecoveryNow);
        }
    }
}

TEST_F(RemoteEntries, CatalogShowsActiveClientsAndTheirActiveProjects) {
    exec(store(),
         "UPDATE client SET color = '   ' WHERE id = 'C1';"
         "UPDATE client SET color = '#00f' WHERE id = 'c2';"
         "UPDATE client SET created_at = '2025-05-01 10:00:00.000' WHERE id = 'c-old';"
         "UPDATE project SET updated_at = '2025-04-01 08:00:00.000' WHERE id = 'P1';");
    auto catalog = remote::catalog_items(store(), kRecoveryNow);
    ASSERT_TRUE(catalog) << catalog.error().text();
    using Client = remote::CompanionCatalogClient;
    using Project = remote::CompanionCatalogProject;
    EXPECT_EQ(catalog->clients, (std::vector<Client>{{"C1", "Acme"}, {"c2", "Beta"}, {"RURE-INTERNAL", "Intern"}}));
    // Archived projects, projects without a client and projects of an archived client stay off
    // the phone; a blank client colour gives no colour.
    EXPECT_EQ(catalog->projects, (std::vector<Project>{{"p2", "App", "#00f", "c2"},
                                                       {"RURE-INTERNAL-GENERAL", "General", std::nullopt, "RURE-INTERNAL"},
                                                       {"P1", "Site", std::nullopt, "C1"},
                                                       {"p-nb", "Support", std::nullopt, "C1"}}));
    // The archived client's change counts for the version.
    EXPECT_EQ(catalog->version, at(2025, 5, 1, 10).unix_seconds());

    exec(store(), "UPDATE project SET updated_at = '2030-01-01 00:00:00.000' WHERE id = 'p2';");
    auto future = remote::catalog_items(store(), kRecoveryNow);
    ASSERT_TRUE(future);
    EXPECT_EQ(future->version, kNowS);  // never after now

    exec(store(), "DELETE FROM project; DELETE FROM client;");
    auto empty = remote::catalog_items(store(), kRecoveryNow);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->clients.empty());
    EXPECT_TRUE(empty->projects.empty());
    EXPECT_EQ(empty->version, 0);
}

TEST_F(RemoteEntries, CatalogFindsAProjectsClientWhateverTheLetterCaseOfItsId) {
    struct Case {
        const char* project;
        const char* stored_client;          // the project's client id as the store keeps it
        std::optional<std::string> client;  // as the phone is given it; none: left out
    } cases[] = {
        {"p-lower", "c1", "C1"},
        {"p-upper", "C2", "c2"},
        {"p-intern", "rure-internal", "RURE-INTERNAL"},
        {"p-old", "C-OLD", std::nullopt},  // its client is archived
    };
    // The store takes these rows: a client reference compares without letter case.
    for (const auto& c : cases) {
        Project p;
        p.id = c.project;
        p.client_id = c.stored_client;
        p.name = std::string("Work ") + c.project;
        p.is_active = true;
        auto saved = store().save_project(p);
        ASSERT_TRUE(saved) << c.project << ": " << saved.error().text();
    }
    auto catalog = remote::catalog_items(store(), kRecoveryNow);
    ASSERT_TRUE(catalog) << catalog.error().text();
    for (const auto& c : cases) {
        const auto it = std::find_if(catalog->projects.begin(), catalog->projects.end(),
                                     [&](const auto& p) { return p.id == c.project; });
        const std::optional<std::string> shown =
            it == catalog->projects.end() ? std::nullopt : std::optional<std::string>(it->client_id);
        EXPECT_EQ(shown, c.client) << c.project;
    }
}

TEST_F(Recovery, ScanSplitsAtNinetySeconds) {
    const UtcDateTime now = at(2025, 5, 6, 12, 0, 0);
    put("healthy", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    put("orphan", "p2", "c2", at(2025, 5, 6, 8), std::nullopt, true);
    put("by-start", "P1", "C1", at(2025, 5, 6, 11, 58, 30), std::nullopt, true);
    put("stopped", "P1", "C1", at(2025, 5, 6, 7), at(2025, 5, 6, 8));
    exec(store(), "UPDATE time_entry SET last_heartbeat = '2025-05-06 11:58:30.000' WHERE id = 'healthy';"
                  "UPDATE time_entry SET last_heartbeat = '2025-05-06 11:58:29.999' WHERE id = 'orphan';"
                  "INSERT INTO time_entry (id, is_running) VALUES ('nostart', 1);");
    auto scan = store().scan_running_timers(now);
    ASSERT_TRUE(scan) << scan.error().text();
    ASSERT_EQ(scan->orphans.size(), 1u);
    EXPECT_EQ(scan->orphans[0].entry_id, "orphan");
    EXPECT_EQ(scan->orphans[0].start_time, at(2025, 5, 6, 8));
    EXPECT_EQ(scan->orphans[0].last_heartbeat, at(2025, 5, 6, 11, 58, 29, 999));
    ASSERT_EQ(scan->healthy.size(), 2u);
    EXPECT_EQ(scan->healthy[0].id, "healthy");
    EXPECT_EQ(scan->healthy[1].id, "by-start");
}

// Timers of one start (resumed together) are offered and kept in the order they were started.
TEST_F(Recovery, ScanKeepsTimersOfOneStartInTheOrderTheyWereStarted) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    for (const char* id : {"orphan-1", "orphan-2", "orphan-3"}) put(id, "P1", "C1", at(2025, 5, 6, 8), std::nullopt, true);
    for (const char* id : {"healthy-1", "healthy-2"}) put(id, "P1", "C1", at(2025, 5, 6, 11, 59), std::nullopt, true);
    auto scan = store().scan_running_timers(now);
    ASSERT_TRUE(scan) << scan.error().text();
    std::vector<std::string> orphans;
    for (const auto& orphan : scan->orphans) orphans.push_back(orphan.entry_id);
    EXPECT_EQ(orphans, (std::vector<std::string>{"orphan-1", "orphan-2", "orphan-3"}));
    ASSERT_EQ(scan->healthy.size(), 2u);
    EXPECT_EQ(scan->healthy[0].id, "healthy-1");
    EXPECT_EQ(scan->healthy[1].id, "healthy-2");
}

// Another program may leave a running row that cannot be read (text where a number belongs).
// It is passed over as every list passes it over: the other timers are still judged, so an
// orphan beside it is stopped and asked about instead of running on over the time nobody saw.
TEST_F(Recovery, ScanPassesOverARunningRowThatCannotBeRead) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    put("orphan", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    put("healthy", "P1", "C1", at(2025, 5, 6, 10), std::nullopt, true);
    exec(store(), "UPDATE time_entry SET last_heartbeat = '2025-05-06 11:00:00.000' WHERE id = 'orphan';"
                  "UPDATE time_entry SET last_heartbeat = '2025-05-06 11:59:30.000' WHERE id = 'healthy';"
                  "INSERT INTO time_entry (id, client_id, project_id, start_time, is_running, duration) VALUES "
                  "('bad', 'C1', 'P1', '2025-05-06 08:00:00.000', 1, 'abc');");
    auto scan = store().scan_running_timers(now);
    ASSERT_TRUE(scan) << scan.error().text();
    ASSERT_EQ(scan->orphans.size(), 1u);
    EXPECT_EQ(scan->orphans[0].entry_id, "orphan");
    ASSERT_EQ(scan->healthy.size(), 1u);
    EXPECT_EQ(scan->healthy[0].id, "healthy");
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE id = 'bad' AND is_running = 1 AND duration = 'abc'"), 1);
}

// A clock that comes up behind the last heartbeat (a real-time clock kept in local time west of
// UTC, a machine without a battery-backed clock) gives no account of the time since: the timer
// is asked about as when the heartbeat is old, and the stop ends it at its heartbeat.
TEST_F(Recovery, AHeartbeatAheadOfTheClockIsAnOrphanBeyondNinetySeconds) {
    const UtcDateTime now = at(2025, 5, 6, 12, 0, 0);
    put("ahead", "P1", "C1", at(2025, 5, 6, 15), std::nullopt, true);
    put("just-ahead", "P1", "C1", at(2025, 5, 6, 11), std::nullopt, true);
    put("edge", "p2", "c2", at(2025, 5, 6, 10), std::nullopt, true);
    put("start-ahead", "p2", "c2", at(2025, 5, 6, 12, 1, 30, 1), std::nullopt, true);
    exec(store(), "UPDATE time_entry SET last_heartbeat = '2025-05-06 17:00:00.000' WHERE id = 'ahead';"
                  "UPDATE time_entry SET last_heartbeat = '2025-05-06 12:01:00.000' WHERE id = 'just-ahead';"
                  "UPDATE time_entry SET last_heartbeat = '2025-05-06 12:01:30.000' WHERE id = 'edge';");
    // 'start-ahead' has no heartbeat: its start, 90.001 s ahead, is judged instead.
    auto scan = store().scan_running_timers(now);
    ASSERT_TRUE(scan) << scan.error().text();
    std::vector<std::string> orphans;
    for (const auto& o : scan->orphans) orphans.push_back(o.entry_id);
    EXPECT_EQ(orphans, (std::vector<std::string>{"start-ahead", "ahead"}));
    std::vector<std::string> healthy;
    for (const auto& e : scan->healthy) healthy.push_back(e.id);
    EXPECT_EQ(healthy, (std::vector<std::string>{"edge", "just-ahead"}));

    auto stopped = timers::stop_orphans(store(), scan->orphans, now);
    EXPECT_TRUE(stopped.outcome.failures.empty());
    EXPECT_EQ(entry("ahead").end_time, at(2025, 5, 6, 17));
    EXPECT_EQ(entry("ahead").duration, 120);
    EXPECT_FALSE(entry("ahead").is_running);
}

// A clock set back while the question waited (or one that came up behind) may stand before the
// start of the timer it asks about. Running that timer on would count from a start still to
// come, a negative time that a later stop turns into an entry of no minutes, losing what was
// booked up to the heartbeat: the answer is refused as any start ahead of the clock is, and the
// entry stays stopped at its heartbeat. A timer that began before the clock runs on as asked.
TEST_F(Recovery, ContinuingATimerWhoseStartLiesAheadOfTheClockLeavesItStoppedAtItsHeartbeat) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    const struct {
        const char* name;
        std::function<RecoveryResolution(const std::string&, UtcDateTime)> answer;
    } cases[] = {
        {"resume",
         [&](const std::string& id, UtcDateTime start) {
             const std::vector<RecoveryOrphan> orphans = {{id, start, at(2025, 5, 6, 14)}};
             return timers::apply_recovery(store(), orphans, RecoveryChoice::resume, now);
         }},
        {"keep",
         [&](const std::string& id, UtcDateTime start) {
             const std::vector<IdleRecoveryItem> items = {{id, start}};
             return timers::apply_idle_recovery(store(), items, at(2025, 5, 6, 14), IdleRecoveryChoice::keep, now);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(store(), "DELETE FROM time_entry");
        // Both stopped at 14:00 by the prompt; the clock now reads 12:00.
        put("ahead", "P1", "C1", at(2025, 5, 6, 13), at(2025, 5, 6, 14));
        put("before", "P1", "C1", at(2025, 5, 6, 11), at(2025, 5, 6, 14));

        const RecoveryResolution refused = c.answer("ahead", at(2025, 5, 6, 13));
        ASSERT_EQ(refused.outcome.failures.size(), 1u);
        EXPECT_EQ(refused.outcome.failures[0].key, "timer.error.resumeFailed");
        EXPECT_EQ(refused.outcome.failures[0].message, "Start time cannot be in the future");
        EXPECT_TRUE(refused.running.empty());
        EXPECT_FALSE(entry("ahead").is_running);
        EXPECT_EQ(entry("ahead").end_time, at(2025, 5, 6, 14));

        const RecoveryResolution resumed = c.answer("before", at(2025, 5, 6, 11));
        EXPECT_TRUE(resumed.outcome.failures.empty());
        ASSERT_EQ(resumed.running.size(), 1u);
        EXPECT_TRUE(entry("before").is_running);
    }
}

TEST_F(Recovery, ApplyRecoveryAnswers) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    put("a", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    put("b", "p2", "c2", at(2025, 5, 6, 8), std::nullopt, true);
    put("inv", "p2", "c2", at(2025, 5, 6, 7), std::nullopt, true, "INV");
    std::vector<RecoveryOrphan> orphans = {{"a", at(2025, 5, 6, 9), at(2025, 5, 6, 10)},
                                           {"missing", at(2025, 5, 6, 9), std::nullopt},
                                           {"b", at(2025, 5, 6, 8), std::nullopt}};
    auto stopped = timers::apply_recovery(store(), orphans, RecoveryChoice::stopAtHeartbeat, now);
    EXPECT_EQ(stopped.outcome.triggers.size(), 4u);
    EXPECT_TRUE(stopped.outcome.failures.empty());  // a deleted entry is nothing to stop
    EXPECT_EQ(entry("a").end_time, at(2025, 5, 6, 10));
    EXPECT_EQ(entry("b").end_time, at(2025, 5, 6, 8));  // no heartbeat: stopped at its start
    EXPECT_EQ(entry("b").duration, 0);
    // Once stopped, an entry keeps its end: a second answer neither moves it nor announces it.
    exec(store(), "UPDATE time_entry SET end_time = '2025-05-06 10:30:00.000' WHERE id = 'a';");
    auto again = timers::apply_recovery(store(), orphans, RecoveryChoice::stopAtHeartbeat, now);
    EXPECT_TRUE(again.outcome.triggers.empty());
    EXPECT_TRUE(again.outcome.failures.empty());
    EXPECT_EQ(entry("a").end_time, at(2025, 5, 6, 10, 30));
    exec(store(), "UPDATE time_entry SET end_time = '2025-05-06 10:00:00.000' WHERE id = 'a';");

    auto resumed = timers::apply_recovery(store(), orphans, RecoveryChoice::resume, now);
    ASSERT_EQ(resumed.running.size(), 2u);
    EXPECT_EQ(resumed.running[0].id, "b");  // by start
    EXPECT_EQ(resumed.outcome.failures.size(), 1u);
    EXPECT_EQ(resumed.outcome.failures[0].key, "timer.error.resumeFailed");

    std::vector<RecoveryOrphan> with_invoiced = {{"a", at(2025, 5, 6, 9), std::nullopt},
                                                 {"inv", at(2025, 5, 6, 7), std::nullopt}};
    auto discarded = timers::apply_recovery(store(), with_invoiced, RecoveryChoice::discard, now);
    EXPECT_TRUE(discarded.outcome.triggers.empty());
    ASSERT_EQ(discarded.outcome.failures.size(), 1u);
    EXPECT_EQ(discarded.outcome.failures[0].key, "timer.error.discardFailed");
    EXPECT_EQ(discarded.outcome.failures[0].message, "Invoiced — read-only");
    EXPECT_FALSE(exists("a"));
    EXPECT_TRUE(exists("inv"));

    auto orphan_stop = timers::stop_orphans(store(), {{"b", at(2025, 5, 6, 8), at(2025, 5, 6, 8, 30)}}, now);
    EXPECT_EQ(orphan_stop.orphans.size(), 1u);
    EXPECT_EQ(orphan_stop.outcome.triggers.size(), 2u);
    EXPECT_EQ(entry("b").end_time, at(2025, 5, 6, 8, 30));
}

// Every answer comes after the prompt's own stop, often long after: an entry the user has fixed
// since keeps the start and end they gave it, whether the answer leaves the timers stopped, runs
// them on or drops them. An entry left as the stop left it gets the answer.
TEST_F(Recovery, AnAnswerLeavesTheEntriesAsTheUserEditedThem) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    // The orphans last beat at 10:00; the idle cut is 10:00 as well.
    const std::vector<RecoveryOrphan> orphans = {{"a", at(2025, 5, 6, 9), at(2025, 5, 6, 10)},
                                                 {"b", at(2025, 5, 6, 8), at(2025, 5, 6, 10)},
                                                 {"c", at(2025, 5, 6, 9, 30), at(2025, 5, 6, 10)},
                                                 {"d", at(2025, 5, 6, 9, 15), at(2025, 5, 6, 10)}};
    const std::vector<IdleRecoveryItem> items = {{"a", at(2025, 5, 6, 9)},
                                                 {"b", at(2025, 5, 6, 8)},
                                                 {"c", at(2025, 5, 6, 9, 30)},
                                                 {"d", at(2025, 5, 6, 9, 15)}};
    const auto orphan_stop = [&] { timers::stop_orphans(store(), orphans, now); };
    const auto idle_stop = [&] {
        timers::stop_entries_at(store(), *store().running_entries(), at(2025, 5, 6, 10), {}, now);
    };
    const auto orphan_answer = [&](RecoveryChoice choice) {
        return [&, choice] { return timers::apply_recovery(store(), orphans, choice, now); };
    };
    const auto idle_answer = [&](IdleRecoveryChoice choice) {
        return [&, choice] { return timers::apply_idle_recovery(store(), items, at(2025, 5, 6, 10), choice, now); };
    };
    enum class Untouched { stopped, running, gone };
    struct Case {
        const char* name;
        std::function<void()> stop;  // what the prompt's opening did
        std::function<RecoveryResolution()> answer;
        Untouched untouched;  // what the answer makes of "c", which nobody edited
    } cases[] = {
        {"stopAtHeartbeat", orphan_stop, orphan_answer(RecoveryChoice::stopAtHeartbeat), Untouched::stopped},
        {"resume", orphan_stop, orphan_answer(RecoveryChoice::resume), Untouched::running},
        {"discard", orphan_stop, orphan_answer(RecoveryChoice::discard), Untouched::gone},
        {"discardStop", idle_stop, idle_answer(IdleRecoveryChoice::discardStop), Untouched::stopped},
        {"keep", idle_stop, idle_answer(IdleRecoveryChoice::keep), Untouched::running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(store(), "DELETE FROM time_entry");
        put("a", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
        put("b", "P1", "C1", at(2025, 5, 6, 8), std::nullopt, true);
        put("c", "P1", "C1", at(2025, 5, 6, 9, 30), std::nullopt, true);
        put("d", "P1", "C1", at(2025, 5, 6, 9, 15), std::nullopt, true);
        c.stop();
        ASSERT_EQ(entry("a").end_time, at(2025, 5, 6, 10));
        // Before answering, the user sets the real end of one, moves another past the heartbeat
        // and gives a third a later start, leaving its end at the heartbeat.
        const auto edit = [&](const char* id, UtcDateTime start, UtcDateTime end) {
            ASSERT_TRUE(store().update_entry(id, EntryUpdate{"C1", "P1", "work", std::nullopt, start, end, true, false},
                                             now));
        };
        edit("a", at(2025, 5, 6, 9), at(2025, 5, 6, 11, 30));
        edit("b", at(2025, 5, 6, 10, 30), at(2025, 5, 6, 11));
        edit("d", at(2025, 5, 6, 9, 20), at(2025, 5, 6, 10));
        const RecoveryResolution resolution = c.answer();
        EXPECT_TRUE(resolution.outcome.failures.empty());
        EXPECT_TRUE(resolution.outcome.triggers.empty());
        ASSERT_TRUE(exists("a"));
        ASSERT_TRUE(exists("b"));
        EXPECT_FALSE(entry("a").is_running);
        EXPECT_EQ(entry("a").end_time, at(2025, 5, 6, 11, 30));
        EXPECT_EQ(entry("a").duration, 150);
        EXPECT_EQ(entry("b").start_time, at(2025, 5, 6, 10, 30));
        EXPECT_EQ(entry("b").end_time, at(2025, 5, 6, 11));
        EXPECT_EQ(entry("b").duration, 30);
        ASSERT_TRUE(exists("d"));
        EXPECT_FALSE(entry("d").is_running);
        EXPECT_EQ(entry("d").start_time, at(2025, 5, 6, 9, 20));
        EXPECT_EQ(entry("d").end_time, at(2025, 5, 6, 10));
        switch (c.untouched) {
            case Untouched::stopped:
                EXPECT_EQ(entry("c").end_time, at(2025, 5, 6, 10));
                EXPECT_TRUE(resolution.running.empty());
                break;
            case Untouched::running:
                EXPECT_TRUE(entry("c").is_running);
                EXPECT_FALSE(entry("c").end_time);
                ASSERT_EQ(resolution.running.size(), 1u);
                EXPECT_EQ(resolution.running[0].id, "c");
                break;
            case Untouched::gone:
                EXPECT_FALSE(exists("c"));
                break;
        }
    }
}

TEST_F(Recovery, IdleStopAndAnswers) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    put("a", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    put("late", "p2", "c2", at(2025, 5, 6, 11, 30), std::nullopt, true);
    put("keep", "p2", "c2", at(2025, 5, 6, 8), std::nullopt, true);
    auto running = *store().running_entries();
    EXPECT_FALSE(timers::stop_entries_at(store(), running, at(2025, 5, 6, 11), {"a", "late", "keep"}, now));
    auto idle = timers::stop_entries_at(store(), running, at(2025, 5, 6, 11), {"keep"}, now);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->id.size(), 36u);
    EXPECT_EQ(idle->items.size(), 2u);
    ASSERT_EQ(idle->kept.size(), 1u);
    EXPECT_EQ(idle->kept[0].id, "keep");
    EXPECT_EQ(entry("a").end_time, at(2025, 5, 6, 11));
    EXPECT_EQ(entry("late").end_time, at(2025, 5, 6, 11, 30));  // never before its own start
    EXPECT_TRUE(entry("keep").is_running);

    auto as_break = timers::apply_idle_recovery(store(), idle->items, idle->idle_start, IdleRecoveryChoice::asBreak, now);
    EXPECT_TRUE(as_break.outcome.failures.empty());
    ASSERT_EQ(as_break.running.size(), 2u);
    EXPECT_EQ(as_break.running[0].start_time, now);
    EXPECT_EQ(as_break.outcome.triggers.size(), 2u);
    // The timers started after the break carry on the work of those the break ended.
    std::vector<std::string> descriptions;
    for (const auto& r : as_break.running) {
        EXPECT_NE(r.id, "a");
        EXPECT_NE(r.id, "late");
        descriptions.push_back(entry(r.id).entry_description.value_or("(none)"));
    }
    std::sort(descriptions.begin(), descriptions.end());
    EXPECT_EQ(descriptions, (std::vector<std::string>{"work a", "work late"}));

    // A break restarts no timer for an entry deleted meanwhile, nor for one a peer left without
    // a project (nothing to start it on).
    put("no-project", "", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 11));
    std::vector<IdleRecoveryItem> gone = {{"deleted-meanwhile", at(2025, 5, 6, 9)}, {"no-project", at(2025, 5, 6, 9)}};
    auto skipped = timers::apply_idle_recovery(store(), gone, now, IdleRecoveryChoice::asBreak, now);
    EXPECT_TRUE(skipped.outcome.failures.empty());
    EXPECT_TRUE(skipped.running.empty());

    auto kept = timers::apply_idle_recovery(store(), idle->items, idle->idle_start, IdleRecoveryChoice::keep, now);
    EXPECT_EQ(kept.running.size(), 2u);
    EXPECT_TRUE(entry("a").is_running);

    auto discard = timers::apply_idle_recovery(store(), idle->items, at(2025, 5, 6, 11),
                                               IdleRecoveryChoice::discardStop, now);
    EXPECT_EQ(discard.outcome.triggers.size(), 4u);
    EXPECT_EQ(entry("a").end_time, at(2025, 5, 6, 11));
    EXPECT_EQ(entry("late").end_time, at(2025, 5, 6, 11, 30));
}

// A timer whose row cannot be read (a peer wrote text where a number belongs) is not passed over
// in silence by any answer: each reports it under the step that failed and leaves the row as it
// found it, still running.
TEST_F(Recovery, EveryAnswerReportsATimerThatCannotBeReadUnderItsOwnStep) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    const UtcDateTime idle_start = at(2025, 5, 6, 10);
    const std::vector<RecoveryOrphan> orphans = {{"bad", at(2025, 5, 6, 9), at(2025, 5, 6, 10)}};
    const std::vector<IdleRecoveryItem> items = {{"bad", at(2025, 5, 6, 9)}};
    const auto orphan_answer = [&](RecoveryChoice choice) {
        return [&, choice] { return timers::apply_recovery(store(), orphans, choice, now); };
    };
    const auto idle_answer = [&](IdleRecoveryChoice choice) {
        return [&, choice] { return timers::apply_idle_recovery(store(), items, idle_start, choice, now); };
    };
    const struct {
        const char* name;
        std::function<RecoveryResolution()> answer;
        const char* key;
    } cases[] = {
        {"stopAtHeartbeat", orphan_answer(RecoveryChoice::stopAtHeartbeat), "timer.error.saveFailed"},
        {"resume", orphan_answer(RecoveryChoice::resume), "timer.error.resumeFailed"},
        {"discard", orphan_answer(RecoveryChoice::discard), "timer.error.discardFailed"},
        {"asBreak", idle_answer(IdleRecoveryChoice::asBreak), "timer.error.restartFailed"},
        {"keep", idle_answer(IdleRecoveryChoice::keep), "timer.error.resumeFailed"},
        {"discardStop", idle_answer(IdleRecoveryChoice::discardStop), "timer.error.saveFailed"},
    };
    exec(store(), "INSERT INTO time_entry (id, client_id, project_id, start_time, is_running, duration) VALUES "
                  "('bad', 'C1', 'P1', '2025-05-06 09:00:00.000', 1, 'abc');");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecoveryResolution resolution = c.answer();
        ASSERT_EQ(resolution.outcome.failures.size(), 1u);
        EXPECT_EQ(resolution.outcome.failures[0].entry_id, "bad");
        EXPECT_EQ(resolution.outcome.failures[0].key, c.key);
        EXPECT_EQ(resolution.outcome.failures[0].message.rfind("database error: ", 0), 0u)
            << resolution.outcome.failures[0].message;
        EXPECT_TRUE(resolution.outcome.triggers.empty());
        EXPECT_TRUE(resolution.running.empty());
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE id = 'bad' AND is_running = 1 AND duration = 'abc'"),
                  1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 1);
    }
}

// The idle stop may fail for a timer (a peer holding the file, a full disk): the prompt is asked
// all the same, with that timer still running. Taken as a break, the away time ends it at the
// idle start before the timer starts again now; were the stop to fail once more, no second timer
// is started beside the one that still runs.
TEST_F(Recovery, ABreakEndsATimerThatTheIdleStopLeftRunningBeforeStartingAgain) {
    const UtcDateTime now = at(2025, 5, 6, 12);
    const UtcDateTime idle_start = at(2025, 5, 6, 11);
    const std::string refuse_stop =
        "CREATE TRIGGER refuse_stop_u BEFORE UPDATE ON time_entry WHEN NEW.id = 'a' AND NEW.is_running = 0 "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;"
        "CREATE TRIGGER refuse_stop_i BEFORE INSERT ON time_entry WHEN NEW.id = 'a' AND NEW.is_running = 0 "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;";
    const std::string allow_stop = "DROP TRIGGER refuse_stop_u; DROP TRIGGER refuse_stop_i;";
    const auto running_on = [&](const std::string& project) {
        const auto running = store().running_entries();
        EXPECT_TRUE(running);
        std::vector<std::string> ids;
        for (const auto& e : running.value_or(std::vector<TimeEntry>{})) {
            if (e.project_id == project) ids.push_back(e.id);
        }
        return ids;
    };
    struct Case {
        const char* name;
        bool stop_fails_again;
    } cases[] = {{"the stop now goes through", false}, {"the stop fails again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(store(), "DELETE FROM time_entry");
        put("a", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
        put("b", "p2", "c2", at(2025, 5, 6, 10), std::nullopt, true);
        exec(store(), refuse_stop);
        auto idle = timers::stop_entries_at(store(), *store().running_entries(), idle_start, {}, now);
        ASSERT_TRUE(idle);
        ASSERT_EQ(idle->outcome.failures.size(), 1u);
        ASSERT_TRUE(entry("a").is_running);
        if (!c.stop_fails_again) exec(store(), allow_stop);

        auto as_break = timers::apply_idle_recovery(store(), idle->items, idle->idle_start,
                                                    IdleRecoveryChoice::asBreak, now);
        if (c.stop_fails_again) {
            ASSERT_EQ(as_break.outcome.failures.size(), 1u);
            EXPECT_EQ(as_break.outcome.failures[0].entry_id, "a");
            EXPECT_EQ(as_break.outcome.failures[0].key, "timer.error.saveFailed");
            EXPECT_EQ(running_on("P1"), (std::vector<std::string>{"a"}));
            exec(store(), allow_stop);
        } else {
            EXPECT_TRUE(as_break.outcome.failures.empty());
            EXPECT_FALSE(entry("a").is_running);
            EXPECT_EQ(entry("a").end_time, idle_start);
            EXPECT_EQ(entry("a").duration, 120);
            const auto again = running_on("P1");
            ASSERT_EQ(again.size(), 1u);
            EXPECT_NE(again[0], "a");
            EXPECT_EQ(entry(again[0]).start_time, now);
        }
        // The timer the idle stop ended starts again as a new entry either way.
        EXPECT_EQ(entry("b").end_time, idle_start);
        EXPECT_EQ(running_on("p2").size(), 1u);
        EXPECT_EQ(as_break.running.size(), c.stop_fails_again ? 1u : 2u);
    }
}

}  // namespace
}  // namespace rure::storage
