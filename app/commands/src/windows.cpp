#include "rure/app/commands/windows.hpp"

#include <cmath>
#include <limits>

#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/settings.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries.hpp"
#include "frame.hpp"

namespace rure::app::commands {
namespace {

namespace windows = orchestrator::windows;

// The section token rule is the clients page's rule of the main window.
bool window_section_token(std::string_view section) { return windows::section_kept(ipc::MainPage::kunden, section); }

std::optional<std::string> token_or_none(const std::optional<std::string>& section) {
    if (section && window_section_token(*section)) return section;
    return std::nullopt;
}

}  // namespace

ipc::MainNavigation main_window_navigation(std::optional<ipc::MainPage> page, const std::optional<std::string>& section) {
    ipc::MainNavigation nav;
    nav.page = page.value_or(ipc::MainPage::heute);
    if (section && *section == "palette") {
        nav.section = section;
    } else if (nav.page == ipc::MainPage::kunden) {
        nav.section = token_or_none(section);
    }
    return nav;
}

ipc::MainNavigation settings_window_navigation(std::optional<ipc::SettingsTab> tab,
                                               const std::optional<std::string>& section) {
    ipc::MainNavigation nav;
    nav.page = ipc::MainPage::einstellungen;
    nav.pane = tab;
    nav.section = token_or_none(section);
    return nav;
}

ipc::MainNavigation reports_window_navigation() {
    ipc::MainNavigation nav;
    nav.page = ipc::MainPage::berichte;
    return nav;
}

BodyResult<void> open_window(webview::Application& app, const CommandHost& host,
                             const ipc::MainNavigation& navigation, webview::Window* calling) {
    const auto state = host.current_state();
    if (!state) return body_error("Rure is starting");
    const auto appearance = state->settings().appearance;
    auto opened = windows::open_main_window(app, appearance, navigation, calling, host.windows);
    if (!opened) return body_error(std::move(opened).error());
    return {};
}

void open_window_on_main(webview::Application& app, std::shared_ptr<const CommandHost> host,
                         ipc::MainNavigation navigation, std::optional<std::string> calling_label,
                         std::function<void(BodyResult<void>)> done) {
    app.post([&app, host = std::move(host), navigation = std::move(navigation),
              calling_label = std::move(calling_label), done = std::move(done)] {
        BodyResult<void> outcome;
        try {
            webview::Window* calling = calling_label ? app.window(*calling_label) : nullptr;
            outcome = open_window(app, *host, navigation, calling);
        } catch (const std::exception& e) {
            outcome = body_error(std::string("opening the main window failed: ") + e.what());
        }
        done(std::move(outcome));
    });
}

std::int32_t window_coordinate(double value) noexcept {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);  // halves away from zero
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(rounded);
}

void set_window_position(webview::Window& window, double x, double y) {
    // The window takes logical pixels; one physical pixel is 1/scale of a logical one.
    const int scale = std::max(1, window.scale_factor());
    window.set_position(window_coordinate(x) / scale, window_coordinate(y) / scale);
}

// ---- entries

namespace entries {

namespace {
void open_window_entry(Call& call, ipc::MainNavigation navigation) {
    std::string label = call.window_label();
    open_window_on_main(call.app(), call.shared_host(), std::move(navigation), std::move(label),
                        answer_later<void>(call));
}
}  // namespace

void open_main_window(Call& call) {
    open_window_entry(call, main_window_navigation(call.opt<ipc::MainPage>(0), call.opt<std::string>(1)));
}

void open_settings_window(Call& call) {
    open_window_entry(call, settings_window_navigation(call.opt<ipc::SettingsTab>(0), call.opt<std::string>(1)));
}

void open_reports_window(Call& call) { open_window_entry(call, reports_window_navigation()); }

void close_main_window(Call& call) {
    windows::request_main_close(call.app(), call.arg<bool>(0), call.host().windows);
    call.answer(BodyResult<void>{});
}

void main_set_dirty(Call& call) {
    // Only the main window's and the panel's flags exist; any other window changes nothing.
    windows::set_unsaved_changes(call.window_label(), call.arg<bool>(0));
    call.answer(BodyResult<void>{});
}

void quit_app(Call& call) {
    if (!call.host().quit) {
        call.answer(BodyResult<void>(body_error(not_available(call.spec().name))));
        return;
    }
    // The quit runs on its own thread; a second request is the quit's to log and ignore.
    orchestrator::quit::quit_app(call.host().quit);
    call.answer(BodyResult<void>{});
}

void update_settings(Call& call) {
    const auto patch = call.arg<core::settings::SettingsPatch>(0);
    if (!call.host().settings) {
        call.answer(BodyResult<void>(body_error(not_available(call.spec().name))));
        return;
    }
    call.answer(orchestrator::settings::apply_settings(call.host().settings(call.state()), patch));
}

}  // namespace entries
}  // namespace rure::app::commands
