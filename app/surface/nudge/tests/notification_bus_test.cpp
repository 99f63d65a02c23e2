#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <rure/app/surface/nudge/notifications.hpp>
#include <rure/app/surface/nudge/presentation.hpp>

#include "support/peers.hpp"

namespace rure::app::surface::nudge {
namespace {
namespace notification_bus_tests {

namespace t = surface::testing;
using ipc::NudgeAction;

const UtcDateTime kBusNow = *UtcDateTime::from_unix(1'800'000'000);
constexpr const char* kDaemon = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The presentation on the real session bus; only the answers and the panel are recorded.
class BusDesktop final : public NudgeDesktop {
public:
    std::vector<std::pair<std::string, NudgeAction>> answers;
    std::vector<std::uint32_t> closed;
    // Whether the notification is posted from a thread of its own, as the program does, while
    // the test's thread runs the main loop (else on the calling thread).
    bool own_thread = false;

    std::vector<std::pair<std::string, NudgeAction>> answers_now() {
        const std::lock_guard lock(mutex_);
        return answers;
    }

    SurfaceProfile profile() override {
        SurfaceProfile p;
        p.session = ipc::SessionKind::wayland;
        p.notif_actions = NotifActions::Yes;
        return p;
    }
    std::string language() override { return "en"; }
    UtcDateTime now() override { return kBusNow; }
    void emit_hide(const std::string&) override {}
    void show_window(const ipc::NudgeRequest&) override {}
    void hide_window() override {}
    rerud::base::expected<std::uint32_t, std::string> notify(const webview::notification::Notification& n) override {
        return NotificationBus::get().notify(n);
    }
    void await_signal(std::uint32_t id, std::function<void(const NotificationSignal&)> handler) override {
        NotificationBus::get().await(id, std::move(handler));
    }
    void close_notification(std::uint32_t id) override {
        closed.push_back(id);
        NotificationBus::get().close(id);
    }
    rerud::base::expected<void, std::string> start_thread(const std::string&, std::function<void()> body) override {
        if (own_thread) {
            std::thread(std::move(body)).detach();
        } else {
            body();
        }
        return {};
    }
    void run_answer(const std::string& id, NudgeAction action) override {
        const std::lock_guard lock(mutex_);
        answers.emplace_back(id, action);
    }
    void ensure_panel(ipc::OpenReason) override {}

private:
    std::mutex mutex_;
};

std::string closed_args(std::uint32_t id, std::uint32_t reason) {
    return std::to_string(id) + " " + std::to_string(reason);
}

// The signal from the daemon itself (dbusmock's EmitSignal) or from another connection.
void daemon_emits(const std::string& name, const std::string& signature, const std::string& args) {
    t::run_command(std::string("gdbus call --session --dest ") + kDaemon + " --object-path " + kPath +
                   " --method org.freedesktop.DBus.Mock.EmitSignal org.freedesktop.Notifications " + name + " " +
                   signature + " " + t::shell_quote(args));
}
void stranger_emits(const std::string& name, const std::string& args) {
    t::run_command(std::string("gdbus emit --session --object-path ") + kPath + " --signal org.freedesktop.Notifications." +
                   name + " " + args);
}

// One test per process: the process's session-bus connection belongs to the first private bus.
// A later test in the same process says so and skips; the first one lets go of GIO's shared
// connection before its bus goes, which would otherwise end the process with SIGTERM.
class NudgeNotificationBus : public t::BusTest {
protected:
    void SetUp() override {
        if (connection_taken()) {
            GTEST_SKIP() << "the process's notification connection belongs to an earlier test's private bus: "
                            "one test per process (--gtest_filter=<this test>)";
        }
        t::BusTest::SetUp();
        if (IsSkipped()) return;
        if (!t::have_dbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed";
        connection_taken() = true;
        took_connection_ = true;
        daemon_ = std::make_unique<t::Child>(std::vector<std::string>{
            "/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"});
        if (!t::wait_for_bus_name(kDaemon, *daemon_)) GTEST_SKIP() << "the mock notification daemon did not start";
    }

    // The daemon ends and a fresh one takes the name, its ids counting from 1 again.
    void restart_daemon() {
        daemon_.reset();
        ASSERT_TRUE(t::wait_until([] { return !t::name_has_owner(kDaemon); }));
        start_daemon();
    }
    void start_daemon() {
        daemon_ = std::make_unique<t::Child>(std::vector<std::string>{
            "/usr/bin/python3", "-m", "dbusmock", "--session", "-t", "notification_daemon"});
        ASSERT_TRUE(t::wait_for_bus_name(kDaemon, *daemon_));
    }

    void TearDown() override {
        if (took_connection_) t::release_shared_session_connection();
    }
    static bool& connection_taken() {
        static bool taken = false;
        return taken;
    }

    std::uint32_t posted_id() {
        return nudges_.with_state([](NudgeState& s) { return s.posted_notification ? s.posted_notification->id : 0u; });
    }

    std::shared_ptr<BusDesktop> desktop_ = std::make_shared<BusDesktop>();
    Nudges nudges_{desktop_};

private:
    std::unique_ptr<t::Child> daemon_;
    bool took_connection_ = false;
};

ipc::NudgeRequest forgot(std::string id) {
    ipc::NudgeRequest r;
    r.id = std::move(id);
    r.kind = ipc::NudgeKind::forgotToStart;
    r.untracked_start = *UtcDateTime::from_unix(1'800'000'000 - 25 * 60);
    return r;
}

TEST_F(NudgeNotificationBus, NotifyCallAndAnswersOnlyFromTheDaemon) {
    nudges_.apply(forgot("a"));
    const std::uint32_t first = posted_id();
    ASSERT_NE(first, 0u);
    const std::string calls = t::run_command(std::string("gdbus call --session --dest ") + kDaemon + " --object-path " +
                                             kPath + " --method org.freedesktop.DBus.Mock.GetCalls");
    EXPECT_NE(calls.find("'Notify', [<'Rure'>, <uint32 0>, <'rure'>, <'Rure'>, "
                         "<'You’ve been working for 25 min with no timer running.'>, "
                         "<['default', '', 'track', 'Track', 'later', 'Later', 'muteToday', 'Not again today']>, "
                         "<{'desktop-entry': <'rure'>}>, <15000>]"),
              std::string::npos)
        << calls;

    // Another client's signals about the notification are not the daemon's: nothing happens.
    stranger_emits("NotificationClosed", closed_args(first, 1));
    stranger_emits("ActionInvoked", std::to_string(first) + " discard");
    EXPECT_FALSE(t::pump_main_loop([&] { return !desktop_->answers.empty(); }, std::chrono::milliseconds(400)));

    daemon_emits("NotificationClosed", "uu", "[<uint32 " + std::to_string(first) + ">, <uint32 1>]");
    ASSERT_TRUE(t::pump_main_loop([&] { return !desktop_->answers.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(desktop_->answers, (std::vector<std::pair<std::string, NudgeAction>>{{"a", NudgeAction::timeout}}));

    // The next nudge replaces it (its notification is closed); the user dismisses the new one.
    nudges_.apply(forgot("b"));
    EXPECT_EQ(desktop_->closed, std::vector<std::uint32_t>{first});
    const std::uint32_t second = posted_id();
    ASSERT_NE(second, first);
    daemon_emits("NotificationClosed", "uu", "[<uint32 " + std::to_string(second) + ">, <uint32 2>]");
    ASSERT_TRUE(t::pump_main_loop([&] { return desktop_->answers.size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(desktop_->answers.back(), (std::pair<std::string, NudgeAction>{"b", NudgeAction::close}));

    // A button answers once; the close that follows it is not a second answer.
    nudges_.apply(forgot("c"));
    const std::uint32_t third = posted_id();
    daemon_emits("ActionInvoked", "us", "[<uint32 " + std::to_string(third) + ">, <'muteToday'>]");
    daemon_emits("NotificationClosed", "uu", "[<uint32 " + std::to_string(third) + ">, <uint32 2>]");
    ASSERT_TRUE(t::pump_main_loop([&] { return desktop_->answers.size() == 3; }, std::chrono::seconds(5)));
    t::pump_main_loop([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(desktop_->answers.size(), 3u);
    EXPECT_EQ(desktop_->answers.back(), (std::pair<std::string, NudgeAction>{"c", NudgeAction::muteToday}));
}

// A daemon that closes a notification at once, or a user who answers it at once, may send the
// signal before the id has reached the program: the nudge is answered all the same.
// The daemon gets the headline with the app's name set apart, an override left open in it
// closed before the words after it.
TEST_F(NudgeNotificationBus, AnAppsNameLeavingAnOverrideOpenReachesTheDaemonSetApart) {
    ipc::NudgeRequest nudge = forgot("a");
    nudge.dominant_app_name = "ACME\u202e";
    nudges_.apply(nudge);
    ASSERT_NE(posted_id(), 0u);
    const std::string calls = t::run_command(std::string("gdbus call --session --dest ") + kDaemon + " --object-path " +
                                             kPath + " --method org.freedesktop.DBus.Mock.GetCalls");
    EXPECT_NE(calls.find("<'You’ve been working in \\u2068ACME\\u202e\\u2069 for 25 min — with no timer running.'>"),
              std::string::npos)
        << calls;
}

TEST_F(NudgeNotificationBus, ASignalSentBeforeTheIdArrivesStillAnswers) {
    struct Case {
        const char* what;
        const char* signal;
        const char* signature;
        const char* value;
        NudgeAction answer;
    };
    const Case cases[] = {
        {"closed by the daemon at once", "NotificationClosed", "uu", "1", NudgeAction::timeout},
        {"answered at once", "ActionInvoked", "us", "'muteToday'", NudgeAction::muteToday},
    };
    desktop_->own_thread = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The daemon's answer comes a moment after the signal, which the main loop reads first.
        const std::string code = std::string("ret = self.next_id\nself.next_id += 1\n") +
                                 "self.EmitSignal('org.freedesktop.Notifications', '" + c.signal + "', '" +
                                 c.signature + "', [ret, " + c.value + "])\nimport time\ntime.sleep(0.2)\n";
        t::run_command(std::string("gdbus call --session --dest ") + kDaemon + " --object-path " + kPath +
                       " --method org.freedesktop.DBus.Mock.AddMethod org.freedesktop.Notifications Notify "
                       "'susssasa{sv}i' u " +
                       t::shell_quote(code));
        const std::size_t before = desktop_->answers_now().size();
        const std::string id = std::string("early-") + c.signal;
        nudges_.apply(forgot(id));
        ASSERT_TRUE(
            t::pump_main_loop([&] { return desktop_->answers_now().size() > before; }, std::chrono::seconds(5)));
        EXPECT_EQ(desktop_->answers_now().back(), (std::pair<std::string, NudgeAction>{id, c.answer}));
    }
}

// After the daemon restarts, the nudge notification it showed is gone: the nudge becomes the
// panel's card, and the new daemon's answer to the next nudge counts though its id is the old one's.
TEST_F(NudgeNotificationBus, ARestartedDaemonsIdsAreNotTakenForTheOldOnes) {
    desktop_->own_thread = true;
    nudges_.apply(forgot("a"));
    ASSERT_TRUE(t::pump_main_loop([&] { return posted_id() != 0; }, std::chrono::seconds(5)));
    const std::uint32_t old_id = posted_id();
    restart_daemon();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(t::pump_main_loop(
        [&] { return nudges_.with_state([](NudgeState& s) { return s.pending_card == std::optional<std::string>("a"); }); },
        std::chrono::seconds(5)));
    EXPECT_EQ(posted_id(), 0u);

    // The new daemon answers the next nudge at once, before its id (the same as the old one's)
    // has arrived.
    const std::string code = "ret = self.next_id\nself.next_id += 1\n"
                             "self.EmitSignal('org.freedesktop.Notifications', 'ActionInvoked', 'us', "
                             "[ret, 'muteToday'])\nimport time\ntime.sleep(0.2)\n";
    t::run_command(std::string("gdbus call --session --dest ") + kDaemon + " --object-path " + kPath +
                   " --method org.freedesktop.DBus.Mock.AddMethod org.freedesktop.Notifications Notify "
                   "'susssasa{sv}i' u " +
                   t::shell_quote(code));
    nudges_.apply(forgot("b"));
    ASSERT_TRUE(t::pump_main_loop([&] { return !desktop_->answers_now().empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(desktop_->answers_now(), (std::vector<std::pair<std::string, NudgeAction>>{{"b", NudgeAction::muteToday}}));
    EXPECT_EQ(posted_id(), old_id);
}

// A withdrawn nudge whose daemon restarted meanwhile sends no close to the new daemon, where its
// id belongs to another client's notification.
TEST_F(NudgeNotificationBus, AWithdrawnNudgeIsNotClosedOnARestartedDaemon) {
    nudges_.apply(forgot("a"));
    const std::uint32_t old_id = posted_id();
    ASSERT_NE(old_id, 0u);
    restart_daemon();
    if (HasFatalFailure()) return;
    const std::string other = t::run_command(std::string("gdbus call --session --dest ") + kDaemon +
                                             " --object-path " + kPath +
                                             " --method org.freedesktop.Notifications.Notify other 0 '' Mail "
                                             "'New mail' '[]' '{}' -- -1");
    ASSERT_EQ(other, "(uint32 " + std::to_string(old_id) + ",)\n");
    // Withdrawn before the program has heard of the restart (its main loop has not run).
    nudges_.apply(std::nullopt);
    t::pump_main_loop([] { return false; }, std::chrono::milliseconds(400));
    const std::string calls = t::run_command(std::string("gdbus call --session --dest ") + kDaemon + " --object-path " +
                                             kPath + " --method org.freedesktop.DBus.Mock.GetCalls");
    EXPECT_EQ(calls.find("CloseNotification"), std::string::npos) << calls;
}

}  // namespace notification_bus_tests
}  // namespace
}  // namespace rure::app::surface::nudge
