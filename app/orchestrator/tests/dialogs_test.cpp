// Native decision dialogs under the test's X display, answered with real key presses
// (xdotool): the answer each key stands for, the modal count, texts shown as plain text, and
// dialogs that go away with their panel answering nothing.
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_queue.hpp>
#include <rerud/graph/action_worker.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/deeplink.hpp>
#include <rure/app/orchestrator/dialogs.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/runtime/channel.hpp>
#include <rure/webview/application.hpp>
#include <rure/webview/testing/test_assets.hpp>

#include "dialogs_test_support.hpp"
#include "support.hpp"

namespace rure::app::orchestrator::testing {
namespace {

using storage::IdleRecoveryChoice;
using storage::RecoveryChoice;

class DialogsTest : public PromptsStateTest {
public:
    void SetUp() override {
        PromptsStateTest::SetUp();
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        if (!have_program("xdotool")) GTEST_SKIP() << "xdotool is not installed";
        ::unsetenv("RURE_ALERTS");
        ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus to wait for
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        config.assets = &webview::testing::test_assets();
        auto created = webview::Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app_ = std::move(*created);
        make_state(app_.get());
        surface_ = std::make_shared<RecordingSurface>();
        alerts::install_surface(surface_);
        alerts::set_prompt_resolvers(alerts::PromptResolvers{
            .recovery =
                [this](const StatePtr&, const std::string& id, RecoveryChoice choice) {
                    const std::lock_guard lock(mutex_);
                    answers_.push_back(id + " " + std::to_string(static_cast<int>(choice)));
                },
            .idle =
                [this](const StatePtr&, const std::string& id, IdleRecoveryChoice choice) {
                    const std::lock_guard lock(mutex_);
                    answers_.push_back(id + " " + std::to_string(static_cast<int>(choice)));
                },
        });
    }
    void TearDown() override {
        timers::install_hooks({});
        alerts::set_prompt_resolvers({});
        state_.reset();
        app_.reset();
        PromptsStateTest::TearDown();
    }
    using StatePtr = std::shared_ptr<state::AppState>;

    // Runs the main loop until `done` holds (checked every 20 ms) or `limit` has passed. The
    // check stops with the one quit it asks for: the quit is carried out later, and a second one
    // asked for before that would end the next run at once.
    bool run_until(std::function<bool()> done, gint64 limit = 15 * G_USEC_PER_SEC) {
        struct Watch {
            webview::Application* app;
            std::function<bool()> done;
            gint64 deadline;
            bool met = false;
            bool ended = false;
        } watch{app_.get(), std::move(done), g_get_monotonic_time() + limit};
        const guint source = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Watch*>(data);
                w->met = w->done();
                if (!w->met && g_get_monotonic_time() <= w->deadline) return G_SOURCE_CONTINUE;
                w->ended = true;
                w->app->quit(0);
                return G_SOURCE_REMOVE;
            },
            &watch);
        app_->run();
        if (!watch.ended) g_source_remove(source);
        return watch.met;
    }
    // Presses `keys` in this process's dialog titled `title` once it is on the screen: the
    // dialog is given the focus, then the keys are typed as a user types them (through the
    // server, not sent to the window), so a dialog that closes on a key's press does not fail
    // the key's release. Stops trying once the test has its answer (stop_pressing_).
    std::thread press(const std::string& title, const std::string& keys) {
        GtkWidget* dialog = nullptr;
        run_until([&] {
            dialog = shown_dialog(title);
            GdkWindow* window = dialog != nullptr ? gtk_widget_get_window(dialog) : nullptr;
            return window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
        });
        if (dialog == nullptr) return std::thread();
        const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(dialog));
        const std::string focus = "timeout 10 xdotool windowfocus --sync " + std::to_string(xid) + " >/dev/null 2>&1";
        const std::string type = "xdotool key " + keys + " >/dev/null 2>&1";
        return std::thread([focus, type, this] {
            for (int attempt = 0; attempt < 10 && !stop_pressing_; ++attempt) {
                if (std::system(focus.c_str()) != 0) continue;
                EXPECT_EQ(std::system(type.c_str()), 0) << "xdotool could not type the keys";
                return;
            }
        });
    }
    // Opens a shown window labelled `label`.
    void open_window(std::string_view label) {
        webview::WindowOptions options;
        options.label = std::string(label);
        options.visible = true;
        ASSERT_TRUE(app_->create_window(options));
    }
    // The window a shown dialog sits over (nullptr for none).
    static GtkWindow* parent_of_shown() { return gtk_window_get_transient_for(GTK_WINDOW(shown_dialog())); }
    GtkWindow* window_of(std::string_view label) {
        return GTK_WINDOW(app_->window(std::string(label))->gtk_window());
    }
    // Ends a presser started by press().
    void finish(std::thread& presser) {
        stop_pressing_ = true;
        if (presser.joinable()) presser.join();
        stop_pressing_ = false;
    }
    std::vector<std::string> answers() {
        const std::lock_guard lock(mutex_);
        return answers_;
    }
    // The message dialog on screen (whose title holds `title` when given), or nullptr.
    static GtkWidget* shown_dialog(const std::string& title = {}) {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* it = toplevels; it != nullptr; it = it->next) {
            if (!GTK_IS_MESSAGE_DIALOG(it->data) || !gtk_widget_get_visible(GTK_WIDGET(it->data))) continue;
            const gchar* shown = gtk_window_get_title(GTK_WINDOW(it->data));
            if (title.empty() || (shown != nullptr && std::string(shown).find(title) != std::string::npos)) {
                found = GTK_WIDGET(it->data);
            }
        }
        g_list_free(toplevels);
        return found;
    }
    void recovery_pending(std::string id, std::size_t orphans) {
        snapshot::PendingRecovery pending{std::move(id), {}};
        for (std::size_t i = 0; i < orphans; ++i) {
            pending.orphans.push_back({"e" + std::to_string(i), berlin_at(2026, 12, 14, 8, static_cast<unsigned>(i)), {}});
        }
        state_->lock()->work.pending_recovery = pending;
    }

    std::unique_ptr<webview::Application> app_;
    std::shared_ptr<RecordingSurface> surface_;
    std::mutex mutex_;
    std::vector<std::string> answers_;
    std::atomic<bool> stop_pressing_{false};
};

// One dialog per case, each case a test (and so a process) of its own.
struct KeyCase {
    const char* name;
    enum class Dialog { recovery, idle, ai, link } dialog;
    const char* keys;
    const char* answer;  // the resolver's record, the AI answer's log word, or the link's answer
};

class DialogKeyTest : public DialogsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeyTest, EachKeyStandsForItsAnswerAndTheModalCountComesBack) {
    const KeyCase& c = GetParam();
    surface_->wayland = true;
    rerud::base::log::Capture capture;
    AiRequests ai(dir_ / "suite");
    std::thread presser;
    std::function<bool()> answered = [&] { return !answers().empty(); };
    switch (c.dialog) {
        case KeyCase::Dialog::recovery:
            recovery_pending("r", 1);
            alerts::show_recovery_prompt(state_);
            presser = press("Timer Recovery", c.keys);
            break;
        case KeyCase::Dialog::idle:
            state_->lock()->work.pending_idle_recovery =
                snapshot::PendingIdleRecovery{"i", plus_seconds(UtcDateTime::now(), -600), {{"e", UtcDateTime::now()}}};
            alerts::show_idle_prompt(state_);
            presser = press("You Were Away for a While", c.keys);
            break;
        case KeyCase::Dialog::ai:
            alerts::confirm_ai_action(state_, ai.next("q1"));
            answered = [&] {
                const std::string outcome = ai.outcome("q1");
                return outcome.starts_with("done|") || outcome.starts_with("failed|");
            };
            presser = press("Allow the AI assistant", c.keys);
            break;
        case KeyCase::Dialog::link:
            // The question a start link puts, through the app's own dialog hook.
            deeplink::app_link_hooks(state_, {}).ask(
                deeplink::LinkQuestion{"timer/start", "Start timer?", "A link wants to start a timer.", "Allow",
                                       "Decline"},
                [this](bool allowed) {
                    const std::lock_guard lock(mutex_);
                    answers_.emplace_back(allowed ? "allowed" : "declined");
                });
            presser = press("Start timer?", c.keys);
            break;
    }
    EXPECT_TRUE(run_until([&] { return answered(); }));
    finish(presser);
    if (c.dialog == KeyCase::Dialog::ai) {
        EXPECT_EQ(lines_with(capture, std::string("AI action rure.timer.start ") + c.answer).size(), 1u);
        // The suite's queue holds the user's answer: the action ran only when allowed.
        const bool allowed = std::string_view(c.answer) == "allowed";
        EXPECT_EQ(ai.outcome("q1"),
                  allowed ? std::string("done|") : std::string("failed|") + ::rerud::graph::action_queue::kDeclinedText);
        EXPECT_EQ(ai.runs, allowed ? 1 : 0);
    } else {
        EXPECT_EQ(answers(), std::vector<std::string>{c.answer});
    }
    EXPECT_EQ(surface_->modal_count, 0);
    EXPECT_EQ(surface_->modal_calls, 2);
    // A Wayland session hears of the question on the desktop too; a link's question is
    // announced by the link's confirmation, not by the dialog hook used here.
    if (c.dialog != KeyCase::Dialog::link) {
        EXPECT_EQ(surface_->decision_notices, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DialogKeyTest,
    ::testing::Values(KeyCase{"RecoveryEscapeStopsAtTheHeartbeat", KeyCase::Dialog::recovery, "Escape", "r 1"},
                      KeyCase{"RecoveryReturnResumes", KeyCase::Dialog::recovery, "Return", "r 0"},
                      KeyCase{"RecoveryThirdButtonDiscards", KeyCase::Dialog::recovery, "Tab Tab Return", "r 2"},
                      KeyCase{"IdleEscapeBooksABreak", KeyCase::Dialog::idle, "Escape", "i 0"},
                      KeyCase{"IdleReturnBooksABreak", KeyCase::Dialog::idle, "Return", "i 0"},
                      KeyCase{"IdleSecondButtonKeeps", KeyCase::Dialog::idle, "Tab Return", "i 1"},
                      KeyCase{"AiReturnDeclines", KeyCase::Dialog::ai, "Return", "declined"},
                      KeyCase{"AiEscapeDeclines", KeyCase::Dialog::ai, "Escape", "declined"},
                      KeyCase{"AiSecondButtonAllows", KeyCase::Dialog::ai, "Tab Return", "allowed"},
                      KeyCase{"LinkReturnDeclines", KeyCase::Dialog::link, "Return", "declined"},
                      KeyCase{"LinkEscapeDeclines", KeyCase::Dialog::link, "Escape", "declined"},
                      KeyCase{"LinkSecondButtonAllows", KeyCase::Dialog::link, "Tab Return", "allowed"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A dialog that goes with its panel answers nothing; the prompt still waits (and the idle
// checks with it), so it is asked again at once, now over no window, unless it was answered
// meanwhile.
TEST_F(DialogsTest, APanelThatHidesOrGoesTakesItsDialogAlongAndThePromptIsAskedAgain) {
    struct Case {
        const char* name;
        bool idle;
        bool destroy;
        bool answered_meanwhile;
    };
    for (const Case& c : {Case{"recovery, panel hidden", false, false, false},
                          Case{"recovery, panel destroyed", false, true, false},
                          Case{"idle, panel hidden", true, false, false},
                          Case{"idle, answered before the panel hid", true, false, true}}) {
        SCOPED_TRACE(c.name);
        webview::WindowOptions options;
        options.label = "panel";
        options.visible = true;
        ASSERT_TRUE(app_->create_window(options));
        rerud::base::log::Capture capture;
        const std::string id = c.idle ? "i" : "r";
        const auto still_pending = [&] {
            const auto locked = state_->lock();
            return c.idle ? locked->work.pending_idle_recovery.has_value() : locked->work.pending_recovery.has_value();
        };
        if (c.idle) {
            state_->lock()->work.pending_idle_recovery =
                snapshot::PendingIdleRecovery{id, plus_seconds(UtcDateTime::now(), -600), {{"e", UtcDateTime::now()}}};
            alerts::show_idle_prompt(state_);
        } else {
            recovery_pending(id, 2);
            alerts::show_recovery_prompt(state_);
        }
        ASSERT_TRUE(run_until([] { return shown_dialog() != nullptr; }));
        GtkWidget* dialog = shown_dialog();
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(app_->window("panel")->gtk_window()));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_EQ(surface_->modal_count, 1);
        if (c.answered_meanwhile) state_->lock()->work.pending_idle_recovery.reset();

        if (c.destroy) {
            app_->window("panel")->destroy();
        } else {
            app_->window("panel")->hide();
        }
        const std::string what = std::string(c.idle ? "idle recovery prompt " : "recovery prompt ") + id;
        EXPECT_TRUE(run_until(
            [&] { return !lines_with(capture, what + " stays pending (dialog gone with its window)").empty(); }));
        EXPECT_TRUE(answers().empty());
        if (c.answered_meanwhile) {
            EXPECT_TRUE(lines_with(capture, "asked again").empty());
            EXPECT_EQ(shown_dialog(), nullptr);
            EXPECT_EQ(surface_->modal_count, 0);
        } else {
            EXPECT_TRUE(still_pending());
            EXPECT_TRUE(run_until([] { return shown_dialog() != nullptr; })) << "the prompt is asked again";
            if (GtkWidget* again = shown_dialog()) {
                EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(again)), nullptr);
                EXPECT_EQ(surface_->modal_count, 1);
                gtk_dialog_response(GTK_DIALOG(again), 0);
                EXPECT_TRUE(run_until([&] { return !answers().empty(); }));
                EXPECT_EQ(answers(), std::vector<std::string>{id + " 0"}) << "answered once, with the pressed button";
            }
            EXPECT_TRUE(run_until([&] { return surface_->modal_count == 0; }));
        }
        if (auto* panel = app_->window("panel")) panel->destroy();
        run_until([] { return shown_dialog() == nullptr; });
        const std::lock_guard lock(mutex_);
        answers_.clear();
    }
}

TEST_F(DialogsTest, TextsAreShownAsPlainTextInTheUiLanguage) {
    // With the main window open as well, the question sits over the panel.
    open_window(windows::kMainLabel);
    open_window(windows::kPanelLabel);
    recovery_pending("r", 3);
    alerts::show_recovery_prompt(state_);
    ASSERT_TRUE(run_until([] { return shown_dialog() != nullptr; }));
    EXPECT_EQ(parent_of_shown(), window_of(windows::kPanelLabel));
    gchar* text = nullptr;
    g_object_get(shown_dialog(), "text", &text, nullptr);
    EXPECT_STREQ(text, "Timer Recovery");
    g_free(text);
    g_object_get(shown_dialog(), "secondary-text", &text, nullptr);
    EXPECT_STREQ(text, "Rure quit unexpectedly while 3 timers had been running (earliest since 08:00). How should this "
                       "time be recorded?");
    g_free(text);
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(shown_dialog(), "message-type", &type, nullptr);
    EXPECT_EQ(type, GTK_MESSAGE_WARNING) << "a decision is asked as a warning";
    gtk_dialog_response(GTK_DIALOG(shown_dialog()), GTK_RESPONSE_DELETE_EVENT);
    EXPECT_TRUE(run_until([&] { return !answers().empty(); }));
    EXPECT_EQ(answers(), std::vector<std::string>{"r 1"});

    // Outside text (an AI client's parameters) stays literal: no markup is read from it.
    rerud::base::log::Capture capture;
    alerts::confirm_ai_action(state_, ::rerud::graph::ConfirmationRequest(
                                          "q1", "rure.timer.start", R"({"description":"<b>bold</b> & <i>x</i>"})", {}));
    ASSERT_TRUE(run_until([] { return shown_dialog() != nullptr; }));
    gboolean markup = TRUE;
    g_object_get(shown_dialog(), "secondary-text", &text, "secondary-use-markup", &markup, nullptr);
    EXPECT_FALSE(markup);
    EXPECT_NE(std::string(text).find("<b>bold</b> & <i>x</i>"), std::string::npos) << text;
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(shown_dialog()), 0);
    EXPECT_TRUE(run_until([&] { return !lines_with(capture, "AI action rure.timer.start declined").empty(); }));
}

// A link's question offers the decline first and the allow second, in that order on screen.
TEST_F(DialogsTest, ALinkQuestionShowsDeclineBeforeAllow) {
    std::atomic<int> answered{0};
    std::atomic<bool> allowed{false};
    deeplink::app_link_hooks(state_, {}).ask(
        deeplink::LinkQuestion{"meeting", "Add meeting?", "A link wants to add a meeting.", "Allow", "Decline"},
        [&](bool yes) {
            allowed = yes;
            ++answered;
        });
    ASSERT_TRUE(run_until([] { return shown_dialog("Add meeting?") != nullptr; }));
    GtkDialog* dialog = GTK_DIALOG(shown_dialog("Add meeting?"));
    const auto label = [&](int response) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
        return button != nullptr ? std::string(gtk_button_get_label(GTK_BUTTON(button))) : std::string("(none)");
    };
    EXPECT_EQ(label(0), "Decline");
    EXPECT_EQ(label(1), "Allow");
    gtk_dialog_response(dialog, 1);
    EXPECT_TRUE(run_until([&] { return answered == 1; }));
    EXPECT_TRUE(allowed);
}

// The whole way of an orphan: planted with the sqlite3 shell, stopped at its heartbeat by the
// scan at start, asked about in the real dialog, and left stopped there by Escape.
TEST_F(DialogsTest, APlantedOrphanIsAskedAboutAndEscapeLeavesItStoppedAtItsHeartbeat) {
    if (!have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
    const UtcDateTime now = UtcDateTime::now();
    const UtcDateTime heartbeat = core::time::truncate_to_millis(plus_seconds(now, -120));
    entry("orphan", plus_seconds(now, -3600), std::nullopt, project("Website"));
    EXPECT_EQ(sqlite("UPDATE time_entry SET last_heartbeat = '" + core::time::format_db_timestamp(heartbeat) +
                     "' WHERE id = 'orphan'; SELECT changes();"),
              "1");

    timers::TimerHooks hooks;
    hooks.surface_exists = [](const StatePtr&) { return true; };
    hooks.show_recovery_prompt = [](const StatePtr& state) { alerts::show_recovery_prompt(state); };
    hooks.drop_prompt_alerts = [](const StatePtr&, const std::string& id) { alerts::drop_prompt_alerts(id); };
    timers::install_hooks(std::move(hooks));
    alerts::set_prompt_resolvers(alerts::PromptResolvers{
        .recovery = [](const StatePtr& state, const std::string& id,
                       RecoveryChoice choice) { timers::on_recovery_answer(state, id, choice); },
        .idle = nullptr,
    });

    rerud::base::log::Capture capture;
    timers::scan_at_start(state_);
    const auto pending = state_->lock()->work.pending_recovery;
    ASSERT_TRUE(pending);
    EXPECT_EQ(lines_with(capture, "timer recovery needed: 1 orphan(s), prompt " + pending->id).size(), 1u);
    const auto stopped = store().get_entry("orphan").value();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->is_running);
    EXPECT_EQ(stopped->end_time, heartbeat);

    timers::show_pending_recovery(state_);
    auto presser = press("Timer Recovery", "Escape");
    const std::string resolved = "recovery " + pending->id + " resolved: stopAtHeartbeat (0 running again)";
    EXPECT_TRUE(run_until([&] { return !lines_with(capture, resolved).empty(); }));
    finish(presser);
    EXPECT_FALSE(state_->lock()->work.pending_recovery);
    const auto kept = store().get_entry("orphan").value();
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->is_running);
    EXPECT_EQ(kept->end_time, heartbeat);
    EXPECT_EQ(surface_->modal_count, 0);
}

TEST_F(DialogsTest, ATimerErrorNoticeClearsTheLastErrorWhenClosed) {
    auto requests = state_->take_request_receiver();
    ASSERT_TRUE(requests);
    const auto snapshot_requested = [&] {
        return requests->recv_until(runtime::Clock::steady().now()).status == runtime::RecvStatus::value;
    };
    // The notice on screen: its secondary text and its message type.
    const auto shown = [] {
        gchar* text = nullptr;
        GtkMessageType type = GTK_MESSAGE_OTHER;
        g_object_get(shown_dialog(), "secondary-text", &text, "message-type", &type, nullptr);
        std::pair<std::string, GtkMessageType> out{text != nullptr ? text : "", type};
        g_free(text);
        return out;
    };

    open_window(windows::kMainLabel);
    open_window(windows::kPanelLabel);
    state_->lock()->work.last_error = "Time Tracking Error: disk full";
    alerts::show_timer_error(state_, "timer.error.startFailed", "disk full");
    ASSERT_TRUE(run_until([] { return shown_dialog() != nullptr; }));
    EXPECT_EQ(surface_->modal_count, 1);
    EXPECT_EQ(parent_of_shown(), window_of(windows::kPanelLabel)) << "a notice sits over the panel too";
    gchar* text = nullptr;
    g_object_get(shown_dialog(), "text", &text, nullptr);
    EXPECT_STREQ(text, "Time Tracking Error");
    g_free(text);
    EXPECT_EQ(shown(), std::pair(std::string("Couldn't start timer: disk full"), GTK_MESSAGE_WARNING));
    auto presser = press("Time Tracking Error", "Return");
    EXPECT_TRUE(run_until([&] { return !state_->lock()->work.last_error; }));
    finish(presser);
    EXPECT_EQ(surface_->modal_count, 0);
    EXPECT_TRUE(snapshot_requested()) << "the page learns that the error is gone";

    // The store-recovered notice names the kept file and leaves the last error alone.
    state_->lock()->work.last_error = "kept";
    alerts::show_notice(state_, "store.recovered.title", "store.recovered.message", {"/data/rure.sqlite.corrupt"});
    ASSERT_TRUE(run_until([] { return shown_dialog() != nullptr; }));
    EXPECT_EQ(shown(), std::pair(std::string("Rure could not read its data store and started with an empty one. The "
                                             "unreadable file was kept (not deleted) at:\n/data/rure.sqlite.corrupt"),
                                 GTK_MESSAGE_INFO));
    gtk_dialog_response(GTK_DIALOG(shown_dialog()), 0);
    EXPECT_TRUE(run_until([&] { return surface_->modal_count == 0; }));
    EXPECT_EQ(state_->lock()->work.last_error, "kept");
    EXPECT_FALSE(snapshot_requested());
}

// An answer is handed on from a thread of its own; an answer that throws (the store runs out
// of memory while the prompt is resolved) is logged there and the app goes on.
TEST(DecisionAnswers, AnAnswerThatThrowsIsLoggedAndTheAppGoesOn) {
    rerud::base::log::Capture log;
    std::atomic<bool> answered{false};
    // Without an application the question ends as not shown, and its answer is still handed on.
    dialogs::post_decision(nullptr, {}, [&](dialogs::DecisionResult result) {
        answered = result.end == dialogs::DecisionEnd::not_shown;
        throw std::runtime_error("database is locked");
    });
    const std::string failed = "error rure_app::runtime: decision answer failed: database is locked";
    const auto logged = [&] {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), failed) != lines.end();
    };
    for (int i = 0; i < 2000 && !logged(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(answered);
    EXPECT_TRUE(logged());
}

}  // namespace
}  // namespace rure::app::orchestrator::testing
