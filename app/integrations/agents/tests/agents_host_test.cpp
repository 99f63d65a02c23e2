// The application's agent host over a real store and state: settings, the update gate, project
// resolution, parallel starts, stops at an instant, active minutes, reviews, summaries, snapshot
// requests, and the empty answers once the state is gone.
#include <sqlite3.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <rure/app/integrations/agents/host.hpp>

#include "agents_app_support.hpp"

namespace rure::app::integrations::agents {
namespace {

using namespace testing;

class AgentHostTest : public AgentAppTest {
protected:
    AppAgentHost host() { return AppAgentHost(state_); }
};

TEST_F(AgentHostTest, SettingsAreTheStatesAndTheDefaultsOnceItIsGone) {
    state_->lock()->settings.agents.idle_minutes.codex = 42;
    state_->lock()->settings.agents.statusline_enabled = false;
    state_->lock()->settings.agents.project_mapping = {{"/w/site", "Acme / Shop"}};
    auto h = host();
    EXPECT_EQ(h.agent_settings(), state_->settings().agents);

    state_.reset();
    const auto fallback = h.agent_settings();
    EXPECT_EQ(fallback.idle_minutes.claude, 15);
    EXPECT_EQ(fallback.idle_minutes.codex, 15);
    EXPECT_EQ(fallback.idle_minutes.antigravity, 15);
    EXPECT_TRUE(fallback.statusline_enabled);
    EXPECT_TRUE(fallback.project_mapping.empty());
}

TEST_F(AgentHostTest, TrackingStopsWhileAnUpdateInstalls) {
    auto h = host();
    EXPECT_TRUE(h.tracking_allowed());
    orchestrator::timers::lock_guard()->install_running = true;
    EXPECT_FALSE(h.tracking_allowed());
    orchestrator::timers::lock_guard()->install_running = false;
    EXPECT_TRUE(h.tracking_allowed());
}

TEST_F(AgentHostTest, HintsResolveAmongAllClientsActiveProjects) {
    const std::string shop = project("Shop");
    const std::string site = project("Site");
    const std::string backend = project("Shop Backend");
    struct Case {
        const char* hint;
        std::optional<rure::agents::ProjectRef> expected;
    };
    for (const Case& c : {Case{"Shop", rure::agents::ProjectRef{shop, "Shop"}},
                          Case{"site", rure::agents::ProjectRef{site, "Site"}},
                          Case{"shop b", rure::agents::ProjectRef{backend, "Shop Backend"}},
                          // A marker's first line keeps the carriage return of a CR LF file.
                          Case{"Shop\r", rure::agents::ProjectRef{shop, "Shop"}},
                          Case{"Shop Backend Client / Shop", rure::agents::ProjectRef{backend, "Shop Backend"}},
                          Case{"nothing-like-it", std::nullopt}}) {
        EXPECT_EQ(host().resolve_project(c.hint), c.expected) << c.hint;
    }
}

TEST_F(AgentHostTest, AHintNamesTheClientOfAProjectWhoseClientIdDiffersInLetterCase) {
    const std::string shop = project("Shop");
    // Rows written by suite sync or an older store may spell the client's id in upper case; the
    // store takes ids in any case, so the project still belongs to "Shop Client".
    sqlite("UPDATE client SET id = 'acme-1' WHERE name = 'Shop Client'; "
           "UPDATE project SET client_id = 'ACME-1' WHERE id = '" + shop + "'");
    EXPECT_EQ(host().resolve_project("Shop Client / Shop"), (rure::agents::ProjectRef{shop, "Shop"}));
    EXPECT_FALSE(host().resolve_project("Other Client / Shop"));
}

TEST_F(AgentHostTest, AHintNamingAClientFindsThatClientsProjectAmongLikeNamedOnes) {
    // Every client holds a "Shop" and a "Site": only the client's name tells them apart.
    std::map<std::string, std::map<std::string, std::string>> ids;  // client → project → id
    for (const std::string client_name : {"Acme", "Beta", "Gamma"}) {
        storage::ClientInput client_input;
        client_input.name = client_name;
        const auto client = store().create_client(client_input, state_->now());
        ASSERT_TRUE(client) << client.error().text();
        for (const std::string project_name : {"Shop", "Site"}) {
            storage::ProjectInput project_input;
            project_input.name = project_name;
            const auto project = store().create_project(client->client.id, project_input, state_->now());
            ASSERT_TRUE(project) << project.error().text();
            ids[client_name][project_name] = project->project.id;
        }
    }
    struct Case {
        const char* hint;
        const char* client;
        const char* project;
    };
    for (const Case& c : {Case{"Acme / Shop", "Acme", "Shop"}, Case{"Beta / Shop", "Beta", "Shop"},
                          Case{"Gamma / Site", "Gamma", "Site"}, Case{"beta / site", "Beta", "Site"},
                          Case{"Delta / Shop", nullptr, nullptr}}) {
        std::optional<rure::agents::ProjectRef> expected;
        if (c.client) expected = rure::agents::ProjectRef{ids[c.client][c.project], c.project};
        EXPECT_EQ(host().resolve_project(c.hint), expected) << c.hint;
    }
}

TEST_F(AgentHostTest, ParallelStartsKeepOtherTimersRunning) {
    const std::string shop = project("Shop");
    const std::string site = project("Site");
    auto h = host();
    set_now(utc(2026, 3, 2, 10, 0));
    auto first = h.start_timer(shop, "shop");
    ASSERT_TRUE(first) << first.error();
    set_now(utc(2026, 3, 2, 10, 5));
    auto second = h.start_timer(site, "site");
    ASSERT_TRUE(second) << second.error();

    EXPECT_TRUE(entry(*first).is_running);
    EXPECT_TRUE(entry(*second).is_running);
    EXPECT_EQ(entry(*second).entry_description, std::optional<std::string>("site"));
    EXPECT_EQ(entry(*second).start_time, utc(2026, 3, 2, 10, 5));
    // Newest start first, each with its project.
    EXPECT_EQ(h.running_entries(), (std::vector<rure::agents::RunningEntryRef>{{*second, site}, {*first, shop}}));

    auto unknown = h.start_timer("no-such-project", "x");
    EXPECT_FALSE(unknown);
}

// A session's timer starts now under the session's own label, and leaves what the user was doing
// alone: the open AI-session review, the recent projects.
TEST_F(AgentHostTest, ASessionsStartIsItsOwnEntryAndLeavesTheUsersStateAlone) {
    const std::string shop = project("Shop");
    const std::string site = project("Site");
    auto h = host();
    set_now(utc(2026, 3, 2, 10, 0));
    const std::string reviewed = h.start_timer(shop, "shop").value();
    set_now(utc(2026, 3, 2, 10, 40));
    ASSERT_TRUE(h.stop_timer(reviewed, utc(2026, 3, 2, 10, 30)));
    h.offer_session_review(rure::agents::SessionReview{reviewed, *entry(reviewed).client_id, shop, "Shop", 30, 12,
                                                       utc(2026, 3, 2, 10, 0), utc(2026, 3, 2, 10, 30)});
    ASSERT_TRUE(state_->lock()->work.active_nudge);
    const auto recent = state_->runtime().recent_project_ids;
    set_now(utc(2026, 3, 2, 11, 0));
    state_->lock()->work.working_since = utc(2026, 3, 2, 10, 45);  // untracked work since then

    const std::string unlabelled = h.start_timer(site, "").value();
    EXPECT_EQ(entry(unlabelled).start_time, utc(2026, 3, 2, 11, 0));
    EXPECT_EQ(entry(unlabelled).entry_description.value_or(""), "");
    const auto nudge = state_->lock()->work.active_nudge;
    EXPECT_TRUE(nudge && nudge->kind == ipc::NudgeKind::aiSession);
    EXPECT_EQ(state_->runtime().recent_project_ids, recent);
}

TEST_F(AgentHostTest, StopsAtTheInstantNeverLaterThanNowNorBeforeTheStart) {
    const std::string shop = project("Shop");
    auto h = host();
    set_now(utc(2026, 3, 2, 10, 0));
    const std::string a = h.start_timer(shop, "a").value();
    const std::string b = h.start_timer(project("Site"), "b").value();
    set_now(utc(2026, 3, 2, 10, 30));

    const auto stopped = h.stop_timer(a, utc(2026, 3, 2, 10, 20));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, (rure::agents::StoppedEntry{a, entry(a).client_id, shop, std::string("Shop"),
                                                    utc(2026, 3, 2, 10, 0), utc(2026, 3, 2, 10, 20)}));
    // A future end is now; an entry no longer running gives nothing.
    const auto later = h.stop_timer(b, utc(2026, 3, 2, 11, 0));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->end, utc(2026, 3, 2, 10, 30));
    // An end before the start (the agent's clock went back) stops the entry at its start.
    const std::string c = h.start_timer(project("Blog"), "c").value();
    const auto early = h.stop_timer(c, utc(2026, 3, 2, 10, 10));
    ASSERT_TRUE(early);
    EXPECT_EQ(early->end, utc(2026, 3, 2, 10, 30));
    EXPECT_FALSE(entry(c).is_running);
    EXPECT_FALSE(h.stop_timer(a, std::nullopt));
    EXPECT_FALSE(h.stop_timer("missing", std::nullopt));
}

TEST_F(AgentHostTest, ActiveMinutesCountSampledMinutesOfTheRange) {
    for (const auto& [h, m, s] : {std::tuple{9u, 0u, 10u}, std::tuple{9u, 0u, 40u}, std::tuple{9u, 1u, 20u}, std::tuple{9u, 2u, 5u},
                                  std::tuple{9u, 30u, 0u}}) {
        ASSERT_TRUE(store().insert_activity_sample("org.editor", "Editor", std::nullopt, utc(2026, 3, 2, h, m, s)));
    }
    // A session across midnight: two sampled minutes on each side of it.
    for (const UtcDateTime at : {utc(2026, 3, 2, 23, 58, 10), utc(2026, 3, 2, 23, 59, 10), utc(2026, 3, 3, 0, 0, 10),
                                 utc(2026, 3, 3, 0, 1, 10)}) {
        ASSERT_TRUE(store().insert_activity_sample("org.editor", "Editor", std::nullopt, at));
    }
    struct Case {
        bool capture;
        UtcDateTime from, to;
        std::int64_t minutes;
    };
    for (const Case& c : {Case{true, utc(2026, 3, 2, 9, 0, 30), utc(2026, 3, 2, 9, 2, 10), 3},
                          Case{false, utc(2026, 3, 2, 9, 0, 30), utc(2026, 3, 2, 9, 2, 10), 0},
                          Case{true, utc(2026, 3, 2, 9, 10), utc(2026, 3, 2, 9, 20), 0},
                          Case{true, utc(2026, 3, 2, 9, 2, 10), utc(2026, 3, 2, 9, 0, 30), 0},
                          Case{true, utc(2026, 3, 2, 9, 0), utc(2026, 3, 2, 10, 0), 4},
                          // Only samples from the range's start on count: 09:00:10 is before it.
                          Case{true, utc(2026, 3, 2, 9, 0, 30), utc(2026, 3, 2, 9, 0, 35), 0},
                          Case{true, utc(2026, 3, 2, 23, 58), utc(2026, 3, 3, 0, 2), 4}}) {
        set_capture(c.capture);
        EXPECT_EQ(host().active_minutes(c.from, c.to), c.minutes)
            << c.capture << " " << c.from.seconds_of_day() << "-" << c.to.seconds_of_day();
    }
}

TEST_F(AgentHostTest, AReviewIsRememberedAndRaisesTheAiSessionNudge) {
    const std::string shop = project("Shop");
    set_now(utc(2026, 3, 2, 10, 0));
    const std::string id = host().start_timer(shop, "shop").value();
    set_now(utc(2026, 3, 2, 10, 40));
    ASSERT_TRUE(host().stop_timer(id, utc(2026, 3, 2, 10, 30)));
    requests();

    const rure::agents::SessionReview review{id, *entry(id).client_id, shop, "Shop", 30, 12,
                                             utc(2026, 3, 2, 10, 0), utc(2026, 3, 2, 10, 30)};
    host().offer_session_review(review);
    const auto nudge = state_->lock()->work.active_nudge;
    ASSERT_TRUE(nudge);
    EXPECT_EQ(nudge->kind, ipc::NudgeKind::aiSession);
    ASSERT_TRUE(nudge->ai_session);
    EXPECT_EQ(nudge->ai_session->entry_id, id);
    EXPECT_EQ(nudge->ai_session->active_minutes, 12);
    EXPECT_TRUE(nudge->ai_session->choice_available);
    EXPECT_EQ(requests(), std::vector<bool>{false});
}

TEST_F(AgentHostTest, ASummaryBecomesTheDescriptionOfAnExistingEntryOnly) {
    const std::string shop = project("Shop");
    const std::string id = host().start_timer(shop, "shop").value();
    requests();
    const std::size_t before = webhook_calls();
    ::rerud::base::log::Capture log;

    host().apply_agent_summary(id, "Fix login bug");
    EXPECT_EQ(entry(id).entry_description, std::optional<std::string>("Fix login bug"));
    EXPECT_GT(webhook_calls(), before);
    EXPECT_EQ(requests(), std::vector<bool>{true});

    const auto all = entries();
    host().apply_agent_summary("no-such-entry", "Other");
    EXPECT_EQ(entries(), all);
    EXPECT_TRUE(requests().empty());
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("agent summary"), std::string::npos) << line;

    // An invoiced entry is locked: it keeps its description and the refusal is logged.
    sqlite("UPDATE time_entry SET kg_invoice_ref = 'INV-7' WHERE id = '" + id + "'");
    host().apply_agent_summary(id, "Rewritten");
    EXPECT_EQ(entry(id).entry_description, std::optional<std::string>("Fix login bug"));
    EXPECT_EQ(lines_with(log, "agent summary not applied: ").size(), 1u);
    EXPECT_TRUE(requests().empty());
}

// Runs `edit` once, when the store's connection next begins a write: the moment an edit made
// elsewhere lands between a change's read of an entry and its own write.
class EditBeforeNextWrite {
public:
    EditBeforeNextWrite(const storage::Store& store, std::function<void()> edit) : store_(store), edit_(std::move(edit)) {
        auto held = store_.lock();
        sqlite3_trace_v2(held->handle(), SQLITE_TRACE_STMT, &EditBeforeNextWrite::on_statement, this);
    }
    ~EditBeforeNextWrite() {
        auto held = store_.lock();
        sqlite3_trace_v2(held->handle(), 0, nullptr, nullptr);
    }
    EditBeforeNextWrite(const EditBeforeNextWrite&) = delete;
    EditBeforeNextWrite& operator=(const EditBeforeNextWrite&) = delete;
    bool done() const { return !edit_; }

private:
    static int on_statement(unsigned, void* self, void* stmt, void*) {
        auto* hook = static_cast<EditBeforeNextWrite*>(self);
        if (!hook->edit_ || std::string_view(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))) != "BEGIN IMMEDIATE") return 0;
        auto edit = std::move(hook->edit_);
        hook->edit_ = nullptr;
        edit();
        return 0;
    }

    const storage::Store& store_;
    std::function<void()> edit_;
};

TEST_F(AgentHostTest, ASummaryKeepsWhatTheUserChangedMeanwhile) {
    const std::string shop = project("Shop");
    set_now(utc(2026, 3, 2, 10, 0));
    const std::string id = host().start_timer(shop, "shop").value();
    set_now(utc(2026, 3, 2, 10, 40));
    ASSERT_TRUE(host().stop_timer(id, utc(2026, 3, 2, 10, 30)));

    // The summarizer works for seconds; the user fixes the entry in the editor in the meantime.
    EditBeforeNextWrite user_edit(store(), [&] {
        sqlite("UPDATE time_entry SET notes = 'call with the client', end_time = '" +
               core::time::format_db_timestamp(utc(2026, 3, 2, 10, 45)) + "', duration = 45 WHERE id = '" + id + "'");
    });
    host().apply_agent_summary(id, "Fix login bug");
    ASSERT_TRUE(user_edit.done());

    const storage::TimeEntry stored = entry(id);
    EXPECT_EQ(stored.entry_description, std::optional<std::string>("Fix login bug"));
    EXPECT_EQ(stored.notes, std::optional<std::string>("call with the client"));
    EXPECT_EQ(stored.end_time, utc(2026, 3, 2, 10, 45));
    EXPECT_EQ(stored.duration, 45);
}

TEST_F(AgentHostTest, SnapshotRequestsCarryTheDataChangedFlag) {
    requests();
    host().data_changed();
    host().request_snapshot();
    EXPECT_EQ(requests(), (std::vector<bool>{true, false}));
}

TEST_F(AgentHostTest, OnceTheStateIsGoneEveryOperationGivesItsEmptyAnswer) {
    const std::string shop = project("Shop");
    const std::string id = AppAgentHost(state_).start_timer(shop, "shop").value();
    const auto entries_before = entries();
    requests();

    AppAgentHost gone{released_state()};
    const auto refused = gone.start_timer(shop, "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "shutting down");
    EXPECT_FALSE(gone.resolve_project("Shop"));
    EXPECT_TRUE(gone.running_entries().empty());
    EXPECT_FALSE(gone.stop_timer(id, std::nullopt));
    EXPECT_EQ(gone.active_minutes(utc(2026, 3, 2, 9), utc(2026, 3, 2, 10)), 0);
    gone.offer_session_review(rure::agents::SessionReview{id, "c", shop, "Shop", 5, 5, utc(2026, 3, 2, 9),
                                                          utc(2026, 3, 2, 9, 5)});
    gone.apply_agent_summary(id, "Other");
    gone.data_changed();
    gone.request_snapshot();
    EXPECT_TRUE(gone.tracking_allowed());

    EXPECT_EQ(entries(), entries_before);
    EXPECT_FALSE(state_->lock()->work.active_nudge);
    EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace rure::app::integrations::agents
