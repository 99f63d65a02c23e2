#include <rerud/base/log.hpp>
#include <rure/app/ipc/args.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/surface/mini/window.hpp>
#include <rure/app/surface/surface.hpp>

namespace rure::app::surface::mini {

namespace {

using MiniCommandResult = rerud::base::expected<webview::Json, webview::Json>;

}  // namespace

std::shared_ptr<MiniTimer> program(webview::Application& app, MiniHost host) {
    static const std::shared_ptr<MiniTimer> made = std::make_shared<MiniTimer>(app, std::move(host));
    return made;
}

MiniPeer peer(webview::Application& app, MiniHost host) {
    const auto mini = program(app, std::move(host));
    MiniPeer out;
    out.ensure_window = [mini] { mini->ensure_window(); };
    out.destroy = [mini] { mini->release(); };
    out.set_panel_state = [mini](bool shown, std::optional<PopoverRect> placed) {
        std::optional<PanelRect> rect;
        if (placed) rect = PanelRect{double(placed->x), double(placed->y), double(placed->width), double(placed->height)};
        mini->set_panel_state(shown, rect);
    };
    out.floating_rect = [mini] { return mini->floating_rect(false); };
    out.visible_floating_rect = [mini] { return mini->floating_rect(true); };
    // The surface hands on the window's moves in physical pixels already.
    out.learn_wm_origin_offset = [mini](double x, double y) { mini->learn_wm_origin_offset(x, y); };
    out.toggle_setting = [mini] { mini->toggle_setting(); };
    out.close_requested = [mini] { mini->close_requested(); };
    out.spawn_replace = [mini] { mini->spawn_replace(); };
    out.page_zoom_changed = [mini] { mini->page_zoom_changed(); };
    out.suppress_adoption = [mini] { mini->suppress_adoption(); };
    out.replace_after_display_change = [mini] { mini->replace_after_display_change(); };
    out.emit_state = [mini] { mini->emit_state(); };
    out.check_display_geometry = [mini] { mini->check_display_geometry(); };
    out.availability = [mini] { return mini->availability(); };
    return out;
}

void register_commands(webview::Application& app) {
    webview::Application* target = &app;
    app.add_sync_command("mini_timer_ready", webview::CommandThread::Main,
                         [target](const webview::Invocation&) -> MiniCommandResult {
                             return webview::Json::parse(ipc::to_json_text(program(*target)->on_ready()));
                         });
    app.add_sync_command("mini_timer_report_size", webview::CommandThread::Main,
                         [target](const webview::Invocation& call) -> MiniCommandResult {
                             auto width = ipc::take<double>(call, "width");
                             if (!width) return rerud::base::unexpected(webview::Json(width.error()));
                             auto height = ipc::take<double>(call, "height");
                             if (!height) return rerud::base::unexpected(webview::Json(height.error()));
                             program(*target)->report_size(*width, *height);
                             return webview::Json(nullptr);
                         });
    app.add_sync_command("mini_timer_pointer", webview::CommandThread::Main,
                         [target](const webview::Invocation& call) -> MiniCommandResult {
                             auto phase = ipc::take<ipc::MiniPointerPhase>(call, "phase");
                             if (!phase) return rerud::base::unexpected(webview::Json(phase.error()));
                             auto dx = ipc::take<double>(call, "dx");
                             if (!dx) return rerud::base::unexpected(webview::Json(dx.error()));
                             auto dy = ipc::take<double>(call, "dy");
                             if (!dy) return rerud::base::unexpected(webview::Json(dy.error()));
                             program(*target)->on_pointer(*phase, *dx, *dy);
                             return webview::Json(nullptr);
                         });
    app.add_sync_command("mini_timer_reset_position", webview::CommandThread::Main,
                         [target](const webview::Invocation&) -> MiniCommandResult {
                             program(*target)->reset_position();
                             return webview::Json(nullptr);
                         });
}

}  // namespace rure::app::surface::mini
