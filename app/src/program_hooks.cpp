#include "program_hooks.hpp"

#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/frozen_backfill.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/orchestrator/session_end.hpp>
#include <rure/app/orchestrator/state_hosts.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/text.hpp>

#include "rure/app/demo.hpp"
#include "rure/app/variant.hpp"

namespace rure::app {

namespace {
namespace quit = orchestrator::quit;

// What the quit needs of this process: the services of the managed state, the event loop.
class ProgramQuitHost final : public quit::QuitHost {
public:
    explicit ProgramQuitHost(webview::Application& app) : app_(app) {}

    std::optional<orchestrator::ServiceStops> service_stops() override {
        const auto state = state::managed();
        if (!state) return std::nullopt;
        // No heartbeat, agent tracking task or separate action worker runs in this build.
        return orchestrator::stops_of(state->services(), nullptr);
    }
    // No panel exists without the desktop surface.
    void hide_panel() override {}
    void exit_event_loop(int code) override { app_.quit(code); }

private:
    webview::Application& app_;
};

// The one quit host of the process, made when the application is built.
std::shared_ptr<quit::QuitHost>& program_quit_host() {
    static std::shared_ptr<quit::QuitHost> host;
    return host;
}
}  // namespace

RunHooks program_hooks() {
    RunHooks hooks;
    hooks.texts = [](std::string_view language, std::string_view key) { return surface::text::text(language, key); };
    // The build variant is decided first; its refusal texts come from the same tables.
    hooks.init_variant = [](std::string_view identifier) {
        variant::set_text_lookup(
            [](std::string_view key) { return surface::text::text(surface::text::current_language(), key); });
        return variant::init_probe_build(identifier);
    };
    hooks.is_probe_build = [] { return variant::is_probe_build(); };
    hooks.apply_demo_dirs = [] { return demo::apply_demo_dirs(); };
    hooks.demo_mode = [] {
        const auto kind = demo::setting().kind;
        return kind == demo::DemoDirs::Kind::Root || kind == demo::DemoDirs::Kind::FromEnvironment;
    };
    hooks.install_quit = [](webview::Application& app) {
        program_quit_host() = std::make_shared<ProgramQuitHost>(app);
        app.on_exit(quit::exit_hook(program_quit_host()));
    };
    hooks.listen_session_end = [](webview::Application&, const orchestrator::StatePtr&) {
        if (const auto& host = program_quit_host()) quit::listen_session_end(host);
    };

    hooks.start.probe_build = variant::is_probe_build();
    hooks.start.frozen_backfill = [](const storage::Store& store, const core::settings::PersistedRuntime& runtime,
                                     core::time::UtcDateTime now) -> rerud::base::expected<bool, std::string> {
        // The start runs with the state managed; its billing defaults price the entries.
        const auto state = state::managed();
        const auto billing = state ? state->billing() : snapshot::BillingDefaults{};
        return orchestrator::frozen::backfill_once(store, runtime, now, billing).done;
    };
    hooks.start.register_change_listener = [](const orchestrator::StatePtr& state) {
        // No suite sync runs in this build: the listener only asks for snapshots.
        state->services().store.subscribe(orchestrator::store_change_listener(
            std::weak_ptr<state::AppState>(state),
            [](const state::AppState&) { return std::shared_ptr<rerud::sync::SuiteSync>(); }));
    };
    hooks.start.seed_demo_data = [](const orchestrator::StatePtr& state) {
        // The seeded invoiced entries are frozen at once, whatever an earlier start recorded.
        auto backfill = [billing = state->billing()](const storage::Store& store, core::time::UtcDateTime now) {
            const auto outcome = orchestrator::frozen::backfill_once(store, {}, now, billing);
            return outcome.done ? std::optional<std::int64_t>(outcome.frozen) : std::nullopt;
        };
        orchestrator::demo::seed_demo_data(*orchestrator::demo_host(state, std::move(backfill)));
    };

    hooks.workers.auto_backup = [](const orchestrator::StatePtr& state) {
        orchestrator::backup::run_auto_backup(*orchestrator::backup_host(state, variant::is_probe_build()));
    };
    return hooks;
}

}  // namespace rure::app
