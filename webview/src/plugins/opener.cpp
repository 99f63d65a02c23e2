#include "rure/webview/plugins/opener.hpp"

#include <gio/gio.h>

#include "rerud/base/log.hpp"

namespace rure::webview::opener {
namespace {

rerud::base::expected<void, std::string> launch_uri(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        std::string text = error != nullptr ? error->message : "no application";
        g_clear_error(&error);
        return rerud::base::unexpected(text);
    }
    return {};
}

// A call that got no answer in time still reached the file manager: one the bus starts on the
// first call answers late, and shows the item when it does.
bool delivered_without_answer(const GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

}  // namespace

Scope default_url_scope() {
    Scope scope;
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) scope.allow.push_back({{"url", p}});
    return scope;
}

rerud::base::expected<void, std::string> open_url(std::string_view url, const Scope& scope) {
    const std::string text(url);
    if (!scope.allows("url", text)) {
        return rerud::base::unexpected("URL " + text + " is not allowed by the opener's scope");
    }
    return launch_uri(text.c_str());
}

rerud::base::expected<void, std::string> open_path(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return rerud::base::unexpected("not found: " + path.string());
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    auto result = launch_uri(uri);
    g_free(uri);
    g_object_unref(file);
    return result;
}

rerud::base::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return rerud::base::unexpected("not found: " + path.string());
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool shown = false;
    if (bus != nullptr) {
        const char* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        if (reply != nullptr) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    if (error != nullptr) {
        // Opening the folder as well would show it in a second window.
        shown = delivered_without_answer(error);
        const auto log = rerud::base::log::get("rure_webview::opener");
        if (shown) {
            log->debug("file manager answers late: {}", error->message);
        } else {
            log->debug("file manager not reachable: {}", error->message);
        }
        g_clear_error(&error);
    }
    g_free(uri);
    if (shown) return {};
    return open_path(path.parent_path().empty() ? path : path.parent_path());
}

}  // namespace rure::webview::opener
