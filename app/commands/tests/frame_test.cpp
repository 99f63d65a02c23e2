// Calls through the web-view layer into the command frame, as the web UI's windows make
// them: unknown and ungranted names, the context, the argument step in table order, answers
// and failures.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <rure/app/ipc/writer.hpp>
#include <rure/app/orchestrator/settings.hpp>

#include "support.hpp"

namespace rure::app::commands {
namespace {

using testing::Answer;
using testing::Json;

class CommandFrame : public testing::CommandApp {
protected:
    void configure(CommandHost& h) override {
        h.settings = [this](const StatePtr&) -> std::shared_ptr<orchestrator::settings::SettingsHost> {
            ++settings_calls;
            if (settings_calls == 1) throw std::runtime_error("settings exploded");
            return nullptr;  // never reached below: the second call is refused by its argument
        };
        h.configure_toggle_shortcut = [this]() -> rerud::base::expected<void, ShortcutDialogFailure> {
            {
                // A held dialog stands for a portal that keeps the request waiting.
                std::unique_lock lock(dialog_mutex);
                ++dialogs_open;
                dialog_changed.notify_all();
                dialog_changed.wait(lock, [this] { return !hold_dialogs; });
                --dialogs_open;
            }
            if (!shortcut_failure) return {};
            return rerud::base::unexpected(*shortcut_failure);
        };
    }
    void TearDown() override {
        release_dialogs();
        testing::CommandApp::TearDown();
    }
    void release_dialogs() {
        const std::lock_guard lock(dialog_mutex);
        hold_dialogs = false;
        dialog_changed.notify_all();
    }
    int open_dialogs() {
        const std::lock_guard lock(dialog_mutex);
        return dialogs_open;
    }

    int settings_calls = 0;
    std::optional<ShortcutDialogFailure> shortcut_failure;
    std::mutex dialog_mutex;
    std::condition_variable dialog_changed;
    bool hold_dialogs = false;
    int dialogs_open = 0;
};

std::string missing(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
           std::string(command) + " missing required key " + std::string(key);
}

TEST_F(CommandFrame, AnswersEveryCallOnceWithTheFrameTexts) {
    use_state();
    struct Case {
        std::string window;
        std::string command;
        std::string args;             // JSON text
        bool ok;
        std::string exact;            // the whole answer, as JSON text; empty: see prefix
        std::string prefix = {};      // the rejection starts with this
        std::string contains = {};    // ... and holds this
    };
    const auto text = [](const std::string& s) { return Json(s).dump(); };
    const std::vector<Case> cases = {
        // Names: byte for byte, answered before any grant or argument.
        {"main", "Quit_app", "{}", false, text("Command Quit_app not found")},
        {"main", "quit_app ", "{}", false, text("Command quit_app  not found")},
        {"panel", "quit", "{}", false, text("Command quit not found")},
        {"mini", "get_catalog", "{}", false, text("Command get_catalog not allowed by ACL")},
        {"nudge", "whats_new_from_swift", "{}", false, text("Command whats_new_from_swift not allowed by ACL")},
        {"other", "get_snapshot", "{}", false, text("Command get_snapshot not allowed by ACL")},
        // Arguments: missing, null for a required one, out of range, wrong type.
        {"main", "get_entry", "{}", false, text(missing("entryId", "get_entry"))},
        {"main", "get_entry", "[1, 2]", false, text(missing("entryId", "get_entry"))},
        {"main", "get_entry", R"({"entryId": null})", false,
         text("invalid args `entryId` for command `get_entry`: invalid type: null, expected a string")},
        {"main", "get_day_review", R"({"dayOffset": 2147483648})", false,
         text("invalid args `dayOffset` for command `get_day_review`: invalid value: integer `2147483648`, expected i32")},
        {"main", "get_day_review", R"({"dayOffset": 1.5})", false,
         text("invalid args `dayOffset` for command `get_day_review`: invalid type: floating point `1.5`, expected i32")},
        {"main", "set_day_proposal_dismissed", R"({"dayOffset": -1, "key": "", "dismissed": true, "ignored": true})",
         false, text("Proposal is required")},
        {"main", "list_webhook_deliveries", R"({"limit": -1})", false, "",
         "invalid args `limit` for command `list_webhook_deliveries`: ", "-1"},
        {"main", "prepare_backfill", R"({"start": "2024-05-01T08:00:00", "end": "2024-05-01T09:00:00Z"})", false, "",
         "invalid args `start` for command `prepare_backfill`: "},
        {"main", "prepare_backfill", R"({"start": "2024-05-01T11:00:00+02:00", "end": "2024-05-01T10:00:00+02:00"})",
         true,
         R"({"start": "2024-05-01T08:00:00Z", "end": "2024-05-01T09:00:00Z", "description": "timeline.backfill.suggestion",
             "suggestedClientId": null, "suggestedProjectId": null})"},
        {"panel", "panel_set_period", R"({"period": "custom", "customStart": "2024-02-30"})", false, "",
         "invalid args `customStart` for command `panel_set_period`: "},
        // The first refused argument ends the call: `input` is not looked at.
        {"main", "update_entry", R"({"entryId": 7, "input": "not a record"})", false, "",
         "invalid args `entryId` for command `update_entry`: invalid type: integer `7`"},
        {"main", "start_timer", "{}", false, text(missing("request", "start_timer"))},
        {"panel", "open_settings_window", R"({"tab": 5})", false, "",
         "invalid args `tab` for command `open_settings_window`: "},
        // Answers of a command without context.
        {"main", "whats_new_from_swift", R"({"anything": 1})", true, "false"},
        {"main", "whats_new_from_swift", R"(["x"])", true, "false"},
        // A row without a body (the program registers the surface's own panel commands instead):
        // arguments first, then the honest refusal.
        {"panel", "panel_hide", R"({"reason": "emacs"})", false, "",
         "invalid args `reason` for command `panel_hide`: ", "unknown variant `emacs`"},
        {"panel", "panel_hide", R"({"reason": "esc"})", false, text("Command panel_hide is not available yet")},
        // A body run as a task answers its own failure the same way.
        {"main", "update_entry",
         R"({"entryId": "e1", "input": {"clientId": "c", "projectId": "p", "description": "d", "billable": false,
             "startTime": "2024-05-01T08:00:00Z", "endTime": "2024-05-01T09:00:00Z", "unlockInvoiced": false}})",
         false, text("Time entry not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.command + " " + c.args);
        const Answer answer = call(c.window, c.command, Json::parse(c.args));
        EXPECT_EQ(answer.ok, c.ok) << answer.value.dump();
        if (!c.exact.empty()) {
            EXPECT_EQ(answer.value, Json::parse(c.exact));
        } else {
            ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
            const auto text = answer.value.get<std::string>();
            EXPECT_TRUE(text.starts_with(c.prefix)) << text;
            EXPECT_NE(text.find(c.contains), std::string::npos) << text;
        }
    }
}

TEST_F(CommandFrame, CallsBeforeTheStateExistsAreRefusedNamingStateAndTheCommand) {
    for (const std::string command : {"get_snapshot", "stop_all_timers", "dismiss_internal_hint"}) {
        const Answer answer = call("main", command);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, Json(state_not_managed(command)));
    }
    EXPECT_NE(state_not_managed("get_snapshot").find("`state`"), std::string::npos);
    // Commands that take no context never meet that refusal.
    EXPECT_EQ(call("main", "whats_new_from_swift").value, Json(false));
}

// A blocking task is handed from the event loop straight to the blocking pool: a pool that no
// longer takes work (the runtime shutting down) still answers the call, with the cancellation.
TEST_F(CommandFrame, ABlockingTaskThePoolDropsIsAnsweredWithItsCancellation) {
    use_state();
    state->services().tasks->shutdown(std::chrono::seconds(5));
    for (const auto& [command, args] : {std::pair{"stop_all_timers", Json::object()},
                                        std::pair{"stop_timer", Json{{"entryId", "entry-1"}}}}) {
        const Answer answer = call("main", command, args);
        EXPECT_FALSE(answer.ok) << command;
        ASSERT_TRUE(answer.value.is_string()) << command;
        const auto text = answer.value.get<std::string>();
        EXPECT_TRUE(text.starts_with("task ") && text.ends_with(" was cancelled")) << command << ": " << text;
    }
}

TEST_F(CommandFrame, AThrowingBodyIsAnsweredAndLoggedAndTheNextCallWorks) {
    use_state();
    rerud::base::log::Capture log;
    const Answer first = call("main", "update_settings", Json{{"patch", Json::object()}});
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(first.value, Json("command update_settings failed: settings exploded"));
    bool logged = false;
    for (const auto& line : log.lines()) logged |= line.find("command update_settings failed: settings exploded") != std::string::npos;
    EXPECT_TRUE(logged);
    // The same command again (refused by its argument) and another command still answer.
    EXPECT_FALSE(call("main", "update_settings", Json{{"patch", 3}}).ok);
    EXPECT_EQ(settings_calls, 1);
    EXPECT_EQ(call("main", "whats_new_from_swift").value, Json(false));
}

TEST_F(CommandFrame, SnapshotAndTheInternalHintReachTheState) {
    use_state();
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests);
    const Answer snapshot = call("main", "get_snapshot");
    ASSERT_TRUE(snapshot.ok) << snapshot.value.dump();
    ASSERT_TRUE(snapshot.value.is_object());
    auto expected = Json::parse(ipc::to_json_text(state->current_snapshot()));
    auto got = snapshot.value;
    expected.erase("now");
    got.erase("now");
    EXPECT_EQ(got, expected);

    const Answer hint = call("main", "dismiss_internal_hint");
    EXPECT_TRUE(hint.ok);
    EXPECT_EQ(hint.value, nullptr);
    EXPECT_TRUE(state->runtime().internal_hint_dismissed);
    state->flush_runtime();
    const auto saved = Json::parse(std::ifstream(state->state_path()));
    EXPECT_EQ(saved.value("internalHintDismissed", false), true) << saved.dump();
    const auto request = requests->recv_until(runtime::Clock::steady().now());
    ASSERT_TRUE(request.value);
    EXPECT_FALSE(*request.value);  // no data changed

    // Suite sync is not running: nothing to drain, answered false, a snapshot asked for.
    const Answer retry = call("main", "retry_suite_sync");
    EXPECT_TRUE(retry.ok);
    EXPECT_EQ(retry.value, Json(false));
}

TEST_F(CommandFrame, TheShortcutDialogAnswersWithTheReasonItDidNotOpen) {
    use_state();  // no text tables: a text shows as its key
    using Kind = ShortcutDialogFailure::Kind;
    const std::pair<std::optional<ShortcutDialogFailure>, Json> cases[] = {
        {std::nullopt, nullptr},
        {ShortcutDialogFailure{Kind::busy, "portal call in progress"}, "settings.general.shortcut.reason.configureBusy"},
        {ShortcutDialogFailure{Kind::no_session, "no session"}, "settings.general.shortcut.reason.noPortalSession"},
        {ShortcutDialogFailure{Kind::failed, "portal: UnsupportedCall"}, "settings.general.shortcut.reason.configureFailed"},
    };
    for (const auto& [failure, answer] : cases) {
        rerud::base::log::Capture log;
        shortcut_failure = failure;
        const Answer got = call("main", "configure_toggle_shortcut");
        EXPECT_EQ(got.ok, !failure);
        EXPECT_EQ(got.value, answer);
        if (failure) {
            const auto lines = log.lines();
            const std::string warning = "warning rure_app::commands::app: configure toggle shortcut: " + failure->detail;
            EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << warning;
        }
    }
}

// The shortcut dialog's request may wait on the portal for half a minute: while dialogs are
// open, as many as the web view has threads for commands, every other task command answers.
TEST_F(CommandFrame, TaskCommandsAnswerWhileShortcutDialogsWaitOnThePortal) {
    use_state();
    hold_dialogs = true;
    // Answers by the order of the calls; shared, as a call answered late may outlive the test.
    using Answers = std::vector<std::optional<Answer>>;
    const auto invoke_all = [this](const std::vector<std::pair<std::string, Json>>& calls) {
        auto answers = std::make_shared<Answers>(calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            app->invoke("main", calls[i].first, calls[i].second,
                        [answers, i](bool ok, Json value) { (*answers)[i] = Answer{ok, std::move(value)}; });
        }
        return answers;
    };
    const auto all_answered = [](const std::shared_ptr<Answers>& answers) {
        return [answers] { return std::all_of(answers->begin(), answers->end(), [](const auto& a) { return a.has_value(); }); };
    };
    constexpr int kDialogs = 4;
    const auto dialogs = invoke_all(std::vector<std::pair<std::string, Json>>(
        kDialogs, std::pair<std::string, Json>{"configure_toggle_shortcut", Json::object()}));
    ASSERT_TRUE(run_loop_for(20, [this] { return open_dialogs() == kDialogs; })) << "the dialogs did not open";

    const auto others = invoke_all({
        {"retry_suite_sync", Json::object()},
        {"quit_app", Json::object()},
        {"set_toggle_shortcut", Json::object()},
        {"whats_new_media", Json::object()},
    });
    EXPECT_TRUE(run_loop_for(10, all_answered(others))) << "a task command waited for the dialogs";
    const std::vector<Answer> expected = {
        {true, false},
        {false, "Command quit_app is not available yet"},
        {false, missing("accelerator", "set_toggle_shortcut")},
        {false, missing("version", "whats_new_media")},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE((*others)[i].has_value()) << "call " << i;
        EXPECT_EQ((*others)[i]->ok, expected[i].ok) << "call " << i;
        EXPECT_EQ((*others)[i]->value, expected[i].value) << "call " << i;
    }
    EXPECT_EQ(open_dialogs(), kDialogs);

    release_dialogs();
    ASSERT_TRUE(run_loop_for(20, all_answered(dialogs)));
    for (const auto& dialog : *dialogs) {
        EXPECT_TRUE(dialog->ok);
        EXPECT_EQ(dialog->value, nullptr);
    }
}

}  // namespace
}  // namespace rure::app::commands
