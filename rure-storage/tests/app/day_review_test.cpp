#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace rure::storage::testing {
namespace {

std::string ts_text(UtcDateTime t) { return core::time::format_db_timestamp(t); }

class DayReviewTest : public AppStoreTest {
protected:
    void SetUp() override {
        AppStoreTest::SetUp();
        client_ = ok(store().create_client(ClientInput{"Acme", {}, {}, 100.0, 0, {}}, now_)).client;
        ProjectInput in;
        in.name = "Web";
        project_ = ok(store().create_project(client_.id, in, now_)).project;
    }

    // A finished (or, without end, running) entry written by another program.
    void add_entry(const std::string& id, UtcDateTime start, std::optional<UtcDateTime> end, bool with_project,
                   const std::string& invoice = "NULL") {
        const std::string project = with_project ? "'" + project_.id + "'" : "NULL";
        const std::string client = with_project ? "'" + client_.id + "'" : "NULL";
        cli("INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration, "
            "is_running, is_manual, billable, kg_invoice_ref, created_at, updated_at) VALUES ('" +
            id + "', " + client + ", " + project + ", 'About " + id + "', '" + ts_text(start) + "', " +
            (end ? "'" + ts_text(*end) + "'" : std::string("NULL")) + ", 0, " + (end ? "0" : "1") + ", 0, 1, " +
            invoice + ", '" + ts_text(start) + "', '" + ts_text(start) + "');");
    }

    DayReviewRequest request(bool capture = false) const {
        DayReviewRequest r;
        r.day_start = day_start_;
        r.day_end = day_end_;
        r.now = day_end_;
        r.capture_enabled = capture;
        return r;
    }

    static std::vector<std::string> keys(const DayReview& review) {
        std::vector<std::string> out;
        for (const auto& p : review.proposals) out.push_back(p.key);
        return out;
    }

    // 2025-03-30 in Europe/Berlin: the spring change, a day of 23 hours.
    const UtcDateTime day_start_ = at(2025, 3, 29, 23);
    const UtcDateTime day_end_ = at(2025, 3, 30, 22);
    const UtcDateTime now_ = at(2025, 3, 31, 8);
    Client client_;
    Project project_;
};

TEST_F(DayReviewTest, GapsBetweenEntriesHaveStableRangeKeys) {
    add_entry("a", at(2025, 3, 30, 5), at(2025, 3, 30, 7), true);
    add_entry("b", at(2025, 3, 30, 8), at(2025, 3, 30, 9), true);
    add_entry("c", at(2025, 3, 30, 9, 14, 59), at(2025, 3, 30, 10), true);  // 14 min 59 s after b: no gap
    add_entry("d", at(2025, 3, 30, 10, 15), at(2025, 3, 30, 11), true);     // 15 min after c: a gap
    const auto review = ok(store().day_review(request()));
    EXPECT_EQ(review.day, "2025-03-30");
    ASSERT_EQ(review.proposals.size(), 2u);
    const auto& first = review.proposals[0];
    EXPECT_EQ(first.key, "range-29055300");  // 09:00 local
    EXPECT_EQ(first.kind, ProposalKind::gap);
    EXPECT_EQ(first.source, ProposalSource::neutral);
    EXPECT_EQ(first.start, at(2025, 3, 30, 7));
    EXPECT_EQ(first.end, at(2025, 3, 30, 8));
    EXPECT_FALSE(first.project_id);
    EXPECT_EQ(review.proposals[1].start, at(2025, 3, 30, 10));
    EXPECT_EQ(review.proposals[1].end, at(2025, 3, 30, 10, 15));
    EXPECT_EQ(review.dismissed_count, 0);
}

TEST_F(DayReviewTest, DismissalsMatchIgnoringCaseAndAreCounted) {
    add_entry("a", at(2025, 3, 30, 5), at(2025, 3, 30, 7), true);
    add_entry("b", at(2025, 3, 30, 8), at(2025, 3, 30, 9), true);
    const auto counter = store().change_counter();
    EXPECT_TRUE(ok(store().set_proposal_dismissed("2025-03-30", "RANGE-29055300", true, now_)));
    EXPECT_FALSE(ok(store().set_proposal_dismissed("2025-03-30", "range-29055300", true, now_)));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM dismissed_proposal;"), "1\n");
    auto review = ok(store().day_review(request()));
    EXPECT_TRUE(review.proposals.empty());
    EXPECT_EQ(review.dismissed_count, 1);
    // Another day keeps its own dismissals.
    EXPECT_TRUE(ok(store().set_proposal_dismissed("2025-03-31", "range-29055300", true, now_)));
    EXPECT_TRUE(ok(store().set_proposal_dismissed("2025-03-30", "range-29055300", false, now_)));
    EXPECT_FALSE(ok(store().set_proposal_dismissed("2025-03-30", "range-29055300", false, now_)));
    review = ok(store().day_review(request()));
    EXPECT_EQ(keys(review), std::vector<std::string>{"range-29055300"});
    // App-local: no listener hears of any of it.
    EXPECT_EQ(store().change_counter(), counter);
}

TEST_F(DayReviewTest, UnassignedFinishedEntriesBecomeMeetingProposals) {
    ProjectInput in;
    in.name = "Archived";
    const auto archived = ok(store().create_project(client_.id, in, now_)).project;
    cli("UPDATE project SET is_active = 0 WHERE id = '" + archived.id + "';");
    add_entry("Meet-1", at(2025, 3, 30, 7), at(2025, 3, 30, 8), false);
    add_entry("meet-2", at(2025, 3, 30, 9), at(2025, 3, 30, 10), false, "'INV-1'");
    add_entry("running", at(2025, 3, 30, 11), std::nullopt, false);
    add_entry("yesterday", at(2025, 3, 29, 20), at(2025, 3, 29, 21), false);
    add_entry("tomorrow", day_end_, at(2025, 3, 30, 23), false);  // starts as the next day begins
    auto req = request();
    req.now = at(2025, 3, 30, 12);
    req.meeting_suggestions["Meet-1"] = MeetingSuggestion{core::text::to_upper(project_.id), ProposalSource::ririProject};
    req.meeting_suggestions["meet-2"] = MeetingSuggestion{archived.id, ProposalSource::earlierTitle};
    const auto review = ok(store().day_review(req));
    std::vector<const DayProposal*> meetings;
    for (const auto& p : review.proposals) {
        if (p.kind == ProposalKind::meeting) meetings.push_back(&p);
    }
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0]->key, "meeting-meet-1");
    EXPECT_EQ(meetings[0]->entry_id, "Meet-1");
    EXPECT_EQ(meetings[0]->source, ProposalSource::ririProject);
    EXPECT_EQ(meetings[0]->project_id, project_.id);
    EXPECT_EQ(meetings[0]->client_name, "Acme");
    EXPECT_EQ(meetings[0]->description, "About Meet-1");
    // An archived suggestion is no suggestion.
    EXPECT_EQ(meetings[1]->source, ProposalSource::neutral);
    EXPECT_FALSE(meetings[1]->project_id);
    EXPECT_TRUE(meetings[1]->invoiced);
    // Ordered by start.
    for (std::size_t i = 1; i < review.proposals.size(); ++i) {
        EXPECT_LE(review.proposals[i - 1].start, review.proposals[i].start);
    }
}

TEST_F(DayReviewTest, CapturedActivityGivesActivityProposalsWithLearnedProjects) {
    add_entry("a", at(2025, 3, 30, 5), at(2025, 3, 30, 7), true);
    add_entry("b", at(2025, 3, 30, 8), at(2025, 3, 30, 9), true);
    for (int m = 0; m < 40; ++m) {
        ok(store().insert_activity_sample("com.editor", "Editor", "main.cpp", at(2025, 3, 30, 7, m, 10)));
    }
    auto review = ok(store().day_review(request(true)));
    ASSERT_FALSE(review.proposals.empty());
    const auto& p = review.proposals[0];
    EXPECT_EQ(p.kind, ProposalKind::activity);
    EXPECT_EQ(p.source, ProposalSource::dominantApp);
    EXPECT_EQ(p.app_name, "Editor");
    EXPECT_EQ(p.description, "Editor");
    EXPECT_FALSE(p.project_id);

    // The app learns per application identifier, as a timer start records the application in
    // front; counts under the display name are not the sampled application's.
    auto req = request(true);
    req.learned_apps = core::calc::LearnedCounts{{"Editor", {{project_.id, 3}}}};
    review = ok(store().day_review(req));
    ASSERT_FALSE(review.proposals.empty());
    EXPECT_EQ(review.proposals[0].source, ProposalSource::dominantApp);
    EXPECT_FALSE(review.proposals[0].project_id);

    req.learned_apps = core::calc::LearnedCounts{{"com.editor", {{project_.id, 3}}}};
    review = ok(store().day_review(req));
    ASSERT_FALSE(review.proposals.empty());
    EXPECT_EQ(review.proposals[0].source, ProposalSource::learnedApp);
    EXPECT_EQ(review.proposals[0].project_id, project_.id);
    EXPECT_EQ(review.proposals[0].client_id, client_.id);
    EXPECT_EQ(review.proposals[0].app_name, "Editor");

    // The learned project's client archived: no suggestion.
    cli("UPDATE client SET is_active = 0;");
    review = ok(store().day_review(req));
    EXPECT_EQ(review.proposals[0].source, ProposalSource::dominantApp);

    // Capture off: the same stretch is a plain gap.
    review = ok(store().day_review(request(false)));
    ASSERT_EQ(review.proposals.size(), 1u);
    EXPECT_EQ(review.proposals[0].kind, ProposalKind::gap);
}

TEST_F(DayReviewTest, AnActivityStretchIsProposedOnlyForTheUntrackedTimeBesideEntriesOffTheMinute) {
    // Timers start and stop at any second; the sampled minutes around them must not reach into
    // them, or accepting the stretch for the same project is refused as an overlap and for
    // another one counts the shared seconds twice.
    struct Case {
        const char* name;
        UtcDateTime before_end;  // the entry before the stretch ends here
        UtcDateTime after_start;  // the entry after it starts here (still running for `running`)
        bool running;
    };
    const Case cases[] = {
        {"both ends inside a minute", at(2025, 3, 30, 7, 0, 30), at(2025, 3, 30, 8, 0, 20), false},
        {"the end on the minute", at(2025, 3, 30, 7), at(2025, 3, 30, 8, 0, 20), false},
        {"the start on the minute", at(2025, 3, 30, 7, 0, 59), at(2025, 3, 30, 8), false},
        {"a running timer after it", at(2025, 3, 30, 7, 0, 30), at(2025, 3, 30, 8, 0, 20), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli("DELETE FROM time_entry; DELETE FROM activity_sample;");
        add_entry("before", at(2025, 3, 30, 6), c.before_end, true);
        add_entry("after", c.after_start,
                  c.running ? std::nullopt : std::optional<UtcDateTime>(at(2025, 3, 30, 9)), true);
        for (std::int64_t m = 0; m < 120; ++m) {  // 06:30 to 08:30, a sample in every minute
            const UtcDateTime sampled = *at(2025, 3, 30, 6, 30, 10).plus(m * 60);
            ok(store().insert_activity_sample("com.editor", "Editor", "main.cpp", sampled));
        }
        auto req = request(true);
        req.now = at(2025, 3, 30, 10);
        req.learned_apps = core::calc::LearnedCounts{{"com.editor", {{project_.id, 3}}}};
        const auto review = ok(store().day_review(req));
        ASSERT_EQ(review.proposals.size(), 1u);
        const DayProposal& p = review.proposals[0];
        EXPECT_EQ(p.start, c.before_end);
        EXPECT_EQ(p.end, c.after_start);
        ASSERT_EQ(p.project_id, project_.id);

        const auto added = ok(store().accept_day_proposals(p, "Backfill", req.now));
        EXPECT_EQ(added.entry.start_time, c.before_end);
        EXPECT_EQ(added.entry.end_time, c.after_start);
        EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry a JOIN time_entry b ON a.id < b.id "
                      "WHERE a.start_time < coalesce(b.end_time, '9999') AND b.start_time < coalesce(a.end_time, '9999');"),
                  "0\n");
    }
}

TEST_F(DayReviewTest, OpenAiReviewsProposeTheActiveEnd) {
    add_entry("ai-1", at(2025, 3, 30, 10), at(2025, 3, 30, 12), true);
    add_entry("ai-2", at(2025, 3, 30, 13), at(2025, 3, 30, 14), true);
    add_entry("ai-3", at(2025, 3, 30, 15), at(2025, 3, 30, 16), false);
    ok(store().remember_ai_review("ai-1", 60, 120, at(2025, 3, 30, 11), now_));
    ok(store().remember_ai_review("AI-2", 60, 60, at(2025, 3, 30, 14), now_));  // equal to the end
    ok(store().remember_ai_review("ai-3", 10, 60, at(2025, 3, 30, 9), now_));   // before the start
    // A session booked to a project archived since still names that project.
    cli("UPDATE project SET is_active = 0;");
    const auto review = ok(store().day_review(request()));
    std::vector<const DayProposal*> ai;
    for (const auto& p : review.proposals) {
        if (p.kind == ProposalKind::aiSession) ai.push_back(&p);
    }
    ASSERT_EQ(ai.size(), 3u);
    EXPECT_EQ(ai[0]->key, "ai-ai-1");
    EXPECT_EQ(ai[0]->end, at(2025, 3, 30, 11));
    EXPECT_EQ(ai[0]->source, ProposalSource::aiSession);
    EXPECT_EQ(ai[0]->project_name, "Web");
    EXPECT_EQ(ai[1]->end, at(2025, 3, 30, 14));
    EXPECT_EQ(ai[2]->end, at(2025, 3, 30, 16));
    EXPECT_FALSE(ai[2]->project_id);
    const auto pairs = ok(store().open_ai_reviews_for_day(day_start_, day_end_));
    EXPECT_EQ(pairs.size(), 3u);
    EXPECT_TRUE(ok(store().open_ai_reviews_for_day(day_end_, day_end_.plus(86'400).value())).empty());
}

TEST_F(DayReviewTest, AnOpenAiReviewBelongsToTheDayItsSessionStarts) {
    add_entry("at-start", day_start_, at(2025, 3, 30, 1), true);
    add_entry("at-end", day_end_, at(2025, 3, 30, 23), true);
    for (const char* id : {"at-start", "at-end"}) ok(store().remember_ai_review(id, 1, 2, std::nullopt, now_));
    const auto ids = [&](UtcDateTime from, UtcDateTime to) {
        std::vector<std::string> out;
        for (const auto& pair : ok(store().open_ai_reviews_for_day(from, to))) out.push_back(pair.entry.id);
        return out;
    };
    EXPECT_EQ(ids(day_start_, day_end_), std::vector<std::string>{"at-start"});
    EXPECT_EQ(ids(day_end_, day_end_.plus(86'400).value()), std::vector<std::string>{"at-end"});
}

TEST_F(DayReviewTest, RememberingAndClosingReviews) {
    add_entry("s", at(2025, 3, 30, 10), at(2025, 3, 30, 12), true);
    const auto counter = store().change_counter();
    ok(store().remember_ai_review("s", 30, 120, at(2025, 3, 30, 10, 30), now_));
    ok(store().remember_ai_review("s", 45, 120, std::nullopt, now_.plus(1, 999'999).value()));
    EXPECT_EQ(cli("SELECT entry_id, quote(active_end), active_minutes, wallclock_minutes, created_at FROM "
                  "open_ai_review;"),
              "s|NULL|45|120|2025-03-31 08:00:01.000\n");
    EXPECT_EQ(err(store().remember_ai_review("gone", 1, 2, std::nullopt, now_)), "Time entry not found");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM open_ai_review;"), "1\n");
    EXPECT_TRUE(ok(store().close_ai_review("S")));
    EXPECT_FALSE(ok(store().close_ai_review("s")));
    EXPECT_EQ(store().change_counter(), counter);
    // Deleting the entry removes its review.
    ok(store().remember_ai_review("s", 30, 120, std::nullopt, now_));
    cli("PRAGMA foreign_keys = ON; DELETE FROM time_entry WHERE id = 's';");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM open_ai_review;"), "0\n");
}

TEST_F(DayReviewTest, BookingAnAiSessionShortensItAndClosesTheReview) {
    add_entry("s", at(2025, 3, 30, 10), at(2025, 3, 30, 12), true);
    ok(store().remember_ai_review("s", 60, 120, at(2025, 3, 30, 11), now_));
    auto review = ok(store().day_review(request()));
    const DayProposal* proposal = nullptr;
    for (const auto& p : review.proposals) {
        if (p.kind == ProposalKind::aiSession) proposal = &p;
    }
    ASSERT_NE(proposal, nullptr);
    const auto booked = ok(store().accept_day_proposals(*proposal, "Backfill", now_));
    EXPECT_EQ(booked.entry.id, "s");
    EXPECT_EQ(booked.entry.end_time, at(2025, 3, 30, 11));
    EXPECT_EQ(booked.entry.duration, 60);
    ASSERT_EQ(booked.triggers.size(), 1u);
    EXPECT_EQ(booked.triggers[0].event, WebhookEvent::time_entry_updated);
    EXPECT_EQ(cli("SELECT end_time, duration FROM time_entry WHERE id = 's'; SELECT COUNT(*) FROM open_ai_review;"),
              "2025-03-30 11:00:00.000|60\n0\n");
    EXPECT_EQ(changes_.back().tables, TableSet{StoreTable::TimeEntry});
}

TEST_F(DayReviewTest, BookingLeavesEntriesAloneOutsideTheirSpan) {
    add_entry("same", at(2025, 3, 30, 10), at(2025, 3, 30, 12), true);
    add_entry("run", at(2025, 3, 30, 13), std::nullopt, true);
    add_entry("inv", at(2025, 3, 30, 14), at(2025, 3, 30, 16), true, "'INV-9'");
    for (const char* id : {"same", "run", "inv"}) ok(store().remember_ai_review(id, 1, 2, std::nullopt, now_));
    DayProposal p;
    p.kind = ProposalKind::aiSession;
    p.source = ProposalSource::aiSession;
    p.entry_id = "same";
    p.start = at(2025, 3, 30, 10);
    // At the entry's end, at its start and before it: nothing to shorten.
    for (const UtcDateTime end : {at(2025, 3, 30, 12), at(2025, 3, 30, 10), at(2025, 3, 30, 9)}) {
        SCOPED_TRACE(ts_text(end));
        p.end = end;
        const auto booked = ok(store().accept_day_proposals(p, "Backfill", now_));
        EXPECT_TRUE(booked.triggers.empty());
        EXPECT_EQ(booked.entry.end_time, at(2025, 3, 30, 12));
        EXPECT_EQ(cli("SELECT end_time FROM time_entry WHERE id = 'same';"), "2025-03-30 12:00:00.000\n");
    }
    p.entry_id = "run";
    p.end = at(2025, 3, 30, 13, 30);
    const auto booked = ok(store().accept_day_proposals(p, "Backfill", now_));
    EXPECT_TRUE(booked.triggers.empty());
    EXPECT_FALSE(booked.entry.end_time);
    EXPECT_EQ(cli("SELECT entry_id FROM open_ai_review;"), "inv\n");

    p.entry_id = "inv";
    p.end = at(2025, 3, 30, 15);
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Invoiced — read-only");
    EXPECT_EQ(cli("SELECT entry_id FROM open_ai_review;"), "inv\n");
    p.entry_id = "nobody";
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Time entry not found");
    p.entry_id.reset();
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Time entry not found");
}

TEST_F(DayReviewTest, WindowsAndMeetingsNeedAProject) {
    DayProposal p;
    p.kind = ProposalKind::gap;
    p.start = at(2025, 3, 30, 7);
    p.end = at(2025, 3, 30, 8);
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Project is required");
    p.kind = ProposalKind::meeting;
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Project is required");
    p.project_id = project_.id;
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Time entry not found");
    add_entry("inv", at(2025, 3, 30, 14), at(2025, 3, 30, 16), false, "'INV-9'");
    p.entry_id = "inv";
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Invoiced — read-only");
    EXPECT_EQ(cli("SELECT quote(project_id) FROM time_entry WHERE id = 'inv';"), "NULL\n");
    p.kind = ProposalKind::activity;
    p.project_id = "missing";
    EXPECT_EQ(err(store().accept_day_proposals(p, "Backfill", now_)), "Client or project not found");
}


TEST_F(DayReviewTest, AcceptingAWindowAddsAnEntryAndAMeetingIsAssigned) {
    add_entry("a", at(2025, 3, 30, 5), at(2025, 3, 30, 7), true);
    add_entry("m", at(2025, 3, 30, 9), at(2025, 3, 30, 10), false);
    DayProposal window;
    window.kind = ProposalKind::gap;
    window.start = at(2025, 3, 30, 7);
    window.end = at(2025, 3, 30, 8);
    window.description = "   ";
    window.project_id = project_.id;
    const auto added = ok(store().accept_day_proposals(window, "Backfill", now_));
    EXPECT_EQ(added.entry.entry_description, "Backfill");
    EXPECT_EQ(added.entry.client_id, client_.id);
    EXPECT_EQ(added.entry.project_id, project_.id);

    DayProposal meeting;
    meeting.kind = ProposalKind::meeting;
    meeting.start = at(2025, 3, 30, 9);
    meeting.end = at(2025, 3, 30, 10);
    meeting.entry_id = "m";
    meeting.project_id = project_.id;
    const auto assigned = ok(store().accept_day_proposals(meeting, "Backfill", now_));
    EXPECT_EQ(assigned.entry.project_id, project_.id);
    ASSERT_EQ(assigned.triggers.size(), 1u);
    EXPECT_EQ(assigned.triggers[0].event, WebhookEvent::time_entry_created);
    // Both are gone from the next review.
    for (const auto& p : ok(store().day_review(request())).proposals) {
        EXPECT_NE(p.key, "meeting-m");
        EXPECT_NE(p.start, at(2025, 3, 30, 7));
    }
}

TEST_F(DayReviewTest, EntriesOverMidnightAndARunningTimerBoundTheDaysStretches) {
    // One entry began the evening before, one runs into the next day, an unassigned meeting runs
    // past midnight, and a timer runs from noon; the computer was in use all the while.
    add_entry("into", at(2025, 3, 29, 22), at(2025, 3, 30, 0), true);
    add_entry("out", at(2025, 3, 30, 21, 30), at(2025, 3, 30, 23), true);
    add_entry("late-call", at(2025, 3, 30, 20), at(2025, 3, 30, 22, 30), false);
    add_entry("timer", at(2025, 3, 30, 12), std::nullopt, true);
    for (std::int64_t m = 0; m < 26 * 60; ++m) {
        ok(store().insert_activity_sample("com.editor", "Editor", "main.cpp", *at(2025, 3, 29, 21, 0, 10).plus(m * 60)));
    }
    struct Span {
        ProposalKind kind;
        UtcDateTime start;
        UtcDateTime end;
        bool operator==(const Span&) const = default;
    };
    const auto spans = [&](const DayReview& review) {
        std::vector<Span> out;
        for (const auto& p : review.proposals) out.push_back({p.kind, p.start, p.end});
        return out;
    };
    const Span morning{ProposalKind::activity, at(2025, 3, 30, 0), at(2025, 3, 30, 12)};
    // The meeting is proposed whole, past the day's end, as the entry it assigns.
    const Span call{ProposalKind::meeting, at(2025, 3, 30, 20), at(2025, 3, 30, 22, 30)};

    // While the timer runs, whether the day is over or not, nothing after its start is untracked.
    auto req = request(true);
    for (const UtcDateTime now : {at(2025, 3, 30, 14), at(2025, 3, 31, 8)}) {
        SCOPED_TRACE(ts_text(now));
        req.now = now;
        EXPECT_EQ(spans(ok(store().day_review(req))), (std::vector<Span>{morning, call}));
    }

    // The timer stopped at 13:00 UTC: the afternoon up to the meeting becomes a stretch.
    cli("UPDATE time_entry SET end_time = '2025-03-30 13:00:00.000', is_running = 0 WHERE id = 'timer';");
    EXPECT_EQ(spans(ok(store().day_review(req))),
              (std::vector<Span>{morning, {ProposalKind::activity, at(2025, 3, 30, 13), at(2025, 3, 30, 20)}, call}));

    // The morning runs from the end of the entry begun the evening before; accepting it books
    // exactly that untracked part.
    auto morning_proposal = ok(store().day_review(req)).proposals.front();
    morning_proposal.project_id = project_.id;
    const auto added = ok(store().accept_day_proposals(morning_proposal, "Backfill", req.now));
    EXPECT_EQ(added.entry.start_time, at(2025, 3, 30, 0));
    EXPECT_EQ(added.entry.end_time, at(2025, 3, 30, 12));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM time_entry a JOIN time_entry b ON a.id < b.id "
                  "WHERE a.start_time < b.end_time AND b.start_time < a.end_time "
                  "AND a.id <> 'late-call' AND b.id <> 'late-call';"),
              "0\n");
}

}  // namespace
}  // namespace rure::storage::testing
