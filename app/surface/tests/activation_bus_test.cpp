#include "rure/app/surface/activation_bus.hpp"

#include <sys/wait.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <rerud/base/log.hpp>

#include "rure/app/surface/activation.hpp"
#include "support/peers.hpp"

namespace {

namespace activation = rure::app::surface::activation;
namespace bus = rure::app::surface::activation::linux;
namespace t = rure::app::surface::testing;

// The main thread as the service sees it: tasks queued until the test runs them.
struct PostedTasks {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> activations;

    bus::ActivationService service(uid_t user = ::getuid()) {
        bus::ActivationService s;
        s.post = [this](std::function<void()> task) {
            task();
            return true;
        };
        s.on_activate = [this](const std::vector<std::string>& argv) {
            const std::lock_guard lock(mutex);
            activations.push_back(argv);
            cv.notify_all();
        };
        s.user = user;
        return s;
    }
    std::vector<std::vector<std::string>> wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return activations.size() >= count; });
        return activations;
    }
};

class ActivationBusTest : public t::BusTest {
protected:
    void SetUp() override {
        t::BusTest::SetUp();
        if (IsSkipped()) return;
        activation::clear_token();
    }
    void TearDown() override { activation::clear_token(); }

    static std::string gdbus_call(const std::string& method, const std::string& args, int* status = nullptr) {
        return t::run_command("gdbus call --session --dest app.ziduve.rure.Activation --object-path "
                              "/app/ziduve/rure/Activation --method " + method + " " + args, status);
    }
};

TEST_F(ActivationBusTest, SendWithoutARunningInstanceFails) {
    const auto result = bus::send_activate("tok", {"rure"});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "no running Rure");
    EXPECT_FALSE(result.error().running);
}

TEST_F(ActivationBusTest, ActivateKeepsTheTokenAndHandsTheArgumentsToTheMainThread) {
    rerud::base::log::Capture capture;
    PostedTasks posted;
    auto endpoint = bus::ActivationEndpoint::open(posted.service());
    ASSERT_TRUE(endpoint) << endpoint.error();

    int status = -1;
    const std::string out = gdbus_call("app.ziduve.rure.Activation.Activate", "' tok-1 ' \"['/usr/bin/rure', '--toggle']\"", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(posted.wait_for(1), (std::vector<std::vector<std::string>>{{"/usr/bin/rure", "--toggle"}}));
    EXPECT_EQ(activation::take_token(), "tok-1");

    // An invalid token is ignored; the arguments are still carried out. An empty list counts 0.
    EXPECT_TRUE(bus::send_activate(std::string(513, 'x'), {}));
    EXPECT_EQ(posted.wait_for(2).size(), 2u);
    EXPECT_EQ(activation::take_token(), std::nullopt);

    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "info rure_app::surface::activation::linux: activation: second instance with a token (1 argument(s))"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "info rure_app::surface::activation::linux: activation: second instance with a token (0 argument(s))"),
              lines.end());
}

TEST_F(ActivationBusTest, IntrospectionShowsOnlyActivateWithItsComment) {
    PostedTasks posted;
    auto endpoint = bus::ActivationEndpoint::open(posted.service());
    ASSERT_TRUE(endpoint) << endpoint.error();

    const std::string raw = gdbus_call("org.freedesktop.DBus.Introspectable.Introspect", "");
    EXPECT_NE(raw.find("A second launch with an activation token: present with focus, then run its argv."),
              std::string::npos)
        << raw;
    const std::string xml = bus::introspection_xml();
    EXPECT_NE(xml.find("  <interface name=\"app.ziduve.rure.Activation\">\n    <!--\n     A second launch with an "
                       "activation token: present with focus, then run its argv.\n     -->\n    <method "
                       "name=\"Activate\">\n      <arg name=\"token\" type=\"s\" direction=\"in\"/>\n      <arg "
                       "name=\"args\" type=\"as\" direction=\"in\"/>\n    </method>\n  </interface>\n"),
              std::string::npos)
        << xml;

    const std::string parsed = t::run_command(
        "gdbus introspect --session --dest app.ziduve.rure.Activation --object-path /app/ziduve/rure/Activation");
    const auto at = parsed.find("interface app.ziduve.rure.Activation {");
    ASSERT_NE(at, std::string::npos) << parsed;
    const std::string ours = parsed.substr(at, parsed.find("};", at) - at);
    EXPECT_NE(ours.find("Activate(in  s token,\n               in  as args);"), std::string::npos) << ours;
    // gdbus prints the headings of the empty sections only.
    const auto signals_at = ours.find("signals:");
    ASSERT_NE(signals_at, std::string::npos) << ours;
    std::string rest;
    for (char c : ours.substr(signals_at)) {
        if (c != ' ' && c != '\n') rest += c;
    }
    EXPECT_EQ(rest, "signals:properties:") << ours;
    std::size_t methods = 0;
    for (std::size_t p = ours.find('('); p != std::string::npos; p = ours.find('(', p + 1)) ++methods;
    EXPECT_EQ(methods, 1u) << ours;

    int status = -1;
    gdbus_call("org.freedesktop.DBus.Properties.GetAll", "app.ziduve.rure.Activation", &status);
    EXPECT_EQ(status, 0);
}

TEST_F(ActivationBusTest, ACallerOfAnotherUserIsRefused) {
    rerud::base::log::Capture capture;
    PostedTasks posted;
    auto endpoint = bus::ActivationEndpoint::open(posted.service(::getuid() + 1));
    ASSERT_TRUE(endpoint) << endpoint.error();

    const auto result = bus::send_activate("tok", {"rure", "rure://timer/start?session=s&project=p"});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text.find("AccessDenied"), std::string::npos) << result.error().text;
    EXPECT_FALSE(result.error().running) << "refused, not carried out: the start may go on to the single instance";
    EXPECT_TRUE(posted.activations.empty());
    EXPECT_EQ(activation::take_token(), std::nullopt);
}

// A running instance that is quitting cannot carry a start out, whether its event loop has
// ended or still runs the quit: it says so, and the later start does not end as if it had been
// taken.
TEST_F(ActivationBusTest, AQuittingInstanceRefusesTheStart) {
    struct Case {
        const char* name;
        bool loop_gone;
        bool accepting;
    };
    std::atomic<bool> loop_gone = false;
    std::atomic<bool> accepting = true;
    PostedTasks posted;
    bus::ActivationService service = posted.service();
    service.post = [&loop_gone, run = service.post](std::function<void()> task) {
        return !loop_gone && run(std::move(task));
    };
    service.accepting = [&accepting] { return accepting.load(); };
    auto endpoint = bus::ActivationEndpoint::open(std::move(service));
    ASSERT_TRUE(endpoint) << endpoint.error();

    for (const Case c : {Case{"event loop ended", true, true}, Case{"quit begun, loop still running", false, false}}) {
        SCOPED_TRACE(c.name);
        loop_gone = c.loop_gone;
        accepting = c.accepting;
        const auto result = bus::send_activate("tok", {"rure", "rure://timer/start?session=s&project=p"});
        ASSERT_FALSE(result) << "a start nobody will carry out was reported as taken";
        EXPECT_FALSE(result.error().running) << "refused, not carried out: the start may go on to the single instance";
        EXPECT_TRUE(posted.activations.empty());
    }
}

TEST_F(ActivationBusTest, TheNameIsServedOnce) {
    PostedTasks posted;
    auto first = bus::ActivationEndpoint::open(posted.service());
    ASSERT_TRUE(first) << first.error();
    auto second = bus::ActivationEndpoint::open(posted.service());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "the name app.ziduve.rure.Activation is taken");
}

// A second start with a token beside a running instance ends with status 0; without a
// running instance, or without a token, it goes on.
TEST_F(ActivationBusTest, SecondStartHandsOverAndExits) {
    const std::string client = RURE_ACTIVATION_CLIENT;
    int status = -1;
    t::run_command("env -u DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN=tok " + client + " --toggle", &status);
    EXPECT_EQ(status, 3);

    PostedTasks posted;
    auto endpoint = bus::ActivationEndpoint::open(posted.service());
    ASSERT_TRUE(endpoint) << endpoint.error();
    t::run_command("env -u DESKTOP_STARTUP_ID -u XDG_ACTIVATION_TOKEN " + client + " --toggle", &status);
    EXPECT_EQ(status, 3);
    t::run_command("env -u DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN=tok " + client + " --toggle", &status);
    EXPECT_EQ(status, 0);
    const auto got = posted.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 2u);
    EXPECT_EQ(got[0][1], "--toggle");
    EXPECT_EQ(activation::take_token(), "tok");
}

// An instance that owns the name but never answers does not hold the start up for long.
TEST_F(ActivationBusTest, SendGivesUpOnASilentInstance) {
    if (!t::run_command("/usr/bin/python3 -c 'import dbus'").empty()) GTEST_SKIP() << "python3-dbus is not installed";
    t::Child silent({"/usr/bin/python3", "-c",
                     "import dbus,time; b=dbus.SessionBus(); b.request_name('app.ziduve.rure.Activation'); "
                     "time.sleep(60)"});
    const bool owned = t::wait_for_bus_name("app.ziduve.rure.Activation", silent);
    ASSERT_TRUE(owned);
    const auto start = std::chrono::steady_clock::now();
    const auto result = bus::send_activate("tok", {"rure"}, std::chrono::milliseconds(400));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().running) << result.error().text;
    EXPECT_LT(took, std::chrono::seconds(3));

    // The second start it was for ends with an error: it neither goes on, to hand itself over
    // once more or run beside that instance, nor claims it was handed over.
    int status = -1;
    const std::string out = t::run_command(
        "env -u DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN=tok " + std::string(RURE_ACTIVATION_CLIENT) + " --toggle 2>&1",
        &status);
    silent.terminate();
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("rure: Rure is running but did not take this start ("), std::string::npos) << out;
}

TEST(ActivationApplyToken, X11WithoutAPanelOnlyLogs) {
    rerud::base::log::Capture capture;
    bus::apply_token_to(nullptr, "tok", false);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "debug rure_app::surface::activation::linux: activation token applied (startup id)"});
}

TEST(ActivationApplyToken, X11SetsThePanelsStartupId) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    rerud::base::log::Capture capture;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    bus::apply_token_to(window, "tok", false);
    GtkWidget* label = gtk_label_new("x");
    bus::apply_token_to(label, "tok", false);
    gtk_widget_destroy(label);
    gtk_widget_destroy(window);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  "debug rure_app::surface::activation::linux: activation token applied (startup id)",
                  "debug rure_app::surface::activation::linux: activation: no GTK window: the panel is not a toplevel window",
                  "debug rure_app::surface::activation::linux: activation token applied (startup id)"}));
}

}  // namespace
