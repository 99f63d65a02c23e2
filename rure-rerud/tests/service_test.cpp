// The service's lifecycle: activation with a core writer lock held by another process,
// waiting for a core store that cannot be opened yet, and shutdown.
#include <csignal>

#include <rerud/graph/core_store.hpp>
#include <rure/rerud/registration.hpp>

#include <rerud/graph/app_registry.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

class ServiceTest : public SyncTest {
protected:
    fs::path cursor_file() const { return container / "cursors" / "rerud.lastSeenSeq.rure"; }
    bool logged(const ::rerud::base::log::Capture& log, const std::string& text) const {
        for (const auto& line : log.lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// Another process holds the core writer lock for 12 s while the service activates: the action
// registration gives up after 10 s and activation goes on; events are drained afterwards.
TEST_F(ServiceTest, ActivationGoesOnWhenTheCoreWriterLockIsHeldElsewhere) {
    const std::string lock = (container / "core.oslock").string();
    const std::string pid = run("flock -x -o " + quote(lock) + " sleep 12 >/dev/null 2>&1 & echo $!");
    ASSERT_TRUE(eventually([&] {
        int status = 0;
        run("flock -n " + quote(lock) + " true", &status);
        return status != 0;
    }));
    ::rerud::base::log::Capture log;
    sync->start();
    EXPECT_TRUE(logged(log, "Rerud: registering Rure actions failed: lock timeout: core.oslock"));
    EXPECT_EQ(core_sql("SELECT count(*) FROM action_registry"), "0");

    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/late",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    EXPECT_TRUE(eventually([&] { return read_file(cursor_file()) == std::to_string(seq); }));
    EXPECT_TRUE(entry("riri-late"));
    ::kill(std::stoi(pid), SIGTERM);
}

TEST_F(ServiceTest, AServiceWaitingForTheCoreStoreActivatesOnTheFirstChangeAfterItOpens) {
    const fs::path core = container / "core.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(core.string() + suffix);
    fs::create_directories(core);  // a folder where the database belongs: it cannot be opened
    ::rerud::base::log::Capture log;
    sync->start();
    EXPECT_TRUE(logged(log, "rerud sync: CoreStore unavailable at start, retrying on the next change"));
    ASSERT_TRUE(sync->unavailable_since());
    EXPECT_FALSE(sync->retry());

    fs::remove(core);
    graph::ChangeBus(container).post();
    ASSERT_TRUE(eventually([&] { return sqlite3(core, "SELECT count(*) FROM action_registry") == "6"; }));
    EXPECT_TRUE(eventually([&] { return !sync->unavailable_since(); }));
    EXPECT_TRUE(sync->retry());
}

TEST_F(ServiceTest, ShutdownIsHarmlessTwiceAndAfterItNothingDrains) {
    sync->shutdown();
    sync->shutdown();
    sync->start();
    sync->shutdown();
    const auto seq = foreign_event("meeting.completed", "rerud:riri/meeting/after",
                                   R"({"start":"2025-03-01T08:00:00Z","durationSeconds":60})", "riri");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NE(read_file(cursor_file()), std::to_string(seq));
    EXPECT_FALSE(entry("riri-after"));
}

TEST(RegistrationTest, TheAppRegistersItsProgramAndHoldsItsPresence) {
    TempDir dir;
    const fs::path container = dir.path() / "rerud";
    ASSERT_TRUE(register_app(container, "0.19.4"));
    EXPECT_TRUE(graph::AppRegistry::is_running(container, graph::SuiteApp::rure));
    auto registration = graph::AppRegistry::read(container, graph::SuiteApp::rure);
    ASSERT_TRUE(registration);
    EXPECT_EQ(registration->version, "0.19.4");
    EXPECT_EQ(fs::path(registration->executable), fs::canonical("/proc/self/exe"));
    // A second registration of the same process renews it.
    ASSERT_TRUE(register_app(container, "0.19.5"));
    EXPECT_EQ(graph::AppRegistry::read(container, graph::SuiteApp::rure)->version, "0.19.5");
}

}  // namespace
}  // namespace rure::rerud::testing
