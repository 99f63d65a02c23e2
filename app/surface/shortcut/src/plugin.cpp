#include "rure/app/surface/shortcut/plugin.hpp"

#include <xcb/xcb.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <rerud/base/log.hpp>
#include <rerud/base/shared_library.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/webview/plugins/global_shortcut.hpp>

#include "rure/app/surface/shortcut/accelerator.hpp"
#include "main_thread.hpp"

namespace rure::app::surface::shortcut {
namespace {

std::shared_ptr<spdlog::logger> plugin_log() { return rerud::base::log::get("rure_app::surface::shortcut::plugin"); }

// How long a registration waits for the event loop to run the plugin call.
constexpr std::chrono::seconds kPluginMainThreadLimit{10};

// One registration at a time, from its probe to the plugin's answer.
std::mutex g_plugin_serial;
std::mutex g_plugin_registered_mutex;
std::optional<std::string> g_plugin_registered;

// The plugin lives on the event loop's thread and is only touched there.
std::unique_ptr<rure::webview::GlobalShortcuts>& plugin_instance() {
    static std::unique_ptr<rure::webview::GlobalShortcuts> instance;
    return instance;
}

template <class T>
T plugin_on_main(Surface& surface, std::function<T()> fn, T fallback) {
    return detail::on_main_and_wait<T>(surface, std::move(fn), std::move(fallback), kPluginMainThreadLimit);
}

std::string_view plugin_xcb_error_text(int code) {
    switch (code) {
        case XCB_CONN_ERROR: return "connection failed";
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
        case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
        case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the display name";
        case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
        case XCB_CONN_CLOSED_FDPASSING_FAILED: return "descriptor passing failed";
        default: break;
    }
    return "unknown error";
}

// libxcb, loaded at run time: the probe needs its own connection, checked request by request.
#define RURE_SHORTCUT_XCB_FUNCTIONS(X)                         \
    X(connect, xcb_connect)                                    \
    X(has_error, xcb_connection_has_error)                     \
    X(disconnect, xcb_disconnect)                              \
    X(get_setup, xcb_get_setup)                                \
    X(roots, xcb_setup_roots_iterator)                         \
    X(screen_next, xcb_screen_next)                            \
    X(keyboard_mapping, xcb_get_keyboard_mapping)              \
    X(keyboard_mapping_reply, xcb_get_keyboard_mapping_reply)  \
    X(keysyms, xcb_get_keyboard_mapping_keysyms)               \
    X(keysyms_length, xcb_get_keyboard_mapping_keysyms_length) \
    X(grab_key, xcb_grab_key_checked)                          \
    X(ungrab_key, xcb_ungrab_key_checked)                      \
    X(request_check, xcb_request_check)

struct PluginXcb {
    RURE_SHORTCUT_XCB_FUNCTIONS(RERUD_LIBRARY_FIELD)

    static rerud::base::expected<PluginXcb, std::string> load() {
        const auto library = RERUD_TRY(rerud::base::SharedLibrary::open("libxcb.so.1"));
        PluginXcb table;
        RURE_SHORTCUT_XCB_FUNCTIONS(RERUD_LIBRARY_BIND)
        return table;
    }

    // Null when libxcb or one of these functions is missing.
    static const PluginXcb* get() {
        const auto& loaded = rerud::base::load_once<PluginXcb>();
        return loaded ? &*loaded : nullptr;
    }
};
#undef RURE_SHORTCUT_XCB_FUNCTIONS

std::string plugin_ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

namespace plugin {

HotkeyChange to_hotkey(const std::optional<std::string>& registered, std::string_view next) {
    const std::string canonical = parse_accelerator(next);
    if (canonical.empty()) return {HotkeyChange::Kind::Disabled, {}};
    if (!is_valid_accelerator(canonical) || !rure::webview::GlobalShortcuts::parse(canonical))
        return {HotkeyChange::Kind::Invalid, {}};
    if (registered && *registered == canonical) return {HotkeyChange::Kind::Unchanged, {}};
    return {HotkeyChange::Kind::Changed, canonical};
}

std::optional<std::uint32_t> keysym_for(std::string_view key) {
    if (key.size() == 4 && key.starts_with("Key")) key.remove_prefix(3);
    else if (key.size() == 6 && key.starts_with("Digit")) key.remove_prefix(5);
    if (key.size() == 1) {
        const char c = key[0];
        if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c);
        if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c);
        if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A' + 'a');
        return std::nullopt;
    }
    if (key.size() >= 2 && key[0] == 'F') {
        std::string_view digits = key.substr(1);
        if (digits.front() == '+') digits.remove_prefix(1);
        unsigned n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && n >= 1 && n <= 24)
            return 0xFFBEu + n - 1;
        return std::nullopt;
    }
    const std::string lowered = plugin_ascii_lower(key);
    if (lowered == "tab") return 0xFF09u;
    if (lowered == "esc" || lowered == "escape") return 0xFF1Bu;
    if (lowered == "space") return 0x20u;
    if (lowered == "enter" || lowered == "return") return 0xFF0Du;
    if (lowered == "backspace") return 0xFF08u;
    return std::nullopt;
}

std::uint16_t modifier_mask(std::string_view canonical) {
    std::uint16_t mask = 0;
    std::size_t start = 0;
    while (start <= canonical.size()) {
        const std::size_t plus = canonical.find('+', start);
        const std::string_view token =
            canonical.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (token == "Shift") mask |= 0x01;
        else if (token == "Ctrl") mask |= 0x04;
        else if (token == "Alt") mask |= 0x08;
        else if (token == "Super") mask |= 0x40;
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return mask;
}

GrabProbe probe_x_server(std::string_view canonical) {
    const std::size_t plus = canonical.rfind('+');
    const std::string_view key = plus == std::string_view::npos ? canonical : canonical.substr(plus + 1);
    const auto keysym = keysym_for(key);
    if (!keysym) return {GrabProbe::Kind::NotMapped, {}};

    const PluginXcb* x = PluginXcb::get();
    if (x == nullptr) return {GrabProbe::Kind::Failed, "no X server: libxcb is not available"};
    int screen_number = 0;
    xcb_connection_t* c = x->connect(nullptr, &screen_number);
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owned(c, x->disconnect);
    if (const int error = x->has_error(c); error != 0)
        return {GrabProbe::Kind::Failed, "no X server: " + std::string(plugin_xcb_error_text(error))};

    const xcb_setup_t* setup = x->get_setup(c);
    xcb_screen_iterator_t screens = x->roots(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) x->screen_next(&screens);
    if (screens.rem == 0 || screens.data == nullptr) return {GrabProbe::Kind::NotMapped, {}};
    const xcb_window_t root = screens.data->root;

    const xcb_keycode_t min = setup->min_keycode;
    const xcb_keycode_t max = setup->max_keycode;
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, void (*)(void*)> mapping(
        x->keyboard_mapping_reply(c, x->keyboard_mapping(c, min, static_cast<std::uint8_t>(max - min + 1)), nullptr),
        std::free);
    if (!mapping || mapping->keysyms_per_keycode == 0) return {GrabProbe::Kind::NotMapped, {}};
    const xcb_keysym_t* syms = x->keysyms(mapping.get());
    const int count = x->keysyms_length(mapping.get());
    const int per = mapping->keysyms_per_keycode;
    std::optional<xcb_keycode_t> keycode;
    for (int i = 0; i < count && !keycode; ++i) {
        if (syms[i] == *keysym) keycode = static_cast<xcb_keycode_t>(min + i / per);
    }
    if (!keycode) return {GrabProbe::Kind::NotMapped, {}};

    const std::uint16_t mask = modifier_mask(canonical);
    const std::array<std::uint16_t, 4> masks = {mask, static_cast<std::uint16_t>(mask | 0x02),
                                                static_cast<std::uint16_t>(mask | 0x10),
                                                static_cast<std::uint16_t>(mask | 0x12)};
    std::vector<std::uint16_t> held;
    GrabProbe outcome{GrabProbe::Kind::Free, {}};
    for (const std::uint16_t m : masks) {
        xcb_generic_error_t* error =
            x->request_check(c, x->grab_key(c, 1, root, m, *keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (const int broken = x->has_error(c); broken != 0) {
            std::free(error);
            return {GrabProbe::Kind::Failed, "X connection failed: " + std::string(plugin_xcb_error_text(broken))};
        }
        if (error != nullptr) {
            std::free(error);
            outcome.kind = GrabProbe::Kind::Taken;
            break;
        }
        held.push_back(m);
    }
    for (const std::uint16_t m : held) std::free(x->request_check(c, x->ungrab_key(c, *keycode, root, m)));
    return outcome;
}

std::optional<std::string> registered_accelerator() {
    const std::lock_guard lock(g_plugin_registered_mutex);
    return g_plugin_registered;
}

void unregister_toggle_shortcut(Surface& surface) {
    std::optional<std::string> previous;
    {
        const std::lock_guard lock(g_plugin_registered_mutex);
        previous = std::exchange(g_plugin_registered, std::nullopt);
    }
    if (!previous) return;
    (void)plugin_on_main<bool>(
        surface,
        [accelerator = *previous] {
            if (auto& instance = plugin_instance()) instance->remove(accelerator);
            return true;
        },
        false);
}

}  // namespace plugin

HotkeyOutcome register_toggle_shortcut(Surface& surface, std::string_view accelerator) {
    using plugin::HotkeyChange;
    using Status = ipc::HotkeyStatus;
    const std::lock_guard serial(g_plugin_serial);
    const std::string given(accelerator);
    const HotkeyChange change = plugin::to_hotkey(plugin::registered_accelerator(), accelerator);
    switch (change.kind) {
        case HotkeyChange::Kind::Unchanged:
            plugin_log()->debug("toggle shortcut unchanged: {}", given);
            return new_hotkey_state(given, Status::active, ShortcutNote::nothing());
        case HotkeyChange::Kind::Disabled:
            plugin::unregister_toggle_shortcut(surface);
            return new_hotkey_state(given, Status::disabled, ShortcutNote::nothing());
        case HotkeyChange::Kind::Invalid:
            plugin::unregister_toggle_shortcut(surface);
            plugin_log()->warn("toggle shortcut invalid: {}", given);
            return new_hotkey_state(given, Status::rejected,
                                    ShortcutNote::reason("settings.general.shortcut.reason.invalid"));
        case HotkeyChange::Kind::Changed: break;
    }
    const std::string& canonical = change.accelerator;
    // The grab held now goes first whatever the probe answers: another spelling of the same
    // keys ("Return" and "Enter") is the same X grab, and the probe would find it taken by us.
    plugin::unregister_toggle_shortcut(surface);
    const plugin::GrabProbe probe = plugin::probe_x_server(canonical);
    if (probe.kind == plugin::GrabProbe::Kind::Taken) {
        plugin_log()->warn("toggle shortcut {} is already grabbed by another application", canonical);
        return new_hotkey_state(given, Status::rejected, ShortcutNote::reason("settings.general.shortcut.reason.conflict"));
    }
    if (probe.kind == plugin::GrabProbe::Kind::Failed) {
        plugin_log()->warn("toggle shortcut {}: {}", canonical, probe.error);
        return new_hotkey_state(given, Status::unavailable,
                                ShortcutNote::reason("settings.general.shortcut.reason.noServer"));
    }
    // A key the probe could not map is left to the plugin, which names what it lacks.
    const std::weak_ptr<Surface> weak = surface.shared_from_this();
    const auto added = plugin_on_main<rerud::base::expected<void, std::string>>(
        surface,
        [canonical, weak]() -> rerud::base::expected<void, std::string> {
            auto& instance = plugin_instance();
            if (!instance) instance = rure::webview::GlobalShortcuts::create();
            if (!instance) return rerud::base::unexpected(std::string("the display is not an X11 display"));
            return instance->add(canonical, [weak] {
                if (const auto shared = weak.lock()) panel::dispatch(*shared, panel_input::Toggle{OpenReason::hotkey});
            });
        },
        rerud::base::unexpected(std::string("the event loop did not answer")));
    if (!added) {
        plugin_log()->warn("toggle shortcut {} rejected: {}", canonical, added.error());
        return new_hotkey_state(given, Status::rejected, ShortcutNote::reason(plugin::reason_key(added.error())));
    }
    {
        const std::lock_guard lock(g_plugin_registered_mutex);
        g_plugin_registered = canonical;
    }
    plugin_log()->info("toggle shortcut registered: {}", canonical);
    return new_hotkey_state(given, Status::active, ShortcutNote::nothing());
}

}  // namespace rure::app::surface::shortcut
