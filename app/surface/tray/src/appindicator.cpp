#include "rure/app/surface/tray/appindicator.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <rerud/base/log.hpp>
#include <rerud/base/shared_library.hpp>
#include <rerud/desktop/appindicator_activation.hpp>
#include <rerud/desktop/dbusmenu.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/support/files.hpp>

#include "rure/app/surface/tray/render.hpp"
#include "rure/app/surface/tray/sni.hpp"

namespace rure::app::surface::tray::appindicator {

namespace {

const std::shared_ptr<spdlog::logger>& ai_log() {
    static const auto logger = rerud::base::log::get("rure_app::surface::tray::appindicator");
    return logger;
}

// The library's entry points, typed as its header declares them (the header is not needed to
// build): X(field, symbol, result, parameters...); a missing optional one stays null.
#define RURE_TRAY_APPINDICATOR_REQUIRED(X)                                               \
    X(indicator_new, app_indicator_new, void*, const char*, const char*, int)            \
    X(set_status, app_indicator_set_status, void, void*, int)                            \
    X(set_menu, app_indicator_set_menu, void, void*, GtkMenu*)                           \
    X(set_icon_full, app_indicator_set_icon_full, void, void*, const char*, const char*) \
    X(set_icon_theme_path, app_indicator_set_icon_theme_path, void, void*, const char*)  \
    X(set_label, app_indicator_set_label, void, void*, const char*, const char*)
#define RURE_TRAY_APPINDICATOR_OPTIONAL(X)                          \
    X(set_title, app_indicator_set_title, void, void*, const char*)

// The library's entry points, looked up once.
struct AiLibrary {
    std::string name;
    RURE_TRAY_APPINDICATOR_REQUIRED(RERUD_LIBRARY_TYPED_FIELD)
    RURE_TRAY_APPINDICATOR_OPTIONAL(RERUD_LIBRARY_TYPED_FIELD)
};

rerud::base::expected<AiLibrary, std::string> ai_load(const char* soname) {
    const auto library = RERUD_TRY(rerud::base::SharedLibrary::open(soname));
    AiLibrary table;
    table.name = soname;
    RURE_TRAY_APPINDICATOR_REQUIRED(RERUD_LIBRARY_BIND)
    RURE_TRAY_APPINDICATOR_OPTIONAL(RERUD_LIBRARY_BIND_OPTIONAL)
    return table;
}
#undef RURE_TRAY_APPINDICATOR_REQUIRED
#undef RURE_TRAY_APPINDICATOR_OPTIONAL

// The first of the two libraries that has every entry point; null without one.
const AiLibrary* ai_library() {
    static const std::optional<AiLibrary> loaded = []() -> std::optional<AiLibrary> {
        for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
            if (auto lib = ai_load(name)) return std::move(*lib);
        }
        return std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

enum class AiKind : std::uint8_t { plain = 0, check = 1, submenu = 2 };
struct AiEntry {
    GtkWidget* widget;  // a reference held
    AiKind kind;
};

// Menu id -> GTK item of the current menu.
std::mutex g_ai_items_mutex;
std::map<std::string, AiEntry> g_ai_items;

std::mutex g_ai_activation_mutex;
std::optional<rerud::desktop::appindicator_activation::Filter> g_ai_activation;

// The indicator and what it needs; main thread only.
struct AiIndicator {
    void* object = nullptr;  // AppIndicator*
    std::filesystem::path icon_folder;
    // A temporary folder made for this indicator (no runtime folder): it goes with the indicator.
    bool icon_folder_temporary = false;
    unsigned icon_serial = 0;
    std::optional<std::filesystem::path> icon_file;
    std::function<void(const std::string&)> on_menu;
    // What the indicator shows, kept so that it can be made again with the same face.
    std::string icon_name;
    std::string label;
    GtkWidget* menu = nullptr;  // a reference held
    // The check a little after it was made, and whether a host took its registration.
    guint host_check = 0;
    bool registered = false;
    // How often it was made again: for never reaching a host there, and for a host's refusal.
    unsigned remakes_unheard = 0;
    bool remade_refused = false;
    // When it may last have begun to ask a host (monotonic, microseconds): its making, or the
    // host's name appearing since (the library asks a host that came back anew). Its
    // registration's call cannot be older.
    gint64 asked_at = 0;
    // The watch of the host's name on the session bus; 0 when there is none.
    guint host_watch = 0;
};
std::optional<AiIndicator> g_ai_indicator;
// Set while the menu's own states are changed, so that those changes are no clicks.
bool g_ai_quiet = false;

// A client's or project's name as the menu item's text. The items read mnemonics, so that the
// library hands the text to the host in dbusmenu's own escape ("_" written twice) both when the
// menu is built and when a text changes in place; an unescaped "_" would underline the next
// letter and vanish. Nothing else has a meaning there: an "&" stays one. Names come from the
// store, which may hold bytes that are no UTF-8; the library hands the text on to the bus, where
// GLib refuses such a string (the item shows no text), so each such byte is made U+FFFD first, as
// for the indicator's label.
std::string ai_label(std::string_view name) {
    return ::rerud::desktop::dbusmenu::escape_label(::rerud::graph::text::to_utf8_lossy(name));
}

void ai_release_items(std::map<std::string, AiEntry>& items) {
    for (auto& [id, entry] : items) g_object_unref(entry.widget);
    items.clear();
}

void ai_on_activate(GtkMenuItem* item, gpointer) {
    if (g_ai_quiet || !g_ai_indicator || !g_ai_indicator->on_menu) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "rure-menu-id"));
    if (id != nullptr) g_ai_indicator->on_menu(id);
}

rerud::base::expected<void, std::string> ai_append(GtkWidget* menu, const std::vector<TrayMenuItem>& items,
                                                   std::map<std::string, AiEntry>& table) {
    for (const auto& item : items) {
        GtkWidget* widget = nullptr;
        AiKind kind = AiKind::plain;
        const std::string label = ai_label(item.label);
        switch (item.kind) {
            case TrayMenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
            case TrayMenuItem::Kind::Item: widget = gtk_menu_item_new_with_mnemonic(label.c_str()); break;
            case TrayMenuItem::Kind::Check:
                widget = gtk_check_menu_item_new_with_mnemonic(label.c_str());
                kind = AiKind::check;
                if (widget != nullptr) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
                break;
            case TrayMenuItem::Kind::Submenu: {
                widget = gtk_menu_item_new_with_mnemonic(label.c_str());
                kind = AiKind::submenu;
                GtkWidget* sub = gtk_menu_new();
                if (widget == nullptr || sub == nullptr) return rerud::base::unexpected(std::string("menu item not created"));
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
                if (auto appended = ai_append(sub, item.children, table); !appended) return appended;
                break;
            }
        }
        if (widget == nullptr) return rerud::base::unexpected(fmt::format("menu item {} not created", item.id));
        if (item.kind != TrayMenuItem::Kind::Separator) {
            gtk_widget_set_sensitive(widget, item.enabled);
            g_object_set_data_full(G_OBJECT(widget), "rure-menu-id", g_strdup(item.id.c_str()), g_free);
            if (item.kind != TrayMenuItem::Kind::Submenu) g_signal_connect(widget, "activate", G_CALLBACK(ai_on_activate), nullptr);
            table[item.id] = AiEntry{GTK_WIDGET(g_object_ref(widget)), kind};
        }
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return {};
}

// Writes the icon as a PNG under a fresh name (the host caches icons by name) and shows it.
rerud::base::expected<void, std::string> ai_show_icon(AiIndicator& indicator, const TrayIconSpec& spec) {
    const render::RgbaImage image = render::icon_image(spec, kIconSize);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    if (pixbuf == nullptr) return rerud::base::unexpected(std::string("icon image not created"));
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string message = error != nullptr ? error->message : "PNG encoding failed";
        g_clear_error(&error);
        return rerud::base::unexpected(std::move(message));
    }
    const std::string name = fmt::format("rure-tray-{}", ++indicator.icon_serial);
    const auto file = indicator.icon_folder / (name + ".png");
    auto written = rerud::support::write_atomic(file, std::string_view(buffer, length));
    g_free(buffer);
    if (!written) return rerud::base::unexpected(written.error().to_string());
    const AiLibrary* lib = ai_library();
    lib->set_icon_theme_path(indicator.object, indicator.icon_folder.c_str());
    lib->set_icon_full(indicator.object, name.c_str(), std::string(kTooltip).c_str());
    indicator.icon_name = name;
    if (indicator.icon_file) {
        std::error_code ec;
        std::filesystem::remove(*indicator.icon_file, ec);
    }
    indicator.icon_file = file;
    return {};
}

struct AiIconFolder {
    std::filesystem::path path;
    bool temporary = false;
};

std::optional<AiIconFolder> ai_icon_folder() {
    if (auto folder = sni::prepare_icon_folder(sni::start_options_from_environment().runtime_dir))
        return AiIconFolder{std::move(*folder), false};
    gchar* made = g_dir_make_tmp("rure-tray-XXXXXX", nullptr);
    if (made == nullptr) return std::nullopt;
    AiIconFolder folder{std::filesystem::path(made), true};
    g_free(made);
    return folder;
}

// The icon file shown last and, when the folder was made for the indicator, the folder too.
void ai_remove_icon_files(const AiIndicator& indicator) {
    std::error_code ec;
    if (indicator.icon_folder_temporary) {
        std::filesystem::remove_all(indicator.icon_folder, ec);
    } else if (indicator.icon_file) {
        std::filesystem::remove(*indicator.icon_file, ec);
    }
}


// Hands the indicator its menu (the library takes its own reference) and keeps one for a remake.
void ai_give_menu(AiIndicator& indicator, GtkWidget* menu) {
    ai_library()->set_menu(indicator.object, GTK_MENU(menu));
    if (indicator.menu != nullptr) g_object_unref(indicator.menu);
    indicator.menu = menu;
}

// The library makes its watcher proxy only when it sees the tray host's name appear, and only
// with the session bus it asked for when it was made. Should the name's appearance reach it
// before that bus (its two requests race on GIO's threads while the host already runs), it never
// reaches the host, and the icon stays away until the host restarts. Under load that befalls an
// indicator made again as well as the first one. So a little after each making, an indicator a
// host is there for but that has not registered is made again: one that never reached the host
// (the library's "connected" stays false) up to kUnheardRemakes times, one the host turned away
// (its object not exported yet) once, so that a host that turns every registration away is not
// asked again every few seconds. Later appearances of a host reach an indicator whose bus is long
// connected.
constexpr guint kHostCheckSeconds = 5;
constexpr unsigned kUnheardRemakes = 3;

// The library says so when a host took the registration (its "connected" says only that it asked one).
void ai_on_connection_changed(GObject* object, gboolean registered, gpointer) {
    if (g_ai_indicator && g_ai_indicator->object == object) g_ai_indicator->registered = registered != FALSE;
}

void* ai_new_indicator() {
    void* object = ai_library()->indicator_new(std::string(kTrayId).c_str(), "", 0);
    if (object != nullptr) g_signal_connect(object, "connection-changed", G_CALLBACK(ai_on_connection_changed), nullptr);
    return object;
}

// Whether a tray host owns its name on the session bus now (one short call to the bus).
bool ai_host_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

void ai_on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    if (g_ai_indicator) g_ai_indicator->asked_at = g_get_monotonic_time();
}

// Watches the host's name on the session bus the library uses (the process's own), so that an
// indicator asking a host that came back is known to wait for its answer.
void ai_watch_host(AiIndicator& indicator) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    indicator.host_watch = g_bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher",
                                                          G_BUS_NAME_WATCHER_FLAGS_NONE, ai_on_host_appeared, nullptr,
                                                          nullptr, nullptr);
    g_object_unref(bus);
}

// Gives the indicator its title, label and menu as kept, and shows it.
void ai_dress(const AiIndicator& indicator) {
    const AiLibrary* lib = ai_library();
    if (lib->set_title != nullptr) lib->set_title(indicator.object, std::string(kTooltip).c_str());
    if (!indicator.label.empty()) lib->set_label(indicator.object, indicator.label.c_str(), "");
    if (indicator.menu != nullptr) lib->set_menu(indicator.object, GTK_MENU(indicator.menu));
    lib->set_status(indicator.object, 1);
}

// Whether the library reached a host with the indicator (it asked the host's watcher, whatever
// the answer); none when the library does not say (no "connected" property).
std::optional<bool> ai_connected(void* object) {
    GObject* indicator = G_OBJECT(object);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "connected") == nullptr) return std::nullopt;
    gboolean connected = FALSE;
    g_object_get(indicator, "connected", &connected, nullptr);
    return connected != FALSE;
}

// A library that does not say counts as having reached the host.
bool ai_reached_host(void* object) { return ai_connected(object).value_or(true); }

// Longer than the session bus's time-out for a call without one of its own (25 s).
constexpr gint64 kCallLimitUs = 30 * G_USEC_PER_SEC;

// Whether the library asked a host for the indicator and has had no answer yet: its call (which
// holds a reference of the library's) is under way, for as long as the bus's call time-out at most.
// A library without "connected" does not say so.
bool ai_registration_unanswered(const AiIndicator& indicator) {
    GObject* object = G_OBJECT(indicator.object);
    return !indicator.registered && g_get_monotonic_time() - indicator.asked_at < kCallLimitUs &&
           g_atomic_int_get(&object->ref_count) > 1 && ai_connected(object) == std::optional<bool>(true);
}

// Indicators let go while their registration was under way, with our reference, until the library
// let go of theirs (the call answered) or the longest a call waits for its answer has passed.
// Its icon folder stays on the icon theme's path meanwhile: the library looks for it there once
// the call timed out, and reads past the end of the path when it is not on it.
struct AiParting {
    GObject* object;
    gint64 since;  // monotonic, microseconds
    std::filesystem::path icon_folder;
};
std::vector<AiParting> g_ai_parting;
guint g_ai_parting_watch = 0;
constexpr guint kPartingPollMs = 250;

void ai_theme_path(const std::filesystem::path& folder, bool on);

bool ai_folder_parted(const std::filesystem::path& folder) {
    return std::ranges::any_of(g_ai_parting, [&](const AiParting& parting) { return parting.icon_folder == folder; });
}

gboolean ai_watch_parting(gpointer) {
    const gint64 now = g_get_monotonic_time();
    std::vector<std::filesystem::path> left;
    std::erase_if(g_ai_parting, [now, &left](const AiParting& parting) {
        if (g_atomic_int_get(&parting.object->ref_count) > 1) {
            if (now - parting.since < kCallLimitUs) return false;
            // Whatever the library holds now is no call of its own: the indicator is let go as
            // one it keeps for good.
            g_object_run_dispose(parting.object);
        }
        g_object_unref(parting.object);
        left.push_back(parting.icon_folder);
        return true;
    });
    for (const auto& folder : left) {
        if (!ai_folder_parted(folder) && !(g_ai_indicator && g_ai_indicator->icon_folder == folder))
            ai_theme_path(folder, false);
    }
    if (!g_ai_parting.empty()) return G_SOURCE_CONTINUE;
    g_ai_parting_watch = 0;
    return G_SOURCE_REMOVE;
}

// Hides the indicator and drops our reference. While the library still waits for its session
// bus, or keeps the reference it took after the race for a watcher proxy it never got (for good,
// also once a host that came back took the indicator), ours is not the last reference: left as it
// is, the indicator keeps its object on its bus path (or exports it there once that bus comes), so
// that no indicator made later can take the path, and it keeps following the icon theme, whose
// path no longer holds its folder (the library then reads past the path's end). Disposed, it lets
// go of both, and a bus that comes later finds it inert. One that only we hold goes with our
// reference (disposing it first upsets its finalisation). One whose registration the host has not
// answered yet is not disposed: the call's answer would reach a disposed indicator, and the
// library then frees what it no longer holds (a crash once the call times out). It waits with our
// reference until the library let go of it.
void ai_drop(const AiIndicator& indicator) {
    ai_library()->set_status(indicator.object, 0);
    GObject* object = G_OBJECT(indicator.object);
    if (ai_registration_unanswered(indicator)) {
        g_ai_parting.push_back(AiParting{object, g_get_monotonic_time(), indicator.icon_folder});
        if (g_ai_parting_watch == 0) g_ai_parting_watch = g_timeout_add(kPartingPollMs, ai_watch_parting, nullptr);
        return;
    }
    if (g_atomic_int_get(&object->ref_count) > 1) g_object_run_dispose(object);
    g_object_unref(object);
}

void ai_remake(AiIndicator& indicator) {
    const AiLibrary* lib = ai_library();
    void* fresh = ai_new_indicator();
    if (fresh == nullptr) {
        ai_log()->warn("AppIndicator tray not made again: {}", "app_indicator_new failed");
        return;
    }
    ai_drop(indicator);
    indicator.object = fresh;
    indicator.registered = false;
    indicator.asked_at = g_get_monotonic_time();
    lib->set_icon_theme_path(fresh, indicator.icon_folder.c_str());
    lib->set_icon_full(fresh, indicator.icon_name.c_str(), std::string(kTooltip).c_str());
    ai_dress(indicator);
}

gboolean ai_check_host(gpointer) {
    if (!g_ai_indicator) return G_SOURCE_REMOVE;
    AiIndicator& indicator = *g_ai_indicator;
    indicator.host_check = 0;
    if (indicator.registered || !ai_host_present()) return G_SOURCE_REMOVE;
    if (ai_registration_unanswered(indicator)) {
        // A slow host: its answer decides, at the next check, whether it turned the indicator away.
        indicator.host_check = g_timeout_add_seconds(kHostCheckSeconds, ai_check_host, nullptr);
        return G_SOURCE_REMOVE;
    }
    if (!ai_reached_host(indicator.object)) {
        if (indicator.remakes_unheard >= kUnheardRemakes) {
            ai_log()->warn("AppIndicator tray made {} times never reached the tray host; it stays as it is",
                           kUnheardRemakes + 1);
            return G_SOURCE_REMOVE;
        }
        ++indicator.remakes_unheard;
        ai_log()->info("AppIndicator tray had not reached the tray host; making it again");
    } else {
        if (indicator.remade_refused) return G_SOURCE_REMOVE;
        indicator.remade_refused = true;
        ai_log()->info("AppIndicator tray was not taken by the tray host; making it again");
    }
    ai_remake(indicator);
    indicator.host_check = g_timeout_add_seconds(kHostCheckSeconds, ai_check_host, nullptr);
    return G_SOURCE_REMOVE;
}

// When a host turns the registration away, the library falls back to a status icon, and on the
// way reads past the end of the icon theme's search path unless the indicator's icon folder is
// already on it (then it stops there). So the folder is on the default theme's path while the
// indicator lives; that is also where the status icon finds the icon by name.
void ai_theme_path(const std::filesystem::path& folder, bool on) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr) return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    std::vector<const gchar*> kept;
    bool present = false;
    for (gint i = 0; i < count; ++i) {
        if (folder == paths[i]) {
            present = true;
        } else {
            kept.push_back(paths[i]);
        }
    }
    if (on && !present) gtk_icon_theme_append_search_path(theme, folder.c_str());
    if (!on && present) gtk_icon_theme_set_search_path(theme, kept.data(), static_cast<gint>(kept.size()));
    g_strfreev(paths);
}

// Drops the indicator, its watch and its menu; the icon files stay to the caller.
void ai_release(AiIndicator& indicator) {
    if (indicator.host_check != 0) g_source_remove(indicator.host_check);
    indicator.host_check = 0;
    if (indicator.host_watch != 0) g_bus_unwatch_name(indicator.host_watch);
    indicator.host_watch = 0;
    ai_drop(indicator);
    if (!ai_folder_parted(indicator.icon_folder)) ai_theme_path(indicator.icon_folder, false);
    if (indicator.menu != nullptr) g_object_unref(indicator.menu);
    indicator.menu = nullptr;
}

}  // namespace

std::optional<std::string> library_name() {
    const AiLibrary* lib = ai_library();
    if (lib == nullptr) return std::nullopt;
    return lib->name;
}

rerud::base::expected<GtkWidget*, std::string> build_menu(const std::vector<TrayMenuItem>& menu) {
    GtkWidget* root = gtk_menu_new();
    if (root == nullptr) return rerud::base::unexpected(std::string("menu not created"));
    g_object_ref_sink(root);
    std::map<std::string, AiEntry> table;
    g_ai_quiet = true;
    auto appended = ai_append(root, menu, table);
    g_ai_quiet = false;
    if (!appended) {
        ai_release_items(table);
        g_object_unref(root);
        return rerud::base::unexpected(appended.error());
    }
    {
        const std::lock_guard lock(g_ai_items_mutex);
        ai_release_items(g_ai_items);
        g_ai_items = std::move(table);
    }
    return root;
}

bool install(const TrayModel& model, Callbacks callbacks) {
    const AiLibrary* lib = ai_library();
    if (lib == nullptr) {
        ai_log()->warn("AppIndicator tray failed: {}", "no AppIndicator library");
        return false;
    }
    auto menu = build_menu(model.menu);
    if (!menu) {
        ai_log()->warn("tray menu: {}", menu.error());
        return false;
    }
    // The filter connects the session bus, before the indicator asks for it.
    auto filter = rerud::desktop::appindicator_activation::install(kTrayId, std::move(callbacks.post_activation));
    auto folder = ai_icon_folder();
    void* object = folder ? ai_new_indicator() : nullptr;
    if (object == nullptr) {
        g_object_unref(*menu);
        if (folder && folder->temporary) {
            std::error_code ec;
            std::filesystem::remove_all(folder->path, ec);
        }
        ai_log()->warn("AppIndicator tray failed: {}", folder ? "app_indicator_new failed" : "no folder for the icon");
        return false;
    }
    g_ai_indicator.emplace();
    g_ai_indicator->object = object;
    g_ai_indicator->asked_at = g_get_monotonic_time();
    ai_watch_host(*g_ai_indicator);
    g_ai_indicator->icon_folder = std::move(folder->path);
    g_ai_indicator->icon_folder_temporary = folder->temporary;
    g_ai_indicator->on_menu = std::move(callbacks.on_menu);
    ai_theme_path(g_ai_indicator->icon_folder, true);
    if (auto shown = ai_show_icon(*g_ai_indicator, model.icon); !shown) {
        ai_log()->warn("AppIndicator tray failed: {}", shown.error());
        g_object_unref(*menu);
        ai_release(*g_ai_indicator);
        ai_remove_icon_files(*g_ai_indicator);
        g_ai_indicator.reset();
        return false;
    }
    g_ai_indicator->label = ::rerud::graph::text::to_utf8_lossy(model.label);
    g_ai_indicator->menu = *menu;  // our reference, kept for a remake
    ai_dress(*g_ai_indicator);
    g_ai_indicator->host_check = g_timeout_add_seconds(kHostCheckSeconds, ai_check_host, nullptr);

    if (filter) {
        const std::lock_guard lock(g_ai_activation_mutex);
        g_ai_activation = std::move(*filter);
    } else {
        ai_log()->warn("AppIndicator activation unavailable: {}", filter.error().text());
    }
    ai_log()->info("AppIndicator tray installed");
    return true;
}

void set_menu(const TrayModel& model) {
    if (!g_ai_indicator) return;
    auto menu = build_menu(model.menu);
    if (!menu) {
        ai_log()->warn("tray menu rebuild: {}", menu.error());
        return;
    }
    ai_give_menu(*g_ai_indicator, *menu);
}

void update_texts(const std::vector<TrayMenuItem>& installed, const TrayModel& model) {
    const std::lock_guard lock(g_ai_items_mutex);
    const auto old_items = flatten_menu(installed);
    const auto new_items = flatten_menu(model.menu);
    g_ai_quiet = true;
    for (std::size_t i = 0; i < new_items.size(); ++i) {
        const TrayMenuItem& item = *new_items[i];
        if (i < old_items.size() && *old_items[i] == item) continue;
        const auto it = g_ai_items.find(item.id);
        if (it == g_ai_items.end()) continue;
        const AiKind want = item.kind == TrayMenuItem::Kind::Check     ? AiKind::check
                            : item.kind == TrayMenuItem::Kind::Submenu ? AiKind::submenu
                                                                       : AiKind::plain;
        if (it->second.kind != want) continue;
        GtkWidget* widget = it->second.widget;
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), ai_label(item.label).c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        if (want == AiKind::check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
    }
    g_ai_quiet = false;
}

void sync_check_states(const std::vector<TrayMenuItem>& menu) {
    const std::lock_guard lock(g_ai_items_mutex);
    g_ai_quiet = true;
    for (const TrayMenuItem* item : flatten_menu(menu)) {
        if (item->kind != TrayMenuItem::Kind::Check) continue;
        const auto it = g_ai_items.find(item->id);
        if (it == g_ai_items.end() || it->second.kind != AiKind::check) continue;
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), item->checked);
    }
    g_ai_quiet = false;
}

void set_icon(const TrayIconSpec& icon) {
    if (!g_ai_indicator) return;
    if (auto shown = ai_show_icon(*g_ai_indicator, icon); !shown) ai_log()->warn("tray set_icon: {}", shown.error());
}

void set_title(const std::string& label) {
    if (!g_ai_indicator) return;
    g_ai_indicator->label = ::rerud::graph::text::to_utf8_lossy(label);
    ai_library()->set_label(g_ai_indicator->object, g_ai_indicator->label.c_str(), "");
}

void remove() {
    {
        const std::lock_guard lock(g_ai_activation_mutex);
        g_ai_activation.reset();
    }
    if (g_ai_indicator) {
        ai_release(*g_ai_indicator);
        ai_remove_icon_files(*g_ai_indicator);
        g_ai_indicator.reset();
    }
    const std::lock_guard lock(g_ai_items_mutex);
    ai_release_items(g_ai_items);
}

bool present() { return g_ai_indicator.has_value(); }

}  // namespace rure::app::surface::tray::appindicator
