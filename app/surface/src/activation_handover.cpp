// The hand-over of a later start that carries an activation token. Compiled on its own, outside
// the unity batch: the program's entry (app/src/main.cpp) makes the hand-over with this object,
// the bus connection and GIO alone, before the window toolkit and the web engine are loaded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <gio/gio.h>
#include <rerud/base/utf8_trim.hpp>
#include <rerud/desktop/bus.hpp>

#include "gerror_text.hpp"
#include "rure/app/surface/activation.hpp"
#include "rure/app/surface/activation_bus.hpp"

namespace rure::app::surface::activation {

std::optional<std::string> usable_token(std::string_view text) {
    const std::string_view t = rerud::base::utf8::trim(text);
    if (t.empty() || t.size() > kMaxTokenBytes) return std::nullopt;
    for (char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E) return std::nullopt;
    }
    return std::string(t);
}

rerud::base::expected<bool, webview::HandOverError> hand_over(const std::vector<std::string>& argv,
                                                              const EnvLookup& env, const SendActivate& send) {
    std::optional<std::string> token;
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (auto value = env(name)) token = usable_token(*value);
        if (token) break;
    }
    if (!token) return false;
    auto sent = send(*token, argv);
    if (sent) return true;
    if (sent.error().running) return rerud::base::unexpected(std::move(sent.error()));
    return false;
}

void forward_to_running_instance(const std::vector<std::string>& argv) {
    // The variables as they are: a value that is no valid UTF-8 has bytes outside printable
    // ASCII, so it gives no usable token either, and the next variable is tried.
    const EnvLookup env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const auto handed = hand_over(argv, env, [](const std::string& token, const auto& args) {
        return linux::send_activate(token, args);
    });
    if (handed && *handed) std::exit(0);
    if (!handed) {
        std::fprintf(stderr, "rure: %s\n", webview::unanswered_start_text(handed.error().text).c_str());
        std::exit(1);
    }
}

namespace linux {
namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, G_MAXINT));
}

}  // namespace

rerud::base::expected<void, webview::HandOverError> send_activate(const std::string& token,
                                                                  const std::vector<std::string>& argv,
                                                                  std::chrono::milliseconds limit) {
    const auto not_sent = [](std::string text) {
        return rerud::base::unexpected(webview::HandOverError{std::move(text), false});
    };
    const auto deadline = Clock::now() + limit;
    auto bus = rerud::desktop::BusConnection::open_session("rure-activ-call", limit);
    if (!bus) return not_sent(bus.error().text());
    GDBusConnection* connection = (*bus)->get();
    GError* error = nullptr;
    GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kActivationBusName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error);
    if (owner == nullptr) return not_sent(gerror_text(error));
    gboolean has_owner = FALSE;
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
    if (!has_owner) return not_sent("no running Rure");

    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& a : argv) g_variant_builder_add(&list, "s", webview::bus_argument(a).c_str());
    gchar* valid_token = g_utf8_make_valid(token.c_str(), static_cast<gssize>(token.size()));
    GVariant* reply = g_dbus_connection_call_sync(connection, kActivationBusName, kActivationPath,
                                                  kActivationInterface, "Activate",
                                                  g_variant_new("(sas)", valid_token, &list), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, remaining_ms(deadline), nullptr, &error);
    g_free(valid_token);
    if (reply == nullptr) {
        // An error the running instance (or the bus) sent back means the call was not carried
        // out, and the single-instance hand-over may still take the start. No answer at all (the
        // limit passed, the connection went) leaves it open whether it was.
        const bool answered = g_dbus_error_is_remote_error(error);
        return rerud::base::unexpected(webview::HandOverError{gerror_text(error), !answered});
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace linux

}  // namespace rure::app::surface::activation
