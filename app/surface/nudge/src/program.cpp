#include "rure/app/surface/nudge/nudge.hpp"

#include "rure/app/surface/nudge/notifications.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/ipc/args.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/spawn.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/app/surface/text.hpp>

namespace rure::app::surface::nudge {

namespace {

namespace notification = webview::notification;

class ProgramNudgeDesktop final : public NudgeDesktop {
public:
    explicit ProgramNudgeDesktop(webview::Application& app) : app_(app), main_(app.handle()) {}
    void set_window(std::weak_ptr<NudgeWindow> window) { window_ = std::move(window); }

    SurfaceProfile profile() override { return Surface::get_or_init(app_)->profile(); }
    std::string language() override {
        const auto snapshot = Surface::get_or_init(app_)->snapshot();
        return snapshot ? text::ui_language(snapshot->settings) : text::current_language();
    }
    UtcDateTime now() override { return UtcDateTime::now(); }
    void emit_hide(const std::string& nudge_id) override {
        main_.emit_json_to(std::string(kWindowLabel), "nudge://hide", ipc::to_json_text(ipc::NudgeRef{nudge_id}));
    }
    void show_window(const ipc::NudgeRequest& nudge) override {
        if (const auto window = window_.lock()) window->show_window(nudge);
    }
    void hide_window() override {
        if (const auto window = window_.lock()) window->hide_window();
    }
    rerud::base::expected<std::uint32_t, std::string> notify(const notification::Notification& n) override {
        return NotificationBus::get().notify(n);
    }
    void await_signal(std::uint32_t id, std::function<void(const NotificationSignal&)> handler) override {
        NotificationBus::get().await(id, std::move(handler));
    }
    void close_notification(std::uint32_t id) override { NotificationBus::get().close(id); }
    rerud::base::expected<void, std::string> start_thread(const std::string& name, std::function<void()> body) override {
        return runtime::spawn_detached(name, std::move(body));
    }
    void run_answer(const std::string& nudge_id, ipc::NudgeAction action) override {
        // Answers come from the notification bus's thread, which may outlive the application.
        main_.post_to_app([act = task::NudgeAct{nudge_id, action}](webview::Application& app) {
            spawn_on_runtime(app, act);
        });
    }
    void ensure_panel(ipc::OpenReason reason) override {
        panel::dispatch(*Surface::get_or_init(app_), panel_input::Ensure{reason});
    }

private:
    webview::Application& app_;
    // Nudges are evaluated on worker threads that outlive the application.
    const webview::Application::Handle main_;
    std::weak_ptr<NudgeWindow> window_;
};

using NudgeCommandResult = rerud::base::expected<webview::Json, webview::Json>;

}  // namespace

Program& program(webview::Application& app) {
    static Program* made = [&app] {
        auto desktop = std::make_shared<ProgramNudgeDesktop>(app);
        auto nudges = std::make_shared<Nudges>(desktop);
        auto window = std::make_shared<NudgeWindow>(app, nudges);
        desktop->set_window(window);
        return new Program{std::move(nudges), std::move(window)};
    }();
    return *made;
}

NudgePeer peer(webview::Application& app) {
    Program& p = program(app);
    NudgePeer out;
    out.apply = [nudges = p.nudges](const std::optional<ipc::NudgeRequest>& nudge) { nudges->apply(nudge); };
    out.take_pending_card = [nudges = p.nudges] { return nudges->take_pending_card(); };
    out.on_close_requested = [window = p.window] { window->on_close_requested(); };
    out.restack = [window = p.window] { window->restack(); };
    out.page_zoom_changed = [window = p.window] { window->page_zoom_changed(); };
    out.notify_decision_needed = [nudges = p.nudges] { nudges->notify_decision_needed(); };
    return out;
}

void register_commands(webview::Application& app) {
    webview::Application* target = &app;
    app.add_sync_command("nudge_ready", webview::CommandThread::Main,
                         [target](const webview::Invocation&) -> NudgeCommandResult {
                             program(*target).window->on_ready();
                             return webview::Json(nullptr);
                         });
    app.add_sync_command("nudge_report_height", webview::CommandThread::Main,
                         [target](const webview::Invocation& call) -> NudgeCommandResult {
                             auto id = ipc::take<std::string>(call, "nudgeId");
                             if (!id) return rerud::base::unexpected(webview::Json(id.error()));
                             auto height = ipc::take<double>(call, "height");
                             if (!height) return rerud::base::unexpected(webview::Json(height.error()));
                             program(*target).window->report_height(*id, *height);
                             return webview::Json(nullptr);
                         });
}

}  // namespace rure::app::surface::nudge
