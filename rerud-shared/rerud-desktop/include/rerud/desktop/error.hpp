// The errors of the desktop library, each with its display texts in one place (src/error.cpp):
// a failed D-Bus call or send (BusError), the tray item's registration error (SniError) and the
// GlobalShortcuts portal client's error (GlobalShortcutsError). Operations return them as the
// error value of an expected; nothing is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::desktop {

// A D-Bus call or send that failed: either the peer's error reply (error name and, when the reply
// carries one, its description) or a failure of the D-Bus library itself (a closed connection, a
// time-out, a body that does not decode). A library failure that stands for one of the standard
// D-Bus errors carries that error's name as well.
struct BusError {
    enum class Kind : std::uint8_t { ErrorReply = 0, Library = 1 };

    Kind kind = Kind::Library;
    std::string name;
    std::optional<std::string> description;
    std::string message;

    static BusError reply(std::string name, std::optional<std::string> description);
    static BusError library(std::string message, std::string name = {});

    bool is_reply() const noexcept { return kind == Kind::ErrorReply; }
    // An error reply: the name, or the name, ": " and the description. A library failure: its message.
    std::string text() const;
};

// The five error names that mean the called service, object, interface or method is not there;
// compared byte for byte against the whole name.
bool is_absence_error_name(std::string_view name);

// The registration error of the own tray item.
struct SniError {
    enum class Kind : std::uint8_t { NoWatcher = 0, Refused = 1, NameTaken = 2, DBus = 3 };

    Kind kind = Kind::DBus;
    std::string detail;  // Refused: the watcher's error; NameTaken: the bus name; DBus: the failure's text

    static SniError no_watcher() { return {Kind::NoWatcher, {}}; }
    static SniError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
    static SniError name_taken(std::string name) { return {Kind::NameTaken, std::move(name)}; }
    static SniError dbus(std::string text) { return {Kind::DBus, std::move(text)}; }
    static SniError dbus(const BusError& e) { return dbus(e.text()); }

    // "no StatusNotifierWatcher on the session bus", "StatusNotifierWatcher refused the item: {}",
    // "bus name {} is taken", "D-Bus: {}".
    std::string text() const;
};

// The error of every operation of the GlobalShortcuts portal client.
struct GlobalShortcutsError {
    enum class Kind : std::uint8_t {
        Unavailable = 0,
        Cancelled = 1,
        RequestFailed = 2,
        NoSession = 3,
        NotAllowed = 4,
        DBus = 5,
        UnexpectedReply = 6,
        UnsupportedCall = 7,
    };

    Kind kind = Kind::Unavailable;
    std::uint32_t code = 0;  // RequestFailed: the response code; UnsupportedCall: the portal version
    std::string detail;      // NotAllowed, DBus, UnexpectedReply: the text in the display text

    static GlobalShortcutsError unavailable() { return {Kind::Unavailable, 0, {}}; }
    static GlobalShortcutsError cancelled() { return {Kind::Cancelled, 0, {}}; }
    static GlobalShortcutsError request_failed(std::uint32_t response) { return {Kind::RequestFailed, response, {}}; }
    static GlobalShortcutsError no_session() { return {Kind::NoSession, 0, {}}; }
    static GlobalShortcutsError not_allowed(std::string text) { return {Kind::NotAllowed, 0, std::move(text)}; }
    static GlobalShortcutsError dbus(const BusError& e) { return {Kind::DBus, 0, e.text()}; }
    static GlobalShortcutsError unexpected_reply(std::string text) {
        return {Kind::UnexpectedReply, 0, std::move(text)};
    }
    static GlobalShortcutsError unsupported_call(std::uint32_t version) { return {Kind::UnsupportedCall, version, {}}; }
    // An UnexpectedReply: the portal left the bus while `method` waited for its answer.
    static GlobalShortcutsError portal_went_away(std::string_view method);

    // Whether this is the error of portal_went_away: the request and the session it was for died
    // with the portal.
    bool portal_gone() const;

    std::string text() const;
};

}  // namespace rerud::desktop
