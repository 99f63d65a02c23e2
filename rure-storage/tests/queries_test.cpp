// Time-entry queries of the store and relations for a batch of entries.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/base/parallel.hpp>
#include <rure/storage/frozen.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/validation.hpp>
#include <rure/storage/webhook_figures.hpp>

#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

std::vector<std::string> ids(const std::vector<TimeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

class Queries : public StoreFolderTest {
protected:
    // The figures' list against the whole list: the same ids in the same order, each entry
    // with the fields figures read and nothing else.
    void expect_figures_of_the_whole_list(std::size_t size) const {
        const auto all = store_->list_entries();
        const auto figures = store_->list_entry_figures();
        ASSERT_TRUE(all && figures);
        EXPECT_EQ(ids(*figures), ids(*all));
        ASSERT_EQ(figures->size(), size);
        for (std::size_t i = 0; i < all->size(); ++i) {
            const TimeEntry& whole = (*all)[i];
            TimeEntry expected;
            expected.id = whole.id;
            expected.client_id = whole.client_id;
            expected.project_id = whole.project_id;
            expected.start_time = whole.start_time;
            expected.duration = whole.duration;
            expected.is_running = whole.is_running;
            expected.billable = whole.billable;
            expected.kg_invoice_ref = whole.kg_invoice_ref;
            expected.frozen_earnings = whole.frozen_earnings;
            expected.unread = whole.unread;
            EXPECT_EQ((*figures)[i], expected) << whole.id;
        }
    }
    // The entry with only the fields a suite node reads (and what could not be read of its times).
    static TimeEntry node_fields(const TimeEntry& whole) {
        TimeEntry expected;
        expected.id = whole.id;
        expected.client_id = whole.client_id;
        expected.project_id = whole.project_id;
        expected.entry_description = whole.entry_description;
        expected.start_time = whole.start_time;
        expected.end_time = whole.end_time;
        expected.duration = whole.duration;
        expected.is_running = whole.is_running;
        expected.is_manual = whole.is_manual;
        expected.billable = whole.billable;
        expected.kg_invoice_ref = whole.kg_invoice_ref;
        for (const char* column : {"start_time", "end_time"}) {
            if (auto it = whole.unread.find(column); it != whole.unread.end()) expected.unread.insert(*it);
        }
        return expected;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        exec(*store_,
             "INSERT INTO client (id, name) VALUES ('c1', 'Acme'), ('c2', 'Globex');"
             "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Site'), ('p2', 'c1', 'App'), "
             "('p3', 'c2', 'Ops');");
    }
    void entry(const std::string& id, const std::string& project, const std::string& start, const std::string& end,
               bool running = false, const std::string& description = "NULL", const std::string& notes = "NULL") {
        const std::string client = project == "NULL" ? "NULL" : (project == "'p3'" ? "'c2'" : "'c1'");
        exec(*store_, "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, is_running, "
                      "entry_description, notes) VALUES ('" +
                          id + "', " + client + ", " + project + ", " + start + ", " + end + ", " +
                          (running ? "1" : "0") + ", " + description + ", " + notes + ");");
    }
};

TEST_F(Queries, ListsAndRanges) {
    entry("a", "'p1'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'");
    entry("b", "'p2'", "'2025-05-01 10:00:00.000'", "'2025-05-01 11:00:00.000'");
    entry("c", "'p3'", "'2025-05-02 00:00:00.000'", "NULL", true);
    entry("d", "NULL", "'2025-05-01 12:00:00.000'", "'2025-05-01 12:30:00.000'");

    EXPECT_EQ(ids(*store_->list_entries()), (std::vector<std::string>{"c", "d", "b", "a"}));
    // [from, to): an entry starting exactly at `from` is in, one starting at `to` is out.
    EXPECT_EQ(ids(*store_->list_entries_between(at(2025, 5, 1, 8), at(2025, 5, 2))),
              (std::vector<std::string>{"a", "b", "d"}));
    EXPECT_EQ(ids(*store_->running_entries()), (std::vector<std::string>{"c"}));
    EXPECT_EQ(ids(*store_->list_finished_entries()), (std::vector<std::string>{"a", "b", "d"}));

    // Overlap: strict on both sides; a running entry counts until now.
    EXPECT_EQ(ids(*store_->list_entries_overlapping(at(2025, 5, 1, 9), at(2025, 5, 1, 10), at(2025, 5, 3))),
              std::vector<std::string>{});
    EXPECT_EQ(ids(*store_->list_entries_overlapping(at(2025, 5, 1, 8, 59), at(2025, 5, 1, 10, 1), at(2025, 5, 3))),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ids(*store_->list_entries_overlapping(at(2025, 5, 2, 5), at(2025, 5, 2, 6), at(2025, 5, 2, 5, 30))),
              (std::vector<std::string>{"c"}));
    EXPECT_EQ(ids(*store_->list_entries_overlapping(at(2025, 5, 2, 5), at(2025, 5, 2, 6), at(2025, 5, 2, 5))),
              std::vector<std::string>{});
}

// Starts written in the older "T" form (and with an offset) are read by their instants: the
// range keeps exactly the entries starting in [from, to), oldest first, whatever each text is.
TEST_F(Queries, RangesCompareInstantsOfEveryStoredForm) {
    entry("t-before", "'p1'", "'2025-05-01T07:59:59'", "NULL");
    entry("t-from", "'p1'", "'2025-05-01T08:00:00'", "NULL");
    entry("space", "'p1'", "'2025-05-01 08:00:00.500'", "NULL");
    entry("t-millis", "'p1'", "'2025-05-01T09:00:00.000'", "NULL");
    entry("offset", "'p1'", "'2025-05-02T01:30:00+02:00'", "NULL");  // 2025-05-01 23:30 UTC
    entry("t-last", "'p1'", "'2025-05-01T23:59:59.999'", "NULL");
    entry("t-to", "'p1'", "'2025-05-02T00:00:00'", "NULL");
    entry("offset-out", "'p1'", "'2025-05-01T23:30:00-01:00'", "NULL");  // 2025-05-02 00:30 UTC
    const struct {
        UtcDateTime from;
        UtcDateTime to;
        std::vector<std::string> ids;
    } cases[] = {
        {at(2025, 5, 1, 8), at(2025, 5, 2), {"t-from", "space", "t-millis", "offset", "t-last"}},
        {at(2025, 5, 1, 0), at(2025, 5, 1, 8), {"t-before"}},
        {at(2025, 5, 2), at(2025, 5, 3), {"t-to", "offset-out"}},
        {at(2025, 5, 1, 8, 0, 0, 500), at(2025, 5, 1, 9), {"space"}},
        {at(2025, 4, 30), at(2025, 5, 1), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(*store_->list_entries_between(c.from, c.to)), c.ids) << c.from << " to " << c.to;
    }
}

// A range may end after the year 9999 (a report up to 31 December 9999 ends at the next local
// midnight): every stored start before its end is in it, and none lies after a start beyond it.
TEST_F(Queries, RangesEndingAfterTheYear9999HoldEveryEarlierStart) {
    entry("t", "'p1'", "'2025-05-01T08:00:00'", "'2025-05-01T09:00:00'");
    entry("space", "'p1'", "'2025-05-01 10:00:00.000'", "'2025-05-01 11:00:00.000'");
    entry("last", "'p1'", "'9999-12-31 22:00:00.000'", "'9999-12-31 23:00:00.000'");
    const UtcDateTime next_year = at(10000, 1, 1), later = at(10000, 1, 3);
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<std::string> all = {"last", "space", "t"};
    const struct {
        const char* query;
        std::vector<std::string> got;
        std::vector<std::string> want;
    } cases[] = {
        {"between 2025 and the year 10000", sorted(ids(*store_->list_entries_between(at(2025, 5, 1), next_year))), all},
        {"between the year 1 and the year 10000", sorted(ids(*store_->list_entries_between(at(1, 1, 1), later))), all},
        {"between the last day and the year 10000",
         ids(*store_->list_entries_between(at(9999, 12, 31, 21), next_year)), {"last"}},
        {"between the years 10000 and 10001", ids(*store_->list_entries_between(next_year, at(10001, 1, 1))), {}},
        {"overlapping up to the year 10000",
         sorted(ids(*store_->list_entries_overlapping(at(2025, 5, 1, 8, 30), next_year, later))), all},
        {"overlapping from the year 10000", ids(*store_->list_entries_overlapping(next_year, later, later)), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.query;
}

// What reaches past an instant from before it: running for days, stopped without an end,
// ending after it; not one ending exactly at it, nor one starting at it.
TEST_F(Queries, EntriesReachingPastAnInstant) {
    entry("days", "'p1'", "'2025-04-28 09:00:00.000'", "NULL", true);
    entry("no-end", "'p2'", "'2025-04-30 09:00:00.000'", "NULL");
    entry("midnight", "'p3'", "'2025-04-30 23:30:00.000'", "'2025-05-01 00:15:00.000'");
    entry("ends-at", "'p1'", "'2025-04-30 22:00:00.000'", "'2025-05-01 00:00:00.000'");
    entry("before", "'p1'", "'2025-04-30 08:00:00.000'", "'2025-04-30 09:00:00.000'");
    entry("starts-at", "'p2'", "'2025-05-01 00:00:00.000'", "'2025-05-01 01:00:00.000'");
    entry("no-start", "'p2'", "NULL", "NULL", true);

    EXPECT_EQ(ids(*store_->list_entries_reaching_past(at(2025, 5, 1))),
              (std::vector<std::string>{"days", "no-end", "midnight"}));
    EXPECT_EQ(ids(*store_->list_entries_reaching_past(at(2025, 4, 28, 9))), std::vector<std::string>{});
}

TEST_F(Queries, ProjectEntries) {
    entry("a", "'p1'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'");
    entry("b", "'p1'", "'2025-05-03 08:00:00.000'", "'2025-05-03 09:00:00.000'");
    entry("c", "'p2'", "'2025-05-04 08:00:00.000'", "'2025-05-04 09:00:00.000'");
    EXPECT_EQ(ids(*store_->list_project_entries("P1", std::nullopt)), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ids(*store_->list_project_entries("p1", at(2025, 5, 3, 8))), (std::vector<std::string>{"b"}));

    // Newest first by the instants, with or without a since instant, whichever stored form each
    // start has: the older "T" text of a day sorts after every current text of that day, an
    // offset moves the instant into the next day. Entries without a start come last.
    entry("t-old", "'p1'", "'2025-05-05T08:00:00'", "NULL");
    entry("s-new", "'p1'", "'2025-05-05 10:00:00.000'", "NULL");
    entry("offset", "'p1'", "'2025-05-05T23:30:00-05:00'", "NULL");  // 2025-05-06 04:30 UTC
    entry("s-next", "'p1'", "'2025-05-06 01:00:00.000'", "NULL");
    entry("no-start", "'p1'", "NULL", "NULL");
    const struct {
        std::optional<UtcDateTime> since;
        std::vector<std::string> ids;
    } cases[] = {
        {std::nullopt, {"offset", "s-next", "s-new", "t-old", "b", "a", "no-start"}},
        {at(2025, 5, 3, 8), {"offset", "s-next", "s-new", "t-old", "b"}},
        {at(2025, 5, 6, 2), {"offset"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(*store_->list_project_entries("p1", c.since)), c.ids)
            << (c.since ? core::time::format_db_timestamp(*c.since) : std::string("all"));
    }
}

// Every query that compares starts (and ends) reads them by their instants, whichever of the
// stored forms each row has: the older "T" form sorts after every current text of its day and an
// offset moves the instant, so a comparison of the texts keeps or drops the wrong rows at the
// boundaries. Each entry's minutes are a power of two, so that a sum names its entries.
TEST_F(Queries, EveryStartQueryComparesInstantsOfBothStoredForms) {
    struct Row {
        const char* id;
        const char* start;
        const char* end;
        int minutes;
    };
    const Row rows[] = {
        {"t-a", "2025-05-01T08:00:00", "2025-05-01T09:00:00", 1},
        {"s-a", "2025-05-01 08:00:00.000", "2025-05-01 09:00:00.000", 2},
        {"t-ends-at-b", "2025-05-01T09:59:59", "2025-05-01T10:00:00", 4},
        {"offset", "2025-05-01T11:30:00+02:00", "2025-05-01T12:30:00+02:00", 8},  // 09:30 to 10:30 UTC
        {"s-b", "2025-05-01 10:00:00.000", "2025-05-01 11:00:00.000", 16},
        {"t-b", "2025-05-01T10:00:00", "2025-05-01T11:00:00", 32},
    };
    for (const Row& r : rows) {
        entry(r.id, "'p1'", std::string("'") + r.start + "'", std::string("'") + r.end + "'");
        exec(*store_, "UPDATE time_entry SET duration = " + std::to_string(r.minutes) + ", billable = 1 WHERE id = '" +
                          r.id + "';");
        ASSERT_TRUE(store_->remember_ai_review(r.id, 1, 1, std::nullopt, at(2025, 5, 2)));
    }
    const UtcDateTime a = at(2025, 5, 1, 8), b = at(2025, 5, 1, 10), later = at(2025, 5, 1, 11);
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::map<std::int64_t, std::string> by_minutes;
    for (const Row& r : rows) by_minutes[r.minutes] = r.id;
    const std::vector<std::string> from_a_to_b = {"offset", "s-a", "t-a", "t-ends-at-b"};

    const struct {
        const char* query;
        std::vector<std::string> got;
        std::vector<std::string> want;
    } cases[] = {
        {"overlapping [a, b)", sorted(ids(*store_->list_entries_overlapping(a, b, later))), from_a_to_b},
        {"overlapping [b, later)", sorted(ids(*store_->list_entries_overlapping(b, later, later))),
         {"offset", "s-b", "t-b"}},
        {"reaching past b", ids(*store_->list_entries_reaching_past(b)), {"offset"}},
        {"project since b", sorted(ids(*store_->list_project_entries("p1", b))), {"s-b", "t-b"}},
        {"project since a", sorted(ids(*store_->list_project_entries("p1", a))),
         {"offset", "s-a", "s-b", "t-a", "t-b", "t-ends-at-b"}},
        {"period figures [a, b)",
         [&] {
             const auto figures = store_->period_figures(a, b);
             EXPECT_EQ(figures->minutes, 1 + 2 + 4 + 8);
             std::vector<std::string> earning;
             for (const auto& e : figures->earning) earning.push_back(by_minutes.at(e.duration));
             return sorted(earning);
         }(),
         from_a_to_b},
        {"webhook month [a, b)",
         [&] {
             WebhookFigures figures;
             EXPECT_TRUE(refresh_webhook_figures(*store_, figures, std::pair{a, b}, std::nullopt));
             std::vector<std::string> in_month;
             for (const auto& [id, key] : figures.month_keys) in_month.push_back(id);
             return sorted(in_month);
         }(),
         from_a_to_b},
        {"day review [a, b)",
         [&] {
             const auto reviews = store_->open_ai_reviews_for_day(a, b);
             std::vector<std::string> reviewed;
             for (const auto& r : *reviews) reviewed.push_back(r.entry.id);
             return sorted(reviewed);
         }(),
         from_a_to_b},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.query;

    // A manual entry of the project is refused exactly where it overlaps an entry of either form.
    const struct {
        const char* name;
        UtcDateTime start, end;
        bool overlaps;
    } spans[] = {
        {"ends at a", at(2025, 5, 1, 7), a, false},
        {"ends a second into a", at(2025, 5, 1, 7), at(2025, 5, 1, 8, 0, 1), true},
        {"from the last end", at(2025, 5, 1, 11), at(2025, 5, 1, 12), false},
        {"in the offset entry's end", at(2025, 5, 1, 10, 29), at(2025, 5, 1, 10, 31), true},
    };
    exec(*store_, "DELETE FROM time_entry WHERE id IN ('s-a', 's-b');");
    for (const auto& span : spans) {
        auto held = store_->lock();
        EXPECT_EQ(static_cast<bool>(db::count_overlapping_entries(*held, "p1", span.start, span.end)), !span.overlaps)
            << span.name;
    }
}

// Starts two days or more before a time lie before it in every stored form and are not read as
// instants; a start of the day before may still lie after it through its offset.
TEST_F(Queries, StartsDaysBeforeATimeReachPastItInEveryStoredForm) {
    entry("days-t", "'p1'", "'2025-04-27T23:30:00-05:00'", "'2025-05-01T10:30:00'");
    entry("days-running", "'p1'", "'2025-04-28 08:00:00.000'", "NULL", true);
    entry("days-ended", "'p1'", "'2025-04-28T08:00:00'", "'2025-04-28T09:00:00'");
    entry("eve-offset", "'p1'", "'2025-04-30T23:00:00-12:00'", "'2025-05-01T00:00:00-12:00'");  // 11:00 to 12:00 UTC
    const UtcDateTime a = at(2025, 5, 1, 8), b = at(2025, 5, 1, 10), later = at(2025, 5, 1, 11, 30);
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const struct {
        const char* query;
        std::vector<std::string> got;
        std::vector<std::string> want;
    } cases[] = {
        {"reaching past b", sorted(ids(*store_->list_entries_reaching_past(b))), {"days-running", "days-t"}},
        {"reaching past later", sorted(ids(*store_->list_entries_reaching_past(later))),
         {"days-running", "eve-offset"}},
        {"overlapping [a, b)", sorted(ids(*store_->list_entries_overlapping(a, b, later))),
         {"days-running", "days-t"}},
        {"overlapping [b, later)", sorted(ids(*store_->list_entries_overlapping(b, later, later))),
         {"days-running", "days-t", "eve-offset"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.query;

    auto held = store_->lock();
    EXPECT_FALSE(db::count_overlapping_entries(*held, "p1", a, b)) << "the entry of many days";
    EXPECT_TRUE(db::count_overlapping_entries(*held, "p1", at(2025, 5, 1, 10, 30), at(2025, 5, 1, 11)))
        << "between the long entry's end and the offset entry's start";
    EXPECT_FALSE(db::count_overlapping_entries(*held, "p1", at(2025, 5, 1, 11, 59), at(2025, 5, 1, 12, 30)))
        << "the offset entry's last minute";
}

TEST_F(Queries, UnassignedAndIgnoredEntriesSplitTheEntriesWithoutProject) {
    entry("u1", "NULL", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'");
    entry("U2", "NULL", "'2025-05-02 08:00:00.000'", "'2025-05-02 09:00:00.000'");
    entry("x", "'p1'", "'2025-05-03 08:00:00.000'", "'2025-05-03 09:00:00.000'");
    exec(*store_, "INSERT INTO ignored_entry VALUES ('u2', NULL);");
    EXPECT_EQ(ids(*store_->list_unassigned_entries()), (std::vector<std::string>{"u1"}));
    EXPECT_EQ(ids(*store_->list_ignored_entries()), (std::vector<std::string>{"U2"}));
    exec(*store_, "DELETE FROM ignored_entry; INSERT INTO ignored_entry VALUES ('U2', NULL);");
    EXPECT_EQ(*store_->ignored_entry_ids(), (std::set<std::string>{"u2"}));

    // An ignored id another program wrote as a blob (its foreign keys off) names no entry, in
    // the lists as in the set.
    exec(*store_, "PRAGMA foreign_keys = OFF; INSERT INTO ignored_entry VALUES (X'7531', NULL); "
                  "PRAGMA foreign_keys = ON;");
    rerud::base::log::Capture capture;
    const auto ignored = store_->ignored_entry_ids();
    ASSERT_TRUE(ignored) << ignored.error().text();
    EXPECT_EQ(*ignored, (std::set<std::string>{"u2"}));
    bool warned = false;
    for (const auto& l : capture.lines()) warned |= l.find("skipped ignored entry") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(ids(*store_->list_unassigned_entries()), (std::vector<std::string>{"u1"}));
}

// The lists the user sees newest first (the running timers, the unassigned and the ignored
// entries) come in time order whichever stored form each start has: the older "T" form sorts
// after every current text of its day, and an offset moves the instant.
TEST_F(Queries, ListsShownNewestFirstAreInTimeOrderOfEveryStoredForm) {
    for (const std::string project : {"NULL", "'p1'"}) {
        const bool running = project != "NULL";
        const std::string p = running ? "run-" : "free-";
        entry(p + "t-8", project, "'2025-05-01T08:00:00'", running ? "NULL" : "'2025-05-01T08:30:00'", running);
        entry(p + "s-10", project, "'2025-05-01 10:00:00.000'", running ? "NULL" : "'2025-05-01 10:30:00.000'",
              running);
        entry(p + "offset-9", project, "'2025-05-01T11:00:00+02:00'",
              running ? "NULL" : "'2025-05-01T11:30:00+02:00'", running);
        entry(p + "s-7", project, "'2025-05-01 07:00:00.000'", running ? "NULL" : "'2025-05-01 07:30:00.000'",
              running);
    }
    exec(*store_, "INSERT INTO ignored_entry (entry_id) SELECT id FROM time_entry WHERE project_id IS NULL;");
    const std::vector<std::string> free = {"free-s-10", "free-offset-9", "free-t-8", "free-s-7"};
    EXPECT_EQ(ids(*store_->list_ignored_entries()), free);
    exec(*store_, "DELETE FROM ignored_entry;");
    EXPECT_EQ(ids(*store_->list_unassigned_entries()), free);
    EXPECT_EQ(ids(*store_->running_entries()), (std::vector<std::string>{"run-s-10", "run-offset-9", "run-t-8", "run-s-7"}));
}

// Entries of one start (a meeting imported beside a manual entry, timers resumed at one instant)
// come in the order they were stored in every list, the last stored first in a list newest first:
// a list read through the project or running-flag index and sorted agrees with one read down the
// start-time index, and neither changes once the planner's statistics pick other indexes.
TEST_F(Queries, EntriesOfOneStartComeInTheOrderTheyWereStoredInEveryList) {
    for (const char* n : {"1", "2", "3"}) {
        const std::string i = n;
        entry("a" + i, "'p1'", "'2025-05-01 08:00:00.000'", "'2025-05-01 08:30:00.000'", false, "'Review'");
        entry("u" + i, "NULL", "'2025-05-01 09:00:00.000'", "'2025-05-01 09:30:00.000'", false, "'Review'");
        entry("r" + i, "'p2'", "'2025-05-01 10:00:00.000'", "NULL", true, "'Review'");
    }
    using Ids = std::vector<std::string>;
    const Ids newest_first = {"r3", "r2", "r1", "u3", "u2", "u1", "a3", "a2", "a1"};
    const Ids oldest_first = {"a1", "a2", "a3", "u1", "u2", "u3", "r1", "r2", "r3"};
    const struct {
        const char* list;
        std::function<Ids()> read;
        Ids expected;
    } cases[] = {
        {"all entries", [&] { return ids(*store_->list_entries()); }, newest_first},
        {"figures", [&] { return ids(*store_->list_entry_figures()); }, newest_first},
        {"search", [&] { return ids(store_->search_entries("review", 200)->entries); }, newest_first},
        {"project", [&] { return ids(*store_->list_project_entries("p1", std::nullopt)); }, Ids{"a3", "a2", "a1"}},
        {"project since", [&] { return ids(*store_->list_project_entries("p1", at(2025, 5, 1))); }, Ids{"a3", "a2", "a1"}},
        {"unassigned", [&] { return ids(*store_->list_unassigned_entries()); }, Ids{"u3", "u2", "u1"}},
        {"running", [&] { return ids(*store_->running_entries()); }, Ids{"r3", "r2", "r1"}},
        {"between", [&] { return ids(*store_->list_entries_between(at(2025, 5, 1), at(2025, 5, 2))); }, oldest_first},
        {"overlapping",
         [&] { return ids(*store_->list_entries_overlapping(at(2025, 5, 1), at(2025, 5, 2), at(2025, 5, 1, 11))); },
         oldest_first},
        {"finished", [&] { return ids(*store_->list_finished_entries()); }, Ids(oldest_first.begin(), oldest_first.begin() + 6)},
    };
    for (const char* planned : {"without statistics", "after ANALYZE"}) {
        for (const auto& c : cases) EXPECT_EQ(c.read(), c.expected) << c.list << ", " << planned;
        exec(*store_, "ANALYZE;");
    }
}

// A row flagged running that still holds an end is a running timer: it reaches until now and is
// no finished entry of its client or project.
TEST_F(Queries, ARunningRowWithAnOldEndCountsAsRunning) {
    entry("run", "'p1'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'", true);
    EXPECT_EQ(ids(*store_->list_entries_overlapping(at(2025, 5, 1, 10), at(2025, 5, 1, 11), at(2025, 5, 1, 12))),
              std::vector<std::string>{"run"});
    EXPECT_TRUE(store_->finished_entries_for({"c1"}, {})->empty());
    EXPECT_TRUE(store_->finished_entries_for({}, {"p1"})->empty());
    EXPECT_TRUE(store_->list_finished_entries()->empty());
}

TEST_F(Queries, FinishedEntriesForClientsAndProjects) {
    entry("a", "'p1'", "'2025-05-02 08:00:00.000'", "'2025-05-02 09:00:00.000'");
    entry("b", "'p3'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'");
    entry("c", "'p2'", "'2025-05-03 08:00:00.000'", "NULL", true);
    entry("d", "'p2'", "NULL", "'2025-05-03 09:00:00.000'");
    EXPECT_EQ(ids(*store_->finished_entries_for({"C1"}, {"p1", "p3"})), (std::vector<std::string>{"b", "a", "d"}));
    EXPECT_TRUE(store_->finished_entries_for({}, {})->empty());
}

// The node read of some clients' and projects' entries: the entries finished_entries_for
// gives, each once, with the fields a suite node reads.
TEST_F(Queries, FinishedEntryNodesForClientsAndProjectsAreTheFinishedEntriesWithTheirNodeFields) {
    entry("a", "'p1'", "'2025-05-02 08:00:00.000'", "'2025-05-02 09:00:00.000'", false, "'Site work'");
    entry("b", "'p3'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'");
    entry("c", "'p2'", "'2025-05-03 08:00:00.000'", "NULL", true);
    entry("d", "'p2'", "'2025-05-04 08:00:00.000'", "'2025-05-04 09:00:00.000'");
    entry("e", "NULL", "'2025-05-05 08:00:00.000'", "'2025-05-05 09:00:00.000'");
    struct Case {
        std::vector<std::string> clients;
        std::vector<std::string> projects;
        std::vector<std::string> expected;  // sorted
    };
    const std::vector<Case> cases = {
        {{"C1"}, {"p1", "P3"}, {"a", "b", "d"}},  // a matches both ways and comes once
        {{}, {"p2"}, {"d"}},                      // the running entry is left out
        {{"c2"}, {}, {"b"}},
        {{"nobody"}, {"nothing"}, {}},
        {{}, {}, {}},
    };
    auto sorted = [](std::vector<TimeEntry> entries) {
        std::sort(entries.begin(), entries.end(), [](const TimeEntry& x, const TimeEntry& y) { return x.id < y.id; });
        return entries;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.clients) + " " + ::testing::PrintToString(c.projects));
        const auto whole = store_->finished_entries_for(c.clients, c.projects);
        const auto nodes = store_->finished_entry_nodes_for(c.clients, c.projects);
        ASSERT_TRUE(whole && nodes);
        const std::vector<TimeEntry> expected_entries = sorted(*whole);
        const std::vector<TimeEntry> node_entries = sorted(*nodes);
        EXPECT_EQ(ids(node_entries), c.expected);
        ASSERT_EQ(node_entries.size(), expected_entries.size());
        for (std::size_t i = 0; i < node_entries.size(); ++i) {
            EXPECT_EQ(node_entries[i], node_fields(expected_entries[i])) << expected_entries[i].id;
        }
    }
}

// Sync asks for the entries of every client and project a pass found changed, which may be more
// than one statement can bind. An entry met by a client early in the lists and by a project (or
// the same client in other case) late in them still comes once.
TEST_F(Queries, FinishedEntryNodesForMoreIdsThanOneStatementBindsComeOnceEach) {
    entry("a", "'p1'", "'2025-05-02 08:00:00.000'", "'2025-05-02 09:00:00.000'");
    entry("b", "'p3'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'");
    entry("c", "'p2'", "'2025-05-03 08:00:00.000'", "NULL", true);
    entry("d", "'p2'", "'2025-05-04 08:00:00.000'", "'2025-05-04 09:00:00.000'");
    entry("e", "NULL", "'2025-05-05 08:00:00.000'", "'2025-05-05 09:00:00.000'");
    std::vector<std::string> clients{"C1"};
    std::vector<std::string> projects;
    for (int i = 0; i < 20000; ++i) {
        clients.push_back(fmt::format("gone-client-{}", i));
        projects.push_back(fmt::format("gone-project-{}", i));
    }
    clients.push_back("c1");
    projects.push_back("p1");
    projects.push_back("P3");
    // What SQLite allows a statement unless built with a higher limit.
    sqlite3_limit(store_->lock()->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 32766);
    const auto nodes = store_->finished_entry_nodes_for(clients, projects);
    const auto whole = store_->finished_entries_for({"C1", "c1"}, {"p1", "P3"});
    ASSERT_TRUE(nodes) << nodes.error().text();
    ASSERT_TRUE(whole);
    std::vector<TimeEntry> got = *nodes;
    std::sort(got.begin(), got.end(), [](const TimeEntry& x, const TimeEntry& y) { return x.id < y.id; });
    EXPECT_EQ(ids(got), (std::vector<std::string>{"a", "b", "d"}));
    std::vector<TimeEntry> expected = *whole;
    std::sort(expected.begin(), expected.end(), [](const TimeEntry& x, const TimeEntry& y) { return x.id < y.id; });
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], node_fields(expected[i])) << expected[i].id;
}

// The node list against the finished list: the same entries in the same order, each with the
// fields a suite node reads, whether a row is taken straight from the statement (times as the
// store writes them) or through the general reader (any other stored text or type).
TEST_F(Queries, NodeListIsTheFinishedListWithTheFieldsNodesRead) {
    struct Row {
        const char* id;
        const char* start;
        const char* end;
        const char* rest;  // duration, is_manual, billable, kg_invoice_ref, entry_description
    };
    const std::vector<Row> rows = {
        {"written", "'2025-05-01 08:00:00.250'", "'2025-05-01 08:50:00.999'", "50, 1, 0, 'inv-1', 'Say \"hi\"'"},
        {"leap-day", "'2024-02-29 23:59:59.000'", "'2024-03-01 00:09:59.000'", "10, 0, 1, NULL, NULL"},
        {"zoned", "'2025-05-02T08:00:00Z'", "'2025-05-02 09:00:00+01:00'", "0, 0, 1, '', 'Zoned'"},
        {"padded", "' 2025-05-03 08:00:00.000 '", "'2025-05-03 09:00:00'", "60, 0, 1, NULL, 'Padded'"},
        {"impossible", "'2025-05-04 08:00:00.000'", "'2025-02-30 09:00:00.000'", "60, 0, 1, NULL, NULL"},
        {"leap-second", "'2025-05-05 08:00:00.000'", "'2016-12-31 23:59:60.000'", "60, 0, 1, NULL, NULL"},
        {"early-year", "'0999-12-31 23:59:59.000'", "'2025-05-06 09:00:00.000'", "60, 0, 1, NULL, NULL"},
        {"minutes-as-text", "'2025-05-07 08:00:00.000'", "'2025-05-07 09:00:00.000'", "'60', 0, 1, NULL, NULL"},
        {"unlimited-minutes", "'2025-05-08 08:00:00.000'", "'2025-05-08 09:00:00.000'", "4294967296, 0, 1, NULL, NULL"},
        {"real-flag", "'2025-05-09 08:00:00.000'", "'2025-05-09 09:00:00.000'", "60, 0.5, 1, NULL, NULL"},
        {"number-as-text", "'2025-05-10 08:00:00.000'", "'2025-05-10 09:00:00.000'", "60, 0, 1, 42, NULL"},
    };
    for (const Row& row : rows) {
        exec(*store_, std::string("INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, "
                                  "is_running, duration, is_manual, billable, kg_invoice_ref, entry_description) "
                                  "VALUES ('") + row.id + "', 'c1', 'p1', " + row.start + ", " + row.end + ", 0, " +
                                  row.rest + ");");
    }
    entry("running", "'p1'", "'2025-05-11 08:00:00.000'", "'2025-05-11 09:00:00.000'", true);

    const auto finished = store_->list_finished_entries();
    const auto nodes = store_->list_finished_entry_nodes();
    ASSERT_TRUE(finished && nodes);
    EXPECT_EQ(ids(*nodes), ids(*finished));
    ASSERT_EQ(nodes->size(), finished->size());
    for (std::size_t i = 0; i < finished->size(); ++i) {
        EXPECT_EQ((*nodes)[i], node_fields((*finished)[i])) << (*finished)[i].id;
    }
}

// A long node list is read in two halves of the start-time order side by side: put together,
// they are the finished list in its order, with entries that share the start time the list is
// split at (in table order among themselves), entries without a start, and starts stored as
// numbers, which come before every text in that order.
TEST_F(Queries, LongNodeListReadInHalvesIsTheFinishedListInItsOrder) {
    if (::rerud::base::parallel::usable_cores() < 2) {
        GTEST_SKIP() << "one usable core: the node list is read in one pass only";
    }
    exec(*store_,
         "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, is_running, duration,"
         " is_manual, billable, kg_invoice_ref, entry_description)"
         " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11999)"
         " SELECT 'e' || i, 'c1', CASE WHEN i % 3 = 0 THEN NULL ELSE 'p1' END,"
         " CASE WHEN i % 1499 = 0 THEN NULL WHEN i % 1997 = 0 THEN i"
         " ELSE strftime('%Y-%m-%d %H:%M:%f', '2025-01-01', printf('+%d minutes', (i * 7919) % 211)) END,"
         " CASE WHEN i % 2003 = 0 THEN NULL ELSE '2025-02-01 00:00:00.000' END, i % 997 = 0, i % 120,"
         " i % 2, i % 4 <> 0, CASE WHEN i % 10 = 0 THEN 'INV-' || i END,"
         " CASE WHEN i % 7 = 0 THEN 'Work ' || i END FROM n;");

    const auto finished = store_->list_finished_entries();
    const auto nodes = store_->list_finished_entry_nodes(true);
    ASSERT_TRUE(finished && nodes);
    EXPECT_EQ(ids(*nodes), ids(*finished));
    ASSERT_EQ(nodes->size(), finished->size());
    for (std::size_t i = 0; i < finished->size(); ++i) {
        EXPECT_EQ((*nodes)[i], node_fields((*finished)[i])) << (*finished)[i].id;
    }
}

// The node list of a store file is read on connections of its own, in one pass or in halves:
// while another holds the store's connection (a timer command, say), the read goes on.
TEST_F(Queries, NodeListIsReadWhileTheStoresConnectionIsHeld) {
    exec(*store_,
         "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, is_running, duration)"
         " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8999)"
         " SELECT 'e' || i, 'c1', 'p1', strftime('%Y-%m-%d %H:%M:%f', '2025-01-01', printf('+%d minutes', i)),"
         " '2025-02-01 00:00:00.000', 0, 1 FROM n;");
    const auto finished = store_->list_finished_entries();
    ASSERT_TRUE(finished);
    for (const bool in_halves : {false, true}) {
        std::optional<ConnectionLock> held(store_->lock());
        auto read = std::async(std::launch::async, [&] { return store_->list_finished_entry_nodes(in_halves); });
        const bool done = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        held.reset();
        EXPECT_TRUE(done) << "in halves: " << in_halves;
        const auto nodes = read.get();
        ASSERT_TRUE(nodes);
        EXPECT_EQ(ids(*nodes), ids(*finished)) << "in halves: " << in_halves;
    }
}

TEST_F(Queries, GetEntryAndProjectWithClient) {
    entry("a", "'p1'", "'2025-05-02 08:00:00.000'", "NULL");
    EXPECT_EQ((*store_->get_entry("A"))->id, "a");
    EXPECT_FALSE(*store_->get_entry("zz"));

    EXPECT_EQ(*store_->project_with_client("P3"), "c2");
    auto missing = store_->project_with_client("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Client or project not found");
    exec(*store_, "PRAGMA foreign_keys = OFF; DELETE FROM client WHERE id = 'c2'; PRAGMA foreign_keys = ON;");
    auto orphan = store_->project_with_client("p3");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().text(), "Client or project not found");
}

TEST_F(Queries, SearchIgnoresCaseAndAccents) {
    entry("cafe", "'p1'", "'2025-05-01 08:00:00.000'", "NULL", false, "'Caf\u00e9 meeting'");
    entry("notes", "'p1'", "'2025-05-02 08:00:00.000'", "NULL", false, "'Standup'", "'at the cafe'");
    entry("neither", "'p1'", "'2025-05-03 08:00:00.000'", "NULL");
    entry("angstrom", "'p1'", "'2025-05-04 08:00:00.000'", "NULL", false, "'\u00c5rhus trip'");

    auto r = store_->search_entries("cafe", 200);
    ASSERT_TRUE(r);
    EXPECT_EQ(ids(r->entries), (std::vector<std::string>{"notes", "cafe"}));
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(ids(store_->search_entries("  CAF\u00c9 ", 200)->entries), (std::vector<std::string>{"notes", "cafe"}));
    EXPECT_EQ(ids(store_->search_entries("aRHUS", 200)->entries), (std::vector<std::string>{"angstrom"}));
    EXPECT_EQ(ids(store_->search_entries("\u00e5rhus", 200)->entries), (std::vector<std::string>{"angstrom"}));

    entry("istanbul", "'p1'", "'2025-05-05 08:00:00.000'", "NULL", false, "'\u0130stanbul trip'");
    entry("greek", "'p1'", "'2025-05-06 08:00:00.000'", "NULL", false, "'\u039f\u0394\u039f\u03a3 \u1f10\u03c1\u03b3\u03bf'");
    EXPECT_EQ(ids(store_->search_entries("istanbul", 200)->entries), (std::vector<std::string>{"istanbul"}));
    EXPECT_EQ(ids(store_->search_entries("\u03bf\u03b4\u03bf\u03c2", 200)->entries), (std::vector<std::string>{"greek"}));
    EXPECT_EQ(ids(store_->search_entries("\u03b5\u03c1\u03b3\u03bf", 200)->entries), (std::vector<std::string>{"greek"}));

    auto blank = store_->search_entries(" \t\u2003", 200);
    EXPECT_TRUE(blank->entries.empty());
    EXPECT_FALSE(blank->truncated);
    // A needle made only of combining marks is empty and matches every present text.
    EXPECT_EQ(store_->search_entries("\u0301", 200)->entries.size(), 5u);
}

// What a user types into the search box is looked for as it stands: the characters a LIKE
// pattern, a full-text query or a quoted SQL text would give a meaning match only themselves.
TEST_F(Queries, SearchTakesWildcardsQuotesAndOperatorsAsPlainText) {
    const std::vector<std::pair<std::string, std::string>> descriptions = {
        {"percent", "Review 100% done"},
        {"underscore", "file_name cleanup"},
        {"spaced", "one name"},  // "e_n" as a LIKE pattern would match "e n" here
        {"backslash", "path C:\\temp"},
        {"apostrophe", "Call with O'Brien"},
        {"quoted", "say \"hi\" twice"},
        {"operators", "budget AND (travel OR NOT hotel) NEAR x*"},
        {"braces", "{a b} col:term ^start -minus +plus"},
        {"emoji", "Pairing \U0001F469\u200D\U0001F4BB session"},
        {"cjk", "\u5317\u4eac \u4f1a\u8bae"},
        {"arabic", "\u0627\u062c\u062a\u0645\u0627\u0639 \u0627\u0644\u0641\u0631\u064a\u0642"},
        {"street", "Stra\u00dfe survey"},
        {"lines", "first line\nsecond line"},
    };
    int day = 1;
    for (const auto& [id, text] : descriptions) {
        std::string literal = "'";
        for (const char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
        literal += "'";
        entry(id, "'p1'", fmt::format("'2025-05-{:02} 08:00:00.000'", day++), "NULL", false, literal);
    }
    struct Case {
        std::string query;
        std::vector<std::string> found;  // newest first
    };
    const std::vector<Case> cases = {
        {"%", {"percent"}},
        {"100%", {"percent"}},
        {"_", {"underscore"}},
        {"e_n", {"underscore"}},
        {"\\", {"backslash"}},
        {"'", {"apostrophe"}},
        {"o'brien", {"apostrophe"}},
        {"\"", {"quoted"}},
        {"\"hi\"", {"quoted"}},
        {"\"hi", {"quoted"}},
        {"*", {"operators"}},
        {"x*", {"operators"}},
        {"AND", {"operators"}},
        {"(travel", {"operators"}},
        {"NOT hotel)", {"operators"}},
        {"{a b}", {"braces"}},
        {"col:term", {"braces"}},
        {"^", {"braces"}},
        {"-minus +plus", {"braces"}},
        {"budget travel", {}},  // one needle, not two words
        {"\U0001F469\u200D\U0001F4BB", {"emoji"}},
        {"\U0001F469", {"emoji"}},
        {"\u4f1a\u8bae", {"cjk"}},
        {"\u0627\u0644\u0641\u0631\u064a\u0642", {"arabic"}},
        {"STRA\u00dfE", {"street"}},
        {"strasse", {}},  // a sharp s is no "ss"
        {"line\nsecond", {"lines"}},
        {" second line\n", {"lines"}},
        {"e",
         {"lines", "street", "emoji", "braces", "operators", "quoted", "apostrophe", "backslash", "spaced", "underscore",
          "percent"}},
        {std::string(500, 'x'), {}},
    };
    for (const auto& c : cases) {
        const auto found = store_->search_entries(c.query, 200);
        ASSERT_TRUE(found) << c.query;
        EXPECT_EQ(ids(found->entries), c.found) << c.query;
        EXPECT_FALSE(found->truncated) << c.query;
    }
}

TEST_F(Queries, SearchLimitSetsTruncated) {
    entry("one", "'p1'", "'2025-05-01 08:00:00.000'", "NULL", false, "'deploy'");
    entry("two", "'p1'", "'2025-05-02 08:00:00.000'", "NULL", false, "'Deploy again'");
    EXPECT_EQ(ids(store_->search_entries("deploy", 2)->entries), (std::vector<std::string>{"two", "one"}));
    EXPECT_FALSE(store_->search_entries("deploy", 2)->truncated);
    entry("three", "'p1'", "'2025-05-03 08:00:00.000'", "NULL", false, "NULL", "'deploy notes'");
    auto limited = store_->search_entries("deploy", 2);
    EXPECT_EQ(ids(limited->entries), (std::vector<std::string>{"three", "two"}));
    EXPECT_TRUE(limited->truncated);
    auto zero = store_->search_entries("deploy", 0);
    EXPECT_TRUE(zero->entries.empty());
    EXPECT_TRUE(zero->truncated);
}

// Matches come newest first by their instants and the limit keeps the newest ones, whichever
// stored form each start has: the older "T" form sorts after every current text of its day and
// an offset moves the instant into the next day, so the order of the texts is not time order.
TEST_F(Queries, SearchKeepsTheNewestMatchesOfEveryStoredForm) {
    entry("t-old", "'p1'", "'2025-05-01T08:00:00'", "NULL", false, "'deploy'");
    entry("s-new", "'p1'", "'2025-05-01 10:00:00.000'", "NULL", false, "'deploy'");
    entry("offset", "'p1'", "'2025-05-01T23:30:00-05:00'", "NULL", false, "'deploy'");  // 2025-05-02 04:30 UTC
    entry("s-next", "'p1'", "'2025-05-02 01:00:00.000'", "NULL", false, "NULL", "'deploy'");
    // Read before "offset", which is newer though its text names the day before.
    entry("s-later", "'p1'", "'2025-05-02 02:00:00.000'", "NULL", false, "'deploy'");
    entry("no-start", "'p1'", "NULL", "NULL", false, "'deploy'");
    entry("other", "'p1'", "'2025-05-03 08:00:00.000'", "NULL", false, "'review'");
    const struct {
        std::size_t limit;
        std::vector<std::string> ids;
        bool truncated;
    } cases[] = {
        {200, {"offset", "s-later", "s-next", "s-new", "t-old", "no-start"}, false},
        {6, {"offset", "s-later", "s-next", "s-new", "t-old", "no-start"}, false},
        {4, {"offset", "s-later", "s-next", "s-new"}, true},
        {3, {"offset", "s-later", "s-next"}, true},
        {1, {"offset"}, true},
        {0, {}, true},
    };
    for (const auto& c : cases) {
        const auto found = store_->search_entries("deploy", c.limit);
        ASSERT_TRUE(found) << c.limit;
        EXPECT_EQ(ids(found->entries), c.ids) << "limit " << c.limit;
        EXPECT_EQ(found->truncated, c.truncated) << "limit " << c.limit;
    }
}

TEST_F(Queries, OneUnreadableRowDoesNotBlankTheList) {
    entry("good", "'p1'", "'2025-05-01 08:00:00.000'", "NULL", false, "'fine'");
    exec(*store_, "INSERT INTO time_entry (id, start_time, duration, entry_description) VALUES "
                  "('bad', '2025-05-02 08:00:00.000', 'abc', 'fine too');");
    rerud::base::log::Capture capture;
    auto all = store_->list_entries();
    ASSERT_TRUE(all);
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"good"}));
    bool warned = false;
    for (const auto& l : capture.lines()) warned |= l.find("skipped time entry bad") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(ids(store_->search_entries("fine", 10)->entries), (std::vector<std::string>{"good"}));
    // A single-row read stays strict.
    EXPECT_FALSE(store_->get_entry("bad"));
}

// The entries of an id prefix are those of the whole list that begin with it byte for byte, in
// its order: ids in another case, ids that only begin alike without the case, equal starts, an
// entry without a start, prefixes whose last byte is a letter, a 'z' or the largest byte, and
// the empty prefix (every entry).
TEST_F(Queries, EntriesOfAnIdPrefixAreThoseOfTheWholeList) {
    int minute = 0;
    const auto at_minute = [&] { return fmt::format("'2025-05-01 08:{:02}:00.000'", minute++ % 3); };
    for (const std::string id : {"riri-a", "RIRI-b", "Riri-c", "riri", "riri-", "ririx", "riri.", "riri,", "rirj-",
                                 "riri-z", "riri-{", "abz", "abzz", "ab{", "ABZ-1", "\xc3\xa9t\xc3\xa9", "zz"}) {
        entry(id, "'p1'", at_minute(), "NULL");
    }
    entry("riri-nostart", "'p1'", "NULL", "NULL");
    exec(*store_, "INSERT INTO time_entry (id, start_time) VALUES (CAST(X'7269726900' AS TEXT) || 'x', NULL), "
                  "(CAST(X'ffff' AS TEXT), '2025-05-01 08:00:00.000')");
    const auto all = store_->list_entries();
    ASSERT_TRUE(all);
    for (const std::string prefix : {"riri-", "RIRI-", "riri", "Riri-c", "abz", "ABZ", "\xc3\xa9", "\xff", "z", "",
                                     "nothing"}) {
        std::vector<std::string> expected;
        for (const TimeEntry& e : *all) {
            if (e.id.starts_with(prefix)) expected.push_back(e.id);
        }
        const auto listed = store_->list_entries_with_id_prefix(prefix);
        ASSERT_TRUE(listed) << prefix;
        EXPECT_EQ(ids(*listed), expected) << prefix;
    }
}

// The figures' list is the whole list in the same order (equal starts, an entry without a
// start and one whose start cannot be read included), each entry with the fields figures read
// and nothing else (a whole number as frozen amount included); a row those fields cannot be
// read from (minutes as text or beyond 32 bits, a blob as client id, a word as flag) is
// skipped as in the whole list.
TEST_F(Queries, FigureListKeepsTheWholeListsOrderAndItsFigureFields) {
    entry("t2", "'p1'", "'2025-05-01 08:00:00.000'", "'2025-05-01 09:00:00.000'", false, "'text'", "'note'");
    entry("t1", "'p3'", "'2025-05-01 08:00:00.000'", "NULL", true);
    entry("t3", "'p2'", "'2025-05-01 08:00:00.000'", "'2025-05-01 08:10:00.000'");
    entry("none", "NULL", "NULL", "NULL");
    entry("odd", "'p1'", "'yesterday'", "NULL");
    entry("late", "'p2'", "'2025-06-01 08:00:00.000'", "'2025-06-01 08:10:00.000'");
    exec(*store_,
         "UPDATE time_entry SET duration = 42, billable = 0, kg_invoice_ref = 'INV-7', frozen_earnings = 12.5,"
         " last_heartbeat = '2025-05-01 08:05:00.000', created_at = '2025-05-01 08:00:00.000' WHERE id = 't2';"
         "INSERT INTO time_entry (id, start_time, duration) VALUES ('bad', '2025-05-02 08:00:00.000', 'abc');"
         "INSERT INTO time_entry (id, start_time, duration, frozen_earnings) VALUES"
         " ('whole', '2025-05-03 08:00:00.000', 30, 40), ('huge', '2025-05-04 08:00:00.000', 3000000000, NULL);"
         "INSERT INTO time_entry (id, start_time, billable) VALUES ('worded', '2025-05-06 08:00:00.000', 'yes');"
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO time_entry (id, client_id, start_time) VALUES ('blob', X'07', '2025-05-05 08:00:00.000');"
         "PRAGMA foreign_keys = ON;");

    expect_figures_of_the_whole_list(7);
}

// A long list is read by two threads (rows copied out by one, turned into entries by the
// other): the same list, with unusual rows here and there, in the same order.
TEST_F(Queries, LongFigureListIsTheWholeListsFiguresInTheSameOrder) {
    exec(*store_,
         "INSERT INTO time_entry (id, client_id, project_id, start_time, duration, billable, kg_invoice_ref,"
         " frozen_earnings)"
         " WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 8999)"
         " SELECT 'e' || i, CASE WHEN i % 5 = 0 THEN NULL ELSE 'c' || (i % 2 + 1) END,"
         " CASE WHEN i % 3 = 0 THEN NULL ELSE 'p' || (i % 3) END,"
         " CASE WHEN i % 997 = 0 THEN NULL WHEN i % 1999 = 0 THEN 'soon'"
         " ELSE strftime('%Y-%m-%d %H:%M:%f', '2025-01-01', printf('+%d minutes', (i / 3) * 7)) END,"
         " CASE WHEN i % 2503 = 0 THEN 'abc' ELSE i % 120 END, i % 4 <> 0,"
         " CASE WHEN i % 10 = 0 THEN 'INV-' || i END, CASE WHEN i % 20 = 0 THEN i / 8.0 END FROM n;");
    expect_figures_of_the_whole_list(8996);
}

struct StatementCounter {
    int clients = 0;
    int projects = 0;
    static int on_trace(unsigned, void* self, void* stmt, void*) {
        auto* c = static_cast<StatementCounter*>(self);
        const std::string text = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (text.find("FROM client WHERE") != std::string::npos) ++c->clients;
        if (text.find("FROM project WHERE") != std::string::npos) ++c->projects;
        return 0;
    }
};

TEST_F(Queries, RelationsLoadEachDistinctRowOnce) {
    entry("a", "'p1'", "'2025-05-01 08:00:00.000'", "NULL");
    entry("b", "'p1'", "'2025-05-02 08:00:00.000'", "NULL");
    entry("c", "'p1'", "'2025-05-03 08:00:00.000'", "NULL");
    auto list = *store_->list_entries();  // c, b, a
    list[1].project_id = "P1";            // another spelling of the same id
    list[2].project_id = "gone";          // a deleted project
    list.push_back(TimeEntry{});          // neither client nor project
    list.back().id = "loose";

    auto held = store_->lock();
    StatementCounter counter;
    sqlite3_trace_v2(held->handle(), SQLITE_TRACE_STMT, &StatementCounter::on_trace, &counter);
    auto out = frozen::load_relations(*held, list);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(counter.clients, 1);
    EXPECT_EQ(counter.projects, 2) << "p1 (both spellings) and the missing one, each once";
    ASSERT_EQ(out->size(), 4u);
    EXPECT_EQ((*out)[0].entry.id, "c");
    EXPECT_TRUE((*out)[0].client && (*out)[0].project);
    EXPECT_EQ((*out)[1].project->id, "p1");
    EXPECT_TRUE((*out)[2].client);
    EXPECT_FALSE((*out)[2].project);
    EXPECT_FALSE((*out)[3].client);
    EXPECT_FALSE((*out)[3].project);

    counter = StatementCounter{};
    EXPECT_TRUE(frozen::load_relations(*held, {})->empty());
    EXPECT_EQ(counter.clients + counter.projects, 0);
    sqlite3_trace_v2(held->handle(), 0, nullptr, nullptr);
}

// Entries of two clients in turn: a row looked up for one entry never answers for another.
TEST_F(Queries, RelationsGiveEachEntryItsOwnClientAndProject) {
    entry("a", "'p1'", "'2025-05-01 08:00:00.000'", "NULL");
    entry("b", "'p3'", "'2025-05-02 08:00:00.000'", "NULL");
    entry("c", "'p1'", "'2025-05-03 08:00:00.000'", "NULL");
    entry("d", "'p3'", "'2025-05-04 08:00:00.000'", "NULL");
    const auto list = *store_->list_entries();
    auto held = store_->lock();
    auto out = frozen::load_relations(*held, list);
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->size(), 4u);
    for (const auto& item : *out) {
        ASSERT_TRUE(item.client && item.project) << item.entry.id;
        EXPECT_EQ(item.client->id, item.entry.client_id) << item.entry.id;
        EXPECT_EQ(item.project->id, item.entry.project_id) << item.entry.id;
        EXPECT_EQ(item.project->client_id, item.client->id) << item.entry.id;
    }
}

}  // namespace
}  // namespace rure::storage
