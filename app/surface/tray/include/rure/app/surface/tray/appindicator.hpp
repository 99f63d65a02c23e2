// The AppIndicator tray backend: libayatana-appindicator3 (else libappindicator3), loaded at run
// time, showing the tray icon "rure-tray" with a GTK menu built from the tray model. Menu items
// are kept in a table by menu id so that texts, enabled states and check marks can be updated in
// place; the activation filter of rerud-desktop turns the host's primary click into a panel
// toggle. Everything here runs on the main thread. Log target:
// rure_app::surface::tray::appindicator.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>

#include "rure/app/surface/tray/model.hpp"

typedef struct _GtkWidget GtkWidget;

namespace rure::app::surface::tray::appindicator {

inline constexpr std::string_view kTrayId = "rure-tray";
inline constexpr std::string_view kTooltip = "Rure";
inline constexpr std::uint32_t kIconSize = 32;

// What the menu and the host's clicks reach.
struct Callbacks {
    // A chosen menu entry (main thread).
    std::function<void(const std::string& id)> on_menu;
    // A primary click at (x, y), from GDBus's thread: posts to the main thread.
    std::function<void(std::int32_t x, std::int32_t y)> post_activation;
};

// The library that loads: "libayatana-appindicator3.so.1" or "libappindicator3.so.1".
std::optional<std::string> library_name();

bool install(const TrayModel& model, Callbacks callbacks);
::rerud::base::expected<GtkWidget*, std::string> build_menu(const std::vector<TrayMenuItem>& menu);
void set_menu(const TrayModel& model);
void update_texts(const std::vector<TrayMenuItem>& installed, const TrayModel& model);
// Sets the check marks back to the states of `menu`.
void sync_check_states(const std::vector<TrayMenuItem>& menu);
void set_icon(const TrayIconSpec& icon);
void set_title(const std::string& label);
void remove();
// Whether the indicator exists now.
bool present();

}  // namespace rure::app::surface::tray::appindicator
