// The day review commands over a real store file: the reviewed day and its clamped offset,
// accepting choices one write each (accepted, skipped and failed counts, the first failure's
// text), dismissing by a key stored in lower case, and the meeting proposals of the unassigned
// entries.
#include <chrono>

#include <date/tz.h>

#include <rerud/base/log.hpp>
#include <rure/core/text.hpp>

#include "entry_bodies_support.hpp"

namespace rure::app::commands {
namespace {

using testing::Answer;
using testing::Json;
using testing::UtcDateTime;

// Yesterday (UTC, the state's zone) holds two entries of a project (one an imported meeting),
// three entries without a project (one titled as that meeting, one invoiced) and the gaps
// between them.
class ReviewCommands : public testing::EntryBodyApp {
protected:
    void SetUp() override {
        testing::EntryBodyApp::SetUp();
        if (IsSkipped()) return;
        website = project("Acme", "Website", "urn:zuruz:engagement:9");
        // The commands see the same instant as the seeding, even in a run that crosses midnight.
        const UtcDateTime now = UtcDateTime::now();
        state->pin_now(now);
        today = *UtcDateTime::from_unix(now.unix_seconds() / 86400 * 86400);
        yesterday = *today.plus(-86400);
        entry("riri-a1", hour(9), 60, website, "Weekly sync");
        entry("a-2", hour(11), 60, website, "Build");
        entry("m-1", hour(13), 30, std::nullopt, "Weekly sync");
        entry("m-2", hour(14), 30, std::nullopt, "Lunch talk");
        core::TimeEntry invoiced = entry("m-inv", hour(16), 30, std::nullopt, "Invoiced call");
        invoiced.kg_invoice_ref = "urn:zuruz:invoice:3";
        EXPECT_TRUE(store().save_entry(invoiced));
    }

    UtcDateTime hour(int h) const { return *yesterday.plus(h * 3600); }
    static std::string day_of(UtcDateTime at) { return iso(at).substr(0, 10); }

    // The key of the proposal that starts at `start` (and concerns `entry_id`, when given).
    static std::string key_at(const Json& review, UtcDateTime start) {
        for (const Json& p : review.at("proposals")) {
            if (p.at("start") == iso(start)) return p.at("key").get<std::string>();
        }
        ADD_FAILURE() << "no proposal at " << iso(start) << " in " << review.dump();
        return {};
    }
    static bool has_key(const Json& review, const std::string& key) {
        for (const Json& p : review.at("proposals")) {
            if (p.at("key") == key) return true;
        }
        return false;
    }

    Json review(int offset) {
        const Answer got = call("main", "get_day_review", Json{{"dayOffset", offset}});
        EXPECT_TRUE(got.ok) << got.value.dump();
        return got.value;
    }

    std::string website;
    UtcDateTime today;
    UtcDateTime yesterday;
};

TEST_F(ReviewCommands, TheReviewedDayFollowsTheClampedOffset) {
    const struct {
        int requested;
        int offset;
        std::int64_t day_start;
    } cases[] = {
        {3, 0, today.unix_seconds()},
        {-1, -1, yesterday.unix_seconds()},
        {-40000, -36500, today.unix_seconds() - 36500LL * 86400},
    };
    for (const auto& c : cases) {
        const Json day = review(c.requested);
        const UtcDateTime start = *UtcDateTime::from_unix(c.day_start);
        EXPECT_EQ(day.at("dayOffset"), c.offset) << c.requested;
        EXPECT_EQ(day.at("dayStart"), iso(start)) << c.requested;
        EXPECT_EQ(day.at("day"), day_of(start)) << c.requested;
        EXPECT_EQ(day.at("captureEnabled"), false);
    }

    // Yesterday: the gaps between the entries and one meeting per entry without a project; the
    // one titled as an earlier entry of the project has that project proposed.
    const Json day = review(-1);
    std::vector<std::string> kinds;
    for (const Json& p : day.at("proposals")) kinds.push_back(p.at("kind").get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"gap", "gap", "meeting", "gap", "meeting", "gap", "meeting"}))
        << day.dump();
    const Json& meeting = day.at("proposals").at(2);
    EXPECT_EQ(meeting.at("entryId"), "m-1");
    EXPECT_EQ(meeting.at("projectId"), website);
    EXPECT_EQ(meeting.at("source"), "earlierTitle");
    EXPECT_EQ(meeting.at("durationMinutes"), 30);
    EXPECT_EQ(meeting.at("projectName"), "Website");
    EXPECT_EQ(meeting.at("clientId"), client_of(website));
    EXPECT_EQ(meeting.at("clientName"), "Acme");
    EXPECT_EQ(meeting.at("description"), "Weekly sync");
    EXPECT_EQ(meeting.at("start"), iso(hour(13)));
    EXPECT_EQ(meeting.at("end"), iso(*hour(13).plus(1800)));
    EXPECT_EQ(day.at("proposals").at(6).at("invoiced"), true);

    state->lock()->settings.activity_capture_enabled = true;
    EXPECT_EQ(review(-1).at("captureEnabled"), true);
}

// The day's first instant belongs to it: an entry starting at midnight has its meeting's project
// proposed like any other of the day.
TEST_F(ReviewCommands, AnEntryStartingAtMidnightIsReviewedWithItsProposedProject) {
    entry("m-0", yesterday, 30, std::nullopt, "Weekly sync");
    const Json day = review(-1);
    const Json& first = day.at("proposals").at(0);
    EXPECT_EQ(first.at("entryId"), "m-0") << day.dump();
    EXPECT_EQ(first.at("projectId"), website) << day.dump();
    EXPECT_EQ(first.at("source"), "earlierTitle") << day.dump();
}

// Captured activity in a gap proposes the project learned for its application only while the
// user lets the app learn application projects.
TEST_F(ReviewCommands, ActivityTakesTheLearnedProjectOnlyWhileLearningIsOn) {
    for (int m = 0; m < 40; ++m) {
        ASSERT_TRUE(store().insert_activity_sample("com.editor", "Editor", "main.cpp", *hour(10).plus(m * 60 + 10)));
    }
    {
        const auto locked = state->lock();
        locked->settings.activity_capture_enabled = true;
        locked->runtime.app_project_associations = {{"com.editor", {{website, 3}}}};
    }
    const struct {
        bool learn;
        const char* source;
        Json project_id;
    } cases[] = {
        {true, "learnedApp", website},
        {false, "dominantApp", nullptr},
    };
    for (const auto& c : cases) {
        state->lock()->settings.nudge.learn_app_projects = c.learn;
        const Json day = review(-1);
        const Json* activity = nullptr;
        for (const Json& p : day.at("proposals")) {
            if (p.at("kind") == "activity") activity = &p;
        }
        ASSERT_NE(activity, nullptr) << day.dump();
        EXPECT_EQ(activity->at("source"), c.source) << c.learn;
        EXPECT_EQ(activity->at("projectId"), c.project_id) << c.learn;
        EXPECT_EQ(activity->at("appName"), "Editor") << c.learn;
    }
}

TEST_F(ReviewCommands, AClockChangeDayIsTheWholeLocalDay) {
    const date::time_zone* berlin = date::locate_zone("Europe/Berlin");
    state->services().time_zone = berlin;
    // 26 October 2025 lasts 25 hours in Berlin: from 22:00Z on the 25th to 23:00Z on the 26th.
    entry("late-1", at("2025-10-26T22:30:00Z"), 15, std::nullopt, "Late call");
    entry("next-1", at("2025-10-26T23:10:00Z"), 15, std::nullopt, "Next day");
    const std::chrono::sys_time<std::chrono::milliseconds> now{std::chrono::milliseconds(state->now().unix_millis())};
    const auto today = std::chrono::floor<date::days>(date::make_zoned(berlin, now).get_local_time());
    const int offset = static_cast<int>((date::local_days(date::year{2025} / 10 / 26) - today).count());

    const Json day = review(offset);
    EXPECT_EQ(day.at("dayStart"), "2025-10-25T22:00:00Z");
    std::vector<std::string> entries;
    for (const Json& p : day.at("proposals")) {
        if (!p.at("entryId").is_null()) entries.push_back(p.at("entryId").get<std::string>());
    }
    EXPECT_EQ(entries, std::vector<std::string>{"late-1"}) << day.dump();
}

TEST_F(ReviewCommands, AcceptingCountsEveryChoiceAndKeepsTheFirstFailure) {
    const Json before = review(-1);
    const std::string first_gap = key_at(before, hour(10));
    const std::string second_gap = key_at(before, hour(12));
    const std::string titled = key_at(before, hour(13));
    const std::string untitled = key_at(before, hour(14));
    const std::string invoiced = key_at(before, hour(16));

    const rerud::base::log::Capture capture;
    const Answer first = call(
        "main", "accept_day_proposals",
        Json{{"dayOffset", -1},
             {"choices",
              {
                  {{"key", core::text::to_upper(first_gap)}, {"projectId", website}},  // letter case ignored
                  {{"key", "range with space"}},
                  {{"key", std::string(161, 'a')}},
                  {{"key", untitled}},                                   // no project: skipped
                  {{"key", second_gap}, {"projectId", "missing-project"}},  // fails first
                  {{"key", invoiced}, {"projectId", website}},              // fails too
                  {{"key", "range-1"}},                                  // not in the review
              }}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_EQ(first.value.at("accepted"), 1);
    EXPECT_EQ(first.value.at("skipped"), 4);
    EXPECT_EQ(first.value.at("failed"), 2);
    EXPECT_EQ(first.value.at("error"), "Client or project not found");
    EXPECT_FALSE(has_key(first.value.at("review"), first_gap));
    EXPECT_EQ(sql("SELECT project_id || '|' || entry_description || '|' || duration FROM time_entry WHERE "
                  "start_time = (SELECT min(start_time) FROM time_entry WHERE is_manual = 1)"),
              website + "|Backfill|60");
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE project_id IS NOT NULL"), "3");
    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "info rure_app::commands::review: day review: accepted Gap " + first_gap),
              lines.end());
    EXPECT_EQ(webhook_passes.size(), 1u);
    EXPECT_GE(data_snapshot_requests(), 1);

    // A meeting takes its proposed project; its meeting links follow the project's engagement.
    const Answer second = call("main", "accept_day_proposals",
                               Json{{"dayOffset", -1}, {"choices", {{{"key", titled}, {"projectId", nullptr}}}}});
    ASSERT_TRUE(second.ok) << second.value.dump();
    EXPECT_EQ(second.value.at("accepted"), 1);
    EXPECT_EQ(second.value.at("error"), nullptr);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'm-1'"), website);
    // Every written entry has its links aligned with its project's engagement: the new gap entry
    // as the meeting.
    ASSERT_EQ(aligned.size(), 2u);
    EXPECT_EQ(aligned[0].engagement_id, "urn:zuruz:engagement:9");
    EXPECT_EQ(aligned[1].entry_id, "m-1");
    EXPECT_EQ(aligned[1].engagement_id, "urn:zuruz:engagement:9");
    data_snapshot_requests();

    // No choices: nothing written, nothing asked for, the current review.
    const Answer none = call("main", "accept_day_proposals", Json{{"dayOffset", -1}, {"choices", Json::array()}});
    ASSERT_TRUE(none.ok) << none.value.dump();
    EXPECT_EQ(none.value.at("accepted"), 0);
    EXPECT_EQ(none.value.at("skipped"), 0);
    EXPECT_EQ(none.value.at("failed"), 0);
    EXPECT_EQ(none.value.at("error"), nullptr);
    EXPECT_EQ(none.value.at("review"), review(-1));
    EXPECT_EQ(data_snapshot_requests(), 0);
}

TEST_F(ReviewCommands, AcceptingWhileTheSuiteWriterLockIsHeldElsewhereLeavesTheEventLoopServing) {
    if (!services::testing::have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
    const std::filesystem::path container = dir.path() / "rerud";
    auto attached = state->services().store.attach_suite_container(container);
    ASSERT_TRUE(attached) << attached.error().text();
    const std::string gap = key_at(review(-1), hour(10));

    const LockedCall locked = call_while_locked(
        container, "accept_day_proposals",
        Json{{"dayOffset", -1}, {"choices", {{{"key", gap}, {"projectId", website}}}}});
    EXPECT_TRUE(locked.turned_before_the_answer) << "the event loop stood still while the write waited for the lock";
    ASSERT_TRUE(locked.answer.has_value());
    ASSERT_TRUE(locked.answer->ok) << locked.answer->value.dump();
    EXPECT_EQ(locked.answer->value.at("accepted"), 1);
    EXPECT_FALSE(has_key(locked.answer->value.at("review"), gap));
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE is_manual = 1 AND project_id = '" + website + "'"), "1");
}

TEST_F(ReviewCommands, AMeetingMovedOnAfterItsAcceptWhileTheLockIsHeldElsewhereKeepsTheLaterProject) {
    if (!services::testing::have_program("flock")) GTEST_SKIP() << "util-linux flock(1) is not installed";
    const std::filesystem::path container = dir.path() / "rerud";
    auto attached = state->services().store.attach_suite_container(container);
    ASSERT_TRUE(attached) << attached.error().text();
    const std::string other = project("Beta", "Shop", "urn:zuruz:engagement:4");
    const std::string meeting = key_at(review(-1), hour(13));

    // The user accepts the meeting for the website, then moves it on to the shop: both wait for
    // the lock, and the later edit has the last word.
    const auto calls = calls_while_locked(
        container, {
                       {"accept_day_proposals",
                        Json{{"dayOffset", -1}, {"choices", {{{"key", meeting}, {"projectId", website}}}}}},
                       {"assign_entry", Json{{"entryId", "m-1"}, {"projectId", other}}},
                   });
    for (const LockedCall& c : calls) {
        ASSERT_TRUE(c.answer.has_value());
        ASSERT_TRUE(c.answer->ok) << c.answer->value.dump();
    }
    EXPECT_EQ(calls[0].answer->value.at("accepted"), 1);
    EXPECT_EQ(calls[0].answered_as, 0);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'm-1'"), other);
}

TEST_F(ReviewCommands, TheReviewAndHidingAProposalLeaveTheEventLoopServingWhileTheStoreIsBusy) {
    const std::string gap = key_at(review(-1), hour(10));
    const struct {
        const char* command;
        Json args;
    } cases[] = {
        {"get_day_review", Json{{"dayOffset", -1}}},
        {"set_day_proposal_dismissed", Json{{"dayOffset", -1}, {"key", gap}, {"dismissed", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const LockedCall busy = call_while_store_busy(c.command, c.args);
        EXPECT_TRUE(busy.turned_before_the_answer) << "the event loop stood still while the store was busy";
        ASSERT_TRUE(busy.answer.has_value());
        ASSERT_TRUE(busy.answer->ok) << busy.answer->value.dump();
        EXPECT_EQ(busy.answer->value.at("dayOffset"), -1);
    }
    EXPECT_FALSE(has_key(review(-1), gap));
    EXPECT_EQ(sql("SELECT count(*) FROM dismissed_proposal WHERE key = '" + core::text::ascii_lower(gap) + "'"), "1");
}

TEST_F(ReviewCommands, AProposalChosenTwiceInOneCallIsBookedOnce) {
    const std::string other = project("Beta", "Shop", "urn:zuruz:engagement:4");
    const Json before = review(-1);
    const std::string gap = key_at(before, hour(10));
    const std::string meeting = key_at(before, hour(14));

    const Answer got = call("main", "accept_day_proposals",
                            Json{{"dayOffset", -1},
                                 {"choices",
                                  {
                                      {{"key", gap}, {"projectId", "missing-project"}},  // nothing written
                                      {{"key", gap}, {"projectId", website}},
                                      {{"key", meeting}, {"projectId", website}},
                                      {{"key", core::text::to_upper(gap)}, {"projectId", other}},
                                      {{"key", meeting}, {"projectId", other}},
                                  }}});
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value.at("accepted"), 2);
    EXPECT_EQ(got.value.at("skipped"), 2);
    EXPECT_EQ(got.value.at("failed"), 1);
    EXPECT_EQ(got.value.at("error"), "Client or project not found");
    // The stretch holds one entry, of the choice that was carried out; the meeting stays with
    // the first project it was given and is announced once.
    EXPECT_EQ(sql("SELECT count(*) || '|' || group_concat(project_id) FROM time_entry WHERE start_time < '" +
                  core::time::format_db_timestamp(hour(11)) + "' AND end_time > '" +
                  core::time::format_db_timestamp(hour(10)) + "'"),
              "1|" + website);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'm-2'"), website);
    EXPECT_EQ(webhook_passes.size(), 2u);
}

// A second window, or a second click that got through, accepts what the first already booked:
// the review is read again for each call, so nothing is written twice, and a meeting deleted
// meanwhile (by sync) is left alone.
TEST_F(ReviewCommands, AcceptingTheSameProposalsAgainWritesNothingTwice) {
    const auto start = *store().get_entry("a-2")->value().start_time;
    ASSERT_TRUE(store().remember_ai_review("a-2", 30, 60, *start.plus(1800), hour(20)));
    const Json before = review(-1);
    const Json choices = {{{"key", key_at(before, hour(10))}, {"projectId", website}},
                          {{"key", key_at(before, hour(14))}, {"projectId", website}},
                          {{"key", "ai-a-2"}}};

    const Answer first = call("main", "accept_day_proposals", Json{{"dayOffset", -1}, {"choices", choices}});
    ASSERT_TRUE(first.ok) << first.value.dump();
    EXPECT_EQ(first.value.at("accepted"), 3);
    const std::size_t announced = webhook_passes.size();
    EXPECT_EQ(sql("SELECT duration FROM time_entry WHERE id = 'a-2'"), "30");
    // The meeting moved on to another project in the other window.
    const std::string other = project("Beta", "Shop");
    EXPECT_TRUE(call("main", "assign_entry", Json{{"entryId", "m-2"}, {"projectId", other}}).ok);

    const Answer again = call("main", "accept_day_proposals", Json{{"dayOffset", -1}, {"choices", choices}});
    ASSERT_TRUE(again.ok) << again.value.dump();
    EXPECT_EQ(again.value.at("accepted"), 0);
    EXPECT_EQ(again.value.at("skipped"), 3);
    EXPECT_EQ(again.value.at("failed"), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE is_manual = 1"), "1");
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'm-2'"), other);
    EXPECT_EQ(sql("SELECT duration FROM time_entry WHERE id = 'a-2'"), "30");
    EXPECT_EQ(webhook_passes.size(), announced + 1);  // the hand-made assignment only

    // A meeting shown, then deleted before its accept.
    const std::string meeting = key_at(review(-1), hour(13));
    sql("DELETE FROM time_entry WHERE id = 'm-1'");
    const Answer gone = call("main", "accept_day_proposals",
                             Json{{"dayOffset", -1}, {"choices", {{{"key", meeting}, {"projectId", website}}}}});
    ASSERT_TRUE(gone.ok) << gone.value.dump();
    EXPECT_EQ(gone.value.at("skipped"), 1);
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE id = 'm-1'"), "0");
}

// Gaps shown, then entries of another project added in them before the accept: what is booked is
// only the time still untracked, and a gap that is no longer there (its start now tracked, or
// what is left of it too short) is skipped, so no second of the new entries is booked again.
TEST_F(ReviewCommands, AGapFilledMeanwhileIsBookedOnlyWhereItIsStillUntracked) {
    const std::string other = project("Beta", "Shop");
    const Json before = review(-1);
    const struct {
        UtcDateTime gap;
        UtcDateTime added;
        std::int32_t minutes;
    } cases[] = {
        {hour(10), *hour(10).plus(1800), 30},  // the end of the gap: its start is still booked
        {*hour(14).plus(1800), *hour(14).plus(1800), 20},  // its start: the gap moved on
        {hour(12), *hour(12).plus(600), 40},  // its middle: 10 minutes left on each side
    };
    Json choices = Json::array();
    for (const auto& c : cases) {
        choices.push_back({{"key", key_at(before, c.gap)}, {"projectId", website}});
        entry("added-" + iso(c.added), c.added, c.minutes, other);
    }

    const Answer got = call("main", "accept_day_proposals", Json{{"dayOffset", -1}, {"choices", choices}});
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value.at("accepted"), 1);
    EXPECT_EQ(got.value.at("skipped"), 2);
    EXPECT_EQ(got.value.at("failed"), 0);
    EXPECT_EQ(sql("SELECT group_concat(start_time || '|' || end_time) FROM time_entry WHERE is_manual = 1 AND "
                  "project_id = '" + website + "'"),
              core::time::format_db_timestamp(hour(10)) + "|" + core::time::format_db_timestamp(*hour(10).plus(1800)));
}

TEST_F(ReviewCommands, AChosenProjectIdOutsideTheKeyRuleIsIgnored) {
    const Json before = review(-1);
    const std::string gap = key_at(before, hour(10));
    const std::string titled = key_at(before, hour(13));  // proposes the website

    const Answer got = call("main", "accept_day_proposals",
                            Json{{"dayOffset", -1},
                                 {"choices",
                                  {
                                      {{"key", gap}, {"projectId", website + " "}},  // no project of its own
                                      {{"key", titled}, {"projectId", "shop@example"}},
                                  }}});
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value.at("accepted"), 1);
    EXPECT_EQ(got.value.at("skipped"), 1);
    EXPECT_EQ(got.value.at("failed"), 0);
    EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = 'm-1'"), website);
    EXPECT_EQ(sql("SELECT count(*) FROM time_entry WHERE is_manual = 1"), "0");
}

// Aligning an entry's links with no engagement takes away the link it has, so a booked session
// keeps pointing at its project's engagement, and an entry of a project without one at nothing.
TEST_F(ReviewCommands, AnAcceptedSessionKeepsItsLinksToItsProjectsEngagement) {
    const std::string plain = project("Beta", "Shop");
    entry("s-plain", hour(18), 60, plain, "Agent session");
    for (const char* id : {"a-2", "s-plain"}) {
        const auto start = *store().get_entry(id)->value().start_time;
        ASSERT_TRUE(store().remember_ai_review(id, 30, 60, *start.plus(1800), hour(20)));
    }
    const Answer got = call("main", "accept_day_proposals",
                            Json{{"dayOffset", -1}, {"choices", {{{"key", "ai-a-2"}}, {{"key", "ai-s-plain"}}}}});
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value.at("accepted"), 2);
    EXPECT_EQ(sql("SELECT duration FROM time_entry WHERE id = 'a-2'"), "30");
    ASSERT_EQ(aligned.size(), 2u);
    EXPECT_EQ(aligned[0].entry_id, "a-2");
    EXPECT_EQ(aligned[0].engagement_id, "urn:zuruz:engagement:9");
    EXPECT_EQ(aligned[1].entry_id, "s-plain");
    EXPECT_EQ(aligned[1].engagement_id, std::nullopt);
}

TEST_F(ReviewCommands, DismissingStoresTheKeyInLowerCaseForTheDay) {
    const std::string gap = key_at(review(-1), hour(10));

    const Answer empty = call("main", "set_day_proposal_dismissed", Json{{"dayOffset", -1}, {"key", ""}, {"dismissed", true}});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.value, "Proposal is required");
    EXPECT_EQ(sql("SELECT count(*) FROM dismissed_proposal"), "0");

    const Answer dismissed = call("main", "set_day_proposal_dismissed",
                                  Json{{"dayOffset", -1}, {"key", core::text::to_upper(gap)}, {"dismissed", true}});
    ASSERT_TRUE(dismissed.ok) << dismissed.value.dump();
    EXPECT_EQ(sql("SELECT day || '|' || key FROM dismissed_proposal"), day_of(yesterday) + "|" + gap);
    EXPECT_EQ(dismissed.value.at("dismissedCount"), 1);
    EXPECT_FALSE(has_key(dismissed.value, gap));

    const Answer restored =
        call("main", "set_day_proposal_dismissed", Json{{"dayOffset", -1}, {"key", gap}, {"dismissed", false}});
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_EQ(restored.value.at("dismissedCount"), 0);
    EXPECT_TRUE(has_key(restored.value, gap));
    EXPECT_EQ(sql("SELECT count(*) FROM dismissed_proposal"), "0");

    // A day after today is today.
    const Answer ahead =
        call("main", "set_day_proposal_dismissed", Json{{"dayOffset", 3}, {"key", "range-1"}, {"dismissed", true}});
    ASSERT_TRUE(ahead.ok) << ahead.value.dump();
    EXPECT_EQ(ahead.value.at("dayOffset"), 0);
    EXPECT_EQ(sql("SELECT day || '|' || key FROM dismissed_proposal"), day_of(today) + "|range-1");
    EXPECT_EQ(data_snapshot_requests(), 0);

    // A key the day does not have is stored when it keeps the rule: 1 to 160 bytes of ASCII
    // letters, digits, "-" and "_".
    const struct {
        std::string key;
        bool stored;
    } keys[] = {
        {"Range_9-x", true},
        {std::string(160, 'a'), true},
        {std::string(161, 'a'), false},
        {"range 1", false},
    };
    for (const auto& k : keys) {
        const Answer got =
            call("main", "set_day_proposal_dismissed", Json{{"dayOffset", -1}, {"key", k.key}, {"dismissed", true}});
        EXPECT_EQ(got.ok, k.stored) << k.key << ": " << got.value.dump();
        EXPECT_EQ(sql("SELECT count(*) FROM dismissed_proposal WHERE day = '" + day_of(yesterday) + "' AND key = '" +
                      core::text::ascii_lower(k.key) + "'"),
                  k.stored ? "1" : "0")
            << k.key;
        if (!k.stored) {
            EXPECT_EQ(got.value, "Proposal is required") << k.key;
        }
    }
}

TEST_F(ReviewCommands, AMeetingWhoseIdHoldsMoreThanTheKeyRuleCanBeDismissedAndAccepted) {
    // Calendar event ids carry "@" and "."; an imported meeting's id may be longer than a key.
    const std::string ids[] = {"riri-Ev7@cal.example.org",
                               "calendar.example-" + std::string(120, 'x') + "@host.example"};
    for (const std::string& id : ids) {
        entry(id, hour(18), 30, std::nullopt, "Planning");
        const std::string key = key_at(review(-1), hour(18));
        EXPECT_EQ(key, "meeting-" + core::text::ascii_lower(id));

        const Answer dismissed =
            call("main", "set_day_proposal_dismissed", Json{{"dayOffset", -1}, {"key", key}, {"dismissed", true}});
        ASSERT_TRUE(dismissed.ok) << id << ": " << dismissed.value.dump();
        EXPECT_FALSE(has_key(dismissed.value, key)) << id;
        EXPECT_EQ(sql("SELECT key FROM dismissed_proposal"), key);
        const Answer restored =
            call("main", "set_day_proposal_dismissed", Json{{"dayOffset", -1}, {"key", key}, {"dismissed", false}});
        ASSERT_TRUE(restored.ok) << id << ": " << restored.value.dump();
        EXPECT_TRUE(has_key(restored.value, key)) << id;
        EXPECT_EQ(sql("SELECT count(*) FROM dismissed_proposal"), "0");

        const Answer accepted = call("main", "accept_day_proposals",
                                     Json{{"dayOffset", -1}, {"choices", {{{"key", key}, {"projectId", website}}}}});
        ASSERT_TRUE(accepted.ok) << accepted.value.dump();
        EXPECT_EQ(accepted.value.at("accepted"), 1) << id;
        EXPECT_EQ(sql("SELECT project_id FROM time_entry WHERE id = '" + id + "'"), website);
    }

    // A key that is neither the rule's nor one of the day's is refused all the same.
    for (const bool dismissed : {true, false}) {
        const Answer foreign = call("main", "set_day_proposal_dismissed",
                                    Json{{"dayOffset", -1}, {"key", "meeting-x@y.z"}, {"dismissed", dismissed}});
        EXPECT_FALSE(foreign.ok) << dismissed;
        EXPECT_EQ(foreign.value, "Proposal is required");
    }
    EXPECT_EQ(sql("SELECT count(*) FROM dismissed_proposal"), "0");
}

TEST_F(ReviewCommands, MeetingProposalsListEachPlacedEntryOnce) {
    const Answer got = call("main", "get_meeting_proposals");
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value, Json::parse(R"([{"entryId":"m-1","projectId":")" + website + R"(","source":"earlierTitle"}])"));
}

}  // namespace
}  // namespace rure::app::commands
