#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include <rure/app/integrations/updater/updater.hpp>
#include <rure/storage/store.hpp>

#include "state_over_store.hpp"
#include "temp_dir.hpp"

namespace rure::app::integrations::updater {
namespace {

namespace fs = std::filesystem;
namespace up = ::rure::updater;

UtcDateTime at(int h, int mi = 0, int s = 0, int day = 14) {
    return UtcDateTime::from_ymd_hms(2026, 12, static_cast<unsigned>(day), static_cast<unsigned>(h),
                                     static_cast<unsigned>(mi), static_cast<unsigned>(s))
        .value();
}

using rerud::support::testing::TempDir;

context::PluginSettings configured_plugins() {
    return {{"updater", nlohmann::json{{"endpoints", {"https://updates.example.test/latest.json"}},
                                       {"pubkey", "a2V5"}}}};
}

UpdaterSetup setup_with(context::PluginSettings plugins, bool probe, std::optional<std::string> appimage) {
    UpdaterSetup setup;
    setup.plugins = std::move(plugins);
    setup.probe_build = probe;
    setup.appimage_env = [appimage] { return appimage; };
    setup.app_version = "0.19.4";
    return setup;
}

TEST(UpdaterCheckDue, FollowsTheSwitchTheRetryTheStartAndTheLastCheck) {
    const auto now = at(12);
    struct Case {
        const char* name;
        bool enabled;
        UtcDateTime started;
        std::optional<UtcDateTime> last;
        std::optional<UtcDateTime> next;
        bool due;
    };
    const Case cases[] = {
        {"switched off", false, at(10), std::nullopt, at(9), false},
        {"retry one second later", true, at(10), std::nullopt, at(12, 0, 1), false},
        {"retry now", true, at(10), std::nullopt, now, true},
        {"retry wins over an old last check", true, at(11, 59, 30), at(1, 0, 0, 10), at(13), false},
        {"started 59 s ago", true, at(11, 59, 1), std::nullopt, std::nullopt, false},
        {"started 60 s ago", true, at(11, 59), std::nullopt, std::nullopt, true},
        {"last check 23 h ago", true, at(11, 58), at(13, 0, 0, 13), std::nullopt, false},
        {"last check 24 h ago", true, at(11, 58), at(12, 0, 0, 13), std::nullopt, true},
        {"last check this very instant", true, at(11, 58), now, std::nullopt, false},
        {"last check in the future is ignored", true, at(11, 58, 59), at(13), std::nullopt, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_due(c.enabled, now, c.started, c.last, c.next), c.due) << c.name;
    }
}

TEST(UpdaterSupport, NeedsAConfiguredUpdaterOutsideATestBuildAndARealAppImage) {
    TempDir dir;
    const auto appimage = dir.path() / "Rure.AppImage";
    std::ofstream(appimage) << "ELF";
    fs::create_directories(dir.path() / "folder.AppImage");
    context::PluginSettings blank_key = configured_plugins();
    blank_key["updater"]["pubkey"] = " \t\n";
    struct Case {
        const char* name;
        context::PluginSettings plugins;
        bool probe;
        std::optional<std::string> env;
        UpdateSupport support;
        ipc::UpdateChannel channel;
    };
    const Case cases[] = {
        {"configured AppImage", configured_plugins(), false, appimage.string(), {true, UpdateBlocker::none},
         ipc::UpdateChannel::inApp},
        {"test build", configured_plugins(), true, appimage.string(), {false, UpdateBlocker::not_configured},
         ipc::UpdateChannel::notConfigured},
        {"blank key", blank_key, false, appimage.string(), {false, UpdateBlocker::not_configured},
         ipc::UpdateChannel::notConfigured},
        {"no APPIMAGE", configured_plugins(), false, std::nullopt, {true, UpdateBlocker::not_app_image},
         ipc::UpdateChannel::none},
        {"empty APPIMAGE", configured_plugins(), false, "", {true, UpdateBlocker::not_app_image},
         ipc::UpdateChannel::none},
        {"relative APPIMAGE", configured_plugins(), false, "Rure.AppImage", {true, UpdateBlocker::not_app_image},
         ipc::UpdateChannel::none},
        {"APPIMAGE names a folder", configured_plugins(), false, (dir.path() / "folder.AppImage").string(),
         {true, UpdateBlocker::not_app_image}, ipc::UpdateChannel::none},
        {"APPIMAGE names nothing", configured_plugins(), false, (dir.path() / "gone").string(),
         {true, UpdateBlocker::not_app_image}, ipc::UpdateChannel::none},
    };
    for (const auto& c : cases) {
        const auto support = update_support(setup_with(c.plugins, c.probe, c.env));
        EXPECT_EQ(support, c.support) << c.name;
        EXPECT_EQ(update_channel(support), c.channel) << c.name;
    }
}

// A staged file in a folder of its own, as a download leaves it.
UpdateStage::Staged staged_file(const fs::path& base, const std::string& version) {
    const auto folder = base / ("staged-" + version);
    fs::create_directories(folder);
    std::ofstream(folder / "update.AppImage") << version;
    up::Update update;
    update.version = version;
    return UpdateStage::Staged{update,
                               std::make_shared<up::DownloadedUpdate>(folder, folder / "update.AppImage", 5, version),
                               version};
}

// The app's sweep of what updates killed in an earlier run left: the downloads in its staging
// folder and the installation folders beside the AppImage it runs from; a test build leaves
// everything as it is.
TEST(UpdaterLeftovers, TheStartSweepsDownloadsAndInstallationFoldersBesideTheAppImage) {
    TempDir dir;
    const auto apps = dir.path() / "Applications";
    fs::create_directories(apps);
    const auto appimage = apps / "Rure.AppImage";
    std::ofstream(appimage) << "ELF";
    // The installation's other candidate folders (the temporary folder, the user cache) are the
    // test's own: the machine's are not swept from here.
    struct Env {
        const char* name;
        std::optional<std::string> before;
    };
    Env env[] = {{"TMPDIR", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}};
    for (auto& e : env) {
        if (const char* v = std::getenv(e.name)) e.before = v;
        fs::create_directories(dir.path() / e.name);
        ::setenv(e.name, (dir.path() / e.name).c_str(), 1);
    }
    struct Restore {
        Env* env;
        ~Restore() {
            for (int i = 0; i < 2; ++i) {
                if (env[i].before) ::setenv(env[i].name, env[i].before->c_str(), 1);
                else ::unsetenv(env[i].name);
            }
        }
    } restore{env};
    const fs::path leftovers[] = {dir.path() / "staging" / "revir_download_a1B2c3", apps / "revir_current_appD4e5F6",
                                  dir.path() / "TMPDIR" / "revir_current_appG7h8I9"};
    for (bool probe : {true, false}) {
        SCOPED_TRACE(probe ? "test build" : "release build");
        for (const auto& folder : leftovers) {
            fs::create_directories(folder);
            std::ofstream(folder / "update") << "partial";
        }
        UpdaterSetup setup = setup_with(configured_plugins(), probe, appimage.string());
        setup.download.staging_base = dir.path() / "staging";
        EXPECT_EQ(sweep_update_leftovers(setup), probe ? 0u : 3u);
        for (const auto& folder : leftovers) EXPECT_EQ(fs::exists(folder), probe) << folder;
        EXPECT_TRUE(fs::exists(appimage));
    }
}

TEST(UpdaterStage, ReservesStoresAndEmptiesAsTheDownloadEnds) {
    TempDir dir;
    UpdateStage stage;
    {
        auto first = stage.begin("2.0.0");
        ASSERT_EQ(first.kind, UpdateStage::Begun::Kind::reserved);
        EXPECT_EQ(stage.state(), UpdateStage::State::downloading);
        EXPECT_EQ(stage.begin("2.0.0").kind, UpdateStage::Begun::Kind::running);
        stage.clear_staged();  // leaves a running download alone
        EXPECT_EQ(stage.state(), UpdateStage::State::downloading);
    }
    EXPECT_EQ(stage.state(), UpdateStage::State::empty) << "an abandoned download empties the slot";

    stage.begin("2.0.0").reservation->store(staged_file(dir.path(), "2.0.0"));
    EXPECT_EQ(stage.staged_version(), "2.0.0");
    EXPECT_EQ(stage.begin("2.0.0").kind, UpdateStage::Begun::Kind::already_staged);
    EXPECT_EQ(stage.state(), UpdateStage::State::staged);
    {
        auto other = stage.begin("2.0.1");
        EXPECT_EQ(other.kind, UpdateStage::Begun::Kind::reserved);
        EXPECT_FALSE(fs::exists(dir.path() / "staged-2.0.0")) << "the other version's file goes at once";
    }
    EXPECT_EQ(stage.state(), UpdateStage::State::empty);

    stage.begin("2.0.1").reservation->store(staged_file(dir.path(), "2.0.1"));
    stage.clear_staged();
    EXPECT_EQ(stage.state(), UpdateStage::State::empty);
    EXPECT_FALSE(fs::exists(dir.path() / "staged-2.0.1"));
}

// A cleaner run over the cache folder (or the user's own clean-up) takes the staged file while
// the app runs: the slot no longer holds an installable update, so a download fetches it anew
// and an installation is told to download first, instead of the same failure on every try.
TEST(UpdaterStage, AStagedFileThatIsGoneIsNoLongerStaged) {
    for (const bool by_install : {false, true}) {
        SCOPED_TRACE(by_install ? "installation" : "download");
        TempDir dir;
        UpdateStage stage;
        stage.begin("2.0.0").reservation->store(staged_file(dir.path(), "2.0.0"));
        fs::remove_all(dir.path() / "staged-2.0.0");
        if (by_install) {
            EXPECT_TRUE(stage.with_staged([](const UpdateStage::Staged* staged) { return staged == nullptr; }));
            EXPECT_EQ(stage.state(), UpdateStage::State::empty);
            EXPECT_EQ(stage.staged_version(), std::nullopt);
        } else {
            auto again = stage.begin("2.0.0");
            EXPECT_EQ(again.kind, UpdateStage::Begun::Kind::reserved);
            EXPECT_EQ(stage.state(), UpdateStage::State::downloading);
        }
    }
}

TEST(UpdaterService, StopEndsRunningDownloadsAndRefusesNewOnes) {
    UpdaterService service(setup_with({}, false, std::nullopt));
    auto source = service.download_started();
    ASSERT_TRUE(source.has_value());
    std::atomic<bool> seen{false};
    std::thread download([&service, source = *source, &seen] {
        while (!source.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = true;
        service.download_ended(source);
    });
    service.stop(std::chrono::milliseconds(5000));
    EXPECT_TRUE(seen.load()) << "stop waits for the download to end";
    download.join();
    EXPECT_FALSE(service.download_started().has_value());
}

// The periodic check over a real state: settings, the runtime record and the snapshot fact.
class UpdaterPeriodic : public ::testing::Test {
protected:
    void SetUp() override {
        auto parts = state::testing::state_parts_over_file(dir.path());
        ASSERT_TRUE(parts);
        state = state::AppState::create(std::move(*parts));
    }

    // A checker that counts its calls and answers `answer`.
    PeriodicCheck::Checker checker(rerud::base::expected<std::optional<up::Update>, std::string> answer) {
        return [this, answer] {
            ++checks;
            return answer;
        };
    }

    TempDir dir;
    std::shared_ptr<state::AppState> state;
    int checks = 0;
};

up::Update found_update(const std::string& version) {
    up::Update update;
    update.version = version;
    update.body = "notes";
    return update;
}

TEST_F(UpdaterPeriodic, PassesRecordWhatTheyFoundAndRetryAsScheduled) {
    TempDir appdir;
    const auto appimage = appdir.path() / "Rure.AppImage";
    std::ofstream(appimage) << "ELF";
    const UpdaterService supported(setup_with(configured_plugins(), false, appimage.string()));
    const UpdaterService blocked(setup_with(configured_plugins(), false, std::nullopt));
    const auto start = at(10);
    const auto clock_at = [](UtcDateTime t) { return [t] { return t; }; };

    PeriodicCheck periodic(state, start);
    EXPECT_EQ(periodic.pass(supported, at(10, 0, 59), checker(std::optional<up::Update>()), clock_at(at(10, 0, 59))),
              PeriodicCheck::Pass::not_due);

    // A failed check finishing at 10:00:30 is retried from 11:00:30; nothing is recorded.
    EXPECT_EQ(periodic.pass(supported, at(10, 1), checker(rerud::base::unexpected(std::string("offline"))),
                            clock_at(at(10, 1, 30))),
              PeriodicCheck::Pass::failed);
    EXPECT_EQ(periodic.next_retry(), at(11, 1, 30));
    EXPECT_FALSE(state->runtime().last_update_check_at.has_value());
    EXPECT_EQ(periodic.pass(supported, at(11, 1, 29), checker(std::optional<up::Update>()), clock_at(at(11, 1, 29))),
              PeriodicCheck::Pass::not_due);

    EXPECT_EQ(periodic.pass(supported, at(11, 1, 30), checker(std::optional<up::Update>(found_update("2.0.0"))),
                            clock_at(at(11, 2))),
              PeriodicCheck::Pass::found);
    EXPECT_EQ(state->runtime().last_update_check_at, at(11, 2));
    ASSERT_TRUE(state->available_update().has_value());
    EXPECT_EQ(state->available_update()->version, "2.0.0");
    EXPECT_EQ(state->available_update()->notes, "notes");
    EXPECT_EQ(periodic.next_retry(), at(11, 2, 0, 15));

    // No update later: the update recorded earlier is forgotten.
    EXPECT_EQ(periodic.pass(supported, at(11, 2, 0, 15), checker(std::optional<up::Update>()), clock_at(at(11, 3, 0, 15))),
              PeriodicCheck::Pass::up_to_date);
    EXPECT_FALSE(state->available_update().has_value());
    EXPECT_EQ(state->runtime().last_update_check_at, at(11, 3, 0, 15));
    EXPECT_EQ(checks, 3);

    // Outside an AppImage a due pass asks nobody and waits a day.
    PeriodicCheck elsewhere(state, at(12, 0, 0, 16));
    EXPECT_EQ(elsewhere.pass(blocked, at(12, 1, 0, 17), checker(std::optional<up::Update>()), clock_at(at(12, 1, 0, 17))),
              PeriodicCheck::Pass::blocked);
    EXPECT_EQ(elsewhere.next_retry(), at(12, 1, 0, 18));
    EXPECT_EQ(checks, 3);
}

// The system clock set back a week after the start, a failed check or a check: the next check
// comes as long after the first pass on the set-back clock as it would have come after them.
TEST_F(UpdaterPeriodic, AClockSetBackHoldsTheNextCheckOffNoLongerThanItsWait) {
    TempDir appdir;
    const auto appimage = appdir.path() / "Rure.AppImage";
    std::ofstream(appimage) << "ELF";
    const UpdaterService supported(setup_with(configured_plugins(), false, appimage.string()));
    const auto clock_at = [](UtcDateTime t) { return [t] { return t; }; };
    const auto up_to_date = checker(std::optional<up::Update>());
    const struct {
        const char* name;
        std::optional<PeriodicCheck::Checker> before;  // the pass on the clock before it went back
        std::int64_t wait;                             // seconds from the first pass after it
    } cases[] = {
        {"started", std::nullopt, 60},
        {"a failed check", checker(rerud::base::unexpected(std::string("offline"))), 3'600},
        {"a check", up_to_date, 86'400},
    };
    const UtcDateTime ahead = at(10, 0, 0, 21);
    const UtcDateTime back = at(12, 0, 0, 14);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state->update_runtime([](core::settings::PersistedRuntime& r) { r.last_update_check_at.reset(); });
        PeriodicCheck periodic(state, ahead);
        if (c.before) {
            const UtcDateTime due = ahead.plus(60).value();
            ASSERT_NE(periodic.pass(supported, due, *c.before, clock_at(due)), PeriodicCheck::Pass::not_due);
        }
        EXPECT_EQ(periodic.pass(supported, back, up_to_date, clock_at(back)), PeriodicCheck::Pass::not_due);
        const UtcDateTime next = back.plus(c.wait).value();
        EXPECT_EQ(periodic.pass(supported, next.plus(-1).value(), up_to_date, clock_at(next)),
                  PeriodicCheck::Pass::not_due);
        EXPECT_EQ(periodic.pass(supported, next, up_to_date, clock_at(next)), PeriodicCheck::Pass::up_to_date);
    }
}

TEST_F(UpdaterPeriodic, ALastCheckTwoHoursBeforeTheStartDelaysTheFirstCheckAndOffNeverChecks) {
    TempDir appdir;
    const auto appimage = appdir.path() / "Rure.AppImage";
    std::ofstream(appimage) << "ELF";
    const UpdaterService supported(setup_with(configured_plugins(), false, appimage.string()));
    const auto now_clock = [] { return at(12); };
    state->update_runtime([](core::settings::PersistedRuntime& r) { r.last_update_check_at = at(8); });
    PeriodicCheck periodic(state, at(10));
    EXPECT_EQ(periodic.pass(supported, at(10, 1), checker(std::optional<up::Update>()), now_clock),
              PeriodicCheck::Pass::not_due);
    EXPECT_EQ(periodic.pass(supported, at(7, 59, 59, 15), checker(std::optional<up::Update>()), now_clock),
              PeriodicCheck::Pass::not_due);
    EXPECT_EQ(periodic.pass(supported, at(8, 0, 0, 15), checker(std::optional<up::Update>()), now_clock),
              PeriodicCheck::Pass::up_to_date);

    {
        auto locked = state->lock();
        locked->settings.updates.automatic_check = false;
    }
    PeriodicCheck off(state, at(10));
    EXPECT_EQ(off.pass(supported, at(10, 0, 0, 20), checker(std::optional<up::Update>()), now_clock),
              PeriodicCheck::Pass::not_due);
    EXPECT_FALSE(off.next_retry().has_value());
    EXPECT_EQ(checks, 1);

    PeriodicCheck orphan(std::weak_ptr<state::AppState>(), at(10));
    EXPECT_EQ(orphan.pass(supported, at(11), checker(std::optional<up::Update>()), now_clock), PeriodicCheck::Pass::ended);
}

}  // namespace
}  // namespace rure::app::integrations::updater
