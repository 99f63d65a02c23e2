#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>

#include <rure/app/surface/tray/appindicator.hpp>

#include "support/peers.hpp"
#include "support/tray_fixture.hpp"

namespace rure::app::surface::tray {
namespace {
namespace appindicator_tests {

namespace dt = ::rerud::desktop::testing;

TEST(TrayAppIndicatorText, AmpersandsAreDoubled) {
    EXPECT_EQ(appindicator::label_text("R&D && more"), "R&&D &&&& more");
    EXPECT_EQ(appindicator::label_text("plain"), "plain");
}

// The real AppIndicator library on a private bus with the test watcher, under the test display.
class TrayAppIndicator : public dt::BusTest {
protected:
    void SetUp() override {
        dt::BusTest::SetUp();
        if (IsSkipped()) return;
        if (!appindicator::library_name()) GTEST_SKIP() << "no AppIndicator library is installed";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for GTK";
    }
    void TearDown() override {
        appindicator::remove();
        dt::BusTest::TearDown();
    }
    // Runs the GTK main loop until `done` or the limit.
    static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return surface::testing::pump_main_loop(done, limit);
    }
    // A gdbus call answered by this process's main loop: made from a thread while the loop turns.
    std::string call_pumping(const std::string& args) {
        std::string out;
        std::atomic<bool> answered{false};
        std::thread caller([&] {
            bus_->gdbus("call " + args, &out);
            answered = true;
        });
        (void)pump_until([&] { return answered.load(); }, std::chrono::seconds(10));
        caller.join();
        return out;
    }
};

TEST_F(TrayAppIndicator, ShowsTheMenuAndTurnsTheHostsClickIntoAnActivation) {
    ASSERT_TRUE(start_watcher("accept"));
    TrayModel model;
    model.menu = {TrayMenuItem::item("open", "Open Rure"), TrayMenuItem::check("mini-timer", "Mini timer", true, true),
                  TrayMenuItem::submenu("more", "More", {TrayMenuItem::item("m:p", "R&D")}),
                  TrayMenuItem::item("quit", "Quit")};
    model.label = "1:05";
    std::vector<std::string> chosen;
    std::atomic<int> activated_x{-1}, activated_y{-1};
    appindicator::Callbacks callbacks;
    callbacks.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    callbacks.post_activation = [&](std::int32_t x, std::int32_t y) {
        activated_x = x;
        activated_y = y;
    };
    ASSERT_TRUE(appindicator::install(model, callbacks));
    ASSERT_TRUE(appindicator::present());
    ASSERT_TRUE(pump_until([&] { return !watcher_calls().empty(); })) << "the indicator never registered";
    std::istringstream line(watcher_calls().back());
    std::string verb, service, sender;
    line >> verb >> service >> sender;
    const std::string owner = service.starts_with(":") ? service : sender;

    // The indicator's menu is served over dbusmenu by the library; its labels are ours.
    const std::string item = "--dest " + owner + " --object-path /org/ayatana/NotificationItem/rure_tray --method ";
    std::string out = call_pumping(item + "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Menu");
    const auto a = out.find('/'), b = out.find('\'', a);
    ASSERT_NE(a, std::string::npos) << out;
    const std::string path = out.substr(a, b - a);
    out = call_pumping("--dest " + owner + " --object-path " + path + " --method com.canonical.dbusmenu.GetLayout 0 -- -1 []");
    EXPECT_NE(out.find("'Open Rure'"), std::string::npos) << out;
    EXPECT_NE(out.find("'Mini timer'"), std::string::npos) << out;

    // A primary click of the host ends in the app's activation.
    (void)call_pumping(item + "org.kde.StatusNotifierItem.Activate 10 20");
    EXPECT_TRUE(pump_until([&] { return activated_x == 10; }));
    EXPECT_EQ(activated_y, 20);

    appindicator::remove();
    EXPECT_FALSE(appindicator::present());
}

}  // namespace appindicator_tests
}  // namespace
}  // namespace rure::app::surface::tray
