// The load of the shared state: folders, settings, runtime state, the automatic-backup
// default of a new installation, and the services.
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/private_files.hpp>

#include "rure/app/state/app_state.hpp"
#include "rure/app/state/unreadable_file.hpp"

namespace rure::app::state {

namespace {
const std::shared_ptr<spdlog::logger>& load_log() {
    static const auto logger = rerud::base::log::get("rure_app::state");
    return logger;
}

bool load_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// The guard of a file the start could not read, which keeps its copy before the first write;
// none for a readable or missing file.
std::shared_ptr<UnreadableFile> guard_unreadable(bool unreadable, const std::filesystem::path& path,
                                                 std::string what) {
    if (!unreadable) return nullptr;
    return std::make_shared<UnreadableFile>(path, std::move(what));
}

bool may_write(const std::shared_ptr<UnreadableFile>& guard) { return !guard || guard->keep_before_write(); }

// Once per installation (never in a probe build): automatic backups are switched on when
// they are off and no folder is chosen; the flag is saved either way. An unreadable file of
// which no copy could be kept is not written over.
void apply_auto_backup_default(core::settings::AppSettings& settings, core::settings::PersistedRuntime& runtime,
                               const std::filesystem::path& settings_path, const std::filesystem::path& state_path,
                               const std::shared_ptr<UnreadableFile>& settings_guard,
                               const std::shared_ptr<UnreadableFile>& state_guard) {
    runtime.auto_backup_default_applied = true;
    const bool no_folder = !settings.backup.folder || settings.backup.folder->empty();
    if (!settings.backup.auto_enabled && no_folder) {
        settings.backup.auto_enabled = true;
        load_log()->info("automatic backups turned on (default; into Rure's own folder until one is chosen)");
        if (!may_write(settings_guard)) {
            load_log()->warn("settings not saved: the unreadable settings file is left as it is");
        } else if (auto saved = core::settings::save_settings(settings, settings_path); !saved) {
            load_log()->warn("settings not saved: {}", saved.error().text());
        }
    }
    if (!may_write(state_guard)) {
        load_log()->warn("runtime state not saved: the unreadable state file is left as it is");
    } else if (auto saved = core::settings::save_runtime(runtime, state_path); !saved) {
        load_log()->warn("runtime state not saved: {}", saved.error().text());
    }
}
}  // namespace

rerud::base::expected<std::shared_ptr<AppState>, LoadError> AppState::load(const core::paths::AppDirs& dirs,
                                                                           LoadOptions options) {
    const std::filesystem::path store_path = dirs.data_dir / "rure.sqlite";
    const std::filesystem::path state_path = dirs.data_dir / "state.json";
    const std::filesystem::path settings_path = dirs.config_dir / "settings.json";
    const bool fresh = !load_exists(store_path) && !load_exists(state_path);

    if (auto made = core::paths::ensure_dirs(dirs); !made) {
        return rerud::base::unexpected(LoadError{LoadError::Kind::folders, made.error().text(), std::nullopt});
    }
    core::paths::tighten_app_files(dirs);

    core::settings::LoadedSettings loaded = core::settings::load_or_create_settings(settings_path, fresh && !options.demo);
    std::shared_ptr<UnreadableFile> settings_guard = guard_unreadable(loaded.unreadable, settings_path, "settings file");
    core::settings::AppSettings settings = std::move(loaded.settings);
    set_ui_german(ui_language_of(settings) == "de");
    core::settings::LoadedRuntime loaded_runtime = core::settings::read_runtime_file(state_path);
    std::shared_ptr<UnreadableFile> state_guard =
        guard_unreadable(loaded_runtime.unreadable, state_path, "runtime state file");
    core::settings::PersistedRuntime runtime = std::move(loaded_runtime.runtime);
    if (!runtime.auto_backup_default_applied && !options.probe_build) {
        apply_auto_backup_default(settings, runtime, settings_path, state_path, settings_guard, state_guard);
    }

    ServicesOptions service_options = std::move(options.services);
    service_options.demo = options.demo;
    service_options.probe_build = options.probe_build;
    auto services = start_services(dirs, settings, service_options);
    if (!services) {
        std::string message = services.error().text();
        return rerud::base::unexpected(LoadError{LoadError::Kind::store, std::move(message), std::move(services.error())});
    }

    return create(AppStateParts{
        .dirs = dirs,
        .services = std::move(*services),
        .settings = std::move(settings),
        .runtime = std::move(runtime),
        .settings_guard = std::move(settings_guard),
        .state_guard = std::move(state_guard),
        .demo = options.demo,
        .texts = std::move(options.texts),
        .emit = std::move(options.emit),
        .application = options.application,
    });
}

}  // namespace rure::app::state
