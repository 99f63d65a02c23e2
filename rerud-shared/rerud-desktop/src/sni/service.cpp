#include "sni/service.hpp"

#include <cstring>

#include "detail/gdbus.hpp"
#include "detail/served.hpp"

namespace rerud::desktop::sni::detail {
namespace {

constexpr const char* kInterfaceXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewMenu"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="NewIconThemePath"><arg name="icon_theme_path" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="Category" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
  </interface>
</node>)xml";

GDBusInterfaceInfo* interface_info() {
    static GDBusNodeInfo* node = desktop::detail::node_from_xml(kInterfaceXml);
    return node->interfaces[0];
}

GVariant* pixmaps(const std::vector<SniPixmap>& list) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : list) {
        g_variant_builder_add(&builder, "(ii@ay)", p.width, p.height,
                              g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.data.data(), p.data.size(), 1));
    }
    return g_variant_builder_end(&builder);
}

GVariant* text(const std::string& s) { return desktop::detail::string_variant(s); }

const SniItem& item_of(gpointer data) { return **static_cast<std::shared_ptr<SniItem>*>(data); }

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer data) {
    const SniItem& item = item_of(data);
    gint32 a = 0;
    gint32 b = 0;
    if (std::strcmp(method, "Scroll") == 0) {
        const gchar* orientation = nullptr;
        g_variant_get(parameters, "(i&s)", &a, &orientation);
        item.emit(Scroll{a, g_ascii_strcasecmp(orientation, "horizontal") != 0});
    } else if (std::strcmp(method, "ProvideXdgActivationToken") == 0) {
        const gchar* token = nullptr;
        g_variant_get(parameters, "(&s)", &token);
        item.emit(ActivationToken{token});
    } else {
        g_variant_get(parameters, "(ii)", &a, &b);
        if (std::strcmp(method, "Activate") == 0) item.emit(Activate{a, b});
        else if (std::strcmp(method, "SecondaryActivate") == 0) item.emit(SecondaryActivate{a, b});
        else item.emit(ContextMenu{a, b});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
    GVariant* value = property_value(item_of(data), name);
    if (value == nullptr)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property '%s'", name);
    return value;
}

const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

}  // namespace

GVariant* property_value(const SniItem& item, std::string_view name) {
    // Each read copies its one value under the content lock.
    const auto read_text = [&](std::string SniItemContent::*field) {
        return text(item.read([&](const SniItemContent& c) { return c.*field; }));
    };
    const auto read_pixmaps = [&](std::vector<SniPixmap> SniItemContent::*field) {
        return pixmaps(item.read([&](const SniItemContent& c) { return c.*field; }));
    };
    if (name == "AttentionIconName") return read_text(&SniItemContent::attention_icon_name);
    if (name == "AttentionIconPixmap") return read_pixmaps(&SniItemContent::attention_icon_pixmap);
    if (name == "AttentionMovieName") return read_text(&SniItemContent::attention_movie_name);
    if (name == "Category")
        return g_variant_new_string(
            category_text(item.read([](const SniItemContent& c) { return c.category; })).data());
    if (name == "IconName") return read_text(&SniItemContent::icon_name);
    if (name == "IconPixmap") return read_pixmaps(&SniItemContent::icon_pixmap);
    if (name == "IconThemePath") return read_text(&SniItemContent::icon_theme_path);
    if (name == "Id") return read_text(&SniItemContent::id);
    if (name == "ItemIsMenu") return g_variant_new_boolean(item.read([](const SniItemContent& c) { return c.item_is_menu; }));
    if (name == "Menu") return g_variant_new_object_path(item.menu_property().c_str());
    if (name == "OverlayIconName") return read_text(&SniItemContent::overlay_icon_name);
    if (name == "OverlayIconPixmap") return read_pixmaps(&SniItemContent::overlay_icon_pixmap);
    if (name == "Status")
        return g_variant_new_string(status_text(item.read([](const SniItemContent& c) { return c.status; })).data());
    if (name == "Title") return read_text(&SniItemContent::title);
    if (name == "ToolTip") {
        const SniToolTip tip = item.read([](const SniItemContent& c) { return c.tool_tip; });
        return g_variant_new("(@s@a(iiay)@s@s)", text(tip.icon_name), pixmaps(tip.icon_pixmap), text(tip.title),
                             text(tip.description));
    }
    if (name == "WindowId") return g_variant_new_int32(item.read([](const SniItemContent& c) { return c.window_id; }));
    if (name == "XAyatanaLabel") return read_text(&SniItemContent::label);
    if (name == "XAyatanaLabelGuide") return read_text(&SniItemContent::label_guide);
    if (name == "XAyatanaOrderingIndex")
        return g_variant_new_uint32(item.read([](const SniItemContent& c) { return c.ordering_index; }));
    return nullptr;
}

base::expected<unsigned, BusError> serve_item(BusConnection& bus, std::shared_ptr<SniItem> item) {
    return desktop::detail::serve(bus, kItemPath, interface_info(), &kVTable, std::move(item));
}

}  // namespace rerud::desktop::sni::detail
