// The timer commands and the surface's timer tasks over a real store: answers, the answer
// right after the write with its effects following in order, the double start, stop-at with
// an offset, unknown ids, and who shows a refused start.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <fmt/format.h>
#include <rerud/sqlite/sqlite.hpp>

#include <rure/app/commands/timers.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/surface/spawn.hpp>
#include <rure/app/surface/text.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

using core::time::UtcDateTime;
using testing::Answer;
using testing::Json;

class TimerCommands : public testing::CommandApp {
protected:
    void SetUp() override {
        testing::CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state([](std::string_view language, std::string_view key) { return surface::text::text(language, key); });
        state->lock()->settings.language = "en";
    }

    std::string project(const std::string& name = "Website") {
        const auto now = UtcDateTime::now();
        storage::ClientInput client_input;
        client_input.name = name == "Website" ? std::string("Acme") : name + " Client";
        const auto client = state->services().store.create_client(client_input, now);
        EXPECT_TRUE(client) << client.error().text();
        storage::ProjectInput project_input;
        project_input.name = name;
        const auto made = state->services().store.create_project(client->client.id, project_input, now);
        EXPECT_TRUE(made) << made.error().text();
        return made->project.id;
    }

    std::optional<storage::TimeEntry> entry(const std::string& id) {
        auto got = state->services().store.get_entry(id);
        EXPECT_TRUE(got);
        return got ? *got : std::nullopt;
    }

    static Json start_request(const std::string& project_id, const std::string& source = "panel") {
        return Json{{"request", {{"projectId", project_id}, {"description", "Design"}, {"mode", "replace"},
                                 {"backdateToUntracked", false}, {"source", source}}}};
    }
};

TEST_F(TimerCommands, StartAnswersTheEntryIdAndARepeatedStartTheSameOne) {
    const auto project_id = project();
    const Answer first = call("panel", "start_timer", start_request(project_id));
    ASSERT_TRUE(first.ok) << first.value.dump();
    ASSERT_TRUE(first.value.is_string());
    const Answer again = call("main", "start_timer", start_request(project_id));
    EXPECT_EQ(again.value, first.value);
    const auto running = state->services().store.running_entries();
    ASSERT_TRUE(running);
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().id, first.value.get<std::string>());

    // Unknown ids change nothing and answer null; stopping all stops the one that runs.
    EXPECT_EQ(call("panel", "stop_timer", Json{{"entryId", "no-such-entry"}}).value, nullptr);
    const Answer all = call("main", "stop_all_timers");
    EXPECT_TRUE(all.ok) << all.value.dump();
    EXPECT_EQ(all.value, nullptr);
    EXPECT_TRUE(state->services().store.running_entries()->empty());
}

// The panel's start and stop are answered as soon as the store wrote them: the webhook hook
// waits for the answer (it would wait in vain if the answer waited for it), and only then do
// the runtime state and the snapshot request follow, in that order.
TEST_F(TimerCommands, StartAndStopAreAnsweredRightAfterTheWriteAndTheirEffectsFollowInOrder) {
    namespace orch_timers = orchestrator::timers;
    const auto project_id = project();
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests.has_value());
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        bool answered = false;
        std::vector<std::string> effects;
    };
    auto seen = std::make_shared<Seen>();
    const auto note = [seen](std::string what) {
        const std::lock_guard lock(seen->mutex);
        seen->effects.push_back(std::move(what));
        seen->changed.notify_all();
    };
    orch_timers::TimerHooks hooks;
    hooks.trigger_webhooks = [seen, note, &requests, project_id](const orch_timers::StatePtr& s,
                                                                 std::vector<storage::WebhookTrigger>) {
        bool answered = false;
        {
            std::unique_lock lock(seen->mutex);
            answered = seen->changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen->answered; });
        }
        const auto recent = s->runtime().recent_project_ids;
        const bool recent_kept = std::find(recent.begin(), recent.end(), project_id) != recent.end();
        const bool requested = requests->recv_until(runtime::Clock::time_point::min()).status ==
                               runtime::RecvStatus::value;
        note(fmt::format("webhooks (answered {}, recent project {}, snapshot requested {})", answered, recent_kept,
                         requested));
    };
    orch_timers::install_hooks(hooks);
    struct Uninstall {
        ~Uninstall() { orchestrator::timers::install_hooks({}); }
    } uninstall;

    const auto answer_of = [&](const std::string& command, Json args) {
        std::optional<Answer> answer;
        app->invoke("panel", command, std::move(args), [&](bool ok, Json value) {
            answer = Answer{ok, std::move(value)};
            const std::lock_guard lock(seen->mutex);
            seen->answered = true;
            seen->changed.notify_all();
        });
        run_loop_for(20, [&] { return answer.has_value(); });
        return answer.value_or(Answer{false, Json("test: no answer in time")});
    };
    const auto effects_after = [&](const char* what) {
        const auto deadline = runtime::Clock::steady().now() + std::chrono::seconds(20);
        const bool requested = requests->recv_until(deadline).value == true;
        std::lock_guard lock(seen->mutex);
        EXPECT_TRUE(requested) << what << ": no snapshot request with the data changed";
        std::vector<std::string> effects = std::move(seen->effects);
        seen->effects.clear();
        seen->answered = false;
        return effects;
    };

    const Answer started = answer_of("start_timer", start_request(project_id));
    ASSERT_TRUE(started.ok) << started.value.dump();
    EXPECT_EQ(effects_after("start"),
              std::vector<std::string>{"webhooks (answered true, recent project false, snapshot requested false)"});
    const auto recent = state->runtime().recent_project_ids;
    EXPECT_EQ(recent, std::vector<std::string>{project_id}) << "the runtime state follows the webhooks";

    const Answer stopped = answer_of("stop_timer", Json{{"entryId", started.value}});
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    EXPECT_EQ(effects_after("stop"),
              std::vector<std::string>{"webhooks (answered true, recent project true, snapshot requested false)"});
    EXPECT_FALSE(entry(started.value.get<std::string>())->is_running);
}

// The store's change listener wakes the snapshot publisher and suite sync: the panel has its
// answer before the write's notice runs, and every write still gets its notice.
TEST_F(TimerCommands, TheWritesChangeNoticeFollowsTheAnswer) {
    struct Notices {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t answers = 0;
        std::vector<std::string> seen;
        void request_snapshot(bool data_changed) {
            std::unique_lock lock(mutex);
            // The n-th write's notice waits for the n-th answer: held inside the write, that answer
            // could not come while this waits. Counting keeps a notice that runs late (after the
            // next call was already made) from waiting for that next call's answer.
            const std::size_t write = seen.size() + 1;
            const bool came = changed.wait_for(lock, std::chrono::seconds(5), [&] { return answers >= write; });
            seen.push_back(fmt::format("notice (data changed {}, answered {})", data_changed, came));
            changed.notify_all();
        }
    };
    const auto project_id = project();
    auto notices = std::make_shared<Notices>();
    state->services().store.subscribe(orchestrator::store_change_listener(
        std::weak_ptr<Notices>(notices), [](const Notices&) { return std::shared_ptr<rerud::sync::SuiteSync>(); }));

    const auto answer_of = [&](const std::string& command, Json args) {
        std::optional<Answer> answer;
        app->invoke("panel", command, std::move(args), [&](bool ok, Json value) {
            answer = Answer{ok, std::move(value)};
            const std::lock_guard lock(notices->mutex);
            ++notices->answers;
            notices->changed.notify_all();
        });
        run_loop_for(20, [&] { return answer.has_value(); });
        return answer.value_or(Answer{false, Json("test: no answer in time")});
    };
    const auto seen_after = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::unique_lock lock(notices->mutex);
        notices->changed.wait_until(lock, deadline, [&] { return notices->seen.size() >= count; });
        return notices->seen;
    };

    const Answer started = answer_of("start_timer", start_request(project_id));
    ASSERT_TRUE(started.ok) << started.value.dump();
    const Answer stopped = answer_of("stop_timer", Json{{"entryId", started.value}});
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    EXPECT_EQ(seen_after(2), (std::vector<std::string>{"notice (data changed true, answered true)",
                                                        "notice (data changed true, answered true)"}));
    EXPECT_FALSE(entry(started.value.get<std::string>())->is_running);
}

TEST_F(TimerCommands, StopAtTakesTheOffsetAndRefusesATimeWithoutOne) {
    const auto project_id = project();
    const auto now = UtcDateTime::now();
    const auto start = *UtcDateTime::from_unix((now.unix_seconds() / 60) * 60 - 3 * 3600);
    const auto started = state->services().store.start_timer(project_id, "Design", start, false, start);
    ASSERT_TRUE(started) << started.error().text();
    const std::string id = started->entry.id;

    // One hour after the start, written at +01:00: two hours after the start on that clock.
    const auto stop = *start.plus(3600);
    const auto local = *stop.plus(3600);
    const auto date = local.date();
    const std::string written = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00", date.year, date.month, date.day,
                                            local.seconds_of_day() / 3600, local.seconds_of_day() / 60 % 60);

    const Answer refused = call("main", "stop_timer_at", Json{{"entryId", id}, {"endTime", written}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.value.get<std::string>().starts_with("invalid args `endTime` for command `stop_timer_at`: "))
        << refused.value.dump();
    EXPECT_TRUE(entry(id)->is_running);

    const Answer stopped = call("main", "stop_timer_at", Json{{"entryId", id}, {"endTime", written + "+01:00"}});
    ASSERT_TRUE(stopped.ok) << stopped.value.dump();
    EXPECT_EQ(stopped.value, nullptr);
    const auto after = entry(id);
    ASSERT_TRUE(after && after->end_time);
    EXPECT_FALSE(after->is_running);
    EXPECT_EQ(after->end_time->unix_seconds(), stop.unix_seconds());
}

// The command hands its request on whole: the description (a blank one becomes the
// working-on title), the mode and the backdating to the untracked phase.
TEST_F(TimerCommands, AStartCommandStartsWhatItsRequestAsks) {
    const auto start_with = [&](const std::string& project_id, const Json& fields) {
        Json args = start_request(project_id);
        args["request"].update(fields);
        const Answer started = call("panel", "start_timer", args);
        EXPECT_TRUE(started.ok) << started.value.dump();
        return started.ok ? started.value.get<std::string>() : std::string();
    };
    const auto now = UtcDateTime::now();
    const auto working_since = *UtcDateTime::from_unix(now.unix_seconds() - 60);
    state->lock()->work.working_since = working_since;
    const auto backdated = start_with(project(), {{"backdateToUntracked", true}});
    EXPECT_EQ(entry(backdated)->entry_description, "Design");
    EXPECT_EQ(entry(backdated)->start_time,
              std::max(working_since, orchestrator::timers::latest_end_today(*state, now)));

    const auto untitled = start_with(project("Shop"), {{"description", "   "}});
    EXPECT_EQ(entry(untitled)->entry_description, "Working on Shop");
    EXPECT_FALSE(entry(backdated)->is_running);

    const auto beside = start_with(project("Support"), {{"mode", "parallel"}});
    EXPECT_TRUE(entry(untitled)->is_running);
    EXPECT_TRUE(entry(beside)->is_running);
}

// Nobody waits for the answer of a start from the tray, a deep link or the command line, so
// its refusal is shown as a timer error; every other source answers a caller who shows it.
TEST_F(TimerCommands, OnlyAStartNobodyWaitsForShowsItsRefusal) {
    using S = ipc::StartSource;
    const struct {
        S source;
        bool shown;
    } cases[] = {
        {S::tray, true},        {S::deepLink, true}, {S::cli, true},     {S::panel, false},
        {S::suggestion, false}, {S::chip, false},    {S::continue_, false}, {S::nudge, false},
        {S::onboarding, false}, {S::recovery, false}, {S::mcp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.source));
        state->lock()->work.last_error.reset();
        ipc::StartTimerRequest request;
        request.project_id = "no-such-project";
        request.source = c.source;
        const auto started = commands::timers::start_timer_body(state, request);
        ASSERT_FALSE(started);
        const auto shown = c.shown ? std::optional("Couldn't start timer: " + started.error()) : std::nullopt;
        EXPECT_EQ(state->lock()->work.last_error, shown);
    }
}

TEST_F(TimerCommands, ARefusedStartIsShownForTheTrayAndOnlyAnsweredForThePanel) {
    rerud::base::log::Capture log;
    const Answer panel = call("panel", "start_timer", start_request("no-such-project"));
    EXPECT_FALSE(panel.ok);
    const std::string refusal = panel.value.get<std::string>();
    EXPECT_FALSE(refusal.empty());
    EXPECT_EQ(state->lock()->work.last_error, std::nullopt);

    ipc::StartTimerRequest tray;
    tray.project_id = "no-such-project";
    tray.source = ipc::StartSource::tray;
    surface::spawn_on_runtime(*app, surface::task::StartTimer{tray});
    const auto warned = [&] {
        for (const auto& line : log.lines()) {
            if (line.find("start_timer: " + refusal) != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(run_loop_for(10, warned));
    EXPECT_EQ(state->lock()->work.last_error, "Couldn't start timer: " + refusal);
}

// Another program holds the store's write lock for longer than a write waits: the panel's
// start, the tray's start and the tray's stop each give up with the store's reason, the
// panel's answered, the tray's logged and its start's shown once, nothing is written meanwhile
// and the windows keep being served; once the lock is gone the next start is stored once.
TEST_F(TimerCommands, TimerWritesWhileAnotherProgramHoldsTheStoreGiveUpOnceAndWriteNothing) {
    const auto project_id = project();
    const auto earlier = UtcDateTime::now().plus(-600).value();
    const auto held = state->services().store.start_timer(project_id, "Earlier", earlier, false, earlier);
    ASSERT_TRUE(held) << held.error().text();
    const std::string held_id = held->entry.id;
    rerud::base::log::Capture log;
    auto other = rerud::sqlite::Connection::open(dir.path() / "data" / "rure.sqlite",
                                                 rerud::sqlite::Connection::kReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));

    bool turned = false;
    std::optional<Answer> panel;
    bool panel_after_a_turn = false;
    app->invoke("panel", "start_timer", start_request(project_id), [&](bool ok, Json value) {
        panel = Answer{ok, std::move(value)};
        panel_after_a_turn = turned;
    });
    ipc::StartTimerRequest tray;
    tray.project_id = project_id;
    tray.source = ipc::StartSource::tray;
    surface::spawn_on_runtime(*app, surface::task::StartTimer{tray});
    surface::spawn_on_runtime(*app, surface::task::StopTimer{held_id});
    const auto lines_with = [&](const std::string& text) {
        return std::ranges::count_if(log.lines(),
                                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    ASSERT_TRUE(run_loop_for(40, [&] {
        turned = true;
        return panel.has_value() && lines_with("start_timer: ") > 0 && lines_with("stop_timer: ") > 0;
    }));
    ASSERT_TRUE(other->execute_batch("ROLLBACK"));

    EXPECT_TRUE(panel_after_a_turn) << "the event loop stood still while the start waited";
    ASSERT_FALSE(panel->ok);
    const std::string reason = panel->value.get<std::string>();
    EXPECT_NE(reason.find("locked"), std::string::npos) << reason;
    EXPECT_EQ(lines_with("start_timer: " + reason), 1);
    EXPECT_EQ(lines_with("timer.error.startFailed: " + reason), 1) << "the tray's failure is shown once";
    EXPECT_EQ(state->lock()->work.last_error, "Couldn't start timer: " + reason);
    EXPECT_EQ(lines_with("stop_timer: Stopping the timer failed"), 1);
    EXPECT_EQ(lines_with("timer stopped"), 0);
    const auto untouched = state->services().store.list_entries();
    ASSERT_TRUE(untouched);
    ASSERT_EQ(untouched->size(), 1u);
    EXPECT_TRUE(untouched->front().is_running) << "a stop that gave up left the timer running";

    const Answer again = call("panel", "start_timer", start_request(project_id));
    ASSERT_TRUE(again.ok) << again.value.dump();
    const auto running = state->services().store.running_entries();
    ASSERT_TRUE(running);
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().id, again.value.get<std::string>());
    EXPECT_EQ(state->services().store.list_entries()->size(), 2u);
}

TEST_F(TimerCommands, TheTrayStopsAndTheStopAllArgumentStopEveryTimer) {
    const auto project_id = project();
    const Answer started = call("panel", "start_timer", start_request(project_id, "tray"));
    ASSERT_TRUE(started.ok) << started.value.dump();
    surface::spawn_on_runtime(*app, surface::task::StopTimer{started.value.get<std::string>()});
    ASSERT_TRUE(run_loop_for(10, [&] { return state->services().store.running_entries()->empty(); }));

    const auto now = UtcDateTime::now();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(state->services().store.start_timer(project_id, "Parallel", now, true, now));
    }
    surface::spawn_on_runtime(*app, surface::task::StopAllTimers{});
    EXPECT_TRUE(run_loop_for(10, [&] { return state->services().store.running_entries()->empty(); }));
}

// A nudge is answered from the web UI's command or from its window's own button: the action
// reaches the nudge the answer names, and an answer for another nudge leaves it waiting.
TEST_F(TimerCommands, ANudgeAnswerCarriesItsActionToTheNudgeItNames) {
    const struct {
        bool button;
        const char* answered_id;
        bool answered;
    } cases[] = {{false, "n-1", true}, {false, "n-2", false}, {true, "n-1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button ? "button " : "command ") + c.answered_id);
        state->update_runtime([](auto& r) { r.nudge.muted_until.reset(); });
        ipc::NudgeRequest nudge;
        nudge.id = "n-1";
        state->lock()->work.active_nudge = nudge;
        if (c.button) {
            surface::spawn_on_runtime(*app, surface::task::NudgeAct{c.answered_id, ipc::NudgeAction::muteToday});
            ASSERT_TRUE(run_loop_for(10, [&] { return state->runtime().nudge.muted_until.has_value(); }));
        } else {
            const Answer answer = call("nudge", "nudge_act", Json{{"nudgeId", c.answered_id}, {"action", "muteToday"}});
            EXPECT_TRUE(answer.ok) << answer.value.dump();
            EXPECT_EQ(answer.value, Json(nullptr));
        }
        EXPECT_EQ(state->lock()->work.active_nudge.has_value(), !c.answered);
        EXPECT_EQ(state->runtime().nudge.muted_until.has_value(), c.answered);
    }
}

// A recovery answer from the panel carries the user's choice to the prompt it names: its
// timer runs again, stays stopped at its heartbeat or is gone.
TEST_F(TimerCommands, ARecoveryAnswerAppliesItsChoiceToTheTimerAsked) {
    const auto project_id = project();
    const struct {
        const char* choice;
        bool kept;
        bool running;
    } cases[] = {{"discard", false, false}, {"stopAtHeartbeat", true, false}, {"resume", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        const auto start = *UtcDateTime::from_unix(UtcDateTime::now().unix_seconds() / 60 * 60 - 3600);
        const auto started = state->services().store.start_timer(project_id, "Design", start, true, start);
        ASSERT_TRUE(started) << started.error().text();
        const std::string id = started->entry.id;
        ASSERT_TRUE(orchestrator::timers::open_recovery_prompt(state, {{id, start, *start.plus(1800)}}));
        const std::string prompt = state->lock()->work.pending_recovery->id;

        const Answer answer = call("panel", "resolve_recovery", Json{{"promptId", prompt}, {"choice", c.choice}});
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_FALSE(state->lock()->work.pending_recovery.has_value());
        const auto after = entry(id);
        EXPECT_EQ(after.has_value(), c.kept);
        if (after) {
            EXPECT_EQ(after->is_running, c.running);
        }
    }
}

TEST_F(TimerCommands, ARunningEntryEditMovesItsDescriptionProjectAndStart) {
    const auto website = project();
    const auto shop = project("Shop");
    const auto now = UtcDateTime::now();
    const auto start = *UtcDateTime::from_unix(now.unix_seconds() - 3 * 3600);
    const auto started = state->services().store.start_timer(website, "Design", start, false, start);
    ASSERT_TRUE(started) << started.error().text();
    const auto moved_start = *start.plus(3600);
    const Answer edited =
        call("main", "update_running_entry",
             Json{{"entryId", started->entry.id},
                  {"input", {{"description", "Checkout"}, {"projectId", shop},
                             {"startTime", core::time::format_rfc3339(moved_start)}}}});
    ASSERT_TRUE(edited.ok) << edited.value.dump();
    const auto after = entry(started->entry.id);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->is_running);
    EXPECT_EQ(after->entry_description, "Checkout");
    EXPECT_EQ(after->project_id, shop);
    EXPECT_EQ(after->start_time, moved_start);

    // A start the page should not have sent is refused with its text, and the edit stores nothing:
    // one in the future, and one before a finished entry of the project ended.
    const auto finished = state->services().store.add_entry_for_project(
        shop, "Review", *moved_start.plus(-3600), *moved_start.plus(-600), std::nullopt, std::nullopt, now);
    ASSERT_TRUE(finished) << finished.error().text();
    const struct {
        UtcDateTime start;
        const char* refusal;
    } refused[] = {
        {*now.plus(600), "The start is in the future. Pick a time that has already passed."},
        {*moved_start.plus(-1200), "The start overlaps a finished entry of the same project. Pick a start after it ended."},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(core::time::format_rfc3339(c.start));
        const Answer answer = call("main", "update_running_entry",
                                   Json{{"entryId", started->entry.id},
                                        {"input", {{"description", "Refused"}, {"projectId", shop},
                                                   {"startTime", core::time::format_rfc3339(c.start)}}}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.refusal);
        const auto kept = entry(started->entry.id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->entry_description, "Checkout");
        EXPECT_EQ(kept->start_time, moved_start);
        EXPECT_TRUE(kept->is_running);
    }
}

// A window sends saves of one entry faster than they are written: while the entry-edit guard
// is held elsewhere (a stop, a heartbeat) they wait, and once it is free they land in the order
// they were sent, so the text typed last stays. Running and finished entries alike.
TEST_F(TimerCommands, SavesOfOneEntryLandInTheOrderTheyWereSent) {
    const auto project_id = project();
    const auto now = UtcDateTime::now();
    const auto start = *UtcDateTime::from_unix(now.unix_seconds() / 60 * 60 - 3600);
    const auto running = state->services().store.start_timer(project_id, "Design", start, false, start);
    ASSERT_TRUE(running) << running.error().text();
    const auto client_id = *state->services().store.get_project(project_id)->value().client_id;
    const auto finished = state->services().store.add_entry_for_project(project_id, "Review", *start.plus(-7200),
                                                                       *start.plus(-3600), std::nullopt, std::nullopt, now);
    ASSERT_TRUE(finished) << finished.error().text();
    const std::string from = core::time::format_rfc3339(*start.plus(-7200));
    const std::string to = core::time::format_rfc3339(*start.plus(-3600));

    const struct {
        const char* command;
        std::string id;
        std::function<Json(const std::string&)> input;
    } cases[] = {
        {"update_running_entry", running->entry.id,
         [&](const std::string& text) {
             return Json{{"description", text}, {"projectId", project_id},
                         {"startTime", core::time::format_rfc3339(start)}};
         }},
        {"update_entry", finished->entry.id,
         [&](const std::string& text) {
             return Json{{"clientId", client_id}, {"projectId", project_id}, {"description", text},
                         {"startTime", from}, {"endTime", to}, {"billable", true}, {"unlockInvoiced", false}};
         }},
    };
    constexpr int kSaves = 12;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::atomic<int> answered{0};
        std::atomic<int> refused{0};
        {
            auto held = orchestrator::timers::lock_guard();
            for (int i = 1; i <= kSaves; ++i) {
                app->invoke("main", c.command, Json{{"entryId", c.id}, {"input", c.input(fmt::format("Edit {}", i))}},
                            [&](bool ok, Json) {
                                if (!ok) ++refused;
                                ++answered;
                            });
            }
            // Saves that could overtake each other get the time to line up at the guard; the
            // order they land in must not depend on it.
            run_loop_for(1, [] { return false; });
        }
        ASSERT_TRUE(run_loop_for(20, [&] { return answered.load() == kSaves; }));
        EXPECT_EQ(refused.load(), 0);
        EXPECT_EQ(entry(c.id)->entry_description, fmt::format("Edit {}", kSaves));
    }
}

}  // namespace
}  // namespace rure::app::commands
