#include <algorithm>

#include "rerud/desktop/dbusmenu.hpp"

namespace rerud::desktop::dbusmenu {
namespace {

struct Builder {
    MenuKeyMap& keys;
    ItemTable& table;
    std::unordered_map<std::string, std::uint32_t> seen;  // id text -> times seen in this build

    std::string key_of(const TrayMenuItem& entry, const std::string& parent_key, std::size_t index) {
        if (entry.id.empty()) {
            std::string key(1, '\0');
            key += parent_key;
            key += '\0';
            key += '#';
            key += std::to_string(index);
            return key;
        }
        const auto count = ++seen[entry.id];
        if (count == 1) return entry.id;
        std::string key = entry.id;
        key += '\0';
        key += "dup";
        key += std::to_string(count);
        return key;
    }

    // Keys seen in an earlier build are looked up without a copy.
    std::int32_t id_of(const std::string& key) {
        const auto [it, inserted] = keys.ids.try_emplace(key, 0);
        if (inserted) it->second = ++keys.last_id;
        return it->second;
    }

    static MenuProperties properties_of(const TrayMenuItem& entry) {
        MenuProperties props;
        if (entry.separator) {
            props.emplace_back("type", std::string("separator"));
        } else {
            props.emplace_back("label", escape_label(entry.label));
            if (!entry.icon.empty()) props.emplace_back("icon-name", entry.icon);
            if (entry.toggle != MenuToggle::None) {
                props.emplace_back("toggle-type",
                                   std::string(entry.toggle == MenuToggle::Check ? "checkmark" : "radio"));
                props.emplace_back("toggle-state", std::int32_t{entry.checked ? 1 : 0});
            }
            if (entry.children) props.emplace_back("children-display", std::string("submenu"));
        }
        if (!entry.enabled) props.emplace_back("enabled", false);
        if (!entry.visible) props.emplace_back("visible", false);
        std::sort(props.begin(), props.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return props;
    }

    std::vector<std::int32_t> level(const std::vector<TrayMenuItem>& entries, const std::string& parent_key) {
        std::vector<std::int32_t> ids;
        ids.reserve(entries.size());
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const TrayMenuItem& entry = entries[index];
            const std::string key = key_of(entry, parent_key, index);
            const std::int32_t id = id_of(key);
            MenuNode node;
            node.id = id;
            if (entry.children) node.children = level(*entry.children, key);
            if (!entry.id.empty()) node.menu_id = entry.id;
            node.properties = properties_of(entry);
            node.activatable = entry.enabled && !entry.separator && !entry.children;
            table.insert_or_assign(id, std::move(node));
            ids.push_back(id);
        }
        return ids;
    }
};

std::size_t count_items(const std::vector<TrayMenuItem>& entries) {
    std::size_t count = entries.size();
    for (const auto& entry : entries)
        if (entry.children) count += count_items(*entry.children);
    return count;
}

const MenuPropValue* find_property(const MenuProperties& props, const std::string& name) {
    const auto it = std::lower_bound(props.begin(), props.end(), name,
                                     [](const auto& p, const std::string& n) { return p.first < n; });
    return it != props.end() && it->first == name ? &it->second : nullptr;
}

}  // namespace

TrayMenuItem TrayMenuItem::plain(std::string id, std::string label, bool enabled) {
    TrayMenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.enabled = enabled;
    return item;
}

TrayMenuItem TrayMenuItem::check(std::string id, std::string label, bool enabled, bool checked) {
    TrayMenuItem item = plain(std::move(id), std::move(label), enabled);
    item.toggle = MenuToggle::Check;
    item.checked = checked;
    return item;
}

TrayMenuItem TrayMenuItem::submenu(std::string id, std::string label, bool enabled,
                                   std::vector<TrayMenuItem> children) {
    TrayMenuItem item = plain(std::move(id), std::move(label), enabled);
    item.children = std::move(children);
    return item;
}

TrayMenuItem TrayMenuItem::separator_line() {
    TrayMenuItem item;
    item.separator = true;
    return item;
}

std::string escape_label(std::string_view label) {
    std::string out;
    out.reserve(label.size());
    for (const char c : label) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

ItemTable build_model(const std::vector<TrayMenuItem>& entries, MenuKeyMap& keys) {
    const std::size_t items = count_items(entries);
    ItemTable table;
    table.reserve(items + 1);
    Builder builder{keys, table, {}};
    builder.seen.reserve(items);
    MenuNode root;
    root.id = 0;
    root.children = builder.level(entries, std::string());
    root.properties.emplace_back("children-display", std::string("submenu"));
    table.insert_or_assign(0, std::move(root));
    return table;
}

MenuProperties filter_properties(const MenuNode& node, const std::vector<std::string>& names) {
    if (names.empty()) return node.properties;
    MenuProperties out;
    for (const auto& property : node.properties)
        if (std::find(names.begin(), names.end(), property.first) != names.end()) out.push_back(property);
    return out;
}

std::optional<Layout> layout_node(const ItemTable& table, std::int32_t id, std::int32_t depth,
                                  const std::vector<std::string>& names) {
    const auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    Layout layout;
    layout.id = id;
    layout.properties = filter_properties(it->second, names);
    if (depth != 0) {
        for (const std::int32_t child : it->second.children) {
            if (auto node = layout_node(table, child, depth < 0 ? -1 : depth - 1, names))
                layout.children.push_back(std::move(*node));
        }
    }
    return layout;
}

bool same_menu(const ItemTable& old_table, const ItemTable& new_table) {
    if (old_table.size() != new_table.size()) return false;
    for (const auto& [id, node] : new_table) {
        const auto it = old_table.find(id);
        if (it == old_table.end()) return false;
        const MenuNode& old = it->second;
        if (old.activatable != node.activatable || old.menu_id != node.menu_id || old.properties != node.properties ||
            old.children != node.children)
            return false;
    }
    return true;
}

std::optional<MenuDiff> diff_menu(const ItemTable& old_table, const ItemTable& new_table) {
    if (old_table.size() != new_table.size()) return std::nullopt;
    std::vector<std::int32_t> ids;
    ids.reserve(new_table.size());
    for (const auto& entry : new_table) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    MenuDiff diff;
    for (const std::int32_t id : ids) {
        const auto it = old_table.find(id);
        if (it == old_table.end()) return std::nullopt;
        const MenuNode& old = it->second;
        const MenuNode& now = new_table.find(id)->second;
        if (old.children != now.children) return std::nullopt;
        MenuProperties updated;
        for (const auto& property : now.properties) {
            const MenuPropValue* before = find_property(old.properties, property.first);
            if (before == nullptr || *before != property.second) updated.push_back(property);
        }
        std::vector<std::string> removed;
        for (const auto& property : old.properties)
            if (find_property(now.properties, property.first) == nullptr) removed.push_back(property.first);
        if (!updated.empty()) diff.updated.emplace_back(id, std::move(updated));
        if (!removed.empty()) diff.removed.emplace_back(id, std::move(removed));
    }
    return diff;
}

std::shared_ptr<MenuState> MenuState::create(const std::vector<TrayMenuItem>& entries, MenuSink sink) {
    std::shared_ptr<MenuState> state(new MenuState(std::move(sink)));
    state->table = build_model(entries, state->keys);
    return state;
}

std::uint32_t next_revision(std::uint32_t revision) { return revision == UINT32_MAX ? 1 : revision + 1; }

}  // namespace rerud::desktop::dbusmenu
