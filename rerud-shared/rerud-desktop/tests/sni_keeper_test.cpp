#include <rerud/base/log.hpp>

#include "support/tray_fixture.hpp"

namespace rerud::desktop::testing {
namespace {

using namespace sni;

std::size_t lines_with(const std::vector<std::string>& lines, const std::string& text) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
}

class Keeper : public BusTest {
protected:
    // Registers the item at an accepting watcher, then takes that watcher away.
    bool registered_then_watcher_gone() {
        if (!start_watcher("accept")) return false;
        auto handle = register_blocking(app_content(), log_.callback(), app_menu());
        if (!handle) {
            ADD_FAILURE() << handle.error().text();
            return false;
        }
        handle_.emplace(std::move(*handle));
        watcher_.reset();
        if (log_.wait_for<WatcherLost>()) return true;
        ADD_FAILURE() << "the item did not hear that the watcher went away";
        return false;
    }
    std::optional<SniHandle> handle_;
};

TEST_F(Keeper, RestartedWatcherGetsTheItemBack) {
    base::log::Capture capture;
    if (!registered_then_watcher_gone()) return;
    EXPECT_EQ(lines_with(capture.lines(), "sni: the StatusNotifierWatcher went away"), 1u);
    std::filesystem::remove(watcher_log());
    if (!start_watcher("accept")) return;
    ASSERT_TRUE(log_.wait_for<WatcherRegistered>(2));
    EXPECT_EQ(log_.all<WatcherRegistered>()[1].owner, owner_of("org.kde.StatusNotifierWatcher"));
    ASSERT_EQ(watcher_calls().size(), 1u);
    EXPECT_NE(watcher_calls()[0].find("REGISTER " + *handle_->bus_name + " "), std::string::npos);
    EXPECT_TRUE(log_.all<WatcherRejected>().empty());
}

TEST_F(Keeper, WatcherGoneAsItAnswersTheRegistrationIsFollowed) {
    // The watcher lets its name go before its answer leaves, so the item hears of the loss
    // before the registration returns.
    if (!start_watcher("release")) return;
    auto handle = register_blocking(app_content(), log_.callback(), app_menu());
    ASSERT_TRUE(handle) << handle.error().text();
    handle_.emplace(std::move(*handle));
    ASSERT_TRUE(log_.wait_for<WatcherLost>());
    watcher_.reset();
    std::filesystem::remove(watcher_log());
    if (!start_watcher("accept")) return;
    ASSERT_TRUE(log_.wait_for<WatcherRegistered>());
    EXPECT_EQ(log_.all<WatcherRegistered>().back().owner, owner_of("org.kde.StatusNotifierWatcher"));
    ASSERT_EQ(watcher_calls().size(), 1u);
    EXPECT_NE(watcher_calls()[0].find("REGISTER " + *handle_->bus_name + " "), std::string::npos);
    EXPECT_EQ(log_.all<WatcherLost>().size(), 1u);
}

TEST_F(Keeper, WatcherThatNeverAcceptsSeesFiveCallsThenTheItemIsRejected) {
    base::log::Capture capture;
    base::log::set_level("debug");
    if (!registered_then_watcher_gone()) return;
    std::filesystem::remove(watcher_log());
    const auto start = std::chrono::steady_clock::now();
    if (!start_watcher("absent")) return;
    ASSERT_TRUE(log_.wait_for<WatcherRejected>(1, std::chrono::seconds(10)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    base::log::set_level("info");
    EXPECT_EQ(watcher_calls().size(), 5u);
    EXPECT_EQ(log_.all<WatcherRejected>()[0].error, "no StatusNotifierWatcher on the session bus");
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    const auto lines = capture.lines();
    EXPECT_EQ(lines_with(lines, "sni: re-registration attempt "), 5u);
    EXPECT_EQ(lines_with(lines, "did not accept the item: no StatusNotifierWatcher on the session bus"), 1u);
}

TEST_F(Keeper, RefusingWatcherGetsOneCallAndNoPause) {
    if (!registered_then_watcher_gone()) return;
    std::filesystem::remove(watcher_log());
    if (!start_watcher("refuse")) return;
    ASSERT_TRUE(log_.wait_for<WatcherRejected>());
    EXPECT_EQ(log_.all<WatcherRejected>()[0].error,
              "StatusNotifierWatcher refused the item: org.freedesktop.DBus.Error.Failed: busy");
    EXPECT_EQ(watcher_calls().size(), 1u);
}

TEST_F(Keeper, WithdrawDuringAPauseEndsTheAttemptsQuietly) {
    base::log::Capture capture;
    if (!registered_then_watcher_gone()) return;
    std::filesystem::remove(watcher_log());
    if (!start_watcher("absent")) return;
    ASSERT_TRUE(wait_until([&] { return watcher_calls().size() >= 1; }));
    withdraw(std::move(*handle_));
    handle_.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_LE(watcher_calls().size(), 2u);
    EXPECT_TRUE(log_.all<WatcherRejected>().empty());
    EXPECT_EQ(lines_with(capture.lines(), "did not accept the item"), 0u);
}

TEST_F(Keeper, OwnerChangesFromAnyoneButTheBusDaemonAreIgnored) {
    if (!start_watcher("accept")) return;
    auto handle = register_blocking(app_content(), log_.callback(), app_menu());
    ASSERT_TRUE(handle) << handle.error().text();
    const std::string args = "--object-path /org/freedesktop/DBus --signal org.freedesktop.DBus.NameOwnerChanged "
                             "org.kde.StatusNotifierWatcher :1.1 \"''\"";
    std::string out;
    EXPECT_EQ(bus_->gdbus("emit " + args, &out), 0) << out;
    EXPECT_EQ(bus_->gdbus("emit --dest " + handle->connection->unique_name() + " " + args, &out), 0) << out;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(log_.all<WatcherLost>().empty());
    EXPECT_EQ(log_.all<WatcherRegistered>().size(), 1u);
}

TEST(KeeperStop, AStopSetBeforeTheStartMakesNoCall) {
    auto stop = std::make_shared<StopSignal>();
    stop->set();
    // Without a connection any call would fail loudly; the stopped keeper never gets that far.
    follow_watcher(nullptr, "org.kde.StatusNotifierItem-1-1", {}, stop);
    SUCCEED();
}

}  // namespace
}  // namespace rerud::desktop::testing
