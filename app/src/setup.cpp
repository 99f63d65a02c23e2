// The setup step: run once on the main thread after the event loop has started.
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>

#include <rerud/base/log.hpp>
#include <rure/app/services/store_error_text.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/secrets.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/paths.hpp>
#include <rure/webview/plugins/dialog.hpp>

#include "rure/app/run.hpp"

namespace rure::app {

namespace {
const std::shared_ptr<spdlog::logger>& setup_log() {
    static const auto logger = rerud::base::log::get("rure_app");
    return logger;
}

std::atomic<bool> g_startup_failed{false};

// Shown only while no state exists; the language comes from the settings file.
void setup_report_failure(webview::Application& app, const core::paths::AppDirs& dirs, const state::LoadError& error,
                          const RunHooks& hooks) {
    setup_log()->error("startup failed, Rure will quit: {}", error.message);
    g_startup_failed.store(true);
    const auto settings = core::settings::load_settings(dirs.config_dir / "settings.json");
    const auto options = startup_failure_dialog(error, dirs, state::ui_language_of(settings), hooks.texts);
    webview::Application* target = &app;
    webview::dialog::message(nullptr, options, [target](int) { target->quit(1); });
}

void setup_not_started(std::string_view what) { orchestrator::log_not_started(what); }
}  // namespace

bool startup_failed() noexcept { return g_startup_failed.load(); }

webview::dialog::MessageOptions startup_failure_dialog(const state::LoadError& error, const core::paths::AppDirs& dirs,
                                                       std::string_view language, const state::TextSource& texts) {
    const core::calc::TextLookup lookup = [&texts, language](std::string_view key) {
        return texts ? texts(language, key) : std::string(key);
    };
    const std::string detail =
        error.store_error ? services::store_error_message(lookup, *error.store_error) : error.message;
    // The log folder is named only when it is there: below a data folder that could not be made
    // (a file in its place) the log went to the console alone.
    const std::filesystem::path logs = core::paths::log_file(dirs).parent_path();
    std::error_code ec;
    const bool have_logs = std::filesystem::is_directory(logs, ec);
    webview::dialog::MessageOptions options;
    options.title = lookup("startup.failed.title");
    options.message = have_logs ? core::calc::l10n::format(lookup("startup.failed.message"),
                                                          std::vector<std::string>{detail, logs.string()})
                                : core::calc::l10n::format(lookup("startup.failed.messageNoLog"),
                                                          std::vector<std::string>{detail});
    options.kind = webview::dialog::Kind::Error;
    options.buttons = {lookup("common.ok")};
    return options;
}

void guard_test_settings(state::AppState& state, const RunHooks& hooks) {
    if (!hooks.is_probe_build || !hooks.is_probe_build()) return;
    {
        const auto inner = state.lock();
        if (hooks.test_build_settings && hooks.test_build_settings(inner->settings)) {
            if (auto saved = state.save_settings(inner->settings); !saved) {
                rerud::base::log::get("rure_app::spike")->warn("test build: settings not saved: {}", saved.error().text());
            }
        }
    }
    state.update_runtime([](auto& runtime) {
        runtime.agent_tracking_enabled.claude = false;
        runtime.agent_tracking_enabled.codex = false;
        runtime.agent_tracking_enabled.antigravity = false;
    });
}

void setup(webview::Application& app, const core::paths::AppDirs& dirs, const RunHooks& hooks) {
    auto presence = take_presence_outcome().value_or(PresenceOutcome{});
    if (presence.kind == PresenceOutcome::Kind::held_elsewhere) {
        setup_log()->warn("another Rure instance is running — exiting");
        app.quit(0);
        return;
    }

    state::LoadOptions options;
    options.demo = hooks.demo_mode && hooks.demo_mode();
    options.probe_build = hooks.is_probe_build && hooks.is_probe_build();
    const bool probe_build = options.probe_build;
    options.texts = hooks.texts;
    options.application = &app;
    if (const char* secrets = std::getenv("RURE_SECRET_STORE")) options.services.secret_store_env = std::string(secrets);
    // The desktop keyring's failures reach the user in the UI language, not in the keyring's words.
    options.services.desktop_secrets =
        std::make_shared<secrets::AppCredentialStore>(std::make_shared<storage::backup::keyring::SecretServiceStore>());
    webview::Application* target = &app;
    // A snapshot is the whole state a page shows: a hidden panel's page gets the latest one when
    // it is shown rather than each one while nobody sees it.
    app.hold_while_hidden(std::string(state::kSnapshotEvent));
    // The publisher's thread outlives the application: what it emits once the application is
    // gone goes nowhere.
    options.emit = [events = app.handle()](const std::string& event,
                                          std::string payload) -> rerud::base::expected<void, std::string> {
        events.emit_json(event, std::move(payload));
        return {};
    };
    auto loaded = state::AppState::load(dirs, std::move(options));
    if (!loaded) {
        setup_report_failure(app, dirs, loaded.error(), hooks);
        presence.presence.reset();  // releases the early presence
        return;
    }
    const std::shared_ptr<state::AppState> shared = std::move(*loaded);
    if (hooks.start_monitors) {
        hooks.start_monitors(shared);
    } else {
        setup_not_started("foreground tracker");
        setup_not_started("idle source");
    }
    guard_test_settings(*shared, hooks);
    state::manage(shared);

    const rerud::graph::AppPresence* held =
        presence.kind == PresenceOutcome::Kind::announced ? presence.presence.get() : nullptr;
    // The run decides the build variant after the hooks were made: the start learns it here.
    orchestrator::StartHooks start_hooks = hooks.start;
    start_hooks.probe_build = probe_build;
    orchestrator::start(shared, held, start_hooks);

    if (hooks.set_host) {
        hooks.set_host(shared);
    } else {
        setup_not_started("surface host");
    }
    // The presence stays held for the rest of the run, in the surface. Were it let go until the
    // surface locks it again, a start racing this one could take it meanwhile: that start would
    // hand its arguments over and end, and this one, finding the presence held, would end too.
    if (presence.presence) surface::Surface::get_or_init(app)->hold_presence(std::move(presence.presence));
    // The workers, the update check and the session-end listener start once the surface is up.
    auto rest = [target, shared, &hooks](rerud::base::expected<void, std::string> surfaced) {
        if (!surfaced) {
            setup_log()->error("startup failed, Rure will quit: {}", surfaced.error());
            target->quit(1);
            return;
        }
        orchestrator::start_workers(shared, hooks.workers);
        if (target->automation_allowed()) {
            // A WebDriver session starts on the main window.
            const auto appearance = shared->settings().appearance;
            if (auto opened = orchestrator::windows::open_main_window(*target, appearance, ipc::MainNavigation{},
                                                                       nullptr, hooks.windows);
                !opened) {
                setup_log()->error("main window: {}", opened.error());
            }
        }
        if (hooks.spawn_update_check) {
            hooks.spawn_update_check(shared);
        } else {
            setup_not_started("periodic update check");
        }
        if (hooks.listen_session_end) {
            hooks.listen_session_end(*target, shared);
        } else {
            setup_not_started("session-end listener");
        }
    };
    if (!hooks.surface_setup) {
        setup_not_started("desktop surface");
        // Without the surface nothing else would show the web UI: open the main window.
        const auto appearance = shared->settings().appearance;
        if (auto opened = orchestrator::windows::open_main_window(app, appearance, ipc::MainNavigation{}, nullptr,
                                                                   hooks.windows);
            !opened) {
            setup_log()->error("main window: {}", opened.error());
        }
        rest({});
        return;
    }
    hooks.surface_setup(app, shared, std::move(rest));
}

}  // namespace rure::app
