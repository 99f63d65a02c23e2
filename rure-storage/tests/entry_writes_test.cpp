// Entry writes: the editor's update, patch, assign, manual entries, imports, save, ignore,
// deletions.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include <rure/storage/entry_ops.hpp>
#include <rure/storage/remote_entries.hpp>

#include "write_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

class EntryWrites : public WriteTest {};

class BerlinEntryWrites : public WriteTest {
protected:
    const date::time_zone* zone() const override { return berlin(); }
};

ManualEntryInput manual(std::string client, std::string project, std::string description, UtcDateTime start,
                        UtcDateTime end) {
    ManualEntryInput in;
    in.client_id = std::move(client);
    in.project_id = std::move(project);
    in.description = std::move(description);
    in.start_time = start;
    in.end_time = end;
    return in;
}

UtcDateTime plus_ms(UtcDateTime t, std::int64_t ms) { return *UtcDateTime::from_unix_millis(t.unix_millis() + ms); }

TEST_F(EntryWrites, ManualEntryChecksInOrder) {
    put("done", "P1", "C1", at(2025, 5, 5, 8), at(2025, 5, 5, 9));
    const UtcDateTime s = at(2025, 5, 5, 10);
    struct Case {
        ManualEntryInput input;
        const char* text;
    } cases[] = {
        {manual("", "", "", s, s), "Client ID is required"},
        {manual("C1", "", "x", s, s), "Project ID is required"},
        {manual("C1", "P1", " \t\u3000", s, plus_ms(s, 60'000)), "Description is required"},
        {manual("zz", "P1", "x", s, plus_ms(s, 60'000)), "Client not found"},
        {manual("C1", "zz", "x", s, plus_ms(s, 60'000)), "Project not found"},
        {manual("C1", "p2", "x", s, plus_ms(s, 60'000)), "Project does not belong to the specified client"},
        {manual("C1", "P1", "x", s, s), "End time must be after start time"},
        {manual("C1", "P1", "x", s, plus_ms(s, 86'400'001)), "Time entry duration cannot exceed 24 hours"},
        {manual("C1", "P1", "x", plus_ms(kNow, 1), plus_ms(kNow, 60'000)), "Start time cannot be in the future"},
        {manual("C1", "P1", "x", at(2025, 5, 5, 8, 30), at(2025, 5, 5, 9, 30)),
         "Time entry overlaps with existing entries"},
    };
    for (const auto& c : cases) {
        auto r = store().add_manual_entry(c.input, kNow);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 1);
    EXPECT_TRUE(changes_.empty());
}

// An entry an older version stored with its times in the "T" form and an offset is held against
// a new one by its instants: here it ends at 01:30 UTC on the day after its texts' date.
TEST_F(EntryWrites, ManualEntryOverlapsAnEntryStoredWithAnOffset) {
    exec(store(), "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time) VALUES"
                  " ('old', 'C1', 'P1', '2025-05-04T22:00:00-02:00', '2025-05-04T23:30:00-02:00')");
    auto r = store().add_manual_entry(manual("C1", "P1", "x", at(2025, 5, 5, 1), at(2025, 5, 5, 2)), kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Time entry overlaps with existing entries");
    EXPECT_TRUE(store().add_manual_entry(manual("C1", "P1", "x", at(2025, 5, 5, 1, 30), at(2025, 5, 5, 2)), kNow));
}

TEST_F(EntryWrites, ManualEntryBoundariesPass) {
    put("done", "P1", "C1", at(2025, 5, 4, 8), at(2025, 5, 4, 9));
    put("running", "P1", "C1", at(2025, 5, 4, 6), std::nullopt, true);
    struct Case {
        UtcDateTime start, end;
        std::int32_t minutes;
    } cases[] = {
        {at(2025, 5, 1, 0), at(2025, 5, 2, 0), 1440},              // exactly 24 h
        {at(2025, 5, 4, 9), at(2025, 5, 4, 10), 60},               // starts where another ends
        {at(2025, 5, 4, 7), at(2025, 5, 4, 8), 60},                // ends where another starts; overlaps a timer
        {plus_ms(kNow, -60'000), kNow, 1},                         // start exactly... a minute before now
        {kNow, plus_ms(kNow, 59'999), 0},                          // start equal to now
    };
    for (const auto& c : cases) {
        auto in = manual("c1", "p1", "  typed  ", c.start, c.end);
        in.notes = " agenda\n";
        auto r = store().add_manual_entry(in, kNow);
        ASSERT_TRUE(r) << r.error().text() << " " << c.start;
        const TimeEntry e = entry(r->entry.id);
        EXPECT_EQ(e.duration, c.minutes);
        EXPECT_EQ(e.client_id, "C1");
        EXPECT_EQ(e.project_id, "P1");
        EXPECT_EQ(e.entry_description, "  typed  ");
        EXPECT_EQ(e.notes, " agenda\n");
        EXPECT_TRUE(e.is_manual);
        EXPECT_FALSE(e.is_running);
        EXPECT_FALSE(e.last_heartbeat);
        EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_created});
    }
    EXPECT_EQ(changes_.size(), 5u);
}

TEST_F(EntryWrites, ManualEntryBillableChoice) {
    auto in = manual("C1", "p-nb", "x", at(2025, 5, 1, 8), at(2025, 5, 1, 9));
    EXPECT_FALSE(entry(store().add_manual_entry(in, kNow)->entry.id).billable);
    in.billable = true;
    in.start_time = at(2025, 5, 1, 10);
    in.end_time = at(2025, 5, 1, 11);
    EXPECT_TRUE(entry(store().add_manual_entry(in, kNow)->entry.id).billable);
    auto internal = manual("RURE-INTERNAL", "RURE-INTERNAL-GENERAL", "x", at(2025, 5, 1, 8), at(2025, 5, 1, 9));
    internal.billable = true;
    EXPECT_FALSE(entry(store().add_manual_entry(internal, kNow)->entry.id).billable);
}

// What a write hands back (its entry and its webhook's) is the row it stored: an entry of the
// internal client is never billable, whatever the write asked for.
TEST_F(EntryWrites, AnInternalEntryMadeBillableComesBackAsStoredNotBillable) {
    put("own", "RURE-INTERNAL-GENERAL", "RURE-INTERNAL", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    auto internal = manual("RURE-INTERNAL", "RURE-INTERNAL-GENERAL", "x", at(2025, 5, 1, 8), at(2025, 5, 1, 9));
    internal.billable = true;
    const EntryUpdate update{"RURE-INTERNAL", "RURE-INTERNAL-GENERAL", "x", std::nullopt, at(2025, 5, 6, 9),
                             at(2025, 5, 6, 11), true, false};
    struct Case {
        const char* write;
        std::function<StoreResult<EntryWithEvents>()> run;
    };
    const std::vector<Case> cases = {
        {"a manual entry", [&] { return store().add_manual_entry(internal, kNow); }},
        {"an edit", [&] { return store().update_entry("own", update, kNow); }},
        {"an assignment",
         [&]() -> StoreResult<EntryWithEvents> {
             auto assigned = store().assign_entry("own", "RURE-INTERNAL-GENERAL", true, true, kNow);
             if (!assigned) return rerud::base::unexpected(assigned.error());
             return EntryWithEvents{std::move(assigned->entry), std::move(assigned->triggers)};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        auto r = c.run();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_FALSE(entry(r->entry.id).billable);
        EXPECT_FALSE(r->entry.billable);
        ASSERT_EQ(r->triggers.size(), 1u);
        EXPECT_FALSE(entry_of(r->triggers[0]).entry.billable);
    }
}

TEST_F(BerlinEntryWrites, ManualEntryAcrossMidnightAndDaylightSaving) {
    // 22:00 to 01:30 local on one day: the end is on the next local day.
    auto r = store().add_manual_entry(manual("C1", "P1", "x", at(2025, 5, 1, 20), at(2025, 4, 30, 23, 30)), kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(entry(r->entry.id).end_time, at(2025, 5, 1, 23, 30));
    EXPECT_EQ(entry(r->entry.id).duration, 210);
    // 23:30 on 29 March to 00:30 typed on the same day; the night loses an hour (clocks forward).
    auto spring = store().add_manual_entry(manual("C1", "P1", "x", at(2025, 3, 29, 22, 30), at(2025, 3, 28, 23, 30)),
                                           kNow);
    ASSERT_TRUE(spring) << spring.error().text();
    EXPECT_EQ(entry(spring->entry.id).end_time, at(2025, 3, 29, 23, 30));  // 00:30 local on 30 March (+1)
    EXPECT_EQ(entry(spring->entry.id).duration, 60);
}

TEST_F(BerlinEntryWrites, UpdateEntryRollsTheEndPastTheStartEvenAcrossAShortNight) {
    put("e", "P1", "C1", at(2025, 3, 1, 8), at(2025, 3, 1, 9));
    // End typed 23 h 15 min of real time before the start, across the spring-forward night:
    // one local day forward is not enough, the end must still land after the start.
    EntryUpdate u{"C1", "P1", "x", std::nullopt, at(2025, 3, 30, 22, 45), at(2025, 3, 29, 23, 30), true, false};
    auto r = store().update_entry("e", u, kNow);
    ASSERT_TRUE(r) << r.error().text();
    const TimeEntry e = entry("e");
    EXPECT_GT(*e.end_time, *e.start_time);
    EXPECT_EQ(e.end_time, at(2025, 3, 31, 22, 30));  // 00:30 local on 1 April
    EXPECT_EQ(e.duration, 1425);
}

TEST_F(EntryWrites, UpdateEntry) {
    put("e", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    exec(store(), "UPDATE time_entry SET last_heartbeat = '2025-05-06 09:30:00.000' WHERE id = 'e'");
    EntryUpdate u{"c2", "P2", "  ", std::string(" \n "), at(2025, 5, 6, 23), at(2025, 5, 6, 0, 30), false, false};
    auto r = store().update_entry("E", u, kNow);
    ASSERT_TRUE(r) << r.error().text();
    TimeEntry e = entry("e");
    EXPECT_EQ(e.client_id, "c2");
    EXPECT_EQ(e.project_id, "p2");
    EXPECT_EQ(e.entry_description, "  ");
    EXPECT_FALSE(e.notes);
    EXPECT_FALSE(e.billable);
    EXPECT_FALSE(e.is_running);
    EXPECT_EQ(e.end_time, at(2025, 5, 7, 0, 30));
    EXPECT_EQ(e.duration, 90);
    EXPECT_EQ(e.last_heartbeat, at(2025, 5, 6, 9, 30));
    EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_updated});

    u.notes = " keep me ";
    u.billable = true;
    u.start_time = at(2025, 5, 6, 10);
    u.end_time = at(2025, 5, 5, 10);  // exactly 24 h before: two days forward
    ASSERT_TRUE(store().update_entry("e", u, kNow));
    e = entry("e");
    EXPECT_EQ(e.notes, " keep me ");
    EXPECT_TRUE(e.billable);
    EXPECT_EQ(e.end_time, at(2025, 5, 7, 10));
    EXPECT_EQ(e.duration, 1440);

    u.end_time = u.start_time;
    ASSERT_TRUE(store().update_entry("e", u, kNow));
    EXPECT_EQ(entry("e").duration, 0);
    EXPECT_EQ(entry("e").end_time, u.start_time);
}

TEST_F(EntryWrites, UpdateEntryChecksItsReferences) {
    put("e", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    struct Case {
        const char* client;
        const char* project;
        const char* text;
    } cases[] = {
        {"zz", "P1", "Client not found"},
        {"C1", "zz", "Project not found"},
        {"C1", "p2", "Project does not belong to the specified client"},
        {"", "P1", "Client ID is required"},
        {"C1", "", "Project ID is required"},
    };
    for (const auto& c : cases) {
        EntryUpdate u{c.client, c.project, "x", std::nullopt, at(2025, 5, 6, 9), at(2025, 5, 6, 11), true, false};
        auto r = store().update_entry("e", u, kNow);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(entry("e").end_time, at(2025, 5, 6, 10));
    // An unassigned entry stays editable without choosing a project.
    put("loose", "", "", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    EntryUpdate u{"", "", "meeting", std::nullopt, at(2025, 5, 6, 9), at(2025, 5, 6, 11), false, false};
    ASSERT_TRUE(store().update_entry("loose", u, kNow));
    EXPECT_FALSE(entry("loose").project_id);
    EXPECT_EQ(entry("loose").duration, 120);
}

// An entry can hold a client its project no longer belongs to: an invoiced entry stays with the
// client it was billed to when its project moves, a project moved by a suite peer leaves its
// entries where they were, and a timer moved onto a project without client keeps its client.
// The editor hands such an entry's own references back with every save.
TEST_F(EntryWrites, UpdateEntryKeepingTheEntrysOwnReferencesSavesAlsoWhenItsProjectMovedToAnotherClient) {
    ProjectInput site;
    site.name = "Site";
    put("billed", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10), false, "INV-7");
    put("moved", "p2", "c2", at(2025, 5, 6, 10), at(2025, 5, 6, 11));
    put("loose", "p-orphan", "C1", at(2025, 5, 6, 11), at(2025, 5, 6, 12));
    ASSERT_TRUE(store().update_project("P1", std::string_view("c2"), site, kNow));
    exec(store(), "UPDATE project SET client_id = 'C1' WHERE id = 'p2'");  // as a suite peer moves it
    struct Case {
        const char* entry;
        const char* client;
        const char* project;
        bool unlock;
        const char* stored_client;
        const char* stored_project;
    } cases[] = {
        {"billed", "C1", "P1", true, "C1", "P1"},
        {"moved", "C2", "p2", false, "c2", "p2"},
        {"loose", "C1", "P-ORPHAN", false, "C1", "p-orphan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const TimeEntry before = entry(c.entry);
        EntryUpdate u{c.client, c.project, "typo fixed", std::nullopt, *before.start_time, *before.end_time, true,
                      c.unlock};
        auto r = store().update_entry(c.entry, u, kNow);
        ASSERT_TRUE(r) << r.error().text();
        const TimeEntry after = entry(c.entry);
        EXPECT_EQ(after.entry_description, "typo fixed");
        EXPECT_EQ(after.client_id, c.stored_client);
        EXPECT_EQ(after.project_id, c.stored_project);
    }
    // A pair the user picks anew must still go together.
    EntryUpdate u{"C1", "P1", "x", std::nullopt, at(2025, 5, 6, 10), at(2025, 5, 6, 11), true, false};
    auto r = store().update_entry("moved", u, kNow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Project does not belong to the specified client");
}

TEST_F(EntryWrites, InvoicedEntriesAreReadOnlyUnlessUnlocked) {
    put("inv", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10), false, "INV-7");
    EntryUpdate u{"C1", "P1", "changed", std::nullopt, at(2025, 5, 6, 9), at(2025, 5, 6, 11), true, false};
    auto update = store().update_entry("inv", u, kNow);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().text(), "Invoiced — read-only");
    TimeEntry copy = entry("inv");
    copy.entry_description = "patched";
    auto patch = store().patch_entry(copy, kNow);
    ASSERT_FALSE(patch);
    EXPECT_EQ(patch.error().text(), "Invoiced — read-only");
    copy.kg_invoice_ref.reset();
    EXPECT_FALSE(store().patch_entry(copy, kNow));
    auto del = store().delete_entry("inv", false);
    ASSERT_FALSE(del);
    EXPECT_EQ(del.error().text(), "Invoiced — read-only");
    EXPECT_EQ(entry("inv").entry_description, "work inv");
    EXPECT_TRUE(changes_.empty());

    u.unlock_invoiced = true;
    ASSERT_TRUE(store().update_entry("inv", u, kNow));
    EXPECT_EQ(entry("inv").entry_description, "changed");
    EXPECT_EQ(entry("inv").kg_invoice_ref, "INV-7");
    auto unlocked = store().delete_entry("inv", true);
    ASSERT_TRUE(unlocked);
    EXPECT_EQ(events(*unlocked), std::vector{WebhookEvent::time_entry_deleted});
    EXPECT_FALSE(exists("inv"));
}

TEST_F(EntryWrites, PatchEntryMergesWithTheStoredRow) {
    put("run", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    exec(store(), "UPDATE time_entry SET duration = 7, last_heartbeat = '2025-05-06 09:30:00.000',"
                  " frozen_earnings = 120.5 WHERE id = 'run'");
    TimeEntry copy = entry("run");
    copy.id = "RUN";
    copy.entry_description = "summary";
    copy.last_heartbeat.reset();
    copy.created_at = kNow;
    // A copy without end leaves the timer's state as stored, and a copy read before its
    // invoice was taken back cannot bill the entry again.
    copy.duration = 0;
    copy.is_running = false;
    copy.kg_invoice_ref = "INV-STALE";
    copy.frozen_earnings = 99.0;
    auto r = store().patch_entry(copy, kNow);
    ASSERT_TRUE(r) << r.error().text();
    TimeEntry e = entry("run");
    EXPECT_EQ(e.id, "run");
    EXPECT_TRUE(e.is_running);
    EXPECT_EQ(e.duration, 7);
    EXPECT_EQ(e.entry_description, "summary");
    EXPECT_EQ(e.last_heartbeat, at(2025, 5, 6, 9, 30));
    EXPECT_EQ(e.created_at, at(2025, 5, 6, 9));
    EXPECT_FALSE(e.kg_invoice_ref);
    EXPECT_EQ(e.frozen_earnings, 120.5);
    EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_updated});

    copy = entry("run");
    copy.end_time = at(2025, 5, 6, 8);  // before the start: next day
    ASSERT_TRUE(store().patch_entry(copy, kNow));
    e = entry("run");
    EXPECT_FALSE(e.is_running);
    EXPECT_EQ(e.end_time, at(2025, 5, 7, 8));

    copy = entry("run");
    copy.project_id = "missing";
    auto fk = store().patch_entry(copy, kNow);
    ASSERT_FALSE(fk);
    EXPECT_EQ(fk.error().kind(), StoreError::Kind::Sqlite);
    TimeEntry ghost;
    ghost.id = "ghost";
    auto missing = store().patch_entry(ghost, kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Time entry not found");
}

TEST_F(EntryWrites, AssignEntry) {
    put("loose", "", "", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    auto r = store().assign_entry("LOOSE", "p1", std::nullopt, true, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engagement_id, "eng-1");
    EXPECT_EQ(entry("loose").project_id, "P1");
    EXPECT_EQ(entry("loose").client_id, "C1");
    EXPECT_TRUE(entry("loose").billable);
    EXPECT_EQ(entry("loose").updated_at, kNow);
    EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_created});
    auto quiet = store().assign_entry("loose", "p-nb", std::nullopt, false, kNow);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->triggers.empty());
    EXPECT_FALSE(entry("loose").billable);
    ASSERT_TRUE(store().assign_entry("loose", "RURE-INTERNAL-GENERAL", true, true, kNow));
    EXPECT_FALSE(entry("loose").billable);
    auto missing = store().assign_entry("loose", "nope", std::nullopt, true, kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Client or project not found");
    auto no_entry = store().assign_entry("nope", "P1", std::nullopt, true, kNow);
    ASSERT_FALSE(no_entry);
    EXPECT_EQ(no_entry.error().text(), "Time entry not found");
}

TEST_F(EntryWrites, AssigningAnInvoicedEntryWithoutProjectKeepsItsInvoiceReference) {
    // An entry billed before it had a project (a peer's booking, a project taken off it) is
    // listed as having no project; giving it one is no edit of what was billed.
    put("billed", "", "", at(2025, 5, 6, 9), at(2025, 5, 6, 10), false, "INV-8");
    auto r = store().assign_entry("billed", "P1", std::nullopt, true, kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(events(r->triggers), std::vector{WebhookEvent::time_entry_created});
    const TimeEntry after = entry("billed");
    EXPECT_EQ(after.project_id, "P1");
    EXPECT_EQ(after.client_id, "C1");
    EXPECT_EQ(after.kg_invoice_ref, "INV-8");
    EXPECT_EQ(after.entry_description, "work billed");
    EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(EntryWrites, ImportEntryOnceTakesAMeetingOfNoLengthAndRefusesBadSpans) {
    auto first = store().import_entry("zuruz", "m-1", "Standup", at(2025, 5, 6, 9), at(2025, 5, 6, 9, 15, 0, 500), kNow);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->created);
    EXPECT_EQ(first->entry.id, "zuruz-m-1");
    const TimeEntry e = entry("zuruz-m-1");
    EXPECT_FALSE(e.client_id);
    EXPECT_FALSE(e.billable);
    EXPECT_TRUE(e.is_manual);
    EXPECT_EQ(e.duration, 15);
    EXPECT_EQ(e.created_at, kNow);
    EXPECT_EQ(e.updated_at, kNow);
    ASSERT_EQ(first->triggers.size(), 1u);
    EXPECT_EQ(events(first->triggers), std::vector{WebhookEvent::time_entry_created});
    EXPECT_FALSE(entry_of(first->triggers[0]).project);
    EXPECT_EQ(changes_.size(), 1u);

    auto second = store().import_entry("ZURUZ", "M-1", "Other", at(2025, 5, 6, 10), at(2025, 5, 6, 11), kNow);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->created);
    EXPECT_TRUE(second->triggers.empty());
    EXPECT_EQ(second->entry.entry_description, "Standup");
    EXPECT_EQ(changes_.size(), 1u);
    // A meeting imported before comes back as stored even when its times would now be refused.
    for (const auto& [start, end] : {std::pair{at(2025, 5, 6, 9), at(2025, 5, 6, 8)},
                                     std::pair{at(2025, 5, 6, 9), plus_ms(at(2025, 5, 7, 9), 1)}}) {
        auto again = store().import_entry("zuruz", "m-1", "Moved", start, end, kNow);
        ASSERT_TRUE(again) << again.error().text();
        EXPECT_FALSE(again->created);
        EXPECT_EQ(again->entry.entry_description, "Standup");
    }
    EXPECT_EQ(changes_.size(), 1u);

    // The minutes count from the times as given, before they are cut to milliseconds.
    const UtcDateTime half_ms_late = *at(2025, 5, 6, 12).plus(0, 500'000);
    auto short_one = store().import_entry("zuruz", "m-4", "Short", half_ms_late, at(2025, 5, 6, 12, 1), kNow);
    ASSERT_TRUE(short_one) << short_one.error().text();
    EXPECT_EQ(short_one->entry.duration, 0);
    EXPECT_EQ(short_one->entry.start_time, at(2025, 5, 6, 12));

    struct Case {
        UtcDateTime start, end;
        const char* text;
    } cases[] = {
        {at(2025, 5, 6, 9), at(2025, 5, 6, 8), "End time must be after start time"},
        {at(2025, 5, 6, 9), plus_ms(at(2025, 5, 7, 9), 1), "Time entry duration cannot exceed 24 hours"},
    };
    for (const auto& c : cases) {
        auto r = store().import_entry("zuruz", "m-2", "x", c.start, c.end, kNow);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_TRUE(store().import_entry("zuruz", "m-3", "", at(2025, 5, 6, 9), at(2025, 5, 7, 9), kNow));
    // A meeting whose length is not known ends at its start.
    auto unknown_length = store().import_entry("zuruz", "m-5", "Call", at(2025, 5, 6, 9), at(2025, 5, 6, 9), kNow);
    ASSERT_TRUE(unknown_length) << unknown_length.error().text();
    EXPECT_TRUE(unknown_length->created);
    EXPECT_EQ(entry("zuruz-m-5").duration, 0);
    EXPECT_EQ(entry("zuruz-m-5").end_time, at(2025, 5, 6, 9));
}

// A time the store would write as "-0001-…" or "+10000-…" is one the web UI, the exports and the
// suite's peers cannot read: every write that sets an entry's start or end refuses it, and
// writes nothing.
TEST_F(EntryWrites, EveryWriteRefusesATimeOutsideTheYears0001To9999) {
    put("done", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    put("run", "p2", "c2", at(2025, 5, 6, 11), std::nullopt, true);
    const UtcDateTime year0 = at(0, 12, 31, 23, 30);
    const UtcDateTime year10000 = at(10000, 1, 1, 0, 30);
    const UtcDateTime last_ms = at(9999, 12, 31, 23, 59, 59, 999);
    auto text_of = [](const auto& r) { return r ? std::string() : r.error().text(); };
    auto update = [&](UtcDateTime start, UtcDateTime end) {
        return text_of(store().update_entry("done", EntryUpdate{"C1", "P1", "x", std::nullopt, start, end, true, false},
                                            kNow));
    };
    auto finalize = [&](std::optional<UtcDateTime> start, std::optional<UtcDateTime> end) {
        EntryEdit edit;
        edit.start = start;
        edit.end = end;
        return text_of(store().finalize_entry("done", edit, true, kNow));
    };
    auto patch = [&](UtcDateTime start, UtcDateTime end) {
        TimeEntry copy = entry("done");
        copy.start_time = start;
        copy.end_time = end;
        return text_of(store().patch_entry(copy, kNow));
    };
    const std::int64_t year0_phone_seconds = year0.unix_seconds();
    struct Case {
        const char* write;
        std::function<std::string()> run;
    };
    const std::vector<Case> cases = {
        {"a manual entry in year 0",
         [&] { return text_of(store().add_manual_entry(manual("C1", "P1", "x", year0, *year0.plus(1800)), kNow)); }},
        {"an edit starting in year 0", [&] { return update(year0, at(1, 1, 1, 0, 10)); }},
        {"an edit ending in year 10000", [&] { return update(last_ms, year10000); }},
        {"an edit whose end rolls into year 10000", [&] { return update(at(9999, 12, 31, 23), at(9999, 12, 31, 22)); }},
        {"a partial edit of the start", [&] { return finalize(year0, std::nullopt); }},
        {"a partial edit of the end", [&] { return finalize(std::nullopt, year10000); }},
        {"a patched copy", [&] { return patch(year0, at(2025, 5, 6, 10)); }},
        {"an imported meeting", [&] { return text_of(store().import_entry("zuruz", "m-0", "x", year0, *year0.plus(600), kNow)); }},
        {"a phone booking",
         [&] {
             RemoteTimeEntry phone;
             phone.uuid = {0xAB, 9, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F};
             phone.start = year0_phone_seconds;
             phone.end = year0_phone_seconds + 3600;
             phone.note = "x";
             phone.project_id = "P1";
             return text_of(remote::book_received_entry(store(), phone, kNow));
         }},
        {"a running timer moved back to year 0",
         [&] {
             RunningEntryUpdate moved;
             moved.start_time = year0;
             return text_of(store().update_running_entry("run", moved, kNow));
         }},
        {"a timer started in year 0", [&] { return text_of(store().start_timer("P1", "x", year0, true, kNow)); }},
    };
    const TimeEntry done = entry("done");
    const TimeEntry run = entry("run");
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), "Validation failed: Start and end times must lie in the years 0001 to 9999") << c.write;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE start_time LIKE '-%' OR start_time LIKE '+%'"
                    " OR start_time LIKE '0000%' OR end_time LIKE '-%' OR end_time LIKE '+%' OR end_time LIKE '0000%'"),
              0);
    EXPECT_EQ(entry("done").start_time, done.start_time);
    EXPECT_EQ(entry("done").end_time, done.end_time);
    EXPECT_EQ(entry("run").start_time, run.start_time);
    EXPECT_TRUE(changes_.empty());

    // The first and the last millisecond of those years are times like any other; the
    // minutes of so long an entry stop at the largest the duration holds.
    EXPECT_EQ(update(at(1, 1, 1), last_ms), "");
    EXPECT_EQ(entry("done").start_time, at(1, 1, 1));
    EXPECT_EQ(entry("done").end_time, last_ms);
    EXPECT_EQ(entry("done").duration, std::numeric_limits<std::int32_t>::max());
}

// Entries an earlier version stored with such a year are read as stored and a running one is
// stopped like any other, so that starting a timer still works; an edit that keeps the time is
// refused and leaves the row as it was.
TEST_F(EntryWrites, EntriesStoredWithAYearOutsideThoseAreReadAndStoppedAsStored) {
    exec(store(),
         "INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration,"
         " is_running, billable, is_manual, created_at, updated_at) VALUES"
         " ('old', 'C1', 'P1', 'old', '-0001-12-31 23:00:00.000', '-0001-12-31 23:30:00.000', 30, 0, 1, 1,"
         "  '2025-05-01 08:00:00.000', '2025-05-01 08:00:00.000'),"
         " ('far', 'C1', 'P1', 'far', '+10000-01-01 00:00:00.000', '+10000-01-01 01:00:00.000', 60, 0, 1, 1,"
         "  '2025-05-01 08:00:00.000', '2025-05-01 08:00:00.000'),"
         " ('ran', 'c2', 'p2', 'ran', '-0001-12-31 23:00:00.000', NULL, 0, 1, 1, 0,"
         "  '2025-05-01 08:00:00.000', '2025-05-01 08:00:00.000')");
    EXPECT_EQ(entry("old").start_time, at(-1, 12, 31, 23));
    EXPECT_EQ(entry("far").end_time, at(10000, 1, 1, 1));
    auto listed = store().list_entries();
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->size(), 3u);

    EntryEdit retitle;
    retitle.description = "new";
    auto refused = store().finalize_entry("old", retitle, true, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Validation failed: Start and end times must lie in the years 0001 to 9999");
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry WHERE id = 'old' AND entry_description = 'old'"
                    " AND start_time = '-0001-12-31 23:00:00.000'"),
              1);

    auto started = store().start_timer("P1", "next", kNow, false, kNow);
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_EQ(started->stopped.size(), 1u);
    const TimeEntry ran = entry("ran");
    EXPECT_FALSE(ran.is_running);
    EXPECT_EQ(ran.start_time, at(-1, 12, 31, 23));
    EXPECT_EQ(ran.end_time, kNow);
    EXPECT_EQ(ran.duration, (kNow.unix_seconds() - at(-1, 12, 31, 23).unix_seconds()) / 60);
}

TEST_F(EntryWrites, SaveEntryOverwritesEveryColumn) {
    put("e", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    TimeEntry e = entry("e");
    e.kg_invoice_ref = "INV-9";
    e.notes = "n";
    ASSERT_TRUE(store().save_entry(e));
    EXPECT_EQ(entry("e").kg_invoice_ref, "INV-9");
    e.project_id = "missing";
    auto fk = store().save_entry(e);
    ASSERT_FALSE(fk);
    EXPECT_EQ(fk.error().kind(), StoreError::Kind::Sqlite);
}

TEST_F(EntryWrites, DeleteEntry) {
    put("e", "P1", "C1", at(2025, 5, 6, 9), std::nullopt, true);
    exec(store(), "INSERT INTO ignored_entry (entry_id, ignored_at) VALUES ('e', '2025-05-06 10:00:00.000');");
    auto r = store().delete_entry("E", false);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(entry_of((*r)[0]).project->id, "P1");
    EXPECT_FALSE(exists("e"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ignored_entry"), 0);
    auto missing = store().delete_entry("e", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Time entry not found");
}

TEST_F(EntryWrites, DeleteProjectEntries) {
    put("a", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    put("b", "P1", "C1", at(2025, 5, 6, 11), at(2025, 5, 6, 12));
    put("i", "P1", "C1", at(2025, 5, 6, 13), at(2025, 5, 6, 14), false, "INV");
    put("other", "p2", "c2", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    put("run", "p-nb", "C1", at(2025, 5, 6, 9), std::nullopt, true, "INV");
    auto refused = store().delete_project_entries("P-NB");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Validation failed: A timer of this project is running");
    auto r = store().delete_project_entries("p1");
    ASSERT_TRUE(r) << r.error().text();
    std::vector<std::string> ids = r->ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(events(r->triggers), (std::vector{WebhookEvent::time_entry_deleted, WebhookEvent::time_entry_deleted}));
    // Each webhook carries the deleted entry with the client and project it had.
    for (const auto& trigger : r->triggers) {
        const EntryWithRelations& deleted = entry_of(trigger);
        ASSERT_TRUE(deleted.client && deleted.project);
        EXPECT_EQ(deleted.client->id, "C1");
        EXPECT_EQ(deleted.project->id, "P1");
    }
    EXPECT_TRUE(exists("i"));
    EXPECT_TRUE(exists("other"));
    EXPECT_FALSE(exists("a"));
    auto only_invoiced = store().delete_project_entries("P1");
    ASSERT_TRUE(only_invoiced);
    EXPECT_TRUE(only_invoiced->ids.empty());
    EXPECT_EQ(changes_.size(), 1u);
}

TEST_F(EntryWrites, SetEntryIgnored) {
    put("loose", "", "", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    put("assigned", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    EXPECT_TRUE(*store().set_entry_ignored("LOOSE", true, kNow));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ignored_entry WHERE entry_id = 'loose'"), 1);
    EXPECT_FALSE(*store().set_entry_ignored("loose", true, kNow));
    auto refused = store().set_entry_ignored("assigned", true, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Validation failed: Only entries without a project can be ignored");
    EXPECT_FALSE(*store().set_entry_ignored("assigned", false, kNow));
    EXPECT_TRUE(*store().set_entry_ignored("loose", false, kNow));
    auto missing = store().set_entry_ignored("nope", false, kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Time entry not found");
    // Only ignored_entry changed: reported with the time-entry table set and no captured rows.
    ASSERT_EQ(changes_.size(), 2u);
    EXPECT_TRUE(changes_[0].rows.empty());
    EXPECT_EQ(changes_[0].tables, TableSet{StoreTable::TimeEntry});
}

TEST_F(EntryWrites, DeleteAllEntriesCascadesButKeepsTheCatalog) {
    put("a", "P1", "C1", at(2025, 5, 6, 9), at(2025, 5, 6, 10));
    put("b", "", "", at(2025, 5, 6, 9), std::nullopt, true, "INV");
    exec(store(), "INSERT INTO ignored_entry (entry_id, ignored_at) VALUES ('b', '2025-05-06 10:00:00.000');");
    auto r = store().delete_all_entries(kNow);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->deleted, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM time_entry"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ignored_entry"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM client"), 4);
    const std::string fk = sqlite3_cli(dir_ / "rure.sqlite", "PRAGMA foreign_key_check;");
    EXPECT_EQ(fk, "");
}

}  // namespace
}  // namespace rure::storage
