#include "program_hooks.hpp"

#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/service_stop.hpp>
#include <rure/app/orchestrator/session_end.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/text.hpp>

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
    hooks.install_quit = [](webview::Application& app) {
        program_quit_host() = std::make_shared<ProgramQuitHost>(app);
        app.on_exit(quit::exit_hook(program_quit_host()));
    };
    hooks.listen_session_end = [](webview::Application&, const orchestrator::StatePtr&) {
        if (const auto& host = program_quit_host()) quit::listen_session_end(host);
    };
    return hooks;
}

}  // namespace rure::app
