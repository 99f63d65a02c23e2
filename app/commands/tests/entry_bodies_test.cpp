// The time-entry commands over a real store file, called as the windows call them: lists of a
// period, a project and a report bucket, search and one entry, manual entries, edits,
// assignment, deletion, ignoring, the day timeline and the saved filters; what each write
// announces (webhook passes, snapshot requests) and what the file holds afterwards.
#include <algorithm>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/timers.hpp>

#include "../../services/tests/store_fixture.hpp"
#include "entry_bodies_support.hpp"

namespace rure::app::commands {
namespace {

using testing::Answer;
using testing::ids_of;
using testing::Json;
using testing::UtcDateTime;

class EntryCommands : public testing::EntryBodyApp {
protected:
    // No window of the program calls the search; the test calls it as the main window.
    void extra_grants(webview::AccessTable& access) override { access.allow("search_entries", "main"); }
    bool logged(const rerud::base::log::Capture& capture, const std::string& line) const {
        const auto lines = capture.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST_F(EntryCommands, ListsOfAPeriodAProjectAndABucket) {
    const std::string website = project("Acme", "Website");
    const std::string ops = project("Beta", "Ops");
    const UtcDateTime now = UtcDateTime::now();
    entry("p-new", *now.plus(-2 * 3600), 60, website);
    entry("q-mid", *now.plus(-3 * 86400), 30, ops);
    entry("p-old", at("2025-01-31T10:00:00Z"), 60, website);
    entry("loose", at("2025-02-10T10:00:00Z"), 60, std::nullopt);
    entry("p-feb", at("2025-02-27T10:00:00Z"), 60, website);
    entry("p-mar", at("2025-03-01T10:00:00Z"), 60, website);

    const Answer all = call("main", "list_entries", Json{{"period", "allTime"}});
    ASSERT_TRUE(all.ok) << all.value.dump();
    EXPECT_EQ(ids_of(all.value), (std::vector<std::string>{"p-new", "q-mid", "p-mar", "p-feb", "loose", "p-old"}));
    const Json& newest = all.value.at(0);
    EXPECT_EQ(newest.at("clientName"), "Acme");
    EXPECT_EQ(newest.at("projectName"), "Website");
    EXPECT_EQ(newest.at("durationMinutes"), 60);
    EXPECT_EQ(all.value.at(4).at("clientName"), nullptr);

    const Answer of_project =
        call("main", "get_project_entries", Json{{"projectId", website}, {"period", "allTime"}});
    ASSERT_TRUE(of_project.ok) << of_project.value.dump();
    EXPECT_EQ(ids_of(of_project.value), (std::vector<std::string>{"p-new", "p-mar", "p-feb", "p-old"}));

    // A bucket is one local unit long (a month from 31 January ends on 28 February); entries
    // without a client are left out; the store's order (oldest first) is kept.
    const struct {
        const char* granularity;
        const char* start;
        std::vector<std::string> ids;
    } buckets[] = {
        {"month", "2025-01-31T00:00:00Z", {"p-old", "p-feb"}},
        {"week", "2025-02-24T00:00:00Z", {"p-feb", "p-mar"}},
        {"day", "2025-02-27T00:00:00Z", {"p-feb"}},
        {"month", "2025-02-01T00:00:00Z", {"p-feb"}},
    };
    for (const auto& b : buckets) {
        const Answer got = call("main", "get_bucket_entries", Json{{"start", b.start}, {"granularity", b.granularity}});
        ASSERT_TRUE(got.ok) << got.value.dump();
        EXPECT_EQ(ids_of(got.value), b.ids) << b.granularity << " " << b.start;
    }

    // A period holds the entries that start in it, newest first; a project's keeps only its own.
    state->pin_now(at("2025-02-28T12:00:00Z"));
    const struct {
        const char* period;
        std::vector<std::string> ids;
        std::vector<std::string> project_ids;
    } periods[] = {
        {"thisMonth", {"p-feb", "loose"}, {"p-feb"}},
        {"lastMonth", {"p-old"}, {"p-old"}},
        {"thisYear", {"p-mar", "p-feb", "loose", "p-old"}, {"p-mar", "p-feb", "p-old"}},
    };
    for (const auto& p : periods) {
        const Answer listed = call("main", "list_entries", Json{{"period", p.period}});
        ASSERT_TRUE(listed.ok) << listed.value.dump();
        EXPECT_EQ(ids_of(listed.value), p.ids) << p.period;
        const Answer own = call("main", "get_project_entries", Json{{"projectId", website}, {"period", p.period}});
        ASSERT_TRUE(own.ok) << own.value.dump();
        EXPECT_EQ(ids_of(own.value), p.project_ids) << p.period;
    }
    // Reads announce nothing.
    EXPECT_TRUE(webhook_passes.empty());
    EXPECT_EQ(data_snapshot_requests(), 0);
}

TEST_F(EntryCommands, SearchAndOneEntry) {
    const std::string website = project("Acme", "Website");
    const UtcDateTime start = at("2025-03-03T09:00:00Z");
    entry("s-1", start, 30, website, "Design review");
    entry("s-2", *start.plus(3600), 30, website, "Standup");

    const Answer found = call("main", "search_entries", Json{{"query", "design"}});
    ASSERT_TRUE(found.ok) << found.value.dump();
    EXPECT_EQ(ids_of(found.value.at("entries")), std::vector<std::string>{"s-1"});
    EXPECT_EQ(found.value.at("truncated"), false);

    const Answer one = call("main", "get_entry", Json{{"entryId", "s-2"}});
    ASSERT_TRUE(one.ok) << one.value.dump();
    EXPECT_EQ(one.value.at("id"), "s-2");
    EXPECT_EQ(one.value.at("projectName"), "Website");
    const Answer unknown = call("main", "get_entry", Json{{"entryId", "no-such-entry"}});
    EXPECT_TRUE(unknown.ok) << unknown.value.dump();
    EXPECT_EQ(unknown.value, nullptr);
}

TEST_F(EntryCommands, StoreReadsAndSavedFilterWritesLeaveTheEventLoopServingWhileTheStoreIsBusy) {
    const std::string website = project("Acme", "Website");
    entry("w-1", at("2025-03-03T09:00:00Z"), 30, website, "Design review");
    entry("loose-1", at("2025-03-03T11:00:00Z"), 30, std::nullopt, "Imported");
    ASSERT_TRUE(store().set_entry_ignored("loose-1", true, UtcDateTime::now()));
    sql("INSERT INTO saved_filter (id, name, chip, query, client_id, period, created_at, updated_at) VALUES "
        "('f-old', 'Old', 'all', '', NULL, 'thisMonth', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')");

    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"list_entries", Json{{"period", "allTime"}}},
        {"get_project_entries", Json{{"projectId", website}, {"period", "allTime"}}},
        {"search_entries", Json{{"query", "no such words"}}},
        // A report's month of a busy year holds thousands of entries.
        {"get_bucket_entries", Json{{"start", "2025-03-01T00:00:00Z"}, {"granularity", "month"}}},
        // The entry sheet, the panel's and the main window's day, the review pages and the
        // catalog read the store too.
        {"get_entry", Json{{"entryId", "w-1"}}},
        {"get_day_timeline", Json{{"dayOffset", -1}}},
        {"prepare_backfill", Json{{"start", "2025-03-03T10:00:00Z"}, {"end", "2025-03-03T10:30:00Z"}}},
        {"list_ignored_entries", Json::object()},
        {"get_meeting_proposals", Json::object()},
        {"get_catalog", Json::object()},
        // Every window asks for the whole state as it opens.
        {"get_snapshot", Json::object()},
        {"project_delete_plan", Json{{"projectId", website}}},
        // The entry list's saved filters, read and written.
        {"list_saved_filters", Json::object()},
        {"save_filter",
         Json{{"input", {{"name", "Open"}, {"chip", "open"}, {"query", ""}, {"period", "thisWeek"}, {"clientId", nullptr}}}}},
        {"delete_saved_filter", Json{{"filterId", "f-old"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const LockedCall busy = call_while_store_busy(c.command, c.args);
        EXPECT_TRUE(busy.turned_before_the_answer) << "the event loop stood still while the store was busy";
        ASSERT_TRUE(busy.answer.has_value());
        EXPECT_TRUE(busy.answer->ok) << busy.answer->value.dump();
    }
    EXPECT_EQ(sql("SELECT name FROM saved_filter"), "Open");
}

TEST_F(EntryCommands, ManualEntriesStoreTheirNotesAndAnnounceTheWrite) {
    const std::string website = project("Acme", "Website");
    const std::string client = client_of(website);
    // Billable left open takes the project's default (billable).
    const struct {
        std::optional<std::string> notes;
        std::optional<bool> billable;
        const char* stored;
    } cases[] = {
        {std::nullopt, std::nullopt, "<none>|1|1"},
        {" \t\u00a0", false, "<none>|1|0"},  // Unicode white space only
        {"", true, "<none>|1|1"},
        {" keep me ", false, " keep me |1|0"},
    };
    UtcDateTime start = at("2025-04-01T08:00:00Z");
    for (const auto& c : cases) {
        Json input{{"clientId", client}, {"projectId", website}, {"description", "Typed"},
                   {"startTime", iso(start)}, {"endTime", iso(*start.plus(1800))}};
        if (c.notes) input["notes"] = *c.notes;
        if (c.billable) input["billable"] = *c.billable;
        const Answer added = call("main", "add_manual_entry", Json{{"input", input}});
        ASSERT_TRUE(added.ok) << added.value.dump();
        ASSERT_TRUE(added.value.is_string());
        EXPECT_EQ(sql("SELECT ifnull(notes, '<none>') || '|' || is_manual || '|' || billable FROM time_entry WHERE id = '" +
                      added.value.get<std::string>() + "'"),
                  c.stored);
        start = *start.plus(3600);
    }
    EXPECT_EQ(webhook_passes, std::vector<std::size_t>(std::size(cases), 1));
    EXPECT_EQ(data_snapshot_requests(), static_cast<int>(std::size(cases)));

    // A refused entry writes nothing and announces nothing.
    const Answer refused = call(
        "main", "add_manual_entry",
        Json{{"input", {{"clientId", client}, {"projectId", website}, {"description", "Too long"},
                        {"startTime", "2025-05-01T10:00:00Z"}, {"endTime", "2025-05-02T11:00:00Z"}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Time entry duration cannot exceed 24 hours");
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry"), std::to_string(std::size(cases)));
    EXPECT_EQ(webhook_passes.size(), std::size(cases));
    EXPECT_EQ(data_snapshot_requests(), 0);
}

TEST_F(EntryCommands, AManualEntryWaitingForTheSuiteWriterLockLeavesTheEventLoopServing) {
    if (!services::testing::have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
    const std::string website = project("Acme", "Website");
    const std::filesystem::path container = dir.path() / "rerud";
    auto attached = state->services().store.attach_suite_container(container);
    ASSERT_TRUE(attached) << attached.error().text();
    Json input{{"clientId", client_of(website)}, {"projectId", website}, {"description", "Typed while locked"},
               {"startTime", "2025-04-01T08:00:00Z"}, {"endTime", "2025-04-01T08:30:00Z"}};

    const LockedCall locked = call_while_locked(container, "add_manual_entry", Json{{"input", input}});
    EXPECT_TRUE(locked.turned_before_the_answer) << "the event loop stood still while the write waited for the lock";
    const std::optional<Answer>& answer = locked.answer;
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->value.dump();
    EXPECT_EQ(sql("SELECT entry_description FROM time_entry WHERE id = '" + answer->value.get<std::string>() + "'"),
              "Typed while locked");
}

TEST_F(EntryCommands, EntryChangesWaitingForTheSuiteWriterLockLeaveTheEventLoopServing) {
    if (!services::testing::have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
    const std::string website = project("Acme", "Website");
    entry("to-assign", at("2025-04-01T08:00:00Z"), 30, std::nullopt);
    entry("to-ignore", at("2025-04-01T09:00:00Z"), 30, std::nullopt);
    entry("to-delete", at("2025-04-01T10:00:00Z"), 30, website);
    const std::filesystem::path container = dir.path() / "rerud";
    auto attached = state->services().store.attach_suite_container(container);
    ASSERT_TRUE(attached) << attached.error().text();

    const struct {
        const char* command;
        Json args;
        std::string check;
        std::string stored;
    } cases[] = {
        {"assign_entry", Json{{"entryId", "to-assign"}, {"projectId", website}},
         "SELECT project_id FROM time_entry WHERE id = 'to-assign'", website},
        {"set_entry_ignored", Json{{"entryId", "to-ignore"}, {"ignored", true}},
         "SELECT COUNT(*) FROM ignored_entry WHERE entry_id = 'to-ignore'", "1"},
        {"delete_entry", Json{{"entryId", "to-delete"}, {"unlockInvoiced", false}},
         "SELECT COUNT(*) FROM time_entry WHERE id = 'to-delete'", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const LockedCall locked = call_while_locked(container, c.command, c.args);
        EXPECT_TRUE(locked.turned_before_the_answer) << "the event loop stood still while the write waited for the lock";
        const std::optional<Answer>& answer = locked.answer;
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(answer->ok) << answer->value.dump();
        EXPECT_EQ(sql(c.check), c.stored);
    }
}

TEST_F(EntryCommands, EditsRespectTheInvoiceLockAndDeleteTheStoredId) {
    const std::string website = project("Acme", "Website");
    const std::string ops = project("Beta", "Ops");
    const UtcDateTime start = at("2025-06-02T09:00:00Z");
    entry("open-1", start, 60, website);
    core::TimeEntry invoiced = entry("inv-1", *start.plus(7200), 60, website);
    invoiced.kg_invoice_ref = "urn:zuruz:invoice:7";
    ASSERT_TRUE(store().save_entry(invoiced));

    const auto edit = [&](const std::string& id, UtcDateTime from, bool unlock) {
        return call("main", "update_entry",
                    Json{{"entryId", id},
                         {"input", {{"clientId", client_of(ops)}, {"projectId", ops}, {"description", "Renamed"},
                                    {"notes", "moved"}, {"startTime", iso(from)}, {"endTime", iso(*from.plus(2700))},
                                    {"billable", false}, {"unlockInvoiced", unlock}}}});
    };
    const Answer edited = edit("open-1", start, false);
    ASSERT_TRUE(edited.ok) << edited.value.dump();
    EXPECT_EQ(edited.value, nullptr);
    EXPECT_EQ(sql("SELECT client_id || '|' || project_id || '|' || entry_description || '|' || notes || '|' || "
                  "duration || '|' || billable FROM time_entry WHERE id = 'open-1'"),
              client_of(ops) + "|" + ops + "|Renamed|moved|45|0");

    // Invoiced entries change only when unlocked; the refusal is the UI text.
    const Answer locked = edit("inv-1", *start.plus(7200), false);
    EXPECT_FALSE(locked.ok);
    EXPECT_EQ(locked.value, "This entry is invoiced and locked.");
    EXPECT_EQ(sql("SELECT entry_description FROM time_entry WHERE id = 'inv-1'"), "Work");
    EXPECT_TRUE(edit("inv-1", *start.plus(7200), true).ok);
    EXPECT_EQ(webhook_passes.size(), 2u);
    EXPECT_EQ(data_snapshot_requests(), 2);

    // An id in other letter case deletes the stored entry, logged by its stored id.
    const rerud::base::log::Capture capture;
    const Answer refused = call("main", "delete_entry", Json{{"entryId", "INV-1"}, {"unlockInvoiced", false}});
    EXPECT_EQ(refused.value, "This entry is invoiced and locked.");
    const Answer deleted = call("main", "delete_entry", Json{{"entryId", "INV-1"}, {"unlockInvoiced", true}});
    ASSERT_TRUE(deleted.ok) << deleted.value.dump();
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE id = 'inv-1'"), "0");
    EXPECT_TRUE(logged(capture, "info rure_app::commands::entries: entry deleted (explicit) inv-1"));
    const Answer missing = call("main", "delete_entry", Json{{"entryId", "gone"}, {"unlockInvoiced", false}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(webhook_passes.size(), 3u);
}

TEST_F(EntryCommands, AssigningSetsTheClientAndAlignsTheMeetingLinks) {
    const std::string website = project("Acme", "Website", "urn:zuruz:engagement:9");
    entry("riri-meeting-1", at("2025-06-03T09:00:00Z"), 30, std::nullopt, "Call");

    const Answer assigned = call("main", "assign_entry", Json{{"entryId", "riri-meeting-1"}, {"projectId", website}});
    ASSERT_TRUE(assigned.ok) << assigned.value.dump();
    EXPECT_EQ(sql("SELECT project_id || '|' || client_id FROM time_entry WHERE id = 'riri-meeting-1'"),
              website + "|" + client_of(website));
    ASSERT_EQ(aligned.size(), 1u);
    EXPECT_EQ(aligned[0].entry_id, "riri-meeting-1");
    EXPECT_EQ(aligned[0].engagement_id, "urn:zuruz:engagement:9");
    EXPECT_EQ(data_snapshot_requests(), 1);

    const Answer unknown = call("main", "assign_entry", Json{{"entryId", "riri-meeting-1"}, {"projectId", "nope"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(aligned.size(), 1u);
    EXPECT_EQ(data_snapshot_requests(), 0);

    // An id in other letter case aligns the links of the entry under its stored id.
    const std::string ops = project("Beta", "Ops", "urn:zuruz:engagement:4");
    ASSERT_TRUE(call("main", "assign_entry", Json{{"entryId", "RIRI-MEETING-1"}, {"projectId", ops}}).ok);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'riri-meeting-1'"), ops);
    ASSERT_EQ(aligned.size(), 2u);
    EXPECT_EQ(aligned[1].entry_id, "riri-meeting-1");
    EXPECT_EQ(aligned[1].engagement_id, "urn:zuruz:engagement:4");
}

// While the machine slept during an update installation, a running entry is held: every edit
// of it is refused with the install notice and leaves the entry as it was.
TEST_F(EntryCommands, EveryEditOfARunningEntryTakesTheEntryEditGuard) {
    const std::string website = project("Acme", "Website");
    const std::string ops = project("Beta", "Ops");
    core::TimeEntry running = entry("run-1", at("2025-06-04T09:00:00Z"), 0, website);
    running.is_running = true;
    running.end_time.reset();
    running.duration = 0;
    ASSERT_TRUE(store().save_entry(running));
    const std::string before = sql("SELECT project_id || '|' || entry_description FROM time_entry WHERE id = 'run-1'");
    ASSERT_EQ(before, website + "|Work");

    const struct {
        const char* command;
        Json args;
    } edits[] = {
        {"update_entry",
         Json{{"entryId", "run-1"},
              {"input", {{"clientId", client_of(ops)}, {"projectId", ops}, {"description", "Renamed"},
                         {"startTime", "2025-06-04T09:00:00Z"}, {"endTime", "2025-06-04T10:00:00Z"}, {"billable", true},
                         {"unlockInvoiced", false}}}}},
        {"assign_entry", Json{{"entryId", "run-1"}, {"projectId", ops}}},
        {"delete_entry", Json{{"entryId", "run-1"}, {"unlockInvoiced", true}}},
    };
    orchestrator::timers::lock_guard()->sleep_checkpoint = true;
    for (const auto& edit : edits) {
        const Answer refused = call("main", edit.command, edit.args);
        EXPECT_FALSE(refused.ok) << edit.command;
        EXPECT_EQ(refused.value, "Rure is installing an update. Try again after it restarts.") << edit.command;
        EXPECT_EQ(sql("SELECT project_id || '|' || entry_description FROM time_entry WHERE id = 'run-1'"), before)
            << edit.command;
    }
    orchestrator::timers::lock_guard()->sleep_checkpoint = false;
    EXPECT_TRUE(webhook_passes.empty());
    EXPECT_TRUE(aligned.empty());

    // Once the checkpoint is gone the guard lets them through again.
    ASSERT_TRUE(call("main", "assign_entry", Json{{"entryId", "run-1"}, {"projectId", ops}}).ok);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'run-1'"), ops);
    ASSERT_TRUE(call("main", "delete_entry", Json{{"entryId", "run-1"}, {"unlockInvoiced", false}}).ok);
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE id = 'run-1'"), "0");
}

TEST_F(EntryCommands, IgnoringOnlyEntriesWithoutProject) {
    const std::string website = project("Acme", "Website");
    entry("loose-1", at("2025-06-04T09:00:00Z"), 30, std::nullopt, "Imported");
    entry("kept-1", at("2025-06-04T10:00:00Z"), 30, website);

    rerud::base::log::Capture capture;
    ASSERT_TRUE(call("main", "set_entry_ignored", Json{{"entryId", "loose-1"}, {"ignored", true}}).ok);
    EXPECT_TRUE(logged(capture, "info rure_app::commands::entries: entry loose-1 ignored=true"));
    EXPECT_EQ(data_snapshot_requests(), 1);
    // The flag it already has: nothing logged, no snapshot.
    capture.clear();
    ASSERT_TRUE(call("main", "set_entry_ignored", Json{{"entryId", "loose-1"}, {"ignored", true}}).ok);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(data_snapshot_requests(), 0);
    EXPECT_TRUE(webhook_passes.empty());

    const Answer listed = call("main", "list_ignored_entries");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value.at(0).at("id"), "loose-1");
    EXPECT_EQ(listed.value.at(0).at("description"), "Imported");
    EXPECT_EQ(listed.value.at(0).at("durationMinutes"), 30);

    // Taking the flag away lists the entry no more.
    capture.clear();
    ASSERT_TRUE(call("main", "set_entry_ignored", Json{{"entryId", "loose-1"}, {"ignored", false}}).ok);
    EXPECT_TRUE(logged(capture, "info rure_app::commands::entries: entry loose-1 ignored=false"));
    EXPECT_EQ(data_snapshot_requests(), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM ignored_entry"), "0");
    EXPECT_EQ(call("main", "list_ignored_entries").value, Json::array());

    const Answer refused = call("main", "set_entry_ignored", Json{{"entryId", "kept-1"}, {"ignored", true}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Validation failed: Only entries without a project can be ignored");
}

TEST_F(EntryCommands, DayTimelineClampsTheOffsetAndLabelsBlocks) {
    const std::string website = project("Acme", "Website");
    // Noon of today, held for the whole test: the day cannot change between the cases.
    const UtcDateTime midnight = *UtcDateTime::from_unix(UtcDateTime::now().unix_seconds() / 86400 * 86400);
    state->pin_now(*midnight.plus(12 * 3600));
    entry("today-1", midnight, 1, website, "Morning");

    const struct {
        int requested;
        int offset;
        bool today;
        std::int64_t start;
    } cases[] = {
        {3, 0, true, midnight.unix_seconds()},
        {0, 0, true, midnight.unix_seconds()},
        {-1, -1, false, midnight.unix_seconds() - 86400},
        {-40000, -36500, false, midnight.unix_seconds() - 36500LL * 86400},
    };
    for (const auto& c : cases) {
        const Answer day = call("main", "get_day_timeline", Json{{"dayOffset", c.requested}});
        ASSERT_TRUE(day.ok) << day.value.dump();
        EXPECT_EQ(day.value.at("dayOffset"), c.offset) << c.requested;
        EXPECT_EQ(day.value.at("isToday"), c.today) << c.requested;
        EXPECT_EQ(day.value.at("dayStart"), iso(*UtcDateTime::from_unix(c.start))) << c.requested;
    }
    const Answer today = call("main", "get_day_timeline", Json{{"dayOffset", 0}});
    ASSERT_EQ(today.value.at("blocks").size(), 1u) << today.value.dump();
    const Json& block = today.value.at("blocks").at(0);
    EXPECT_EQ(block.at("description"), "Morning");
    EXPECT_EQ(block.at("projectName"), "Website");
    EXPECT_EQ(block.at("clientName"), "Acme");
    EXPECT_EQ(today.value.at("captureEnabled"), false);

    state->lock()->settings.activity_capture_enabled = true;
    EXPECT_EQ(call("main", "get_day_timeline", Json{{"dayOffset", 0}}).value.at("captureEnabled"), true);
}

TEST_F(EntryCommands, SavedFiltersCheckTheChipAndListStoredRowsLeniently) {
    const std::string client = client_of(project("Acme", "Website"));
    const Answer refused = call(
        "main", "save_filter",
        Json{{"input", {{"name", "Open work"}, {"chip", "Open"}, {"query", ""}, {"period", "thisMonth"}, {"clientId", nullptr}}}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "unknown filter chip Open");
    EXPECT_EQ(sql("SELECT count(*) FROM saved_filter"), "0");

    const Answer saved = call(
        "main", "save_filter",
        Json{{"input", {{"name", "Last week open"}, {"chip", "open"}, {"query", "design"}, {"period", "lastWeek"}, {"clientId", client}}}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value.at("chip"), "open");
    EXPECT_EQ(saved.value.at("period"), "lastWeek");
    EXPECT_EQ(saved.value.at("name"), "Last week open");
    EXPECT_EQ(saved.value.at("clientId"), client);
    EXPECT_EQ(sql("SELECT chip || '|' || period || '|' || query || '|' || client_id FROM saved_filter"),
              "open|lastWeek|design|" + client);

    // Rows another version wrote: an unknown chip lists as "all", an unknown period as "thisMonth".
    sql("INSERT INTO saved_filter (id, name, chip, query, client_id, period, created_at, updated_at) VALUES "
        "('f-old', 'Zz old', 'billed', '', NULL, 'fortnight', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')");
    const Answer listed = call("main", "list_saved_filters");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 2u) << listed.value.dump();
    EXPECT_EQ(listed.value.at(0).at("name"), "Last week open");
    EXPECT_EQ(listed.value.at(0).at("clientId"), client);
    EXPECT_EQ(listed.value.at(1).at("id"), "f-old");
    EXPECT_EQ(listed.value.at(1).at("clientId"), nullptr);
    EXPECT_EQ(listed.value.at(1).at("chip"), "all");
    EXPECT_EQ(listed.value.at(1).at("period"), "thisMonth");

    ASSERT_TRUE(call("main", "delete_saved_filter", Json{{"filterId", "f-old"}}).ok);
    EXPECT_EQ(sql("SELECT id FROM saved_filter"), saved.value.at("id").get<std::string>());
    // Saved filters are the app's own: no webhook, no snapshot.
    EXPECT_TRUE(webhook_passes.empty());
    EXPECT_EQ(data_snapshot_requests(), 0);
}

}  // namespace
}  // namespace rure::app::commands
