#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>

#include "rure/app/state/app_state.hpp"
#include "rure/app/state/services.hpp"
#include "rure/app/state/shared_status.hpp"
#include "rure/core/calc/calendar.hpp"
#include "file_size_limit.hpp"
#include "scoped_env.hpp"
#include "state_test_support.hpp"

namespace {

using rure::app::state::AppState;
using rure::app::state::LoadError;
using rure::app::state::LoadOptions;
using rure::core::paths::AppDirs;
namespace fs = std::filesystem;

nlohmann::json load_read_json(const fs::path& path) {
    std::ifstream in(path);
    return nlohmann::json::parse(in);
}

void load_write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

LoadOptions load_options(bool probe = false, bool demo = false) {
    LoadOptions options;
    options.probe_build = probe;
    options.demo = demo;
    options.services.secret_store_env = "memory";
    return options;
}

class StateLoadTest : public ::testing::Test {
protected:
    AppDirs dirs() const { return AppDirs{dir_ / "data", dir_ / "config"}; }
    state_test::TempDir dir_;
};

TEST_F(StateLoadTest, AFreshInstallationWritesFirstRunSettingsAndSwitchesAutomaticBackupsOnOnce) {
    rerud::base::log::Capture log;
    auto state = AppState::load(dirs(), load_options());
    ASSERT_TRUE(state.has_value()) << state.error().message;

    EXPECT_TRUE(fs::exists(dir_ / "data" / "rure.sqlite"));
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "logs"));
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "recovery"));
    const auto settings = load_read_json(dir_ / "config" / "settings.json");
    EXPECT_EQ(settings.at("backup").at("autoEnabled"), true);
    EXPECT_EQ(load_read_json(dir_ / "data" / "state.json").at("autoBackupDefaultApplied"), true);
    EXPECT_TRUE((*state)->settings().backup.auto_enabled);
    EXPECT_TRUE((*state)->settings().reminder == rure::core::settings::AppSettings::first_run().reminder);
    bool logged = false;
    for (const auto& line : log.lines()) {
        logged = logged || line.find("automatic backups turned on (default; into Rure's own folder until one is "
                                     "chosen)") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(StateLoadTest, AChosenBackupFolderKeepsBackupsOffAndTheDefaultIsNotAppliedAgain) {
    load_write(dir_ / "config" / "settings.json",
               R"({"backup":{"autoEnabled":false,"intervalDays":7,"rotationCount":5,"folder":"/media/usb"}})");
    {
        auto state = AppState::load(dirs(), load_options());
        ASSERT_TRUE(state.has_value()) << state.error().message;
        EXPECT_FALSE((*state)->settings().backup.auto_enabled);
        EXPECT_TRUE((*state)->runtime().auto_backup_default_applied);
    }
    // The user chose no folder later and turned backups off: the default stays a one-time decision.
    load_write(dir_ / "config" / "settings.json",
               R"({"backup":{"autoEnabled":false,"intervalDays":7,"rotationCount":5}})");
    auto again = AppState::load(dirs(), load_options());
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE((*again)->settings().backup.auto_enabled);
}

std::string load_read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The user's settings came along (a synced configuration folder) but the data folder is new,
// so the backup default is still to be applied; the file itself cannot be read. The runtime
// state holds what the user did once (onboarding, agent tracking, an idle recovery an update
// left): it is kept the same way.
TEST_F(StateLoadTest, AnUnreadableSettingsOrStateFileIsKeptBesideItBeforeTheBackupDefaultIsSaved) {
    const struct {
        const char* what;
        const char* file;
        std::string text;
        std::size_t json_warnings;  // the file is read once: a syntax error is told once
    } cases[] = {
        {"settings not UTF-8", "config/settings.json",
         "{\"language\":\"de\",\"backup\":{\"folder\":\"/media/M\xfc" "ller\"}}", 0},
        {"settings truncated", "config/settings.json",
         R"({"language":"de","trayLabel":"project","backup":{"autoEnabled":fal)", 1},
        {"settings not an object", "config/settings.json", R"(["de"])", 0},
        {"state not UTF-8", "data/state.json", "{\"hasCompletedOnboarding\":true,\"recentProjectIds\":[\"M\xfc" "ller\"]}",
         0},
        {"state truncated", "data/state.json", R"({"hasCompletedOnboarding":true,"autoBackupDefaultApplied":tr)", 1},
        {"state not an object", "data/state.json", R"([true])", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const state_test::TempDir dir;
        const fs::path path = dir / c.file;
        load_write(path, c.text);
        rerud::base::log::Capture log;
        auto state = AppState::load(AppDirs{dir / "data", dir / "config"}, load_options());
        ASSERT_TRUE(state.has_value()) << state.error().message;
        EXPECT_TRUE((*state)->settings().backup.auto_enabled);
        EXPECT_TRUE((*state)->runtime().auto_backup_default_applied);
        const fs::path kept = fs::path(path) += ".unreadable";
        EXPECT_EQ(load_read_text(kept), c.text);
        bool told = false;
        std::size_t json_warnings = 0;
        for (const auto& line : log.lines()) {
            told = told || line.find(kept.string()) != std::string::npos;
            if (line.find("lenient decode: unreadable JSON (") != std::string::npos) ++json_warnings;
        }
        EXPECT_TRUE(told);
        EXPECT_EQ(json_warnings, c.json_warnings);
    }
}

TEST_F(StateLoadTest, AnUnreadableSettingsOrStateFileThatCannotBeCopiedIsNotWrittenOver) {
    const struct {
        const char* file;
        std::string text;
    } cases[] = {
        {"config/settings.json", "{\"language\":\"de\",\"backup\":{\"folder\":\"/media/M\xfc" "ller\"}}"},
        {"data/state.json", R"({"hasCompletedOnboarding":true,"autoBackupDefaultApplied":tr)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const state_test::TempDir dir;
        const fs::path path = dir / c.file;
        load_write(path, c.text);
        fs::create_directories(fs::path(path) += ".unreadable");  // the copy's name is taken
        auto state = AppState::load(AppDirs{dir / "data", dir / "config"}, load_options());
        ASSERT_TRUE(state.has_value()) << state.error().message;
        EXPECT_TRUE((*state)->settings().backup.auto_enabled);
        EXPECT_TRUE((*state)->runtime().auto_backup_default_applied);
        EXPECT_EQ(load_read_text(path), c.text);
    }
}

// A folder where the settings or the state file belongs (a slip in a file manager, a sync tool
// that made one) is no file to keep a copy of: it is left as it is, with what it holds, and the
// start goes on with defaults.
TEST_F(StateLoadTest, AFolderInTheSettingsOrStateFilesPlaceIsLeftAsItIsAndTheLoadGoesOn) {
    for (const char* file : {"config/settings.json", "data/state.json"}) {
        SCOPED_TRACE(file);
        const state_test::TempDir dir;
        const fs::path path = dir / file;
        load_write(path / "inside.txt", "the user's");
        auto state = AppState::load(AppDirs{dir / "data", dir / "config"}, load_options());
        ASSERT_TRUE(state.has_value()) << state.error().message;
        EXPECT_TRUE((*state)->settings().backup.auto_enabled);
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_EQ(load_read_text(path / "inside.txt"), "the user's");
        EXPECT_FALSE(fs::exists(fs::path(path) += ".unreadable"));
    }
}

// A FIFO there (a tool that streams its output into the file) is refused without waiting for a
// writer, in the read and in the attempt to keep a copy: the start goes on with defaults, and
// the FIFO is left as it is.
TEST_F(StateLoadTest, AFifoInTheSettingsOrStateFilesPlaceIsLeftAsItIsAndTheLoadGoesOn) {
    for (const char* file : {"config/settings.json", "data/state.json"}) {
        SCOPED_TRACE(file);
        const state_test::TempDir dir;
        const fs::path path = dir / file;
        fs::create_directories(path.parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        auto state = AppState::load(AppDirs{dir / "data", dir / "config"}, load_options());
        ASSERT_TRUE(state.has_value()) << state.error().message;
        EXPECT_TRUE((*state)->settings().backup.auto_enabled);
        EXPECT_FALSE((*state)->runtime().has_completed_onboarding);
        EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo);
        EXPECT_FALSE(fs::exists(fs::path(path) += ".unreadable"));
    }
}

// The file broke again at a later start (another hand edit gone wrong): the copy kept the first
// time still holds what the user had then, the new content is kept under a name of its own, and
// a file broken the same way as one already kept adds no copy.
TEST_F(StateLoadTest, AnUnreadableFileThatBreaksAgainKeepsEveryEarlierCopy) {
    const struct {
        const char* file;
        std::vector<std::string> starts;  // the file's content at each start, in order
        std::map<std::string, std::string> kept;  // the copies beside it afterwards, by name
        std::function<void(AppState&)> save;       // a save of the session writing the file
    } cases[] = {
        {"config/settings.json",
         {R"({"language":"de","idle":{"timeoutMinutes":7},)", "SECOND-broken{",
          R"({"language":"de","idle":{"timeoutMinutes":7},)", "SECOND-broken{", "third\xff"},
         {{"settings.json.unreadable", R"({"language":"de","idle":{"timeoutMinutes":7},)"},
          {"settings.json.unreadable-2", "SECOND-broken{"},
          {"settings.json.unreadable-3", "third\xff"}},
         [](AppState& state) {
             ASSERT_TRUE(state.change_settings([](auto& settings) { settings.idle.timeout_minutes = 25; }).has_value());
         }},
        {"data/state.json",
         {"garbage", "SECOND-broken{", "garbage"},
         {{"state.json.unreadable", "garbage"}, {"state.json.unreadable-2", "SECOND-broken{"}},
         [](AppState& state) {
             state.update_runtime([](auto& runtime) { runtime.recent_project_ids = {"p-1"}; });
             state.flush_runtime();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const state_test::TempDir dir;
        const fs::path path = dir / c.file;
        for (const auto& text : c.starts) {
            load_write(path, text);
            auto state = AppState::load(AppDirs{dir / "data", dir / "config"}, load_options());
            ASSERT_TRUE(state.has_value()) << state.error().message;
            c.save(**state);
            EXPECT_NE(load_read_text(path), text) << "the session's save is written once the content is kept";
        }
        std::map<std::string, std::string> kept;
        for (const auto& e : fs::directory_iterator(path.parent_path())) {
            const std::string name = e.path().filename().string();
            if (name.find(".unreadable") != std::string::npos) kept[name] = load_read_text(e.path());
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// The copy could not be made at the start (a read-only folder, a full disk): the settings
// dialog's saves and the runtime changes of the session leave the file as it is, and the first
// of them after a copy can be made keeps the copy before writing.
TEST_F(StateLoadTest, AnUnreadableFileWithoutACopyIsLeftByLaterSavesUntilACopyIsKept) {
    const struct {
        const char* file;
        std::string text;
        std::function<bool(AppState&, int)> save;  // whether the save reported success
    } cases[] = {
        {"config/settings.json", "{\"language\":\"de\",\"backup\":{\"folder\":\"/media/M\xfc" "ller\"}}",
         [](AppState& state, int round) {
             return state.change_settings([&](auto& settings) { settings.idle.timeout_minutes = 20 + round; })
                 .has_value();
         }},
        {"data/state.json", R"({"hasCompletedOnboarding":true,"autoBackupDefaultApplied":tr)",
         [](AppState& state, int round) {
             state.update_runtime([&](auto& runtime) { runtime.recent_project_ids = {"p-" + std::to_string(round)}; });
             state.flush_runtime();
             return true;
         }},
    };
    // How the first save's copy is refused: by a folder under the copy's name, or by a disk that
    // takes only part of the copy (the file-size limit stands in for a full one).
    for (const bool part_only : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (part_only ? ", a disk that takes part of the copy" : ""));
            const state_test::TempDir dir;
            const fs::path path = dir / c.file;
            const fs::path kept = fs::path(path) += ".unreadable";
            load_write(path, c.text);
            fs::create_directories(kept);  // the copy's name is taken
            auto state = AppState::load(AppDirs{dir / "data", dir / "config"}, load_options());
            ASSERT_TRUE(state.has_value()) << state.error().message;
            if (part_only) fs::remove(kept);
            const bool settings_file = std::string_view(c.file).starts_with("config/");
            const bool saved = [&] {
                std::optional<rerud::support::testing::FileSizeLimit> limit;
                if (part_only) limit.emplace(c.text.size() / 2);
                return c.save(**state, 1);
            }();
            EXPECT_EQ(saved, !settings_file) << "a save that leaves the file must say so";
            EXPECT_EQ(load_read_text(path), c.text);
            // No part of a copy stays behind to pass for the kept one.
            for (const auto& e : fs::directory_iterator(path.parent_path())) {
                if (e.path().filename().string().find(".unreadable") == std::string::npos) continue;
                EXPECT_FALSE(e.is_regular_file()) << e.path();
            }

            if (!part_only) fs::remove(kept);
            EXPECT_TRUE(c.save(**state, 2));
            EXPECT_EQ(load_read_text(kept), c.text);
            EXPECT_NE(load_read_text(path), c.text);
            EXPECT_TRUE(c.save(**state, 3));
            EXPECT_EQ(load_read_text(kept), c.text) << "the copy keeps what the user had, not an earlier save";
        }
    }
}

TEST_F(StateLoadTest, AReadableOrMissingSettingsFileLeavesNoCopy) {
    load_write(dir_ / "config" / "settings.json", R"({"language":"xx","backup":{"intervalDays":"weekly"}})");
    auto state = AppState::load(dirs(), load_options());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(load_read_json(dir_ / "config" / "settings.json").at("language"), "xx");
    EXPECT_FALSE(fs::exists(dir_ / "config" / "settings.json.unreadable"));
    const state_test::TempDir fresh;
    ASSERT_TRUE(AppState::load(AppDirs{fresh / "data", fresh / "config"}, load_options()).has_value());
    EXPECT_FALSE(fs::exists(fresh / "config" / "settings.json.unreadable"));
}

// A data folder an earlier start left, with some of its files gone: the store or "state.json"
// alone marks the installation as used, so the missing settings come back as defaults, not as
// the first-run choices, and the user's rows and onboarding flag stay as they were.
TEST_F(StateLoadTest, ADataFolderWithSomeFilesGoneIsNoFreshInstallation) {
    const struct {
        const char* what;
        bool keep_store;
        bool keep_state;
    } cases[] = {
        {"store kept, state.json gone", true, false},
        {"state.json kept, store gone", false, true},
    };
    for (const auto& c : cases) {
        const state_test::TempDir home;
        const AppDirs folders{home / "data", home / "config"};
        {
            auto first = AppState::load(folders, load_options());
            ASSERT_TRUE(first.has_value()) << c.what;
            rure::storage::ClientInput client;
            client.name = "Acme";
            ASSERT_TRUE((*first)->store().create_client(client, rure::core::time::UtcDateTime::now())) << c.what;
            (*first)->update_runtime([](auto& runtime) { runtime.has_completed_onboarding = true; });
            (*first)->flush_runtime();
        }
        fs::remove(home / "config" / "settings.json");
        if (!c.keep_state) fs::remove(home / "data" / "state.json");
        if (!c.keep_store) {
            for (const char* file : {"rure.sqlite", "rure.sqlite-wal", "rure.sqlite-shm"}) fs::remove(home / "data" / file);
        }

        auto again = AppState::load(folders, load_options());
        ASSERT_TRUE(again.has_value()) << c.what;
        EXPECT_FALSE((*again)->settings().reminder.enabled) << c.what;
        EXPECT_FALSE((*again)->settings().idle.detection_enabled) << c.what;
        const auto clients = (*again)->store().list_clients();
        ASSERT_TRUE(clients) << c.what;
        EXPECT_EQ(std::count_if(clients->begin(), clients->end(), [](const auto& row) { return row.name == "Acme"; }),
                  c.keep_store ? 1 : 0)
            << c.what;
        EXPECT_EQ((*again)->runtime().has_completed_onboarding, c.keep_state) << c.what;
    }
}

TEST_F(StateLoadTest, AProbeBuildNeitherAppliesTheBackupDefaultNorSetsItsFlag) {
    auto state = AppState::load(dirs(), load_options(/*probe=*/true));
    ASSERT_TRUE(state.has_value());
    EXPECT_FALSE((*state)->runtime().auto_backup_default_applied);
    EXPECT_FALSE(fs::exists(dir_ / "data" / "state.json"));
}

TEST_F(StateLoadTest, DemoModeWritesNoFirstRunSettings) {
    auto state = AppState::load(dirs(), load_options(false, /*demo=*/true));
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE((*state)->demo());
    EXPECT_EQ((*state)->services().secret_store_kind, rure::app::state::SecretStoreKind::memory);
    // Only the backup default touched the file, with default values otherwise.
    EXPECT_EQ(load_read_json(dir_ / "config" / "settings.json").at("reminder"),
              nlohmann::json::parse(rure::core::settings::settings_text({}).value()).at("reminder"));
}

// A start with the in-memory secret store (demo, a probe, RURE_SECRET_STORE=memory) over the user's
// data folder knows nothing of the password the desktop keyring holds: it must not write its "no
// password" over the folder's record, or every later start would send its backups unencrypted.
TEST_F(StateLoadTest, AStartWithTheMemorySecretStoreLeavesTheSavedPasswordRecordAlone) {
    namespace keyring = rure::storage::backup::keyring;
    auto desktop = std::make_shared<keyring::MemoryCredentialStore>();
    const auto desktop_options = [&] {
        LoadOptions options = load_options();
        options.services.secret_store_env.reset();
        options.services.desktop_secrets = desktop;
        return options;
    };
    const fs::path record = dir_ / "data" / keyring::kRecordFile;
    {
        auto state = AppState::load(dirs(), desktop_options());
        ASSERT_TRUE(state.has_value());
        ASSERT_TRUE(keyring::store_password(*(*state)->services().keyring, "hunter2").has_value());
    }
    ASSERT_EQ(load_read_text(record), "saved\n");
    for (const bool demo : {false, true}) {
        auto state = AppState::load(dirs(), load_options(false, demo));
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(keyring::load_password(*(*state)->services().keyring).value(), std::nullopt);
        EXPECT_EQ(load_read_text(record), "saved\n") << (demo ? "demo" : "memory");
    }
    auto state = AppState::load(dirs(), desktop_options());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(keyring::load_password(*(*state)->services().keyring).value(), std::optional<std::string>("hunter2"));
}

// Demo mode and a probe build keep secrets in memory whatever RURE_SECRET_STORE says; otherwise
// only the exact text "memory" does, and everything else uses the desktop keyring.
TEST_F(StateLoadTest, TheSecretStoreIsInMemoryOnlyForDemoAProbeOrTheExactSwitch) {
    using rure::app::state::SecretStoreKind;
    const struct {
        bool probe;
        bool demo;
        std::optional<std::string> env;
        SecretStoreKind kind;
    } cases[] = {
        {false, false, std::nullopt, SecretStoreKind::desktop},
        {false, false, "Memory", SecretStoreKind::desktop},
        {false, false, "memory", SecretStoreKind::memory},
        {true, false, std::nullopt, SecretStoreKind::memory},
        {false, true, "desktop", SecretStoreKind::memory},
    };
    for (const auto& c : cases) {
        LoadOptions options = load_options(c.probe, c.demo);
        options.services.secret_store_env = c.env;
        // Stands in for the desktop keyring, which the test leaves alone.
        options.services.desktop_secrets = std::make_shared<rure::storage::backup::keyring::MemoryCredentialStore>();
        auto state = AppState::load(dirs(), options);
        ASSERT_TRUE(state.has_value()) << c.env.value_or("unset");
        EXPECT_EQ((*state)->services().secret_store_kind, c.kind)
            << "probe " << c.probe << ", demo " << c.demo << ", " << c.env.value_or("unset");
    }
}

TEST_F(StateLoadTest, UnusableFoldersAndStoresFailTheLoadWithTheirText) {
    if (::geteuid() == 0) {
        // Root passes permission checks: use a file where the data folder should be.
        load_write(dir_ / "data", "not a folder");
    } else {
        fs::create_directories(dir_ / "data");
        fs::permissions(dir_ / "data", fs::perms::none);
    }
    auto state = AppState::load(AppDirs{dir_ / "data" / "inner", dir_ / "config"}, load_options());
    ASSERT_FALSE(state.has_value());
    EXPECT_EQ(state.error().kind, LoadError::Kind::folders);
    // The start's dialog shows this text: it names the folder.
    EXPECT_NE(state.error().message.find("cannot create the folder " + (dir_ / "data" / "inner").string() + ": "),
              std::string::npos)
        << state.error().message;
}

TEST_F(StateLoadTest, TheLoadedStateAnswersTheSnapshotSources) {
    load_write(dir_ / "config" / "settings.json", R"({"language":"de"})");
    auto state = AppState::load(dirs(), load_options());
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)->ui_language(), "de");
    EXPECT_TRUE(rure::app::state::ui_is_german());
    EXPECT_EQ((*state)->data_dir(), dir_ / "data");
    EXPECT_FALSE((*state)->backup_password_saved());  // the in-memory secret store is empty
    (*state)->update_runtime([](auto& runtime) { runtime.internal_hint_dismissed = true; });
    (*state)->flush_runtime();
    EXPECT_EQ(load_read_json(dir_ / "data" / "state.json").at("internalHintDismissed"), true);
    ASSERT_TRUE((*state)->services().tasks);
    EXPECT_TRUE((*state)->services().tasks->spawn_blocking([](std::stop_token) {})->wait_for(std::chrono::seconds(5)));
    const auto snapshot = (*state)->current_snapshot();
    EXPECT_EQ(snapshot.revision, 0u);
    rure::app::state::set_ui_german(false);
}

TEST(SharedStatus, BillingDefaultsComeFromSettingsThenLocaleThenEuro) {
    const struct {
        std::optional<std::string> code;
        std::string locale;
        std::int32_t increment;
        std::string expected_code;
        std::int32_t expected_increment;
    } cases[] = {
        {"CHF", "de-DE", 15, "CHF", 15},
        {std::nullopt, "en-US", 1, "USD", 1},
        {"   ", "de-DE", 0, "EUR", 1},
        {" ", "en-GB", 1, "GBP", 1},  // a blank code leaves the region's currency
        {std::nullopt, "en", -5, "EUR", 1},
        {" GBP", "en-US", 6, " GBP", 6},  // kept untrimmed
    };
    for (const auto& c : cases) {
        rure::core::settings::AppSettings settings;
        settings.billing.default_currency_code = c.code;
        settings.billing.default_rounding_increment_minutes = c.increment;
        settings.billing.default_rounding_mode = rure::core::RoundingMode::up;
        rure::app::state::SharedStatus status;
        status.set_billing_defaults(settings, c.locale);
        const auto got = status.get();
        EXPECT_EQ(got.currency_code, c.expected_code) << c.locale;
        EXPECT_EQ(got.rounding_increment_minutes, c.expected_increment) << c.locale;
        EXPECT_EQ(got.rounding_mode, rure::core::RoundingMode::up);
    }
}

class TimeZoneTest : public ::testing::Test {
protected:
    rure::app::state::ZoneLookup lookup() const {
        rure::app::state::ZoneLookup out;
        out.localtime = dir_ / "localtime";
        out.zoneinfo = dir_ / "zoneinfo";
        return out;
    }
    state_test::TempDir dir_;
};

TEST_F(TimeZoneTest, TzWithALeadingColonWinsWithoutLookingAtLocaltime) {
    auto l = lookup();
    l.tz = ":Europe/Berlin";
    l.configured = "America/New_York";
    EXPECT_EQ(rure::app::state::resolve_time_zone(l).name, "Europe/Berlin");
    l.tz = "Not/AZone";
    load_write(dir_ / "zoneinfo" / "America/New_York", "NY");
    fs::create_symlink(dir_ / "zoneinfo" / "America/New_York", dir_ / "localtime");
    EXPECT_EQ(rure::app::state::resolve_time_zone(l).name, "America/New_York");  // a link: the candidate
}

TEST_F(TimeZoneTest, ACopiedLocaltimeNamesTheCandidateOrTheFirstMatchingZone) {
    load_write(dir_ / "zoneinfo" / "Europe/Zurich", "ALPS");
    load_write(dir_ / "zoneinfo" / "Europe/Busingen", "ALPS");
    load_write(dir_ / "zoneinfo" / "Europe/Vaduz", "ALPS");
    load_write(dir_ / "localtime", "ALPS");
    auto l = lookup();
    l.configured = "Europe/Zurich";
    EXPECT_EQ(rure::app::state::resolve_time_zone(l).name, "Europe/Zurich");
    l.configured.reset();
    EXPECT_EQ(rure::app::state::resolve_time_zone(l).name, "Europe/Busingen");
}

TEST_F(TimeZoneTest, ALocaltimeMatchingNothingWithoutCandidateIsUtcWithAWarning) {
    load_write(dir_ / "localtime", "UNKNOWN");
    rerud::base::log::Capture log;
    const auto zone = rure::app::state::resolve_time_zone(lookup());
    EXPECT_EQ(zone.name, "UTC");
    bool warned = false;
    for (const auto& line : log.lines()) {
        warned = warned || line.find("matches no zoneinfo entry — using (no candidate)") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

// Someone travels and sets the system's zone: the next check notices the new link, and the
// store and the state move to the new zone together; a check with nothing changed resolves
// nothing.
TEST_F(TimeZoneTest, AChangedSystemZoneMovesTheStoreAndTheStateTogether) {
    namespace st = rure::app::state;
    const fs::path localtime = dir_ / "localtime";
    const fs::path timezone = dir_ / "timezone";
    const auto point_at = [&](const std::string& name) {
        load_write(dir_ / "zoneinfo" / name, name);
        fs::remove(localtime);
        fs::create_symlink(dir_ / "zoneinfo" / name, localtime);
    };
    point_at("Europe/Berlin");
    load_write(timezone, "Europe/Berlin\n");
    int resolved = 0;
    st::ZoneWatch watch({localtime, timezone}, [&] {
        ++resolved;
        auto l = lookup();
        l.configured = fs::read_symlink(localtime).lexically_relative(dir_ / "zoneinfo").string();
        return st::resolve_time_zone(l);
    });
    const auto berlin = rure::core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin").value().zone();
    auto store = rure::storage::Store::open_in_memory(berlin);
    ASSERT_TRUE(store);
    st::Services services(std::move(*store));
    services.time_zone = berlin;

    EXPECT_FALSE(watch.changed());
    EXPECT_EQ(resolved, 0);

    point_at("Asia/Tokyo");
    rerud::base::log::Capture log;
    const auto moved = watch.changed();
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->name, "Asia/Tokyo");
    EXPECT_TRUE(st::follow_time_zone(services, *moved));
    EXPECT_EQ(services.time_zone.load(), moved->zone);
    EXPECT_EQ(services.store.time_zone(), moved->zone);
    // 2 March 2026, 15:30 UTC is already 3 March in Tokyo: the store's day is Tokyo's.
    const auto instant = rure::core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 15, 30, 0).value();
    EXPECT_EQ(rure::core::calc::calendar::local_day_start(services.store.calendar(), instant),
              rure::core::time::UtcDateTime::from_ymd_hms(2026, 3, 2, 15, 0, 0).value());
    bool logged = false;
    for (const auto& line : log.lines()) logged = logged || line.find("time zone: Asia/Tokyo") != std::string::npos;
    EXPECT_TRUE(logged);

    EXPECT_FALSE(watch.changed()) << "nothing changed since";
    EXPECT_EQ(resolved, 1);
    load_write(timezone, "Asia/Tokyo\n");
    const auto again = watch.changed();
    ASSERT_TRUE(again);
    EXPECT_FALSE(st::follow_time_zone(services, *again)) << "the zone in force";
    EXPECT_EQ(services.store.time_zone(), moved->zone);
}

// Each way the system's zone is set shows at the next check, once; a check with nothing
// changed, a link with a long target among them, resolves nothing.
TEST_F(TimeZoneTest, EachWayOfSettingTheSystemZoneShowsAtTheNextCheckOnce) {
    namespace st = rure::app::state;
    struct Case {
        const char* what;
        std::function<void(const fs::path& localtime, const fs::path& timezone, const fs::path& zoneinfo)> before;
        std::function<void(const fs::path& localtime, const fs::path& timezone, const fs::path& zoneinfo)> change;
    };
    const auto relink = [](const fs::path& localtime, const fs::path& target) {
        fs::remove(localtime);
        fs::create_symlink(target, localtime);
    };
    const std::string long_name = "America/" + std::string(200, 'x');
    const Case cases[] = {
        {"a link retargeted to a name of the same length",
         [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Berlin"); },
         [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Zurich"); }},
        {"a link retargeted to a longer name",
         [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Berlin"); },
         [&](auto& l, auto&, auto& z) { relink(l, z / long_name); }},
        {"a link with a long target retargeted to a short one",
         [&](auto& l, auto&, auto& z) { relink(l, z / long_name); },
         [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Berlin"); }},
        {"a link replaced by a copy of its zone file",
         [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Berlin"); },
         [&](auto& l, auto&, auto&) {
             fs::remove(l);
             load_write(l, "Europe/Berlin");
         }},
        {"a copied zone file replaced by a link",
         [&](auto& l, auto&, auto&) { load_write(l, "Europe/Berlin"); },
         [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Berlin"); }},
        {"the link removed", [&](auto& l, auto&, auto& z) { relink(l, z / "Europe/Berlin"); },
         [&](auto& l, auto&, auto&) { fs::remove(l); }},
        {"the zone name file rewritten",
         [&](auto& l, auto& t, auto& z) {
             relink(l, z / "Europe/Berlin");
             load_write(t, "Europe/Berlin\n");
         },
         [&](auto&, auto& t, auto&) { load_write(t, "Asia/Tokyo\n"); }},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = dir_ / ("case-" + std::to_string(index++));
        const fs::path localtime = root / "localtime";
        const fs::path timezone = root / "timezone";
        const fs::path zoneinfo = root / "zoneinfo";
        for (const std::string& name : {std::string("Europe/Berlin"), std::string("Europe/Zurich"), long_name}) {
            load_write(zoneinfo / name, name);
        }
        c.before(localtime, timezone, zoneinfo);
        int resolved = 0;
        st::ZoneWatch watch({localtime, timezone}, [&] {
            ++resolved;
            return st::ResolvedZone{nullptr, "resolved"};
        });
        EXPECT_FALSE(watch.changed());
        EXPECT_FALSE(watch.changed());
        c.change(localtime, timezone, zoneinfo);
        EXPECT_TRUE(watch.changed());
        EXPECT_FALSE(watch.changed()) << "nothing changed since";
        EXPECT_EQ(resolved, 1);
    }
}
}  // namespace

namespace {
long local_offset_now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local.tm_gmtoff;
}
}  // namespace

// A TZ the program's calendar ignores must not stay for the web engine and the C library, which
// would read it as UTC or a fixed offset while the reports use the system's zone.
TEST_F(StateLoadTest, ATzNamingNoZoneLeavesTheEnvironmentAtStartAndTheCLibraryFollowsTheSystemZone) {
    struct Case {
        std::optional<std::string> tz;
        bool removed;
    };
    const Case cases[] = {
        {"", true}, {"EST5", true}, {"Nowhere/Zone", true}, {":", true},
        {"Europe/Berlin", false}, {":Europe/Berlin", false}, {std::nullopt, false},
    };
    rerud::support::testing::ScopedEnv restore{{"TZ", std::nullopt}};
    ::tzset();
    const long system_offset = local_offset_now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)"));
        rerud::support::testing::ScopedEnv tz{{"TZ", c.tz}};
        ::tzset();
        local_offset_now();  // the C library has read TZ once, as the program's log lines make it do
        rerud::base::log::Capture log;
        {
            auto state = AppState::load(dirs(), load_options());
            ASSERT_TRUE(state.has_value()) << state.error().message;
        }
        const char* left = std::getenv("TZ");
        if (c.removed) {
            EXPECT_EQ(left, nullptr);
            EXPECT_EQ(local_offset_now(), system_offset);
            bool warned = false;
            for (const auto& line : log.lines()) warned = warned || line.find("names no known time zone") != std::string::npos;
            EXPECT_TRUE(warned);
        } else {
            EXPECT_EQ(left == nullptr ? std::optional<std::string>() : std::optional<std::string>(left), c.tz);
        }
    }
    ::tzset();
}
