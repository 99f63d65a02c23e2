// The tray item's menu as a com.canonical.dbusmenu host sees it: a table of items, each with a
// signed 32-bit item id, its child ids and a property map ("label", "enabled", ...). The app
// describes its menu as a tree of TrayMenuItem entries; build_model turns that tree into the item
// table, keeping an entry's item id across rebuilds through the menu's key map. MenuState is the
// shared state of one served menu ("/MenuBar"): the table, the key map and the layout revision
// behind one lock, and the sink that receives what the host reports. update_menu applies a new
// menu and sends LayoutUpdated or ItemsPropertiesUpdated as needed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "rerud/desktop/error.hpp"

namespace rerud::desktop::sni {
class SniHandle;
}

namespace rerud::desktop::dbusmenu {

enum class MenuToggle : std::uint8_t { None = 0, Check = 1, Radio = 2 };

// One entry of the app's menu. `children` present makes it a submenu, also when empty; `checked`
// counts only for Check and Radio.
struct TrayMenuItem {
    std::string id;
    std::string label;
    std::string icon;
    std::optional<std::vector<TrayMenuItem>> children;
    MenuToggle toggle = MenuToggle::None;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
    bool separator = false;

    static TrayMenuItem plain(std::string id, std::string label, bool enabled = true);
    static TrayMenuItem check(std::string id, std::string label, bool enabled, bool checked);
    static TrayMenuItem submenu(std::string id, std::string label, bool enabled, std::vector<TrayMenuItem> children);
    static TrayMenuItem separator_line();
};

// What the menu reports to the app. The root item (id 0) never has a menu id.
struct MenuEvent {
    enum class Kind : std::uint8_t { Clicked = 0, Opened = 1, Closed = 2, AboutToShowMenu = 3 };
    Kind kind = Kind::Clicked;
    std::optional<std::string> menu_id;
    std::uint32_t timestamp = 0;  // Clicked: as the host sent it
};

// A property value: "s", "b" or "i" on the bus.
using MenuPropValue = std::variant<std::string, bool, std::int32_t>;
// Properties in ascending bytewise name order, each name once.
using MenuProperties = std::vector<std::pair<std::string, MenuPropValue>>;

struct MenuNode {
    std::int32_t id = 0;
    std::vector<std::int32_t> children;
    std::optional<std::string> menu_id;
    MenuProperties properties;
    bool activatable = false;  // enabled, not a separator, no children list
};

// Item id -> node; 0 is always the root.
using ItemTable = std::unordered_map<std::int32_t, MenuNode>;

// Item keys -> item ids, for the whole life of one served menu. Keys are never removed.
struct MenuKeyMap {
    std::unordered_map<std::string, std::int32_t> ids;
    std::int32_t last_id = 0;
};

// One layout node: (ia{sv}av) on the bus, each child wrapped in a variant.
struct Layout {
    std::int32_t id = 0;
    MenuProperties properties;
    std::vector<Layout> children;
};

// Property changes between two tables of the same shape, both lists in ascending item id order.
struct MenuDiff {
    std::vector<std::pair<std::int32_t, MenuProperties>> updated;          // a(ia{sv})
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;  // a(ias)
};

// Every "_" written twice; nothing else changes.
std::string escape_label(std::string_view label);

ItemTable build_model(const std::vector<TrayMenuItem>& entries, MenuKeyMap& keys);
// The node's properties whose names are listed (all of them when the list is empty).
MenuProperties filter_properties(const MenuNode& node, const std::vector<std::string>& names);
// The node with its subtree to `depth` levels (negative: all); none for an unknown id.
std::optional<Layout> layout_node(const ItemTable& table, std::int32_t id, std::int32_t depth,
                                  const std::vector<std::string>& names);
bool same_menu(const ItemTable& old_table, const ItemTable& new_table);
// None when the shape differs (other ids, other child lists).
std::optional<MenuDiff> diff_menu(const ItemTable& old_table, const ItemTable& new_table);

using MenuSink = std::function<void(MenuEvent)>;

// The shared state of one served menu. The sink is fixed at creation and called without the lock.
class MenuState {
public:
    static std::shared_ptr<MenuState> create(const std::vector<TrayMenuItem>& entries, MenuSink sink);

    const MenuSink& sink() const noexcept { return sink_; }

    // Everything below is guarded by `mutex`.
    mutable std::mutex mutex;
    MenuKeyMap keys;
    ItemTable table;
    std::uint32_t revision = 1;

private:
    explicit MenuState(MenuSink sink) : sink_(std::move(sink)) {}
    MenuSink sink_;
};

// The revision after a layout change: one more, 4294967295 wrapping to 1.
std::uint32_t next_revision(std::uint32_t revision);

// Applies a whole new menu to the served menu of the item: no signal when nothing changed,
// ItemsPropertiesUpdated when only properties changed, else LayoutUpdated with the new revision.
// True exactly when the layout changed; false also for a handle without a menu. An error is the
// failure to send the signal (the new menu stays in place).
base::expected<bool, BusError> update_menu(const sni::SniHandle& handle, std::vector<TrayMenuItem> entries);

}  // namespace rerud::desktop::dbusmenu
