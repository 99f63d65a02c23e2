// The client of the XDG desktop portal's org.freedesktop.portal.GlobalShortcuts on a session-bus
// connection of its own: it registers the app id (portal_registry), opens a portal session, binds
// shortcuts in it, follows their activations and the desktop's rebinding, opens the desktop's
// configuration dialog and closes the session. Requests follow the portal's pattern: a request
// token, the predicted request path, and the Response signal of org.freedesktop.portal.Request,
// waited for at most `response_timeout` (the portal may be showing a dialog).
//
// Signals are taken only from the current owner of org.freedesktop.portal.Desktop. Every call
// blocks its caller; a client is used by one thread at a time, while its streams may be waited
// on from other threads. Closing the client's session, dropping the client, or the portal closing
// the session (org.freedesktop.portal.Session's Closed) ends its streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include "rerud/desktop/bus.hpp"
#include "rerud/desktop/error.hpp"
#include "rerud/desktop/portal_registry.hpp"

namespace rerud::desktop::global_shortcuts {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

struct ShortcutSpec {
    std::string id;
    std::string description;
    std::optional<std::string> preferred_trigger;  // in the portal's trigger notation
};

struct BoundShortcut {
    std::string id;
    std::optional<std::string> description;
    std::optional<std::string> trigger_description;  // an empty text counts as absent
    bool operator==(const BoundShortcut&) const = default;
};

struct ClientOptions {
    std::chrono::milliseconds response_timeout = std::chrono::minutes(5);
    std::chrono::milliseconds connect_timeout = std::chrono::seconds(5);
};

namespace detail {
struct SignalQueue;
struct Core;
}  // namespace detail

// The Activated signals of one bound session.
class ActivationStream {
public:
    // The id of the next activated shortcut of the session; none when the stream has ended (the
    // connection closed, the client or the portal closed the session, the portal went away, or
    // stop()).
    std::optional<std::string> wait();
    // Ends the stream; any thread. A waiting wait() returns none.
    void stop();
    // Whether the stream ended because the portal went away (its session died with it): the
    // shortcut is bound to nothing until it is bound again.
    bool portal_left() const;
    // Whether the stream ended because the portal closed the session while it stayed: the
    // shortcut is bound to nothing until it is bound again.
    bool session_closed() const;
    const std::string& session() const noexcept { return session_; }

private:
    friend class GlobalShortcuts;
    ActivationStream(std::shared_ptr<detail::SignalQueue> queue, std::string session);
    std::shared_ptr<detail::SignalQueue> queue_;
    std::string session_;
};

// The ShortcutsChanged signals of one bound session; they end as the session's activations do.
class ShortcutsChangedStream {
public:
    // The shortcuts of the next change for the session (entries as bound_shortcut_from_value
    // reads them); none when the stream has ended.
    std::optional<std::vector<BoundShortcut>> wait();
    void stop();
    const std::string& session() const noexcept { return session_; }

private:
    friend class GlobalShortcuts;
    ShortcutsChangedStream(std::shared_ptr<detail::SignalQueue> queue, std::string session);
    std::shared_ptr<detail::SignalQueue> queue_;
    std::string session_;
};

class GlobalShortcuts {
public:
    struct Bound;

    // A new client on a new connection; DBus when the session bus cannot be reached.
    static base::expected<GlobalShortcuts, GlobalShortcutsError> connect(ClientOptions options = {});

    // Connects, registers `app_id`, opens a session and binds `shortcut`; the client with its
    // session open and the trigger the desktop reports for the shortcut's id. A failed binding,
    // and an answer that does not list the shortcut's id, close the session it opened.
    static base::expected<Bound, GlobalShortcutsError> bind(std::string_view app_id, const ShortcutSpec& shortcut,
                                                            ClientOptions options = {});

    GlobalShortcuts(GlobalShortcuts&&) noexcept;
    GlobalShortcuts& operator=(GlobalShortcuts&&) noexcept;
    ~GlobalShortcuts();

    // The portal's interface version; Unavailable when it cannot be read as a u32.
    base::expected<std::uint32_t, GlobalShortcutsError> version();
    base::expected<void, GlobalShortcutsError> create_session();
    base::expected<std::vector<BoundShortcut>, GlobalShortcutsError> bind_shortcuts(
        const std::vector<ShortcutSpec>& shortcuts);
    // Closes the current session, if any (errors ignored), and ends the client's streams.
    void close_session();

    base::expected<ActivationStream, GlobalShortcutsError> activations();
    base::expected<ShortcutsChangedStream, GlobalShortcutsError> shortcuts_changed();
    // Opens the desktop's dialog for the session (portal version 2 or later), handing over the
    // activation token when there is one.
    base::expected<void, GlobalShortcutsError> configure_shortcuts(const std::optional<std::string>& activation_token);

    // NotAllowed with the registration note for the portal's NotAllowed error; DBus otherwise.
    GlobalShortcutsError call_error(const BusError& error) const;

    const std::optional<std::string>& session() const noexcept { return session_; }
    const std::optional<portal_registry::Registration>& registration() const noexcept { return registration_; }
    std::string unique_name() const;
    const std::string& token_prefix() const noexcept { return prefix_; }

private:
    friend void portal_registry::register_app(GlobalShortcuts&, std::string_view);
    explicit GlobalShortcuts(std::unique_ptr<detail::Core> core);
    const std::shared_ptr<BusConnection>& bus() const;
    // One portal request; the results dictionary of its Response, and in `answered_by`, when
    // given, the portal owner that sent it.
    base::expected<std::shared_ptr<GVariant>, GlobalShortcutsError> request(const char* method, GVariant* body,
                                                                            const std::string& token,
                                                                            std::string* answered_by = nullptr);

    std::unique_ptr<detail::Core> core_;
    std::optional<std::string> session_;
    std::string prefix_ = "rerud";
    std::optional<portal_registry::Registration> registration_;
};

struct GlobalShortcuts::Bound {
    GlobalShortcuts client;
    std::optional<std::string> trigger_description;
};

// Tokens from one process-wide counter: "{prefix}_req{pid}_{n}" and "{prefix}_session{pid}_{n}".
std::string request_token(std::string_view prefix);
std::string session_token(std::string_view prefix);
// "/org/freedesktop/portal/desktop/request/{sender}/{token}", the sender being the unique name
// without leading colons and with "." written "_".
std::string request_path(std::string_view unique_name, std::string_view token);

// The ConfigureShortcuts options: {"activation_token": token} for a non-empty token, else empty.
GVariant* configure_options(const std::optional<std::string>& activation_token);
// a(sa{sv}): description always, preferred_trigger when given.
GVariant* shortcut_specs_to_portal(const std::vector<ShortcutSpec>& shortcuts);
std::vector<BoundShortcut> bound_shortcuts_from_value(GVariant* value);
std::optional<BoundShortcut> bound_shortcut_from_value(GVariant* value);

}  // namespace rerud::desktop::global_shortcuts
