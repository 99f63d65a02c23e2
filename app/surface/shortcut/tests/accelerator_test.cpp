#include <gtest/gtest.h>

#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/shortcut/accelerator.hpp>
#include <rure/app/surface/shortcut/hotkey.hpp>
#include <rure/app/surface/shortcut/plugin.hpp>
#include <rure/app/surface/shortcut/portal.hpp>

namespace {

using namespace rure::app::surface::shortcut;
namespace ipc = rure::app::ipc;
using rure::app::surface::SurfaceProfile;

TEST(ShortcutAccelerator, CanonicalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl + ALT + super + t", "Ctrl+Alt+Super+T"},
        {"Super+Ctrl+t", "Ctrl+Super+T"},
        {"strg+umschalt+x", "Ctrl+Shift+X"},
        {"cmd+option+k", "Alt+Super+K"},
        {"CommandOrControl+Shift+space", "Ctrl+Shift+space"},
        {"win+altgr+logo+opt+F5", "Alt+Super+F5"},
        {"Ctrl+A+B", "Ctrl+B"},
        {"Ctrl+Ctrl+T", "Ctrl+T"},
        {"Ctrl++T", "Ctrl+T"},
        {"Ctrl+ä", "Ctrl+ä"},  // one character, but no ASCII letter: kept as typed
        {"Ctrl+", "Ctrl"},
        {" + ", ""},
        {"", ""},
    };
    for (const auto& [text, canonical] : cases) EXPECT_EQ(parse_accelerator(text), canonical) << text;
}

TEST(ShortcutAccelerator, Validity) {
    const std::pair<const char*, bool> cases[] = {
        {"Ctrl+T", true},  {"Shift+F5", true}, {"Ctrl+Whatever", true}, {"T", false},
        {"Ctrl", false},   {"Ctrl+Alt", false}, {"", false},           {"super+ctrl", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_accelerator(text), valid) << text;
}

TEST(ShortcutAccelerator, DefaultToggleAndTheProbeBuildsTrigger) {
    const std::pair<const char*, bool> cases[] = {
        {"ctrl+super+t", true},        {"Super+Ctrl+T", true},         {"Meta+Control+KeyT", true},
        {"Ctrl + Cmd + T", true},      {"Ctrl+Super+T+", true},        {"CommandOrControl+Ctrl+T", true},
        {"Ctrl+Alt+Super+T", false},   {"Ctrl+Shift+Super+T", false},  {"Ctrl+Super+Y", false},
        {"Ctrl+Super", false},         {"Ctrl+T", false},              {"", false},
    };
    for (const auto& [text, yes] : cases) {
        EXPECT_EQ(is_default_toggle(text), yes) << text;
        EXPECT_EQ(effective_accelerator(text, true), yes ? std::string(kProbeTrigger) : std::string(text)) << text;
        EXPECT_EQ(effective_accelerator(text, false), text) << "a regular build keeps " << text;
    }
}

TEST(ShortcutAccelerator, ProbeBuildSettings) {
    rure::core::settings::AppSettings settings;
    settings.launch_at_login = true;
    settings.backup.auto_enabled = true;
    settings.toggle_shortcut = "Ctrl+Super+T";
    auto untouched = settings;
    EXPECT_FALSE(probe_build_settings(untouched, false));
    EXPECT_EQ(untouched, settings);

    EXPECT_TRUE(probe_build_settings(settings, true));
    EXPECT_FALSE(settings.launch_at_login);
    EXPECT_FALSE(settings.backup.auto_enabled);
    EXPECT_EQ(settings.toggle_shortcut, "Ctrl+Alt+Super+T");
    EXPECT_FALSE(probe_build_settings(settings, true)) << "a second run changes nothing";

    settings.toggle_shortcut = "Ctrl+Super+Y";
    EXPECT_FALSE(probe_build_settings(settings, true));
    EXPECT_EQ(settings.toggle_shortcut, "Ctrl+Super+Y");
}

TEST(ShortcutAccelerator, PortalTrigger) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Ctrl+Alt+Super+T", "CTRL+ALT+LOGO+t"}, {"Ctrl+Super+T", "CTRL+LOGO+t"},
        {"Ctrl+Shift+Enter", "CTRL+SHIFT+Return"}, {"Alt+KeyQ", "ALT+q"},
        {"Ctrl+Digit5", "CTRL+5"},               {"Ctrl+PageUp", "CTRL+PageUp"},
        {"Ctrl+esc", "CTRL+Escape"},             {"Ctrl+backspace", "CTRL+BackSpace"},
        {"Alt+Tab", "ALT+Tab"},                  {"Ctrl+Comma", "CTRL+comma"},
        {"Ctrl", std::nullopt},                  {"T", std::nullopt},
    };
    for (const auto& [text, trigger] : cases) EXPECT_EQ(portal::to_trigger(text), trigger) << text;
}

TEST(ShortcutAccelerator, Labels) {
    struct Case {
        const char* accelerator;
        const char* language;
        ipc::HostOs os;
        const char* label;
    };
    const Case cases[] = {
        {"Ctrl+Super+T", "en", ipc::HostOs::linux, "Ctrl+Super+T"},
        {"Ctrl+Super+T", "de", ipc::HostOs::linux, "Strg+Super+T"},
        {"Ctrl+Super+T", "en", ipc::HostOs::windows, "Ctrl+Win+T"},
        {"Ctrl+Super+T", "en", ipc::HostOs::macos, "\u2303\u2318T"},
        {"Shift+PageDown", "de", ipc::HostOs::linux, "Umschalt+Bild ab"},
        {"Alt+Space", "de", ipc::HostOs::linux, "Alt+Leertaste"},
        {"Ctrl+Escape", "en", ipc::HostOs::linux, "Ctrl+Esc"},
        {"Ctrl+Left", "en", ipc::HostOs::linux, "Ctrl+\u2190"},
        {"Ctrl+BracketLeft", "en", ipc::HostOs::linux, "Ctrl+["},
        {"Ctrl+Num5", "en", ipc::HostOs::linux, "Ctrl+Num 5"},
        {"Ctrl+F5", "de", ipc::HostOs::linux, "Strg+F5"},
    };
    for (const auto& c : cases) EXPECT_EQ(accelerator_label(c.accelerator, c.language, c.os), c.label) << c.accelerator;
    EXPECT_EQ(shortcut_key_label("de", "home"), "Pos1");
    EXPECT_EQ(shortcut_key_label("en", "insert"), "Insert");
    EXPECT_EQ(shortcut_key_label("en", "hyper"), "settings.general.shortcut.key.hyper");
}

TEST(ShortcutAccelerator, ReasonOfARefusedRegistration) {
    const std::pair<const char*, const char*> cases[] = {
        {"HotKey already registered", "settings.general.shortcut.reason.conflict"},
        {"ALREADY REGISTERED: Ctrl+T", "settings.general.shortcut.reason.conflict"},
        {"Unable to register hotkey", "settings.general.shortcut.reason.conflict"},
        {"invalid accelerator Ctrl+Bogus", "settings.general.shortcut.reason.failed"},
        {"", "settings.general.shortcut.reason.failed"},
    };
    for (const auto& [error, key] : cases) EXPECT_EQ(plugin::reason_key(error), key) << error;
}

TEST(ShortcutPlugin, HotkeyChange) {
    using Kind = plugin::HotkeyChange::Kind;
    struct Case {
        std::optional<std::string> registered;
        const char* next;
        plugin::HotkeyChange change;
    };
    const Case cases[] = {
        {std::nullopt, "super+ctrl+t", {Kind::Changed, "Ctrl+Super+T"}},
        {"Ctrl+Super+T", "super+ctrl+t", {Kind::Unchanged, ""}},
        {"Ctrl+Super+t", "Ctrl+Super+T", {Kind::Changed, "Ctrl+Super+T"}},  // byte for byte
        {"Ctrl+Super+T", " + ", {Kind::Disabled, ""}},
        {std::nullopt, "", {Kind::Disabled, ""}},
        {"Ctrl+Super+T", "Ctrl", {Kind::Invalid, ""}},
        {std::nullopt, "Ctrl+NoSuchKey", {Kind::Invalid, ""}},  // the plugin's parser refuses it
        // Keys the shortcut recorder names by their place on the keyboard.
        {std::nullopt, "ctrl+alt+Minus", {Kind::Changed, "Ctrl+Alt+Minus"}},
        {std::nullopt, "Ctrl+Alt+BracketLeft", {Kind::Changed, "Ctrl+Alt+BracketLeft"}},
        {std::nullopt, "Ctrl+Alt+Num5", {Kind::Changed, "Ctrl+Alt+Num5"}},
        {std::nullopt, "Ctrl+Alt+f5", {Kind::Changed, "Ctrl+Alt+f5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(plugin::to_hotkey(c.registered, c.next), c.change) << c.next;
}

TEST(ShortcutPlugin, KeysymsAndModifierMasks) {
    const std::pair<const char*, std::optional<std::uint32_t>> keys[] = {
        {"T", 0x74},        {"t", 0x74},        {"KeyT", 0x74},       {"7", 0x37},     {"Digit5", 0x35},
        {"F1", 0xFFBE},     {"F13", 0xFFCA},    {"F+24", 0xFFD5},     {"F25", std::nullopt}, {"F0", std::nullopt},
        {"f5", std::nullopt}, {"TAB", 0xFF09},  {"Esc", 0xFF1B},      {"escape", 0xFF1B}, {"Space", 0x20},
        {"Return", 0xFF0D}, {"enter", 0xFF0D},  {"BackSpace", 0xFF08}, {"\xc3\xbc", std::nullopt}, {"-", std::nullopt},
        {"PageUp", std::nullopt},
    };
    for (const auto& [key, sym] : keys) EXPECT_EQ(plugin::keysym_for(key), sym) << key;
    EXPECT_EQ(plugin::modifier_mask("Ctrl+Alt+Shift+Super+T"), 0x4D);
    EXPECT_EQ(plugin::modifier_mask("Ctrl+Super+T"), 0x44);
    EXPECT_EQ(plugin::modifier_mask("ctrl+Hyper+T"), 0);  // exact tokens only
    // A key without a keysym is answered without a connection.
    EXPECT_EQ(plugin::probe_x_server("Ctrl+Alt+\xc3\xbc").kind, plugin::GrabProbe::Kind::NotMapped);
}

TEST(ShortcutRoute, TheDesktopDecides) {
    using ipc::SessionKind;
    struct Case {
        SessionKind session;
        bool compositor;
        bool portal;
        Route route;
    };
    const Case cases[] = {
        {SessionKind::x11, false, true, Route::Plugin},    {SessionKind::x11, false, false, Route::Plugin},
        {SessionKind::x11, true, true, Route::Portal},     {SessionKind::x11, true, false, Route::None},
        {SessionKind::wayland, true, true, Route::Portal}, {SessionKind::wayland, true, false, Route::None},
        {SessionKind::wayland, false, true, Route::None},  {SessionKind::unknown, true, true, Route::None},
        {SessionKind::macos, true, true, Route::None},
    };
    for (const auto& c : cases) {
        SurfaceProfile profile;
        profile.session = c.session;
        profile.wayland_compositor = c.compositor;
        profile.portal = c.portal;
        EXPECT_EQ(choose_route(profile), c.route) << static_cast<int>(c.session) << c.compositor << c.portal;
    }
}

TEST(ShortcutRoute, WithoutARouteABlankTriggerIsDisabled) {
    using Status = ipc::HotkeyStatus;
    namespace surface = rure::app::surface;
    auto shown = surface::Surface::create(nullptr, nullptr, std::make_shared<surface::DetachedHost>([] {}));
    SurfaceProfile profile;
    profile.session = ipc::SessionKind::unknown;
    shown->set_profile(profile);
    const std::pair<std::string, Status> cases[] = {
        {"", Status::disabled},
        {" \t", Status::disabled},
        {"\u00a0\u2003\u3000", Status::disabled},
        {"\u00a0Ctrl+Super+T", Status::unavailable},
    };
    for (const auto& [trigger, status] : cases) {
        EXPECT_EQ(apply_toggle_shortcut(*shown, trigger).state.status, status) << trigger;
        EXPECT_EQ(shown->hotkey_view().message.value_or(""),
                  status == Status::disabled ? std::string() : surface::toggle_command())
            << trigger;
    }
}

TEST(ShortcutState, NewStateAndTriggerDescription) {
    using Status = ipc::HotkeyStatus;
    const auto bound = new_hotkey_state("Ctrl+Super+T", Status::activePortal, ShortcutNote::literal("Super+T"));
    EXPECT_EQ(bound.state.trigger, "Super+T");
    EXPECT_EQ(bound.state.default_accelerator, "Ctrl+Super+T");
    EXPECT_FALSE(bound.state.message);
    EXPECT_FALSE(bound.state.configurable);
    EXPECT_FALSE(new_hotkey_state("x", Status::activePortal, ShortcutNote::literal("")).state.trigger);
    EXPECT_FALSE(new_hotkey_state("x", Status::unavailable, ShortcutNote::literal("rure --toggle")).state.trigger);
    EXPECT_FALSE(new_hotkey_state("x", Status::activePortal, ShortcutNote::reason("k")).state.trigger);
    EXPECT_EQ(status_debug_name(Status::activePortal), "ActivePortal");
    EXPECT_EQ(status_debug_name(Status::disabled), "Disabled");

    namespace gs = ::rerud::desktop::global_shortcuts;
    const std::vector<gs::BoundShortcut> list = {
        {"other", std::nullopt, std::string("Alt+O")},
        {"toggle-panel", std::string("Open Rure"), std::nullopt},
        {"toggle-panel", std::nullopt, std::string("Super+T")},
    };
    EXPECT_EQ(portal::trigger_description(list, "missing"), std::nullopt);
    EXPECT_EQ(portal::trigger_description(list, "toggle-panel"), std::optional<std::optional<std::string>>(std::in_place))
        << "the first entry with the id counts";
    EXPECT_EQ(portal::trigger_description(list, "other"), std::optional<std::optional<std::string>>("Alt+O"));
}

}  // namespace
