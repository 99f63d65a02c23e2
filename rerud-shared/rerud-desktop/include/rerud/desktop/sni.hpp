// The app's own tray item: a StatusNotifierItem served on a session-bus connection of its own at
// "/StatusNotifierItem" (interface "org.kde.StatusNotifierItem"), with its dbusmenu at "/MenuBar",
// under the bus name "org.kde.StatusNotifierItem-{pid}-{n}", registered with the
// StatusNotifierWatcher and registered again whenever the watcher changes hands.
//
// The app's tray worker thread drives it: register_blocking (at most about 5 s, a time-out is a
// DBus error) gives an SniHandle; update_item and dbusmenu::update_menu hand over whole new
// contents and menus; withdraw takes everything off the bus. Everything the item, its menu and
// the watcher follow-up have to say reaches the app through one event callback, on the thread
// that produced the event (the registering thread, the connection's dispatch thread, or
// "sni-keeper"), so the callback must be thread-safe and only record or post the event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rerud/desktop/bus.hpp"
#include "rerud/desktop/dbusmenu.hpp"
#include "rerud/desktop/error.hpp"

namespace rerud::desktop::sni {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

enum class SniStatus : std::uint8_t { Passive = 0, Active = 1, NeedsAttention = 2 };
enum class SniCategory : std::uint8_t { ApplicationStatus = 0, Communications = 1, SystemServices = 2, Hardware = 3 };
std::string_view status_text(SniStatus status);
std::string_view category_text(SniCategory category);

// One icon image: ARGB32 in network byte order, width x height x 4 bytes. (iiay) on the bus.
struct SniPixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> data;

    // From RGBA bytes (red, green, blue, alpha per pixel); none when the byte count is not
    // width x height x 4 or a side exceeds 2147483647.
    static std::optional<SniPixmap> from_rgba(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> rgba);
    bool operator==(const SniPixmap&) const = default;
};

// (sa(iiay)ss) on the bus, in this field order.
struct SniToolTip {
    std::string icon_name;
    std::vector<SniPixmap> icon_pixmap;
    std::string title;
    std::string description;
    bool operator==(const SniToolTip&) const = default;
};

// Everything the item shows. A new content is an active application-status item with window id
// 0, ordering index 0 and no item-is-menu flag.
struct SniItemContent {
    std::string id;
    std::string title;
    std::string icon_name;
    std::vector<SniPixmap> icon_pixmap;
    std::string overlay_icon_name;
    std::vector<SniPixmap> overlay_icon_pixmap;
    std::string attention_icon_name;
    std::vector<SniPixmap> attention_icon_pixmap;
    std::string attention_movie_name;
    std::string icon_theme_path;
    SniToolTip tool_tip;
    std::string label;
    std::string label_guide;
    std::int32_t window_id = 0;
    std::uint32_t ordering_index = 0;
    bool item_is_menu = false;
    SniStatus status = SniStatus::Active;
    SniCategory category = SniCategory::ApplicationStatus;
    bool operator==(const SniItemContent&) const = default;
};

// One change signal of an update.
struct SniChange {
    enum class Kind : std::uint8_t {
        NewTitle = 0,
        NewIcon = 1,
        NewIconThemePath = 2,
        NewOverlayIcon = 3,
        NewAttentionIcon = 4,
        NewToolTip = 5,
        NewStatus = 6,
        XAyatanaNewLabel = 7,
    };
    Kind kind = Kind::NewTitle;
    std::string first;   // NewIconThemePath: the path; NewStatus: the status text; XAyatanaNewLabel: the label
    std::string second;  // XAyatanaNewLabel: the guide
    bool operator==(const SniChange&) const = default;
};
std::string_view signal_name(SniChange::Kind kind);

// The change signals and the changed property names of old -> new, in signal order.
struct ContentDiff {
    std::vector<SniChange> changes;
    std::vector<std::string> names;
};
ContentDiff diff(const SniItemContent& old_content, const SniItemContent& new_content);

// Events, by value to the callback.
struct Activate {
    std::int32_t x = 0, y = 0;
};
struct SecondaryActivate {
    std::int32_t x = 0, y = 0;
};
struct ContextMenu {
    std::int32_t x = 0, y = 0;
};
struct Scroll {
    std::int32_t delta = 0;
    bool vertical = true;
};
struct ActivationToken {
    std::string token;
};
struct WatcherRegistered {
    std::string owner;  // the watcher's unique name
};
struct WatcherLost {};
struct WatcherRejected {
    std::string error;  // display text of the SniError that ended the attempts
};
using SniEvent = std::variant<Activate, SecondaryActivate, ContextMenu, Scroll, ActivationToken, dbusmenu::MenuEvent,
                              WatcherRegistered, WatcherLost, WatcherRejected>;
using EventCallback = std::function<void(SniEvent)>;

// The item's shared state: the callback, the content behind its lock and the menu path behind
// another. No operation holds both locks.
class SniItem {
public:
    SniItem(SniItemContent content, EventCallback callback);

    const EventCallback& callback() const noexcept { return callback_; }
    void emit(SniEvent event) const;

    // A copy of one value read under the content lock.
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(content_mutex_);
        return f(content_);
    }
    // Puts the new content in place and returns the differences to the old one.
    ContentDiff replace(SniItemContent content);

    void set_menu_path(std::string path);
    // The Menu property: the menu path when it is a valid object path, else "/NO_DBUSMENU".
    std::string menu_property() const;

private:
    EventCallback callback_;
    mutable std::mutex content_mutex_;
    SniItemContent content_;
    mutable std::mutex menu_mutex_;
    std::optional<std::string> menu_path_;
};

// The flag that ends an item's keeper thread. Setting it sets the flag, cancels the call the
// keeper may be waiting for and runs the stored waker, which wakes the keeper's wait.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void set();
    bool stopped() const noexcept { return stopped_.load(); }
    // Keeps the waker (replacing one kept before); false when the signal is set already.
    bool store_waker(std::function<void()> waker);
    GCancellable* cancellable() const noexcept { return cancellable_; }

private:
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::function<void()> waker_;
    GCancellable* cancellable_;
};

// A registered item. Move-only; withdraw takes it off the bus, and so does its destruction when
// it was not withdrawn.
class SniHandle {
public:
    struct MenuPart {
        std::string path;
        std::shared_ptr<dbusmenu::MenuState> state;
    };

    std::optional<MenuPart> menu;
    std::optional<std::string> bus_name;
    std::shared_ptr<BusConnection> connection;
    std::shared_ptr<SniItem> item;
    std::shared_ptr<StopSignal> stop;
    // Registration ids of the served objects on the connection (0: not served).
    unsigned item_registration = 0;
    unsigned menu_registration = 0;
    unsigned menu_introspection = 0;

    SniHandle() = default;
    SniHandle(SniHandle&&) noexcept = default;
    SniHandle& operator=(SniHandle&& other) noexcept;
    ~SniHandle();
};

struct RegisterOptions {
    // The bound on the registration's calls, connection included; the keeper's re-registration
    // calls get the same bound each.
    std::chrono::milliseconds limit{5000};
};

// Opens a connection of its own and registers the item on it, blocking the calling thread until
// the outcome is known (at most `limit`).
base::expected<SniHandle, SniError> register_blocking(SniItemContent content, EventCallback callback,
                                                      std::optional<std::vector<dbusmenu::TrayMenuItem>> menu,
                                                      RegisterOptions options = {});

// Serves the menu (when given) and the item on `connection`, takes the bus name, registers with
// the watcher, reports WatcherRegistered and starts the keeper thread. The calls end at `deadline`.
base::expected<SniHandle, SniError> register_with_watcher(std::shared_ptr<BusConnection> connection,
                                                          SniItemContent content, EventCallback callback,
                                                          std::optional<std::vector<dbusmenu::TrayMenuItem>> menu,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          RegisterOptions options = {});

// The next bus name of this process: "org.kde.StatusNotifierItem-{pid}-{n}", n counting from 1.
std::string next_bus_name();

// Replaces the item's content and sends the change signals, then PropertiesChanged with the
// changed names. Returns the changes sent, or the first sending error.
base::expected<std::vector<SniChange>, BusError> update_item(const SniHandle& handle, SniItemContent content);

// Takes the item off the bus: sets the keeper's stop signal, removes the item and the menu
// objects and releases the bus name (at most about 1 s). Never fails; used by a failed
// registration and by the app's tray worker.
void withdraw(SniHandle handle);

// Starts "sni-keeper" for a registered item and puts its stop signal into the handle; a thread
// that cannot start is logged and leaves the handle without one.
void keeper_thread(SniHandle& handle, RegisterOptions options = {});

// The keeper's task: follows the owner of org.kde.StatusNotifierWatcher, reports WatcherLost,
// registers the item again at a new owner (at most 5 attempts, pausing n x 100 ms after a
// NoWatcher or DBus failure) and reports WatcherRegistered or WatcherRejected. Returns when
// `stop` is set, when the subscription cannot be made or when the connection closes.
void follow_watcher(std::shared_ptr<BusConnection> connection, std::string service, EventCallback callback,
                    std::shared_ptr<StopSignal> stop, RegisterOptions options = {});

}  // namespace rerud::desktop::sni
