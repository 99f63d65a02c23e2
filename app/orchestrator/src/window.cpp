#include "rure/app/orchestrator/window.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include <glib.h>

#include <rerud/base/log.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/core/record.hpp>

namespace rure::app::orchestrator::windows {

namespace {
const std::shared_ptr<spdlog::logger>& window_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator::windows");
    return logger;
}

std::atomic<bool> g_main_dirty{false};
std::atomic<bool> g_panel_dirty{false};

constexpr std::size_t kSectionMaxBytes = 64;
constexpr std::string_view kNavigateEvent = "main://navigate";

bool window_section_chars(std::string_view section) {
    if (section.empty() || section.size() > kSectionMaxBytes) return false;
    for (const char c : section) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

std::atomic<bool>* window_dirty_flag(std::string_view label) {
    if (label == kMainLabel) return &g_main_dirty;
    if (label == kPanelLabel) return &g_panel_dirty;
    return nullptr;
}

// The close of the main window that waits for its page (main thread): each close counts up, and
// an opening of the window meanwhile drops the wait.
struct MainClose {
    std::uint64_t count = 0;
    bool waiting = false;
};
MainClose g_main_close;

void run_once_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page of a destroyed window is gone before anything it still sent arrives: the window hides,
// its page finishes what it owes, and then it goes. A quit begun meanwhile runs that work in the
// page itself and ends with the windows: the close leaves the window to it.
void close_main_after_page_work(webview::Application& app, webview::Window& main) {
    if (g_main_close.waiting) return;
    g_main_close.waiting = true;
    const std::uint64_t close = ++g_main_close.count;
    main.hide();
    // Whichever of the page's answer and the wait's end comes first ends this close; a reopening
    // or a later close has ended it already.
    const auto still_waiting = [close] { return g_main_close.waiting && g_main_close.count == close; };
    auto destroy = [weak = app.weak(), still_waiting] {
        if (!still_waiting()) return;
        g_main_close.waiting = false;
        const auto alive = weak.lock();
        if (!alive || alive->quit_begun()) return;
        if (webview::Window* window = alive->window(kMainLabel)) window->destroy();
    };
    main.run_async(std::string(kFinishPageWork), [destroy](bool finished) {
        if (!finished) window_log()->debug("main window: its page's pending work failed before the close");
        destroy();
    });
    run_once_after(kClosePageWorkWait, [destroy, still_waiting] {
        if (still_waiting()) window_log()->warn("main window: its page's pending work did not finish in time");
        destroy();
    });
}
}  // namespace

ipc::PanelHideReason hide_reason(ipc::MainPage page) {
    switch (page) {
        case ipc::MainPage::berichte: return ipc::PanelHideReason::openReports;
        case ipc::MainPage::einstellungen: return ipc::PanelHideReason::openSettings;
        default: return ipc::PanelHideReason::openMain;
    }
}

bool section_kept(ipc::MainPage page, std::string_view section) {
    if (!window_section_chars(section)) return false;
    switch (page) {
        case ipc::MainPage::heute: return section == "palette" || section == "review";
        case ipc::MainPage::eintraege:
        case ipc::MainPage::berichte: return section == "palette";
        case ipc::MainPage::kunden:
        case ipc::MainPage::einstellungen: return true;
    }
    return false;
}

ipc::MainNavigation effective_navigation(const ipc::MainNavigation& navigation) {
    ipc::MainNavigation out{navigation.page, std::nullopt, std::nullopt};
    if (navigation.page == ipc::MainPage::einstellungen) out.pane = navigation.pane;
    if (navigation.section && section_kept(navigation.page, *navigation.section)) out.section = navigation.section;
    return out;
}

std::string main_window_query(const ipc::MainNavigation& navigation) {
    const ipc::MainNavigation nav = effective_navigation(navigation);
    std::string query = "page=";
    query += core::record::name_of(nav.page);
    if (nav.pane) {
        query += "&pane=";
        query += core::record::name_of(*nav.pane);
    }
    if (nav.section) {
        query += "&section=";
        query += *nav.section;
    }
    return query;
}

webview::WindowOptions main_window_options(const ipc::MainNavigation& navigation,
                                           core::settings::Appearance appearance) {
    webview::WindowOptions options;
    options.label = std::string(kMainLabel);
    options.title = "Rure";
    options.url = "index.html?" + main_window_query(navigation);
    options.width = 1100;
    options.height = 680;
    options.min_width = 940;
    options.min_height = 600;
    options.visible = false;  // shown once placed
    options.background = appearance == core::settings::Appearance::light
                             ? webview::Rgba{244.0 / 255, 243.0 / 255, 239.0 / 255, 1}
                             : webview::Rgba{22.0 / 255, 21.0 / 255, 19.0 / 255, 1};
    // The page's style sheet is dark until its shell has chosen the theme: a window of a fixed
    // theme has it on its document before the first paint, so that a light one never flashes dark.
    if (appearance != core::settings::Appearance::system) {
        options.init_script = std::string("document.documentElement.dataset.theme = \"") +
                              std::string(core::settings::to_text(appearance)) + "\";";
    }
    return options;
}

rerud::base::expected<void, std::string> open_main_window(webview::Application& app,
                                                          core::settings::Appearance appearance,
                                                          const ipc::MainNavigation& navigation,
                                                          webview::Window* requested_from, const WindowHooks& hooks) {
    if (hooks.hide_panel) hooks.hide_panel(hide_reason(navigation.page));
    webview::Window* main = app.window(kMainLabel);
    const bool is_new = main == nullptr;
    // A window still waiting for its page after a close is shown again instead.
    g_main_close.waiting = false;
    if (is_new) {
        auto created = app.create_window(main_window_options(navigation, appearance));
        if (!created) return rerud::base::unexpected(created.error());
        main = *created;
        apply_window_theme(app, appearance);
    }
    if (hooks.place_and_front) {
        if (auto placed = hooks.place_and_front(*main, requested_from, is_new); !placed) {
            window_log()->warn("main window not shown: {}", placed.error());
        }
    } else {
        main->show();
        main->focus();
    }
    if (!is_new) {
        // A page still loading listens for navigations only once its first snapshot is there and
        // its view is up: it hears the latest one then.
        app.hold_until_listened(std::string(kNavigateEvent));
        app.emit_json_to(std::string(kMainLabel), std::string(kNavigateEvent),
                         ipc::to_json_text(effective_navigation(navigation)));
    }
    return {};
}

void request_main_close(webview::Application& app, bool force, const WindowHooks& hooks) {
    if (!force && g_main_dirty.load()) {
        app.emit_to(std::string(kMainLabel), "main://close-requested", nullptr);
        return;
    }
    g_main_dirty.store(false);
    if (webview::Window* main = app.window(kMainLabel)) {
        if (hooks.save_sizes) hooks.save_sizes();
        close_main_after_page_work(app, *main);
    }
}

void set_unsaved_changes(std::string_view label, bool dirty) {
    if (auto* flag = window_dirty_flag(label)) flag->store(dirty);
}

bool has_unsaved_changes(std::string_view label) {
    const auto* flag = window_dirty_flag(label);
    return flag != nullptr && flag->load();
}

void on_window_event(webview::Window& window, webview::WindowEvent& event) {
    switch (event.kind) {
        case webview::WindowEvent::Kind::CloseRequested:
            if (window.label() != kMainLabel) break;
            event.prevent_close = true;
            if (g_main_dirty.load()) {
                window.emit("main://close-requested", nullptr);
            } else {
                close_main_after_page_work(window.application(), window);
            }
            break;
        case webview::WindowEvent::Kind::Destroyed:
            set_unsaved_changes(window.label(), false);
            if (window.label() == kMainLabel) g_main_close.waiting = false;
            break;
        case webview::WindowEvent::Kind::PageLoaded:
            window_log()->debug("window {}: page loaded ({})", window.label(), window.current_url());
            break;
        default: break;
    }
}

webview::Window* dialog_parent(webview::Application& app, bool prefer_panel) {
    webview::Window* panel = app.window(kPanelLabel);
    webview::Window* main = app.window(kMainLabel);
    const auto visible = [](webview::Window* w) { return w != nullptr && w->is_visible(); };
    const auto focused = [&](webview::Window* w) { return visible(w) && w->is_focused(); };
    if (prefer_panel && visible(panel)) return panel;
    if (focused(main)) return main;
    if (focused(panel)) return panel;
    if (visible(main)) return main;
    if (visible(panel)) return panel;
    return nullptr;
}

void apply_window_theme(webview::Application& app, core::settings::Appearance appearance) {
    // The framework sets one theme for every window of the process; the mini timer keeps its
    // own page colours (it draws no widgets of the theme).
    std::optional<bool> dark;
    if (appearance == core::settings::Appearance::light) dark = false;
    if (appearance == core::settings::Appearance::dark) dark = true;
    app.set_prefer_dark(dark);
}

}  // namespace rure::app::orchestrator::windows
