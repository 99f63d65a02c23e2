// The application: its making (the display, the worker threads, the web context with the asset
// scheme), its main loop and exit hooks, its end, and the WebDriver automation of test builds.
#include "rure/webview/application.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "allocator_pace.hpp"
#include "application_impl.hpp"
#include "view_glue.hpp"

namespace rure::webview {

namespace {

// How often a web or network process reads its memory in use, where it watches that itself.
constexpr unsigned kMemoryPollSeconds = 60;

}  // namespace

namespace detail {

std::vector<std::string> page_languages(const char* const* locale_names) {
    std::vector<std::string> tags;
    for (; locale_names != nullptr && *locale_names != nullptr; ++locale_names) {
        const std::string_view name = *locale_names;
        std::string tag(name.substr(0, name.find_first_of(".@")));
        if (tag.empty()) continue;
        // Texts in "C" are the untranslated ones: a language named after it is never reached.
        if (tag == "C" || tag == "POSIX") break;
        std::replace(tag.begin(), tag.end(), '_', '-');
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace detail

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->self = this;
    impl_->alive = std::shared_ptr<Application>(this, [](Application*) {});
    impl_->core->impl = impl_.get();
    impl_->core->make_current();
}

rerud::base::expected<std::unique_ptr<Application>, std::string> Application::create(AppConfig config) {
    static std::once_flag once;
    static bool display_ok = false;
    std::call_once(once, [] {
        display_ok = gtk_init_check(nullptr, nullptr);
        // GLib registers a type the first time anyone asks for it. The web engine's first D-Bus
        // proxy on this thread and a first keyring call on a worker asking at the same moment can
        // deadlock in GLib's type locks, so the D-Bus types are registered before any worker starts.
        g_type_ensure(G_TYPE_DBUS_CONNECTION);
        g_type_ensure(G_TYPE_DBUS_PROXY);
    });
    if (!display_ok || gdk_display_get_default() == nullptr) {
        return rerud::base::unexpected(std::string("no display: GTK cannot open one (is DISPLAY or WAYLAND_DISPLAY set?)"));
    }
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->main_thread = std::this_thread::get_id();
    // The workers come first: without any (the system's thread limit) there is no application,
    // since every blocking command would wait for them forever; with fewer than asked for it runs
    // on those.
    const unsigned threads = impl->config.worker_threads == 0 ? 1 : impl->config.worker_threads;
    Impl* raw = impl.get();
    for (unsigned i = 0; i < threads; ++i) {
        try {
            raw->pool.emplace_back([raw] { raw->worker_loop(); });
        } catch (const std::system_error& e) {
            if (raw->pool.empty()) return rerud::base::unexpected(std::string("no worker thread: ") + e.what());
            logger()->warn("{} of {} worker threads started: {}", raw->pool.size(), threads, e.what());
            break;
        }
    }
    if (impl->config.assets != nullptr) {
        impl->server = std::make_unique<AssetServer>(*impl->config.assets, impl->config.csp);
    }
    WebKitWebsiteDataManager* data = nullptr;
    if (impl->config.web_data_directory) {
        const std::string base = impl->config.web_data_directory->string();
        const std::string cache = (*impl->config.web_data_directory / "cache").string();
        data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    // Where the program's own memory monitor is off (WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR),
    // each web and network process reads its memory in use itself: once a minute is enough for
    // pages this small. The network process takes its settings when it starts, after this.
    detail::slow_allocator_return();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    webkit_website_data_manager_set_memory_pressure_settings(memory);
    impl->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    if (impl->config.web_process_extensions) {
        webkit_web_context_set_web_extensions_directory(impl->context, impl->config.web_process_extensions->c_str());
    }
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), detail::on_asset_request, impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Pages take their language from the same variables as the program's own texts (LANGUAGE,
    // LC_ALL, LC_MESSAGES, LANG): by itself the engine passes over LANGUAGE and LC_MESSAGES, so
    // a desktop that sets LANGUAGE apart would show the tray in one language and every window
    // in another.
    if (const auto languages = detail::page_languages(g_get_language_names()); !languages.empty()) {
        std::vector<const char*> list;
        list.reserve(languages.size() + 1);
        for (const auto& tag : languages) list.push_back(tag.c_str());
        list.push_back(nullptr);
        webkit_web_context_set_preferred_languages(impl->context, list.data());
    }

    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        impl->initial_prefer_dark = dark;
    }
    if (!impl->config.name.empty()) g_set_prgname(impl->config.name.c_str());
    const int side = impl->config.icon_size;
    if (side > 0 && impl->config.icon_rgba.size() == static_cast<std::size_t>(side) * side * 4) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(impl->config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side,
                                                   side, side * 4, nullptr, nullptr);
        GdkPixbuf* copy = gdk_pixbuf_copy(icon);  // GTK keeps it beyond the configuration's life
        gtk_window_set_default_icon(copy);
        g_object_unref(copy);
        g_object_unref(icon);
    }

    std::unique_ptr<Application> app(new Application(std::move(impl)));
    detail::register_builtin_commands(*app);
    return app;
}

Application::~Application() {
    Impl& i = *impl_;
    // Work posted by threads that outlive the application finds it gone, even while the loop is drained below.
    i.alive.reset();
    // Windows first: no more requests or messages arrive after this.
    auto windows = std::move(i.windows);
    i.windows.clear();
    windows.clear();
    i.stop_pool();
    // From here on work handed over by other threads is dropped; what they handed over before
    // (replies, asset responses) is finished while everything still exists.
    i.core->close();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    i.core->detach();
    i.graveyard.clear();
    if (i.loop != nullptr) g_main_loop_unref(i.loop);
    if (i.context != nullptr) g_object_unref(i.context);
}

const AppConfig& Application::config() const { return impl_->config; }

int Application::run() {
    if (impl_->loop == nullptr) impl_->loop = g_main_loop_new(nullptr, FALSE);
    if (!impl_->quit_requested.exchange(false)) g_main_loop_run(impl_->loop);
    const int code = impl_->core->exit_code.load();
    const auto hooks = impl_->exit_hooks;
    for (const auto& hook : hooks) {
        try {
            hook(code);
        } catch (const std::exception& e) {
            logger()->error("exit hook failed: {}", e.what());
        }
    }
    return code;
}

void Application::on_exit(std::function<void(int exit_code)> hook) { impl_->exit_hooks.push_back(std::move(hook)); }

namespace {

// A session's first browsing context: the preferred window's view, shown. A session may ask
// before the program has opened it: the main loop runs on until it is there (a minute at
// most), then the first window's view is taken.
WebKitWebView* automation_first_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<Application*>(data);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (app->window(app->automation_label()) == nullptr && std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, TRUE);
    }
    Window* window = app->window(app->automation_label());
    if (window == nullptr) {
        const auto all = app->windows();
        if (all.empty()) return nullptr;
        window = all.front();
    }
    window->show();
    return window->web_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<Application*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config().name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_first_view), app);
    logger()->warn("automation session {} started", webkit_automation_session_get_id(session));
}

}  // namespace

void Application::allow_automation(std::string preferred_label) {
    impl_->automation = true;
    impl_->automation_label = std::move(preferred_label);
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(automation_started), this);
}

bool Application::automation_allowed() const { return impl_->automation; }

const std::string& Application::automation_label() const { return impl_->automation_label; }

}  // namespace rure::webview
