#include "rure/app/surface/panel_commands.hpp"

#include <cstdint>

#include <rure/app/ipc/args.hpp>

#include "rure/app/surface/panel_window.hpp"

namespace rure::app::surface {

namespace {

using PanelCommandResult = rerud::base::expected<webview::Json, webview::Json>;
using PanelCommandBody = std::function<rerud::base::expected<void, std::string>(Surface&, const webview::Invocation&)>;

// An argument refusal is the call's error text; success answers null.
void add_panel_command(webview::Application& app, std::string_view name, PanelCommandBody body) {
    webview::Application* target = &app;
    app.add_sync_command(std::string(name), webview::CommandThread::Main,
                         [target, body = std::move(body)](const webview::Invocation& call) -> PanelCommandResult {
                             const auto surface = Surface::get_or_init(*target);
                             if (auto done = body(*surface, call); !done) {
                                 return rerud::base::unexpected(webview::Json(done.error()));
                             }
                             return webview::Json(nullptr);
                         });
}

}  // namespace

void register_panel_commands(webview::Application& app) {
    using Done = rerud::base::expected<void, std::string>;
    add_panel_command(app, "panel_ready", [](Surface& surface, const webview::Invocation&) -> Done {
        panel::on_ready(surface);
        return {};
    });
    add_panel_command(app, "panel_hide", [](Surface& surface, const webview::Invocation& call) -> Done {
        auto reason = ipc::take<PanelHideReason>(call, "reason");
        if (!reason) return rerud::base::unexpected(reason.error());
        panel::hide_requested(surface, *reason);
        return {};
    });
    add_panel_command(app, "panel_touch", [](Surface& surface, const webview::Invocation&) -> Done {
        panel::dispatch(surface, panel_input::Touch{});
        return {};
    });
    add_panel_command(app, "panel_esc_root", [](Surface& surface, const webview::Invocation&) -> Done {
        panel::dispatch(surface, panel_input::Esc{});
        return {};
    });
    add_panel_command(app, "panel_set_hold", [](Surface& surface, const webview::Invocation& call) -> Done {
        auto reason = ipc::take<PanelHoldReason>(call, "reason");
        if (!reason) return rerud::base::unexpected(reason.error());
        auto active = ipc::take<bool>(call, "active");
        if (!active) return rerud::base::unexpected(active.error());
        panel::dispatch(surface, panel_input::Hold{*reason, *active});
        return {};
    });
    add_panel_command(app, "panel_set_modal", [](Surface& surface, const webview::Invocation& call) -> Done {
        auto delta = ipc::take<std::int32_t>(call, "delta");
        if (!delta) return rerud::base::unexpected(delta.error());
        // Each call opens or closes one dialog of the page: only the delta's sign counts.
        const std::int32_t sign = (*delta > 0) - (*delta < 0);
        // Counted for the page too: a page that goes (its web process ended) takes its dialogs along.
        surface.with_panel_window([sign](PanelWindowState& state) {
            if (sign > 0 && state.page_modal < INT32_MAX) ++state.page_modal;
            if (sign < 0 && state.page_modal > 0) --state.page_modal;
        });
        panel::dispatch(surface, panel_input::Modal{sign});
        return {};
    });
    add_panel_command(app, "panel_set_period", [](Surface& surface, const webview::Invocation& call) -> Done {
        auto period = ipc::take<ipc::Period>(call, "period");
        if (!period) return rerud::base::unexpected(period.error());
        auto start = ipc::take_optional<core::time::Date>(call, "customStart");
        if (!start) return rerud::base::unexpected(start.error());
        auto end = ipc::take_optional<core::time::Date>(call, "customEnd");
        if (!end) return rerud::base::unexpected(end.error());
        panel::set_period(surface, normalise_panel_period(*period, *start, *end));
        return {};
    });
    add_panel_command(app, "panel_report_height", [](Surface& surface, const webview::Invocation& call) -> Done {
        auto height = ipc::take<double>(call, "height");
        if (!height) return rerud::base::unexpected(height.error());
        panel::report_height(surface, *height);
        return {};
    });
    add_panel_command(app, "clear_error", [](Surface& surface, const webview::Invocation&) -> Done {
        panel::clear_error(surface);
        return {};
    });
}

}  // namespace rure::app::surface
