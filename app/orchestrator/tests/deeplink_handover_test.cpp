// Links handed over by a second start: a second process with an activation token calls the
// running instance's activation service on a private session bus, and the links it carries
// reach the link handling as in the app.
#include <algorithm>

#include <rure/app/surface/activation.hpp>
#include <rure/app/surface/activation_bus.hpp>
#include <rure/app/surface/launch_args.hpp>

#include "deeplink_test_support.hpp"
#include "support/peers.hpp"

namespace rure::app::orchestrator::deeplink {
namespace {
namespace handover {

namespace peers = rure::app::surface::testing;
namespace bus = rure::app::surface::activation::linux;
using orchestrator::testing::LinkTest;

// The surface's side of a second start: its links go to the link handling.
class HandoverLaunchHost final : public surface::LaunchHost {
public:
    explicit HandoverLaunchHost(std::shared_ptr<Links> links) : links_(std::move(links)) {}
    void toggle_panel(surface::LaunchReason) override { panel_inputs(); }
    void ensure_panel(surface::LaunchReason) override { panel_inputs(); }
    void open_new_entry() override {}
    void stop_all_timers() override {}
    void handle_deep_link(const std::string& link) override {
        handle_url(links_, link);
        const std::lock_guard lock(mutex);
        ++handled;
    }
    std::uint8_t profile_mode() const override { return 0; }
    bool startup_failed() const override { return false; }

    std::mutex mutex;
    int handled = 0;
    int panel = 0;  // panel inputs: toggles and shows

private:
    void panel_inputs() {
        const std::lock_guard lock(mutex);
        ++panel;
    }
    std::shared_ptr<Links> links_;
};

// Tasks the activation service posted to the main loop, for the test to run.
struct PostedTasks {
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
};

class LinkHandover : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        if (!peers::have_session_bus()) GTEST_SKIP() << "no session bus (run under dbus-run-session)";
        bus_ = std::make_unique<peers::PrivateBus>();
        if (!bus_->ok()) GTEST_SKIP() << "dbus-daemon could not be started";
        surface::activation::clear_token();
    }
    void TearDown() override {
        surface::activation::clear_token();
        endpoint_.reset();
        bus_.reset();
        LinkTest::TearDown();
    }

    // Opens the running instance's activation service for `host`. The program's main loop: the
    // service posts the arguments there and replies at once, so the second start never waits
    // for the links to be carried out; the test runs the posted tasks itself once the second
    // start has ended.
    void open_endpoint(const std::shared_ptr<HandoverLaunchHost>& host) {
        bus::ActivationService service;
        service.post = [posted = posted_](std::function<void()> task) {
            const std::lock_guard lock(posted->mutex);
            posted->tasks.push_back(std::move(task));
            return true;
        };
        service.on_activate = [host](const std::vector<std::string>& argv) { surface::on_second_instance(*host, argv); };
        auto endpoint = bus::ActivationEndpoint::open(std::move(service));
        ASSERT_TRUE(endpoint) << endpoint.error();
        endpoint_ = std::move(*endpoint);
    }
    // The tasks posted so far, taken out.
    std::vector<std::function<void()>> posted_tasks() {
        std::vector<std::function<void()>> tasks;
        const std::lock_guard lock(posted_->mutex);
        tasks.swap(posted_->tasks);
        return tasks;
    }

    std::unique_ptr<peers::PrivateBus> bus_;
    std::unique_ptr<bus::ActivationEndpoint> endpoint_;
    std::shared_ptr<PostedTasks> posted_ = std::make_shared<PostedTasks>();
};

TEST_F(LinkHandover, ASecondStartsLinksAreRoutedAndItsMeetingAskedBeforeItIsWritten) {
    storage::ClientInput client;
    client.name = "Acme";
    const std::string acme = store().create_client(client, orchestrator::testing::utc(2026, 3, 1))->client.id;

    auto host = std::make_shared<HandoverLaunchHost>(links_);
    ASSERT_NO_FATAL_FAILURE(open_endpoint(host));

    int status = -1;
    const std::string out = peers::run_command(
        "env -u DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN=tok " + peers::shell_quote(RURE_ACTIVATION_CLIENT) + " " +
            peers::shell_quote("RURE://client/" + acme + "/") + " " + peers::shell_quote("rure://client/abc/def") + " " +
            peers::shell_quote("rure://meeting?source=riri&id=m9&start=1772438400&end=1772442000&title=Review"),
        &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::function<void()>> tasks = posted_tasks();
    ASSERT_EQ(tasks.size(), 1u) << "the activation was posted once, before the reply";
    tasks.front()();
    {
        const std::lock_guard lock(host->mutex);
        ASSERT_EQ(host->handled, 3);
    }

    ASSERT_EQ(recorded_.opened.size(), 1u);
    EXPECT_EQ(recorded_.opened[0].page, ipc::MainPage::kunden);
    EXPECT_EQ(recorded_.opened[0].section, "client-" + acme);
    EXPECT_EQ(link_lines(), std::vector<std::string>{"warning rure://client without a valid id"});
    ASSERT_EQ(recorded_.questions.size(), 1u);
    EXPECT_FALSE(store().get_entry("riri-m9")->has_value());

    recorded_.answer(0, true);
    const auto written = store().get_entry("riri-m9");
    ASSERT_TRUE(written && *written);
    EXPECT_EQ((*written)->entry_description, "Review");
}

// A link whose text is not UTF-8 is refused by the start it is given to; handed over by a
// second start it is refused the same way, not repaired into a link that asks and writes, nor
// lost so that the start counts as one without arguments and shows the panel.
TEST_F(LinkHandover, ASecondStartsLinkThatIsNotUtf8IsRefusedAsInTheFirstStart) {
    const std::string meeting = "rure://meeting?source=ext&id=m7&start=1772438400&end=1772442000&title=Review";
    const std::vector<std::string> broken = {meeting + "\xFF", meeting + "\xC3\x28", meeting + "\xE2\x82"};
    for (const std::string& link : broken) {
        EXPECT_TRUE(std::holds_alternative<surface::link::Unknown>(surface::deeplink::classify(link, 0)));
    }

    auto host = std::make_shared<HandoverLaunchHost>(links_);
    ASSERT_NO_FATAL_FAILURE(open_endpoint(host));

    std::string command =
        "env -u DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN=tok " + peers::shell_quote(RURE_ACTIVATION_CLIENT);
    for (const std::string& link : broken) command += " " + peers::shell_quote(link);
    int status = -1;
    const std::string out = peers::run_command(command, &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::function<void()>> tasks = posted_tasks();
    ASSERT_EQ(tasks.size(), 1u) << "the activation was posted once, before the reply";
    tasks.front()();

    {
        const std::lock_guard lock(host->mutex);
        EXPECT_EQ(host->handled, 0);
        EXPECT_EQ(host->panel, 0);
    }
    const std::vector<std::string> lines = log_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "warning rure_app::surface: ignored an invalid or unknown rure:// link"),
              3)
        << "each of the links is refused as a link";
    EXPECT_TRUE(recorded_.questions.empty());
    EXPECT_FALSE(store().get_entry("ext-m7")->has_value());
}

}  // namespace handover
}  // namespace
}  // namespace rure::app::orchestrator::deeplink
