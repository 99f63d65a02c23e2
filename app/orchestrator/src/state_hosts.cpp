#include "rure/app/orchestrator/state_hosts.hpp"

#include <utility>

#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/suite_sync.hpp>
#include <rure/rerud/sync/service.hpp>

#ifndef RURE_VERSION
#error "RURE_VERSION is set by the build"
#endif

namespace rure::app::orchestrator {

namespace {

using rerud::base::expected;
using rerud::base::unexpected;
using storage::backup::keyring::KeyringHandle;

class StateBackupHost final : public backup::AutoBackupHost {
public:
    StateBackupHost(std::shared_ptr<state::AppState> state, bool probe_build)
        : state_(std::move(state)), probe_build_(probe_build), keyring_(state_->services().keyring) {
        // A state without a credential store has no saved password.
        if (!keyring_) {
            keyring_ = std::make_shared<KeyringHandle>(std::make_shared<storage::backup::keyring::MemoryCredentialStore>());
        }
    }

    bool probe_build() const override { return probe_build_; }
    backup::AutoBackupInputs backup_inputs() const override {
        const state::Locked locked = state_->lock();
        return {locked->settings.backup, locked->runtime.last_backup_at};
    }
    core::time::UtcDateTime now() const override { return state_->now(); }
    std::filesystem::path data_dir() const override { return state_->data_dir(); }
    core::calc::TextLookup ui_texts() const override { return state_->texts(state_->settings()); }
    const storage::Store& store() const override { return state_->store(); }
    KeyringHandle& keyring() const override { return *keyring_; }
    std::string app_version() const override { return RURE_VERSION; }
    void set_backup_busy(bool busy) override {
        // Manual and automatic backups and restores may overlap: the first to end leaves the
        // flag on for the others.
        const state::Locked locked = state_->lock();
        auto& work = locked->work;
        if (busy) {
            ++work.backups_running;
        } else if (work.backups_running > 0) {
            --work.backups_running;
        }
    }
    bool replace_backup_failure(std::optional<ipc::BackupFailure> failure) override {
        const state::Locked locked = state_->lock();
        const bool had = locked->work.last_backup_failure.has_value();
        locked->work.last_backup_failure = std::move(failure);
        return had;
    }
    void record_backup_written(core::time::UtcDateTime at) override {
        state_->update_runtime(runtime_state::backup_written(at));
    }
    void request_snapshot(bool data_changed) override { state_->request_snapshot(data_changed); }

private:
    std::shared_ptr<state::AppState> state_;
    bool probe_build_;
    std::shared_ptr<KeyringHandle> keyring_;
};

class StateSettingsHost final : public settings::SettingsHost {
public:
    StateSettingsHost(std::shared_ptr<state::AppState> state, bool probe_build, SettingsEffects effects)
        : state_(std::move(state)), probe_build_(probe_build), effects_(std::move(effects)) {}

    void with_settings_locked(const std::function<void(core::settings::AppSettings&)>& change) override {
        const state::Locked locked = state_->lock();
        change(locked->settings);
    }
    rerud::base::expected<void, core::CoreError> save_settings(const core::settings::AppSettings& settings) override {
        return state_->save_settings(settings);
    }
    bool probe_build() const override { return probe_build_; }
    void apply_probe_rules(core::settings::AppSettings& settings) const override {
        if (effects_.probe_rules) effects_.probe_rules(settings);
    }
    std::string ui_language_of(const core::settings::AppSettings& settings) const override {
        return state::ui_language_of(settings);
    }
    std::string ui_language() const override { return state_->ui_language(); }
    bool has_application() const override { return state_->application() != nullptr; }

    void set_billing_defaults(const core::settings::AppSettings& settings) override {
        if (state_->services().status) state_->services().status->set_billing_defaults(settings, state_->services().locale.locale);
        // The suite graph's time entry nodes carry billed minutes and a currency priced by these
        // defaults: the next pass writes them anew instead of waiting for each entry to change.
        if (const auto sync = suite::suite_sync_of(*state_)) {
            sync->mark_repair_needed();
            sync->spawn_uplift();
        }
    }
    void set_capture_titles(bool titles) override {
        if (effects_.set_capture_titles) effects_.set_capture_titles(titles);
    }
    expected<void, std::string> start_activity_capture() override {
        if (!effects_.start_activity_capture) return unexpected(std::string("not part of this build"));
        return effects_.start_activity_capture();
    }
    void stop_activity_capture() override {
        if (effects_.stop_activity_capture) effects_.stop_activity_capture();
    }
    bool apply_launch_at_login(bool enabled) override {
        // Without the facility nothing was enabled.
        return effects_.launch_at_login ? effects_.launch_at_login(enabled) : false;
    }
    void set_ui_german(bool german) override { state::set_ui_german(german); }
    void apply_theme(core::settings::Appearance appearance) override {
        if (effects_.apply_theme) effects_.apply_theme(appearance);
    }
    void start_auto_backup_now() override { backup::spawn_auto_backup_now(backup_host(state_, probe_build_)); }
    std::optional<std::filesystem::path> suite_container_folder() const override {
        if (auto attached = state_->suite_container()) return attached;
        return effects_.locate_suite_container ? effects_.locate_suite_container() : std::nullopt;
    }
    expected<void, std::string> sync_claude_statusline(const std::optional<std::filesystem::path>& suite_folder,
                                                       std::string_view language, bool enabled) override {
        if (!effects_.sync_claude_statusline) return unexpected(std::string("not part of this build"));
        return effects_.sync_claude_statusline(suite_folder, language, enabled);
    }
    void request_snapshot(bool data_changed) override { state_->request_snapshot(data_changed); }

private:
    std::shared_ptr<state::AppState> state_;
    bool probe_build_;
    SettingsEffects effects_;
};

class StateDemoHost final : public demo::DemoHost {
public:
    StateDemoHost(std::shared_ptr<state::AppState> state, FrozenBackfill backfill)
        : state_(std::move(state)), backfill_(std::move(backfill)) {}

    bool demo() const override { return state_->demo(); }
    std::string ui_language() const override { return state_->ui_language(); }
    core::time::UtcDateTime now() const override { return state_->now(); }
    const storage::Store& store() const override { return state_->store(); }
    std::optional<std::int64_t> run_frozen_backfill(core::time::UtcDateTime now) override {
        return backfill_ ? backfill_(state_->store(), now) : std::nullopt;
    }
    void update_runtime(const std::function<void(core::settings::PersistedRuntime&)>& change) override {
        state_->update_runtime(change);
    }

private:
    std::shared_ptr<state::AppState> state_;
    FrozenBackfill backfill_;
};

}  // namespace

std::shared_ptr<backup::AutoBackupHost> backup_host(std::shared_ptr<state::AppState> state, bool probe_build) {
    return std::make_shared<StateBackupHost>(std::move(state), probe_build);
}

std::shared_ptr<settings::SettingsHost> settings_host(std::shared_ptr<state::AppState> state, bool probe_build,
                                                      SettingsEffects effects) {
    return std::make_shared<StateSettingsHost>(std::move(state), probe_build, std::move(effects));
}

std::shared_ptr<demo::DemoHost> demo_host(std::shared_ptr<state::AppState> state, FrozenBackfill backfill) {
    return std::make_shared<StateDemoHost>(std::move(state), std::move(backfill));
}

}  // namespace rure::app::orchestrator
