#include "dbusmenu/service.hpp"
#include "detail/gdbus.hpp"
#include "rerud/desktop/sni.hpp"

namespace rerud::desktop::dbusmenu {

base::expected<bool, BusError> update_menu(const sni::SniHandle& handle, std::vector<TrayMenuItem> entries) {
    if (!handle.menu || !handle.menu->state) return false;
    MenuState& state = *handle.menu->state;
    std::optional<MenuDiff> diff;
    std::uint32_t revision = 0;
    {
        std::lock_guard lock(state.mutex);
        ItemTable table = build_model(entries, state.keys);
        if (same_menu(state.table, table)) return false;
        diff = diff_menu(state.table, table);
        state.table = std::move(table);
        if (!diff) {
            state.revision = next_revision(state.revision);
            revision = state.revision;
        }
    }
    GDBusConnection* connection = handle.connection ? handle.connection->get() : nullptr;
    const char* path = handle.menu->path.c_str();
    if (!g_variant_is_object_path(path))
        return base::unexpected(BusError::library("invalid object path '" + handle.menu->path + "'"));
    if (!diff) {
        RERUD_TRY(desktop::detail::emit(connection, path, sni::kMenuInterface, "LayoutUpdated",
                                        g_variant_new("(ui)", revision, 0)));
        return true;
    }
    if (diff->updated.empty() && diff->removed.empty()) return false;
    RERUD_TRY(desktop::detail::emit(connection, path, sni::kMenuInterface, "ItemsPropertiesUpdated",
                                    g_variant_new("(@a(ia{sv})@a(ias))", detail::updated_variant(diff->updated),
                                                  detail::removed_variant(diff->removed))));
    return false;
}

}  // namespace rerud::desktop::dbusmenu
