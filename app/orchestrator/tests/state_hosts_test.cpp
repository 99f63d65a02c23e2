// Automatic backups, settings changes and demo seeding through the real application state:
// its files ("settings.json", "state.json"), its working state and its snapshot requests.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/state_hosts.hpp>
#include <rure/app/runtime/clock.hpp>

#include "orchestrator_test_support.hpp"
#include "scoped_umask.hpp"
#include "state_over_store.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;

class StateHosts : public TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        fs::create_directories(dir_ / "data");
    }
    void TearDown() override {
        state_.reset();
        TempFolder::TearDown();
    }

    void make_state(core::settings::AppSettings settings, bool demo = false) {
        auto parts = state::testing::state_parts_over_file(dir_);
        ASSERT_TRUE(parts);
        parts->settings = std::move(settings);
        parts->demo = demo;
        state_ = state::AppState::create(std::move(*parts));
        requests_ = state_->take_request_receiver();
        ASSERT_TRUE(requests_);
        log_.clear();
    }

    // The snapshot requests sent so far (true: data changed).
    std::vector<bool> requests() { return state::testing::sent_requests(*requests_); }

    std::shared_ptr<state::AppState> state_;
    std::optional<runtime::Receiver<bool>> requests_;
    rerud::base::log::Capture log_;
};

TEST_F(StateHosts, AutomaticBackupRecordsItsTimeInStateJson) {
    core::settings::AppSettings settings;
    settings.backup.auto_enabled = true;
    make_state(settings);
    state_->lock()->work.last_backup_failure = ipc::BackupFailure{utc(2026, 3, 1), "earlier"};

    const auto outcome = backup::run_auto_backup(*backup_host(state_, false));
    ASSERT_EQ(outcome.kind, backup::AutoBackupOutcome::Kind::Written) << outcome.message;
    EXPECT_EQ(outcome.path.parent_path(), dir_ / "data" / "backups");
    state_->flush_runtime();
    const auto written_at = core::settings::load_runtime(dir_ / "data" / "state.json").last_backup_at;
    ASSERT_TRUE(written_at);
    EXPECT_EQ(state_->runtime().last_backup_at, written_at);
    const snapshot::StateCopy copy = state_->state();
    EXPECT_FALSE(copy.backup_busy);
    EXPECT_FALSE(copy.last_backup_failure);
    EXPECT_EQ(requests(), (std::vector<bool>{false, false, false})) << "the busy flag set and cleared, the written backup";

    // the next run finds the time just recorded and is not due; a failure still shown is
    // cleared, and a snapshot shows it gone
    state_->lock()->work.last_backup_failure = ipc::BackupFailure{utc(2026, 3, 1), "earlier"};
    EXPECT_EQ(backup::run_auto_backup(*backup_host(state_, false)).kind, backup::AutoBackupOutcome::Kind::NotDue);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data" / "backups"), fs::directory_iterator()), 1);
    EXPECT_FALSE(state_->state().last_backup_failure);
    EXPECT_EQ(requests(), std::vector<bool>{false});

    // a probe build writes nothing
    state_->update_runtime([](core::settings::PersistedRuntime& r) { r.last_backup_at.reset(); });
    EXPECT_EQ(backup::run_auto_backup(*backup_host(state_, true)).kind, backup::AutoBackupOutcome::Kind::NotDue);
    EXPECT_FALSE(state_->runtime().last_backup_at);
}

// A manual backup or a restore that ends while an automatic backup still writes (or the other
// way round) leaves the pane's spinner on and its buttons off until the last one has ended.
TEST_F(StateHosts, TheBusyFlagStaysUntilTheLastOfOverlappingBackupsEnds) {
    make_state({});
    const auto automatic = backup_host(state_, false);
    const auto manual = backup_host(state_, false);
    {
        const backup::BackupBusy first(*automatic);
        {
            const backup::BackupBusy second(*manual);
            EXPECT_TRUE(state_->state().backup_busy);
        }
        EXPECT_TRUE(state_->state().backup_busy) << "the first backup still runs";
    }
    EXPECT_FALSE(state_->state().backup_busy);
}

// A first start on a machine without a login keyring: nothing the user did needs a secret, so
// the credential store is never touched (touching it pops the keyring's prompt to create one);
// the first automatic backup is written at once, unencrypted, without waiting for it. Under the
// usual umask nothing of the data folder is readable by others.
TEST_F(StateHosts, AFirstStartNeitherTouchesTheKeyringNorLeavesAnythingReadableByOthers) {
    class UntouchableKeyring final : public storage::backup::keyring::CredentialStore {
    public:
        rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
            return touched();
        }
        rerud::base::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
            return rerud::base::unexpected(touched().error());
        }
        rerud::base::expected<void, std::string> remove(std::string_view, std::string_view) override {
            return rerud::base::unexpected(touched().error());
        }
        std::atomic<int> calls{0};

    private:
        rerud::base::expected<std::optional<std::string>, std::string> touched() {
            ++calls;
            return rerud::base::unexpected(std::string("prompt: Choose password for new keyring"));
        }
    };
    const rerud::support::testing::ScopedUmask usual_umask(022);

    auto keyring = std::make_shared<UntouchableKeyring>();
    state::LoadOptions options;
    options.services.desktop_secrets = keyring;
    const fs::path fresh = dir_ / "first-start";
    auto loaded = state::AppState::load({fresh / "data", fresh / "config"}, options);
    ASSERT_TRUE(loaded) << loaded.error().message;
    const std::shared_ptr<state::AppState> state = *loaded;
    ASSERT_TRUE(state->settings().backup.auto_enabled);

    EXPECT_FALSE(state->backup_password_saved());  // what the UI's snapshot asks
    const auto outcome = backup::run_auto_backup(*backup_host(state, false));
    ASSERT_EQ(outcome.kind, backup::AutoBackupOutcome::Kind::Written) << outcome.message;
    EXPECT_EQ(keyring->calls.load(), 0);
    state->flush_runtime();

    std::error_code ec;
    int seen = 0;
    for (fs::recursive_directory_iterator it(fresh, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
        EXPECT_EQ(st.st_mode & 0077, 0u) << it->path() << " mode " << std::oct << (st.st_mode & 0777);
        ++seen;
    }
    EXPECT_GT(seen, 5);  // the store, its journals, state.json, settings.json, the folders, the backup
}

TEST_F(StateHosts, SettingsPatchReachesTheFileAndOneSnapshot) {
    make_state({});
    core::settings::SettingsPatch patch;
    patch.tray_label = core::settings::TrayLabelMode::off;
    ASSERT_TRUE(settings::apply_settings(settings_host(state_, false, {}), patch));
    EXPECT_EQ(state_->settings().tray_label, core::settings::TrayLabelMode::off);
    EXPECT_EQ(core::settings::load_settings(dir_ / "config" / "settings.json"), state_->settings());
    EXPECT_EQ(requests(), std::vector<bool>{false});
    EXPECT_THAT(log_.lines(), ::testing::Contains("info rure_app::orchestrator::settings: settings updated"));

    // billing defaults follow the settings at once
    core::settings::SettingsPatch billing;
    core::settings::BillingSettings b;
    b.default_currency_code = "CHF";
    b.default_rounding_increment_minutes = 15;
    billing.billing = b;
    ASSERT_TRUE(settings::apply_settings(settings_host(state_, false, {}), billing));
    EXPECT_EQ(state_->services().status->get().currency_code, "CHF");
    EXPECT_EQ(state_->services().status->get().rounding_increment_minutes, 15);

    // without a currency of their own the defaults take the system region's
    state_->services().locale.locale = "en-CA";
    b.default_currency_code.reset();
    billing.billing = b;
    ASSERT_TRUE(settings::apply_settings(settings_host(state_, false, {}), billing));
    EXPECT_EQ(state_->services().status->get().currency_code, "CAD");
}

// Switching automatic backups on writes the first one at once, on a thread of its own.
TEST_F(StateHosts, SwitchingAutomaticBackupsOnWritesOneAtOnce) {
    make_state({});
    ASSERT_FALSE(state_->settings().backup.auto_enabled);
    core::settings::SettingsPatch patch;
    core::settings::BackupSchedule schedule;
    schedule.auto_enabled = true;
    patch.backup_schedule = schedule;
    ASSERT_TRUE(settings::apply_settings(settings_host(state_, false, {}), patch));
    // the run holds the state until it has finished
    for (int i = 0; i < 2000 && state_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(state_.use_count(), 1);
    EXPECT_TRUE(state_->runtime().last_backup_at);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data" / "backups"), fs::directory_iterator()), 1);
}

TEST_F(StateHosts, FailedSettingsWriteLeavesTheStateAsItWas) {
    make_state({});
    std::ofstream(dir_ / "config") << "a file where the folder belongs";
    const core::settings::AppSettings before = state_->settings();
    core::settings::SettingsPatch patch;
    patch.appearance = core::settings::Appearance::dark;
    EXPECT_FALSE(settings::apply_settings(settings_host(state_, false, {}), patch));
    EXPECT_EQ(state_->settings(), before);
    EXPECT_TRUE(requests().empty());
}

// The status line of the agents goes to the suite container the app has attached, else to the
// one found on the machine.
TEST_F(StateHosts, TheSuiteFolderIsTheAttachedContainerElseTheOneFound) {
    make_state({});
    SettingsEffects effects;
    effects.locate_suite_container = [this] { return std::optional<fs::path>(dir_ / "found"); };
    const auto host = settings_host(state_, false, effects);
    EXPECT_EQ(host->suite_container_folder(), dir_ / "found");
    state_->set_suite_container(dir_ / "attached");
    EXPECT_EQ(host->suite_container_folder(), dir_ / "attached");
    EXPECT_EQ(settings_host(state_, false, {})->suite_container_folder(), dir_ / "attached");
}

TEST_F(StateHosts, DemoSeedRunsTheFrozenBackfillItIsGivenOnTheStatesStore) {
    make_state({}, true);
    const storage::Store* backfilled = nullptr;
    const auto counts = demo::seed_demo_data(*demo_host(state_, [&](const storage::Store& store, UtcDateTime) {
        backfilled = &store;
        return std::optional<std::int64_t>(3);
    }));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->frozen, 3);
    EXPECT_EQ(backfilled, &state_->store());
}

TEST_F(StateHosts, DemoSeedMarksOnboardingDoneInTheState) {
    make_state({}, true);
    const auto counts = demo::seed_demo_data(*demo_host(state_, nullptr));
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->frozen, 0) << "no backfill in this build";
    EXPECT_TRUE(state_->runtime().has_completed_onboarding);
    EXPECT_EQ(state_->runtime().recent_project_ids.size(), 4u);
    state_->flush_runtime();
    EXPECT_EQ(core::settings::load_runtime(dir_ / "data" / "state.json"), state_->runtime());
}

}  // namespace
}  // namespace rure::app::orchestrator
