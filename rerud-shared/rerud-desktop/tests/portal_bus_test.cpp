#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <atomic>
#include <thread>

#include <rerud/base/log.hpp>

#include "rerud/desktop/global_shortcuts.hpp"
#include "support/bus_peers.hpp"

namespace rerud::desktop::testing {
namespace {

using namespace global_shortcuts;
using portal_registry::RegistrationOutcome;

const ShortcutSpec kToggle{"toggle-panel", "Open Rure", std::string("CTRL+LOGO+t")};

class Portal : public PrivateBusTest {
protected:
    bool start_portal(const std::string& parameters) {
        std::string why;
        auto p = test_portal(*bus_, parameters, log_path(), &why);
        return keep(portal_, std::move(p), why);
    }
    fs::path log_path() const { return scratch_.path() / "portal.log"; }
    std::vector<std::string> portal_log(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(log_path()));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');  // after the time stamp
            if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(space + 1));
        }
        return lines;
    }
    int control(const std::string& method, const std::string& args) const {
        return bus_->gdbus("call --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop "
                           "--method org.rure.Test." + method + " " + args);
    }

    std::optional<Child> portal_;
};

TEST_F(Portal, BindRegistersTheAppIdAndBindsTheToggleInANewSession) {
    if (!start_portal("{}")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(bound->trigger_description, "Ctrl+Super+T");
    ASSERT_TRUE(bound->client.registration());
    EXPECT_EQ(bound->client.registration()->outcome.kind, RegistrationOutcome::Kind::Registered);
    EXPECT_EQ(portal_log("Register \""), (std::vector<std::string>{"Register \"app.ziduve.rure\" {}"})) << read_text(log_path());
    // The portal ties the connection to an app id at its first request: the id goes out before the session.
    const auto calls = portal_log("");
    const auto first_of = [&](const std::string& prefix) {
        return std::find_if(calls.begin(), calls.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_LT(first_of("Register \""), first_of("SESSION ")) << read_text(log_path());
    const std::string pid = std::to_string(::getpid());
    const auto created = portal_log("SESSION ");
    ASSERT_EQ(created.size(), 1u);
    const auto at = created[0].find("handle_token=rerud_req" + pid + "_");
    ASSERT_NE(at, std::string::npos) << created[0];
    const auto n = std::stoull(created[0].substr(created[0].find('_', at + 22) + 1));
    EXPECT_NE(created[0].find("session_handle_token=rerud_session" + pid + "_" + std::to_string(n + 1)), std::string::npos);
    // The first tokens of a process end in "_0" and "_1" (ctest runs each test in a process of its own).
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(n, 0u);
    }
    const auto binds = portal_log("BIND ");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_NE(binds[0].find("handle_token=rerud_req" + pid + "_" + std::to_string(n + 2)), std::string::npos) << binds[0];
    EXPECT_NE(binds[0].find("shortcuts=toggle-panel description=Open Rure preferred_trigger=CTRL+LOGO+t"), std::string::npos)
        << binds[0];
    EXPECT_NE(binds[0].find("session=" + *bound->client.session()), std::string::npos) << binds[0];
}

TEST_F(Portal, RequestFailuresAndTheSessionTheyLeave) {
    struct Case {
        std::string parameters;
        GlobalShortcutsError::Kind kind;
        std::string text;
        std::size_t sessions;  // CreateSession calls
        std::size_t closed;
    };
    const std::vector<Case> cases = {
        {R"({"response": 1})", GlobalShortcutsError::Kind::Cancelled, "cancelled by the user", 1, 0},
        {R"({"response": 2})", GlobalShortcutsError::Kind::RequestFailed, "portal request failed (response 2)", 1, 0},
        {R"({"version": null})", GlobalShortcutsError::Kind::Unavailable, "GlobalShortcuts portal not available", 0, 0},
        {R"({"version": "2"})", GlobalShortcutsError::Kind::Unavailable, "GlobalShortcuts portal not available", 0, 0},
        // A session handle that is missing or no object path opens no session to bind in.
        {R"({"session_handle": null})", GlobalShortcutsError::Kind::UnexpectedReply,
         "unexpected portal reply: CreateSession: no session_handle", 1, 0},
        {R"({"session_handle": "not a path"})", GlobalShortcutsError::Kind::UnexpectedReply,
         "unexpected portal reply: invalid object path 'not a path'", 1, 0},
        {R"({"not_allowed": true, "registry": "refuse"})", GlobalShortcutsError::Kind::NotAllowed,
         "not allowed by the portal: shortcuts are not allowed for this app (app id app.ziduve.rure rejected: app id "
         "not allowed here)",
         1, 1},
        // The desktop answers, but without the shortcut: the user bound nothing, or another one.
        {R"({"bound": []})", GlobalShortcutsError::Kind::UnexpectedReply,
         "unexpected portal reply: BindShortcuts: \"toggle-panel\" is not among the bound shortcuts", 1, 1},
        {R"({"bound": ["other"]})", GlobalShortcutsError::Kind::UnexpectedReply,
         "unexpected portal reply: BindShortcuts: \"toggle-panel\" is not among the bound shortcuts", 1, 1},
    };
    for (const auto& c : cases) {
        portal_.reset();
        std::filesystem::remove(log_path());
        if (!start_portal(c.parameters)) return;
        auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
        ASSERT_FALSE(bound) << c.parameters;
        EXPECT_EQ(bound.error().kind, c.kind) << c.parameters;
        EXPECT_EQ(bound.error().text(), c.text) << c.parameters;
        EXPECT_EQ(portal_log("SESSION ").size(), c.sessions) << c.parameters;
        EXPECT_TRUE(wait_until([&] { return portal_log("CLOSED ").size() == c.closed; }, std::chrono::seconds(2)))
            << c.parameters;
    }
}

TEST_F(Portal, ANewSessionClosesTheOldOneAndAClosedClientBindsNothing) {
    if (!start_portal("{}")) return;
    auto client = GlobalShortcuts::connect();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->create_session());
    const auto first = client->session();
    ASSERT_TRUE(first);
    ASSERT_TRUE(client->create_session());
    const auto second = client->session();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(wait_until([&] { return portal_log("CLOSED " + *first).size() == 1; })) << read_text(log_path());

    client->close_session();
    EXPECT_FALSE(client->session());
    EXPECT_TRUE(wait_until([&] { return portal_log("CLOSED " + *second).size() == 1; })) << read_text(log_path());
    const auto bound = client->bind_shortcuts({kToggle});
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, GlobalShortcutsError::Kind::NoSession);
    EXPECT_FALSE(client->activations());
    EXPECT_TRUE(portal_log("BIND ").empty());
}

TEST_F(Portal, ARefusalTellsWhatTheRegistrationRecordHolds) {
    if (!start_portal("{}")) return;
    auto client = GlobalShortcuts::connect();
    ASSERT_TRUE(client);
    const BusError refused = BusError::reply("org.freedesktop.portal.Error.NotAllowed", "not for you");
    EXPECT_EQ(client->call_error(refused).text(), "not allowed by the portal: not for you (no app id registered)");
    portal_registry::register_app(*client, "app.ziduve.rure");
    EXPECT_EQ(client->call_error(refused).text(),
              "not allowed by the portal: not for you (app id app.ziduve.rure: Registered)");
    // Another id is sent as well, but the record keeps the id the portal took.
    portal_registry::register_app(*client, "app.ziduve.other");
    EXPECT_EQ(portal_log("Register \""),
              (std::vector<std::string>{"Register \"app.ziduve.rure\" {}", "Register \"app.ziduve.other\" {}"}));
    ASSERT_TRUE(client->registration());
    EXPECT_EQ(client->registration()->app_id, "app.ziduve.rure");
    EXPECT_EQ(client->call_error(BusError::reply("org.freedesktop.DBus.Error.Failed", "busy")).kind,
              GlobalShortcutsError::Kind::DBus);
}

TEST_F(Portal, ResponseAtAnotherHandleAndABoundedWait) {
    // A Response sent before the call's reply is not missed.
    if (!start_portal(R"({"respond_first": true})")) return;
    auto quick = GlobalShortcuts::bind("app.ziduve.rure", kToggle, ClientOptions{std::chrono::seconds(10)});
    ASSERT_TRUE(quick) << quick.error().text();
    EXPECT_EQ(quick->trigger_description, "Ctrl+Super+T");

    portal_.reset();
    // A Response at a handle other than the predicted one is taken at that handle. The client
    // subscribes to it only after the reply, so the stand-in sends it once the bus holds that rule;
    // the bounded wait makes a Response that reached nobody fail in seconds.
    if (!start_portal(R"({"mismatch": true})")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle, ClientOptions{std::chrono::seconds(10)});
    ASSERT_TRUE(bound) << bound.error().text();
    EXPECT_EQ(bound->trigger_description, "Ctrl+Super+T");
    // No Response at all: the wait ends at the injected limit.
    portal_.reset();
    auto client = GlobalShortcuts::connect(ClientOptions{std::chrono::milliseconds(300)});
    ASSERT_TRUE(client);
    std::string why;
    auto silent = Child::spawn({"/usr/bin/python3", "-c",
                                  "import dbus, dbus.service, time\n"
                                  "from dbus.mainloop.glib import DBusGMainLoop\n"
                                  "from gi.repository import GLib\n"
                                  "DBusGMainLoop(set_as_default=True)\n"
                                  "class P(dbus.service.Object):\n"
                                  "  @dbus.service.method('org.freedesktop.DBus.Properties', in_signature='ss', out_signature='v')\n"
                                  "  def Get(self, i, n): return dbus.UInt32(1)\n"
                                  "  @dbus.service.method('org.freedesktop.portal.GlobalShortcuts', in_signature='a{sv}', out_signature='o')\n"
                                  "  def CreateSession(self, o): return dbus.ObjectPath('/x')\n"
                                  "b = dbus.SessionBus(); p = P(b, '/org/freedesktop/portal/desktop')\n"
                                  "n = dbus.service.BusName('org.freedesktop.portal.Desktop', b)\n"
                                  "GLib.MainLoop().run()\n"});
    ASSERT_TRUE(silent && bus_->wait_for_name("org.freedesktop.portal.Desktop", *silent));
    auto fresh = GlobalShortcuts::connect(ClientOptions{std::chrono::milliseconds(300)});
    ASSERT_TRUE(fresh);
    auto session = fresh->create_session();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, GlobalShortcutsError::Kind::DBus);
    EXPECT_EQ(session.error().text(), "D-Bus: CreateSession: no response from the portal within 0 s");
    EXPECT_EQ(fresh->bind_shortcuts({kToggle}).error().text(), "no session (create_session first)");
}

TEST_F(Portal, APortalThatGoesAwayEndsTheWaitsOnIt) {
    // It leaves while its dialog is open, or before it even answered the call (the bus then
    // answers in its place): the binding fails at once instead of waiting out the limit with the
    // shortcut's slot held, and says that the portal went away.
    for (const char* parameters : {R"({"dialog_ms": 600000})", R"({"unanswered": true})"}) {
        SCOPED_TRACE(parameters);
        std::filesystem::remove(log_path());
        if (!start_portal(parameters)) return;
        std::optional<base::expected<GlobalShortcuts::Bound, GlobalShortcutsError>> result;
        std::thread binding(
            [&] { result = GlobalShortcuts::bind("app.ziduve.rure", kToggle, ClientOptions{std::chrono::seconds(20)}); });
        ASSERT_TRUE(wait_until([&] { return portal_log("BIND ").size() == 1; }));
        portal_.reset();
        binding.join();
        ASSERT_TRUE(result && !*result);
        EXPECT_EQ((*result).error().text(), "unexpected portal reply: BindShortcuts: the portal went away");
        EXPECT_TRUE((*result).error().portal_gone());
    }
    EXPECT_FALSE(GlobalShortcutsError::unexpected_reply("BindShortcuts: response stream ended").portal_gone());

    // It leaves after the binding: the session died with it, and its activations end, telling so.
    if (!start_portal("{}")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(bound) << bound.error().text();
    auto stream = bound->client.activations();
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->portal_left());
    std::atomic<bool> ended{false};
    std::optional<std::string> last = std::string("not yet");
    std::thread task([&] {
        last = stream->wait();
        ended = true;
    });
    portal_.reset();
    const bool ended_in_time = wait_until([&] { return ended.load(); }, std::chrono::seconds(10));
    if (!ended_in_time) stream->stop();
    task.join();
    EXPECT_TRUE(ended_in_time);
    EXPECT_FALSE(last);
    EXPECT_TRUE(stream->portal_left());

    // A stream stopped by its owner did not see the portal leave.
    if (!start_portal("{}")) return;
    auto again = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(again) << again.error().text();
    auto stopped = again->client.activations();
    ASSERT_TRUE(stopped);
    stopped->stop();
    EXPECT_FALSE(stopped->wait());
    EXPECT_FALSE(stopped->portal_left());
}

TEST_F(Portal, ActivationsComeOnlyFromThePortalForTheSession) {
    if (!start_portal("{}")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(bound) << bound.error().text();
    auto stream = bound->client.activations();
    ASSERT_TRUE(stream);
    const std::string session = *bound->client.session();
    const std::string forged = "--object-path /org/freedesktop/portal/desktop --signal "
                               "org.freedesktop.portal.GlobalShortcuts.Activated " + session +
                               " forged \"uint64 0\" \"@a{sv} {}\"";
    ASSERT_EQ(bus_->gdbus("emit " + forged), 0);
    ASSERT_EQ(bus_->gdbus("emit --dest " + bound->client.unique_name() + " " + forged), 0);
    ASSERT_EQ(control("EmitActivated", "/org/freedesktop/portal/desktop/session/other/s other-session"), 0);
    ASSERT_EQ(control("EmitMalformed", "Activated"), 0);
    ASSERT_EQ(control("EmitActivated", session + " toggle-panel"), 0);
    EXPECT_EQ(stream->wait(), "toggle-panel");
    ASSERT_EQ(control("EmitActivated", session + " toggle-panel"), 0);
    EXPECT_EQ(stream->wait(), "toggle-panel");

    // A forged Response is not taken for the portal's either.
    auto changes = bound->client.shortcuts_changed();
    ASSERT_TRUE(changes);
    ASSERT_EQ(control("EmitMalformed", "ShortcutsChanged"), 0);
    ASSERT_EQ(control("EmitShortcutsChanged", session + " toggle-panel Ctrl+Alt+K"), 0);
    const auto changed = changes->wait();
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->size(), 1u);
    EXPECT_EQ((*changed)[0].trigger_description, "Ctrl+Alt+K");

    // Closing the session (a replaced client) ends a waiting activation task.
    std::optional<std::string> last = std::string("not yet");
    std::thread task([&] { last = stream->wait(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bound->client.close_session();
    task.join();
    EXPECT_FALSE(last);
    EXPECT_TRUE(wait_until([&] { return portal_log("CLOSED " + session).size() == 1; }));
}

TEST_F(Portal, ASessionThePortalClosesEndsItsStreams) {
    if (!start_portal("{}")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(bound) << bound.error().text();
    auto stream = bound->client.activations();
    auto changes = bound->client.shortcuts_changed();
    ASSERT_TRUE(stream && changes);
    const std::string session = *bound->client.session();

    // A stranger's Closed for the session ends nothing.
    ASSERT_EQ(bus_->gdbus("emit --object-path " + session + " --signal org.freedesktop.portal.Session.Closed "
                          "\"@a{sv} {}\""), 0);
    ASSERT_EQ(control("EmitActivated", session + " toggle-panel"), 0);
    EXPECT_EQ(stream->wait(), "toggle-panel");
    EXPECT_FALSE(stream->session_closed());

    // The portal's own: both streams end, telling why.
    ASSERT_EQ(control("CloseSession", session), 0);
    EXPECT_FALSE(stream->wait());
    EXPECT_FALSE(changes->wait());
    EXPECT_TRUE(stream->session_closed());
    EXPECT_FALSE(stream->portal_left());
}

// Keeps the process's D-Bus message thread, which writes what every connection sends, busy for
// a while once this connection sends its Hold signal: as a loaded machine may leave that thread
// waiting, whatever a client sends meanwhile reaches the bus late.
GDBusMessage* hold_message_thread(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming && g_strcmp0(g_dbus_message_get_member(message), "Hold") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return message;
}

TEST_F(Portal, ASessionThePortalClosesAsSoonAsItsStreamIsOpenEndsIt) {
    // The stream is open once the bus has its rules: a Closed sent right then ends it, however
    // late the client's connection writes them.
    if (!start_portal("{}")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(bound) << bound.error().text();
    auto holder = BusConnection::open_session("late-writes", std::chrono::seconds(5));
    ASSERT_TRUE(holder) << holder.error().text();
    const guint filter = g_dbus_connection_add_filter((*holder)->get(), &hold_message_thread, nullptr, nullptr);
    ASSERT_TRUE(g_dbus_connection_emit_signal((*holder)->get(), nullptr, "/org/rure/Test", "org.rure.Test", "Hold",
                                              nullptr, nullptr));
    auto stream = bound->client.activations();
    ASSERT_TRUE(stream);
    ASSERT_EQ(control("CloseSession", *bound->client.session()), 0);
    EXPECT_TRUE(wait_until([&] { return stream->session_closed(); }, std::chrono::seconds(3)));
    stream->stop();
    g_dbus_connection_remove_filter((*holder)->get(), filter);
}

TEST_F(Portal, ASessionThatEndsBeforeItsStreamsOpenEndsThemAtOnce) {
    // Between the binding's answer and the opening of its streams the portal closes the session,
    // or leaves the bus with it: streams opened then end at once, telling why, where they would
    // wait for a session that no longer exists.
    struct Case {
        const char* name;
        std::function<void(const std::string& session)> end;
        bool left;
    };
    const std::vector<Case> cases = {
        {"closed by the portal", [this](const std::string& session) { ASSERT_EQ(control("CloseSession", session), 0); },
         false},
        {"the portal left",
         [this](const std::string&) {
             portal_.reset();
             ASSERT_TRUE(wait_until([&] { return !bus_->has_owner("org.freedesktop.portal.Desktop"); }));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!start_portal("{}")) return;
        auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
        ASSERT_TRUE(bound) << bound.error().text();
        c.end(*bound->client.session());
        // Whatever the bus told the client meanwhile has reached it.
        (void)bound->client.version();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto stream = bound->client.activations();
        ASSERT_TRUE(stream);
        EXPECT_TRUE(wait_until([&] { return stream->portal_left() || stream->session_closed(); },
                               std::chrono::seconds(3)));
        EXPECT_EQ(stream->portal_left(), c.left);
        EXPECT_EQ(stream->session_closed(), !c.left);
        stream->stop();
        EXPECT_FALSE(stream->wait());
        portal_.reset();
    }
}

TEST_F(Portal, ForgedResponsesAreNotTakenForThePortals) {
    if (!start_portal(R"({"response": 2})")) return;
    auto client = GlobalShortcuts::connect();
    ASSERT_TRUE(client);
    // A stranger answers the request at once with code 0; the portal's own answer (2) wins.
    const std::string path = request_path(client->unique_name(), "rerud_req" + std::to_string(::getpid()) + "_");
    std::thread stranger([&] {
        for (int i = 0; i < 40; ++i) {
            bus_->gdbus("emit --dest " + client->unique_name() + " --object-path " + path + "0 --signal "
                        "org.freedesktop.portal.Request.Response \"uint32 0\" \"@a{sv} {}\"");
        }
    });
    auto session = client->create_session();
    stranger.join();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().kind, GlobalShortcutsError::Kind::RequestFailed);
}

TEST_F(Portal, ConfiguringNeedsVersionTwoAndHandsOverTheToken) {
    if (!start_portal(R"({"version": 1})")) return;
    auto old = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(old) << old.error().text();
    auto refused = old->client.configure_shortcuts(std::string("tok"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the GlobalShortcuts portal (version 1) does not offer this call");
    EXPECT_TRUE(portal_log("CONFIGURE ").empty());
    portal_.reset();
    if (!start_portal(R"({"version": 2})")) return;
    auto bound = GlobalShortcuts::bind("app.ziduve.rure", kToggle);
    ASSERT_TRUE(bound) << bound.error().text();
    ASSERT_TRUE(bound->client.configure_shortcuts(std::string("tok-7")));
    ASSERT_TRUE(bound->client.configure_shortcuts(std::nullopt));
    const auto configured = portal_log("CONFIGURE ");
    ASSERT_EQ(configured.size(), 2u);
    EXPECT_EQ(configured[0], "CONFIGURE session=" + *bound->client.session() + " options=activation_token=tok-7");
    EXPECT_EQ(configured[1], "CONFIGURE session=" + *bound->client.session() + " options=");
}

TEST_F(Portal, RegistrationOutcomesAreLoggedAndNeverStopTheBinding) {
    struct Case {
        std::string parameters;
        std::string app_id;
        RegistrationOutcome::Kind kind;
        std::string line;
        std::size_t calls;
        std::size_t calls_after_second;  // a Registered outcome is not asked again; every other one is
    };
    TempDir data;
    std::filesystem::create_directories(data.path() / "applications");
    std::ofstream(data.path() / "applications" / "app.ziduve.rure.desktop") << "[Desktop Entry]\n";
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
    const std::vector<Case> cases = {
        {R"({"registry": "absent"})", "app.ziduve.rure", RegistrationOutcome::Kind::Unsupported,
         "debug rerud_desktop::portal_registry: portal registry: app.ziduve.rure → Unsupported", 0, 0},
        {R"({"registry": "associated"})", "app.ziduve.rure", RegistrationOutcome::Kind::AlreadyRegistered,
         "portal registry: app.ziduve.rure → AlreadyRegistered", 1, 2},
        {R"({"registry": "refuse"})", "app.ziduve.rure", RegistrationOutcome::Kind::Rejected,
         "warning rerud_desktop::portal_registry: portal registry refused app id app.ziduve.rure: app id not allowed "
         "here (" + (data.path() / "applications" / "app.ziduve.rure.desktop").string() +
             " exists here; the portal service may not see it)",
         1, 2},
        {R"({"registry": "refuse"})", "app.ziduve.other", RegistrationOutcome::Kind::Rejected,
         "(no app.ziduve.other.desktop in the XDG data dirs — install it or launch through it)", 1, 2},
        {"{}", "rure", RegistrationOutcome::Kind::Rejected,
         "warning rerud_desktop::portal_registry: portal registry: Rejected(\"'rure' is not a valid application id\")", 0, 0},
        {"{}", "app.ziduve.Rure.Desktop", RegistrationOutcome::Kind::Registered, "ends in \".desktop\" — KDE never", 1, 1},
    };
    base::log::set_level("debug");
    for (const auto& c : cases) {
        portal_.reset();
        std::filesystem::remove(log_path());
        if (!start_portal(c.parameters)) return;
        base::log::Capture capture;
        auto bound = GlobalShortcuts::bind(c.app_id, kToggle);
        ASSERT_TRUE(bound) << c.app_id << " " << bound.error().text();
        EXPECT_EQ(bound->client.registration()->outcome.kind, c.kind) << c.parameters;
        // The id goes out as it was given, in its own letter case.
        EXPECT_EQ(portal_log("Register \""), std::vector<std::string>(c.calls, "Register \"" + c.app_id + "\" {}"))
            << c.parameters;
        bool found = false;
        for (const auto& l : capture.lines()) found = found || l.find(c.line) != std::string::npos;
        EXPECT_TRUE(found) << c.line;
        portal_registry::register_app(bound->client, c.app_id);
        EXPECT_EQ(portal_log("Register \"").size(), c.calls_after_second) << c.parameters;
    }
    base::log::set_level("info");
}

}  // namespace
}  // namespace rerud::desktop::testing
