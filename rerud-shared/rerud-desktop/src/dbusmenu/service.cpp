#include "dbusmenu/service.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "detail/gdbus.hpp"
#include "detail/served.hpp"

namespace rerud::desktop::dbusmenu::detail {
namespace {

// The interface as GDBus checks calls against it. Introspection is answered by the menu itself
// (introspect_document), which writes this description with a documentation comment per method.
constexpr const char* kInterfaceXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parent_id" type="i" direction="in"/>
      <arg name="recursion_depth" type="i" direction="in"/>
      <arg name="property_names" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="property_names" type="as" direction="in"/>
      <arg type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="event_id" type="s" direction="in"/>
      <arg name="_data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updates_needed" type="ai" direction="out"/>
      <arg name="id_errors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updated_props" type="a(ia{sv})"/>
      <arg name="removed_props" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
    <property name="IconThemePath" type="as" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Version" type="u" access="read"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = desktop::detail::node_from_xml(kInterfaceXml);
    return node->interfaces[0];
}

GVariant* value_variant(const MenuPropValue& value) {
    if (const auto* s = std::get_if<std::string>(&value)) return desktop::detail::string_variant(*s);
    if (const auto* b = std::get_if<bool>(&value)) return g_variant_new_boolean(*b);
    return g_variant_new_int32(std::get<std::int32_t>(value));
}

// The fewest bytes that an (id, properties) entry takes in the bus encoding, padding left out.
std::size_t least_wire_size(const MenuProperties& properties) {
    std::size_t size = 8;
    for (const auto& [name, value] : properties) {
        size += 4 + name.size() + 1 + 3;
        const auto* text = std::get_if<std::string>(&value);
        size += text != nullptr ? 4 + text->size() + 1 : 4;
    }
    return size;
}

MenuState& state_of(gpointer data) { return **static_cast<std::shared_ptr<MenuState>*>(data); }

void invalid_args(GDBusMethodInvocation* invocation, const std::string& message) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs", message.c_str());
}

void too_large(GDBusMethodInvocation* invocation) { invalid_args(invocation, "the menu is too large to be sent"); }

std::string unknown_item(std::int32_t id) { return fmt::format("unknown menu item {}", id); }

std::vector<std::string> string_list(GVariant* array) {
    std::vector<std::string> out;
    GVariantIter iter;
    g_variant_iter_init(&iter, array);
    const gchar* s = nullptr;
    while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
    return out;
}

std::vector<std::int32_t> int_list(GVariant* array) {
    gsize n = 0;
    const auto* values = static_cast<const gint32*>(g_variant_get_fixed_array(array, &n, sizeof(gint32)));
    return std::vector<std::int32_t>(values, values + n);
}

void reply(GDBusMethodInvocation* invocation, GVariant* value) {
    desktop::detail::Variant owned = desktop::detail::take(value);
    // A reply beyond the bus's limits would cost the connection; it is answered with an error instead.
    if (!desktop::detail::fits_message(owned.get())) return too_large(invocation);
    g_dbus_method_invocation_return_value(invocation, owned.get());
}

// The menu id and activatable flag of an id, copied under the lock; none for an unknown id.
struct Target {
    std::optional<std::string> menu_id;
    bool activatable = false;
};
std::optional<Target> lookup(const MenuState& state, std::int32_t id) {
    std::lock_guard lock(state.mutex);
    const auto it = state.table.find(id);
    if (it == state.table.end()) return std::nullopt;
    Target t;
    if (id != 0) t.menu_id = it->second.menu_id;
    t.activatable = it->second.activatable;
    return t;
}

// Event delivery shared by Event and EventGroup: false for an unknown id.
bool deliver(const MenuState& state, std::int32_t id, std::string_view event_id, std::uint32_t timestamp) {
    auto target = lookup(state, id);
    if (!target) return false;
    if (event_id == "clicked") {
        if (target->menu_id && target->activatable)
            state.sink()(MenuEvent{MenuEvent::Kind::Clicked, std::move(target->menu_id), timestamp});
    } else if (event_id == "opened") {
        state.sink()(MenuEvent{MenuEvent::Kind::Opened, std::move(target->menu_id), 0});
    } else if (event_id == "closed") {
        state.sink()(MenuEvent{MenuEvent::Kind::Closed, std::move(target->menu_id), 0});
    }
    return true;
}

void get_layout(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 parent = 0;
    gint32 depth = 0;
    GVariant* names_value = nullptr;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names_value);
    const auto names = string_list(names_value);
    g_variant_unref(names_value);
    std::optional<Layout> layout;
    std::uint32_t revision = 0;
    {
        std::lock_guard lock(state.mutex);
        layout = layout_node(state.table, parent, depth, names);
        revision = state.revision;
    }
    if (!layout) return invalid_args(invocation, unknown_item(parent));
    reply(invocation, g_variant_new("(u@(ia{sv}av))", revision, layout_variant(*layout)));
}

void get_group_properties(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* ids_value = nullptr;
    GVariant* names_value = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids_value, &names_value);
    auto ids = int_list(ids_value);
    const auto names = string_list(names_value);
    g_variant_unref(ids_value);
    g_variant_unref(names_value);
    std::vector<std::pair<std::int32_t, MenuProperties>> found;
    // Repeated ids repeat their entry; the bytes that the entries take at least are counted so
    // that a reply that cannot be sent is refused before it takes up the memory.
    std::size_t least = 0;
    {
        std::lock_guard lock(state.mutex);
        if (ids.empty())
            for (const auto& entry : state.table) ids.push_back(entry.first);
        std::sort(ids.begin(), ids.end());
        for (const std::int32_t id : ids) {
            const auto it = state.table.find(id);
            if (it == state.table.end()) continue;
            found.emplace_back(id, filter_properties(it->second, names));
            least += least_wire_size(found.back().second);
            if (least > desktop::detail::kMaxBusArray) break;
        }
    }
    if (least > desktop::detail::kMaxBusArray) return too_large(invocation);
    reply(invocation, g_variant_new("(@a(ia{sv}))", updated_variant(found)));
}

void get_property(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    std::optional<MenuPropValue> value;
    bool known = false;
    {
        std::lock_guard lock(state.mutex);
        const auto it = state.table.find(id);
        if (it != state.table.end()) {
            known = true;
            for (const auto& p : it->second.properties)
                if (p.first == name) value = p.second;
        }
    }
    if (!known) return invalid_args(invocation, unknown_item(id));
    if (!value) return invalid_args(invocation, fmt::format("no property {} on {}", name, id));
    reply(invocation, g_variant_new("(v)", value_variant(*value)));
}

void event(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    GVariant* data = nullptr;
    guint32 timestamp = 0;
    g_variant_get(parameters, "(i&svu)", &id, &event_id, &data, &timestamp);
    g_variant_unref(data);
    if (!deliver(state, id, event_id, timestamp)) return invalid_args(invocation, unknown_item(id));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void event_group(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* events = g_variant_get_child_value(parameters, 0);
    const gsize count = g_variant_n_children(events);
    GVariantBuilder failed;
    g_variant_builder_init(&failed, G_VARIANT_TYPE("ai"));
    gsize failures = 0;
    for (gsize i = 0; i < count; ++i) {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        g_variant_get_child(events, i, "(i&svu)", &id, &event_id, &data, &timestamp);
        g_variant_unref(data);
        if (!deliver(state, id, event_id, timestamp)) {
            g_variant_builder_add(&failed, "i", id);
            ++failures;
        }
    }
    g_variant_unref(events);
    if (count > 0 && failures == count) {
        g_variant_builder_clear(&failed);
        return invalid_args(invocation, "no known menu item in the event group");
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&failed)));
}

void about_to_show(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    gint32 id = 0;
    g_variant_get(parameters, "(i)", &id);
    auto target = lookup(state, id);
    if (!target) return invalid_args(invocation, unknown_item(id));
    state.sink()(MenuEvent{MenuEvent::Kind::AboutToShowMenu, std::move(target->menu_id), 0});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
}

void about_to_show_group(MenuState& state, GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariant* ids_value = g_variant_get_child_value(parameters, 0);
    const auto ids = int_list(ids_value);
    g_variant_unref(ids_value);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (const std::int32_t id : ids) {
        auto target = lookup(state, id);
        if (!target) g_variant_builder_add(&errors, "i", id);
        else state.sink()(MenuEvent{MenuEvent::Kind::AboutToShowMenu, std::move(target->menu_id), 0});
    }
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_builder_end(&errors)));
}

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
    MenuState& state = state_of(data);
    const std::string_view m(method);
    if (m == "GetLayout") get_layout(state, parameters, invocation);
    else if (m == "GetGroupProperties") get_group_properties(state, parameters, invocation);
    else if (m == "GetProperty") get_property(state, parameters, invocation);
    else if (m == "Event") event(state, parameters, invocation);
    else if (m == "EventGroup") event_group(state, parameters, invocation);
    else if (m == "AboutToShow") about_to_show(state, parameters, invocation);
    else about_to_show_group(state, parameters, invocation);
}

GVariant* fixed_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                         gpointer) {
    const std::string_view n(name);
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Version") return g_variant_new_uint32(3);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property '%s'", name);
    return nullptr;
}

const GDBusInterfaceVTable kVTable = {method_call, fixed_property, nullptr, {}};

// One documentation line per method, written as a comment before the method's element.
constexpr std::pair<std::string_view, std::string_view> kMethodDocs[] = {
    {"GetLayout", "`GetLayout(parentId, recursionDepth, propertyNames) \u2192 (revision, layout)`; depth \u22121 = all."},
    {"GetGroupProperties", "`GetGroupProperties(ids, propertyNames)`; empty `ids` = every item."},
    {"GetProperty", "`GetProperty(id, name)`."},
    {"Event", "`Event(id, eventId, data, timestamp)`."},
    {"EventGroup", "`EventGroup(events) \u2192 idErrors`."},
    {"AboutToShow", "`AboutToShow(id) \u2192 needUpdate` (always `false`: updates are pushed by signals)."},
    {"AboutToShowGroup", "`AboutToShowGroup(ids) \u2192 (updatesNeeded, idErrors)`."},
};

// GDBus names an argument that the description leaves unnamed "arg_{n}", n counting a method's
// arguments in and out together from 0; those are written without a name again. Returns the
// number of arguments written.
unsigned write_args(std::string& out, GDBusArgInfo** args, const char* direction, unsigned indent,
                    unsigned first = 0) {
    unsigned index = 0;
    for (; args != nullptr && args[index] != nullptr; ++index) {
        const GDBusArgInfo* arg = args[index];
        out += fmt::format("{:{}}<arg", "", indent);
        if (arg->name != nullptr && arg->name != fmt::format("arg_{}", first + index))
            out += fmt::format(" name=\"{}\"", arg->name);
        out += fmt::format(" type=\"{}\"", arg->signature);
        if (direction != nullptr) out += fmt::format(" direction=\"{}\"", direction);
        out += "/>\n";
    }
    return index;
}

// The Introspectable side of the served menu; standard interfaces as GDBus describes them.
constexpr const char* kStandardXml = R"xml(<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" name="interface_name" direction="in"/><arg type="s" name="property_name" direction="in"/><arg type="v" name="value" direction="out"/></method>
    <method name="GetAll"><arg type="s" name="interface_name" direction="in"/><arg type="a{sv}" name="properties" direction="out"/></method>
    <method name="Set"><arg type="s" name="interface_name" direction="in"/><arg type="s" name="property_name" direction="in"/><arg type="v" name="value" direction="in"/></method>
    <signal name="PropertiesChanged"><arg type="s" name="interface_name"/><arg type="a{sv}" name="changed_properties"/><arg type="as" name="invalidated_properties"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" name="xml_data" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId"><arg type="s" name="machine_uuid" direction="out"/></method>
  </interface>
</node>)xml";

GDBusNodeInfo* standard_info() {
    static GDBusNodeInfo* node = desktop::detail::node_from_xml(kStandardXml);
    return node;
}

void introspect_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                     GDBusMethodInvocation* invocation, gpointer) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", introspect_document().c_str()));
}

const GDBusInterfaceVTable kIntrospectVTable = {introspect_call, nullptr, nullptr, {}};

}  // namespace

GVariant* properties_variant(const MenuProperties& properties) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    for (const auto& [name, value] : properties) g_variant_builder_add(&builder, "{sv}", name.c_str(), value_variant(value));
    return g_variant_builder_end(&builder);
}

GVariant* layout_variant(const Layout& layout) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (const auto& child : layout.children) g_variant_builder_add(&children, "v", layout_variant(child));
    return g_variant_new("(i@a{sv}@av)", layout.id, properties_variant(layout.properties),
                         g_variant_builder_end(&children));
}

GVariant* updated_variant(const std::vector<std::pair<std::int32_t, MenuProperties>>& updated) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
    for (const auto& [id, properties] : updated)
        g_variant_builder_add(&builder, "(i@a{sv})", id, properties_variant(properties));
    return g_variant_builder_end(&builder);
}

GVariant* removed_variant(const std::vector<std::pair<std::int32_t, std::vector<std::string>>>& removed) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ias)"));
    for (const auto& [id, names] : removed) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& name : names) g_variant_builder_add(&list, "s", name.c_str());
        g_variant_builder_add(&builder, "(i@as)", id, g_variant_builder_end(&list));
    }
    return g_variant_builder_end(&builder);
}

std::string interface_element(unsigned indent) {
    const GDBusInterfaceInfo* info = interface_info();
    const unsigned inner = indent + 2;
    std::string out = fmt::format("{:{}}<interface name=\"{}\">\n", "", indent, info->name);
    for (GDBusMethodInfo** m = info->methods; m != nullptr && *m != nullptr; ++m) {
        for (const auto& [name, doc] : kMethodDocs)
            if (name == (*m)->name) out += fmt::format("{0:{1}}<!--\n{0:{1}} {2}\n{0:{1}} -->\n", "", inner, doc);
        out += fmt::format("{:{}}<method name=\"{}\">\n", "", inner, (*m)->name);
        const unsigned ins = write_args(out, (*m)->in_args, "in", inner + 2);
        write_args(out, (*m)->out_args, "out", inner + 2, ins);
        out += fmt::format("{:{}}</method>\n", "", inner);
    }
    for (GDBusSignalInfo** sig = info->signals; sig != nullptr && *sig != nullptr; ++sig) {
        out += fmt::format("{:{}}<signal name=\"{}\">\n", "", inner, (*sig)->name);
        write_args(out, (*sig)->args, nullptr, inner + 2);
        out += fmt::format("{:{}}</signal>\n", "", inner);
    }
    for (GDBusPropertyInfo** p = info->properties; p != nullptr && *p != nullptr; ++p)
        out += fmt::format("{:{}}<property name=\"{}\" type=\"{}\" access=\"read\"/>\n", "", inner, (*p)->name,
                           (*p)->signature);
    out += fmt::format("{:{}}</interface>\n", "", indent);
    return out;
}

std::string introspect_document() {
    GString* standard = g_string_new(nullptr);
    for (GDBusInterfaceInfo** i = standard_info()->interfaces; *i != nullptr; ++i)
        g_dbus_interface_info_generate_xml(*i, 2, standard);
    std::string out =
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        "                      \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";
    out.append(standard->str, standard->len);
    g_string_free(standard, TRUE);
    out += interface_element(2);
    return out + "</node>\n";
}

base::expected<MenuRegistration, BusError> serve_menu(BusConnection& bus, const std::string& path,
                                                      std::shared_ptr<MenuState> state) {
    if (!g_variant_is_object_path(path.c_str()))
        return base::unexpected(BusError::library("invalid object path '" + path + "'"));
    MenuRegistration ids;
    ids.menu = RERUD_TRY(desktop::detail::serve(bus, path.c_str(), interface_info(), &kVTable, std::move(state)));
    // Served beside the menu, so that its document carries the methods' documentation; GDBus hands
    // Introspect to an interface registered for it before answering it itself.
    auto introspection = desktop::detail::serve_raw(
        bus, path.c_str(), standard_info()->interfaces[1], &kIntrospectVTable, nullptr, +[](gpointer) {});
    if (!introspection) {
        bus.run([&] { g_dbus_connection_unregister_object(bus.get(), ids.menu); });
        return base::unexpected(std::move(introspection).error());
    }
    ids.introspection = *introspection;
    return ids;
}

}  // namespace rerud::desktop::dbusmenu::detail
