#include "rerud/desktop/error.hpp"

#include <array>

#include <fmt/format.h>

namespace rerud::desktop {

BusError BusError::reply(std::string name, std::optional<std::string> description) {
    BusError e;
    e.kind = Kind::ErrorReply;
    e.name = std::move(name);
    e.description = std::move(description);
    return e;
}

BusError BusError::library(std::string message, std::string name) {
    BusError e;
    e.kind = Kind::Library;
    e.name = std::move(name);
    e.message = std::move(message);
    return e;
}

std::string BusError::text() const {
    if (kind == Kind::Library) return message;
    if (!description) return name;
    return name + ": " + *description;
}

bool is_absence_error_name(std::string_view name) {
    static constexpr std::array<std::string_view, 5> names = {
        "org.freedesktop.DBus.Error.ServiceUnknown",   "org.freedesktop.DBus.Error.NameHasNoOwner",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownObject",
        "org.freedesktop.DBus.Error.UnknownMethod",
    };
    for (const auto n : names)
        if (n == name) return true;
    return false;
}

std::string SniError::text() const {
    switch (kind) {
        case Kind::NoWatcher: return "no StatusNotifierWatcher on the session bus";
        case Kind::Refused: return fmt::format("StatusNotifierWatcher refused the item: {}", detail);
        case Kind::NameTaken: return fmt::format("bus name {} is taken", detail);
        case Kind::DBus: break;
    }
    return fmt::format("D-Bus: {}", detail);
}

namespace {
constexpr std::string_view kPortalGone = ": the portal went away";
}  // namespace

GlobalShortcutsError GlobalShortcutsError::portal_went_away(std::string_view method) {
    return unexpected_reply(std::string(method) + std::string(kPortalGone));
}

bool GlobalShortcutsError::portal_gone() const {
    return kind == Kind::UnexpectedReply && std::string_view(detail).ends_with(kPortalGone);
}

std::string GlobalShortcutsError::text() const {
    switch (kind) {
        case Kind::Unavailable: return "GlobalShortcuts portal not available";
        case Kind::Cancelled: return "cancelled by the user";
        case Kind::RequestFailed: return fmt::format("portal request failed (response {})", code);
        case Kind::NoSession: return "no session (create_session first)";
        case Kind::NotAllowed: return fmt::format("not allowed by the portal: {}", detail);
        case Kind::DBus: return fmt::format("D-Bus: {}", detail);
        case Kind::UnexpectedReply: return fmt::format("unexpected portal reply: {}", detail);
        case Kind::UnsupportedCall: break;
    }
    return fmt::format("the GlobalShortcuts portal (version {}) does not offer this call", code);
}

}  // namespace rerud::desktop
