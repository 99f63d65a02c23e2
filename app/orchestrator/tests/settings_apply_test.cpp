// Settings changes while the program runs: the patch, the write of "settings.json" (a real
// file in a temp folder), and which effect each changed setting has.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/settings.hpp>

#include "orchestrator_test_support.hpp"
#include "thread_faults.hpp"

namespace rure::app::orchestrator::settings {
namespace {

using core::settings::AppSettings;
using core::settings::SettingsPatch;
using orchestrator::testing::fs::path;
using rerud::base::expected;
using rerud::base::unexpected;

// The application side: the settings behind a mutex, and each effect recorded as a word.
class SettingsTestHost final : public SettingsHost {
public:
    explicit SettingsTestHost(path settings_file) : file(std::move(settings_file)) {}

    void with_settings_locked(const std::function<void(AppSettings&)>& change) override {
        std::lock_guard held(mutex);
        change(settings);
    }
    expected<void, rure::core::CoreError> save_settings(const AppSettings& s) override {
        return rure::core::settings::save_settings(s, file);
    }
    bool probe_build() const override { return probe; }
    void apply_probe_rules(AppSettings& s) const override {
        s.launch_at_login = false;
        s.backup.auto_enabled = false;
    }
    std::string ui_language_of(const AppSettings& s) const override {
        if (s.language == "de" || s.language == "en") return *s.language;
        return system_language;
    }
    std::string ui_language() const override {
        std::lock_guard held(mutex);
        return ui_language_of(settings);
    }
    bool has_application() const override { return application; }

    void set_billing_defaults(const AppSettings& s) override {
        record("billing " + s.billing.default_currency_code.value_or("-"));
    }
    void set_capture_titles(bool titles) override { record(titles ? "titles on" : "titles off"); }
    expected<void, std::string> start_activity_capture() override {
        record("capture start");
        if (capture_fails) return unexpected(std::string("no X display"));
        return {};
    }
    void stop_activity_capture() override { record("capture stop"); }
    bool apply_launch_at_login(bool enabled) override {
        record(enabled ? "login on" : "login off");
        return refuse_login ? !enabled : enabled;
    }
    void set_ui_german(bool german) override { record(german ? "german" : "english"); }
    void apply_theme(core::settings::Appearance appearance) override {
        record("theme " + std::string(core::settings::to_text(appearance)));
    }
    void start_auto_backup_now() override { record("backup now"); }
    std::optional<path> suite_container_folder() const override { return path("/suite"); }
    // One edit of Claude Code's settings at a time, as the real one. The lock hands over to the
    // caller that came last (a lock need not be fair); with `hold_first_statusline` the first
    // caller keeps it until `release_statusline`, as an install waiting for its runtime does.
    expected<void, std::string> sync_claude_statusline(const std::optional<path>& folder, std::string_view language,
                                                       bool enabled) override {
        std::unique_lock turn(statusline_gate);
        const int ticket = statusline_tickets++;
        statusline_waiting.push_back(ticket);
        statusline_cv.wait(turn, [&] { return !statusline_busy && statusline_waiting.back() == ticket; });
        statusline_waiting.pop_back();
        statusline_busy = true;
        statusline_cv.notify_all();
        if (ticket == 0 && hold_first_statusline) statusline_cv.wait(turn, [&] { return statusline_released; });
        {
            std::lock_guard held(mutex);
            statusline_calls.push_back((folder ? folder->string() : "-") + " " + std::string(language) + " " +
                                       (enabled ? "on" : "off"));
        }
        statusline_busy = false;
        statusline_cv.notify_all();
        if (statusline_fails) return unexpected(std::string("settings file not writable"));
        return {};
    }
    void wait_for_first_statusline() {
        std::unique_lock turn(statusline_gate);
        statusline_cv.wait(turn, [&] { return statusline_busy; });
    }
    void release_statusline() {
        const std::lock_guard turn(statusline_gate);
        statusline_released = true;
        statusline_cv.notify_all();
    }
    void request_snapshot(bool data_changed) override {
        EXPECT_FALSE(data_changed);
        ++snapshots;
    }

    void record(std::string what) {
        std::lock_guard held(mutex);
        effects.push_back(std::move(what));
    }

    mutable std::mutex mutex;
    AppSettings settings;
    path file;
    bool probe = false;
    bool application = true;
    bool capture_fails = false;
    bool refuse_login = false;
    bool statusline_fails = false;
    std::string system_language = "en";
    std::vector<std::string> effects;
    std::vector<std::string> statusline_calls;
    int snapshots = 0;

    std::mutex statusline_gate;
    std::condition_variable statusline_cv;
    int statusline_tickets = 0;
    std::vector<int> statusline_waiting;
    bool statusline_busy = false;
    bool hold_first_statusline = false;
    bool statusline_released = false;
};

// Whether `count` status-line threads are running and every one of them is asleep (waiting for
// its turn), read from the threads' names and states in /proc.
bool statusline_threads_asleep(std::size_t count) {
    std::size_t asleep = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "rure-statusline") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
        ++asleep;
    }
    return asleep == count;
}

class SettingsApply : public orchestrator::testing::TempFolder {
protected:
    void SetUp() override {
        TempFolder::SetUp();
        host_ = std::make_shared<SettingsTestHost>(dir_ / "config" / "settings.json");
    }

    // The lines this module logged, as "level message".
    std::vector<std::string> settings_lines() const {
        std::vector<std::string> out;
        const std::string target = " rure_app::orchestrator::settings: ";
        for (const std::string& line : log_.lines()) {
            const auto at = line.find(target);
            if (at != std::string::npos) out.push_back(line.substr(0, at) + " " + line.substr(at + target.size()));
        }
        return out;
    }

    void wait_for_lines(std::size_t count) const {
        for (int i = 0; i < 2000 && settings_lines().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(settings_lines().size(), count);
    }

    std::shared_ptr<SettingsTestHost> host_;
    rerud::base::log::Capture log_;
};

TEST_F(SettingsApply, PatchOfCurrentValuesChangesNothing) {
    SettingsPatch same;
    same.tray_label = host_->settings.tray_label;
    same.billing = host_->settings.billing;
    same.activity_capture_enabled = host_->settings.activity_capture_enabled;
    ASSERT_TRUE(apply_settings(host_, same));
    EXPECT_FALSE(orchestrator::testing::fs::exists(host_->file));
    EXPECT_TRUE(settings_lines().empty());
    EXPECT_EQ(host_->snapshots, 0);
    EXPECT_TRUE(host_->effects.empty());
}

TEST_F(SettingsApply, TrayLabelIsWrittenLoggedAndShownWithoutEffects) {
    SettingsPatch patch;
    patch.tray_label = core::settings::TrayLabelMode::timeOnly;
    ASSERT_TRUE(apply_settings(host_, patch));
    EXPECT_EQ(host_->settings.tray_label, core::settings::TrayLabelMode::timeOnly);
    EXPECT_EQ(core::settings::load_settings(host_->file), host_->settings) << "memory and file agree";
    EXPECT_EQ(settings_lines(), std::vector<std::string>{"info settings updated"});
    EXPECT_EQ(host_->snapshots, 1);
    EXPECT_TRUE(host_->effects.empty());
}

TEST_F(SettingsApply, EachChangedSettingHasItsEffect) {
    struct Case {
        const char* name;
        std::function<void(SettingsPatch&, SettingsTestHost&)> arrange;
        std::vector<std::string> effects;
    };
    const std::vector<Case> cases = {
        {"currency", [](SettingsPatch& p, SettingsTestHost&) {
             core::settings::BillingSettings b;
             b.default_currency_code = "CHF";
             p.billing = b;
         }, {"billing CHF"}},
        {"rounding mode", [](SettingsPatch& p, SettingsTestHost&) {
             core::settings::BillingSettings b;
             b.default_rounding_mode = core::RoundingMode::up;
             p.billing = b;
         }, {"billing -"}},
        {"window titles", [](SettingsPatch& p, SettingsTestHost&) { p.activity_capture_titles = true; }, {"titles on"}},
        {"capture on", [](SettingsPatch& p, SettingsTestHost&) { p.activity_capture_enabled = true; }, {"capture start"}},
        {"capture off", [](SettingsPatch& p, SettingsTestHost& h) {
             h.settings.activity_capture_enabled = true;
             p.activity_capture_enabled = false;
         }, {"capture stop"}},
        {"launch at login", [](SettingsPatch& p, SettingsTestHost&) { p.launch_at_login = true; }, {"login on"}},
        {"launch at login before the application exists", [](SettingsPatch& p, SettingsTestHost& h) {
             h.application = false;
             p.launch_at_login = true;
         }, {}},
        {"en to de", [](SettingsPatch& p, SettingsTestHost& h) {
             h.settings.language = "en";
             p.language = "de";
         }, {"german"}},
        {"de to system (en)", [](SettingsPatch& p, SettingsTestHost& h) {
             h.settings.language = "de";
             p.language = "";
         }, {"english"}},
        {"system (de) to de", [](SettingsPatch& p, SettingsTestHost& h) {
             h.system_language = "de";
             p.language = "de";
         }, {}},
        {"appearance", [](SettingsPatch& p, SettingsTestHost&) { p.appearance = core::settings::Appearance::dark; },
         {"theme dark"}},
        {"appearance before the application exists", [](SettingsPatch& p, SettingsTestHost& h) {
             h.application = false;
             p.appearance = core::settings::Appearance::dark;
         }, {}},
        {"backup schedule", [](SettingsPatch& p, SettingsTestHost&) {
             core::settings::BackupSchedule b;
             b.auto_enabled = true;
             p.backup_schedule = b;
         }, {"backup now"}},
        {"several, in order", [](SettingsPatch& p, SettingsTestHost&) {
             core::settings::BackupSchedule b;
             b.rotation_count = 9;
             p.backup_schedule = b;
             p.appearance = core::settings::Appearance::light;
             p.activity_capture_titles = true;
             core::settings::BillingSettings billing;
             billing.default_rounding_increment_minutes = 15;
             p.billing = billing;
         }, {"billing -", "titles on", "theme light", "backup now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host_ = std::make_shared<SettingsTestHost>(dir_ / "config" / "settings.json");
        SettingsPatch patch;
        c.arrange(patch, *host_);
        ASSERT_TRUE(apply_settings(host_, patch));
        EXPECT_EQ(host_->effects, c.effects);
        EXPECT_EQ(host_->snapshots, 1);
        EXPECT_EQ(core::settings::load_settings(host_->file), host_->settings);
    }
}

TEST_F(SettingsApply, FailedWriteKeepsThePreviousSettings) {
    std::ofstream(dir_ / "config") << "a file where the folder belongs";
    host_->settings.tray_label = core::settings::TrayLabelMode::off;
    const AppSettings before = host_->settings;

    SettingsPatch patch;
    patch.tray_label = core::settings::TrayLabelMode::timeOnly;
    patch.activity_capture_enabled = true;
    auto applied = apply_settings(host_, patch);
    ASSERT_FALSE(applied);
    EXPECT_FALSE(applied.error().empty());
    EXPECT_EQ(host_->settings, before) << "memory keeps what the file has";
    EXPECT_TRUE(host_->effects.empty());
    EXPECT_EQ(host_->snapshots, 0);
    EXPECT_TRUE(settings_lines().empty());
}

TEST_F(SettingsApply, RefusedLaunchAtLoginIsRevertedAndSaved) {
    // the desktop keeps what it had, whichever way the user switched
    for (const bool requested : {true, false}) {
        SCOPED_TRACE(requested);
        host_ = std::make_shared<SettingsTestHost>(dir_ / "config" / "settings.json");
        host_->refuse_login = true;
        host_->settings.launch_at_login = !requested;
        log_.clear();
        SettingsPatch patch;
        patch.launch_at_login = requested;
        ASSERT_TRUE(apply_settings(host_, patch));
        EXPECT_EQ(host_->settings.launch_at_login, !requested);
        EXPECT_EQ(core::settings::load_settings(host_->file).launch_at_login, !requested);
        EXPECT_EQ(settings_lines(),
                  (std::vector<std::string>{"info settings updated",
                                            std::string("warning launch at login refused by the OS → reverted to ") +
                                                (requested ? "false" : "true")}));
        EXPECT_EQ(host_->snapshots, 1);
    }
}

TEST_F(SettingsApply, FailingCaptureStartIsOnlyLogged) {
    host_->capture_fails = true;
    SettingsPatch patch;
    patch.activity_capture_enabled = true;
    ASSERT_TRUE(apply_settings(host_, patch));
    EXPECT_TRUE(host_->settings.activity_capture_enabled) << "the setting stays on";
    EXPECT_EQ(settings_lines(),
              (std::vector<std::string>{"info settings updated", "warning activity capture: no X display"}));
}

TEST_F(SettingsApply, ProbeBuildStoresTheTestBuildRules) {
    host_->probe = true;
    SettingsPatch patch;
    patch.launch_at_login = true;
    patch.tray_label = core::settings::TrayLabelMode::timeOnly;
    core::settings::BackupSchedule schedule;
    schedule.auto_enabled = true;
    patch.backup_schedule = schedule;
    ASSERT_TRUE(apply_settings(host_, patch));
    const AppSettings stored = core::settings::load_settings(host_->file);
    EXPECT_FALSE(stored.launch_at_login);
    EXPECT_FALSE(stored.backup.auto_enabled);
    EXPECT_EQ(stored.tray_label, core::settings::TrayLabelMode::timeOnly);
    EXPECT_TRUE(host_->effects.empty());
}

TEST_F(SettingsApply, StatusLineFollowsTheSettingOnItsOwnThread) {
    host_->settings.language = "de";
    SettingsPatch off;
    core::settings::AgentSettings agents;
    agents.statusline_enabled = false;
    off.agents = agents;
    ASSERT_TRUE(apply_settings(host_, off));
    wait_for_lines(2);  // the thread's line comes after its call

    host_->statusline_fails = true;
    SettingsPatch on;
    agents.statusline_enabled = true;
    on.agents = agents;
    ASSERT_TRUE(apply_settings(host_, on));
    wait_for_lines(4);
    EXPECT_EQ(host_->statusline_calls, (std::vector<std::string>{"/suite de off", "/suite de on"}));
    EXPECT_EQ(settings_lines(), (std::vector<std::string>{
                                    "info settings updated", "info Claude Code status line removed",
                                    "info settings updated",
                                    "warning Claude Code status line not updated: settings file not writable"}));
}

// Quick flips while the first change is still being written: whichever order the waiting threads
// get their turn in, the status line ends as the setting was left.
TEST_F(SettingsApply, StatusLineEndsAsTheSettingAfterQuickFlips) {
    host_->hold_first_statusline = true;
    auto flip = [&](bool on) {
        SettingsPatch patch;
        core::settings::AgentSettings agents;
        agents.statusline_enabled = on;
        patch.agents = agents;
        ASSERT_TRUE(apply_settings(host_, patch));
    };
    flip(false);
    host_->wait_for_first_statusline();
    flip(true);
    flip(false);
    for (int i = 0; i < 2000 && !statusline_threads_asleep(3); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    host_->release_statusline();
    wait_for_lines(6);  // three "settings updated" and one line of each thread

    ASSERT_EQ(host_->statusline_calls.size(), 3u);
    EXPECT_FALSE(host_->settings.agents.statusline_enabled);
    EXPECT_EQ(host_->statusline_calls.back(), "/suite en off") << "the status line follows the setting";
}

// No thread for the status line (the system's thread limit): the settings still apply, and the
// status line's failure is logged as its other failures are.
TEST_F(SettingsApply, StatusLineWithoutAThreadIsLoggedAsNotUpdated) {
    SettingsPatch off;
    core::settings::AgentSettings agents;
    agents.statusline_enabled = false;
    off.agents = agents;
    {
        ::rerud::support::testing::FailingThreads no_threads;
        ASSERT_TRUE(apply_settings(host_, off));
        EXPECT_EQ(no_threads.refused(), 1);
    }
    EXPECT_TRUE(host_->statusline_calls.empty());
    EXPECT_EQ(settings_lines(), (std::vector<std::string>{
                                    "info settings updated",
                                    "warning Claude Code status line not updated: no thread (Resource temporarily "
                                    "unavailable)"}));
}

}  // namespace
}  // namespace rure::app::orchestrator::settings
