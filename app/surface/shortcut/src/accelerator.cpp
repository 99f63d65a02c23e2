#include "rure/app/surface/shortcut/accelerator.hpp"

#include <array>
#include <cctype>
#include <vector>

#include <rure/app/surface/text.hpp>
#include <rure/core/text.hpp>

namespace rure::app::surface::shortcut {
namespace {

// The trimmed, non-empty parts between the "+" signs.
std::vector<std::string_view> accel_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t plus = text.find('+', start);
        const std::size_t end = plus == std::string_view::npos ? text.size() : plus;
        const std::string_view part = core::text::trim(text.substr(start, end - start));
        if (!part.empty()) parts.push_back(part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    return parts;
}

enum AccelModifier : unsigned { kAccelCtrl = 1, kAccelAlt = 2, kAccelShift = 4, kAccelSuper = 8 };
constexpr std::array<std::pair<AccelModifier, std::string_view>, 4> kAccelModifierNames = {
    {{kAccelCtrl, "Ctrl"}, {kAccelAlt, "Alt"}, {kAccelShift, "Shift"}, {kAccelSuper, "Super"}}};

// The canonical form's modifier spellings.
unsigned accel_modifier(std::string_view lowered) {
    for (std::string_view s : {"ctrl", "control", "strg", "cmdorctrl", "commandorcontrol"})
        if (lowered == s) return kAccelCtrl;
    for (std::string_view s : {"alt", "altgr", "opt", "option"})
        if (lowered == s) return kAccelAlt;
    for (std::string_view s : {"shift", "umschalt"})
        if (lowered == s) return kAccelShift;
    for (std::string_view s : {"super", "win", "cmd", "command", "meta", "logo"})
        if (lowered == s) return kAccelSuper;
    return 0;
}

// The spellings the default-toggle test knows (a different, older list than the canonical one).
unsigned default_toggle_modifier(std::string_view lowered) {
    for (std::string_view s : {"ctrl", "control"})
        if (lowered == s) return kAccelCtrl;
    for (std::string_view s : {"alt", "option"})
        if (lowered == s) return kAccelAlt;
    for (std::string_view s : {"super", "meta", "cmd", "command", "cmdorctrl", "cmdorcontrol", "commandorctrl",
                               "commandorcontrol"})
        if (lowered == s) return kAccelSuper;
    if (lowered == "shift") return kAccelShift;
    return 0;
}

bool accel_is_modifier_name(std::string_view part) {
    for (const auto& [bit, name] : kAccelModifierNames)
        if (part == name) return true;
    return false;
}

}  // namespace

std::string parse_accelerator(std::string_view text) {
    unsigned modifiers = 0;
    std::optional<std::string> key;
    for (const std::string_view part : accel_parts(text)) {
        if (const unsigned m = accel_modifier(core::text::ascii_lower(part)); m != 0) {
            modifiers |= m;
            continue;
        }
        if (part.size() == 1) {
            key = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(part[0]))));
        } else {
            key = std::string(part);
        }
    }
    std::string out;
    for (const auto& [bit, name] : kAccelModifierNames) {
        if ((modifiers & bit) == 0) continue;
        if (!out.empty()) out += '+';
        out += name;
    }
    if (key) {
        if (!out.empty()) out += '+';
        out += *key;
    }
    return out;
}

bool is_valid_accelerator(std::string_view text) {
    const std::string canonical = parse_accelerator(text);
    const std::size_t plus = canonical.rfind('+');
    if (plus == std::string::npos) return false;
    return !accel_is_modifier_name(std::string_view(canonical).substr(plus + 1));
}

bool is_default_toggle(std::string_view text) {
    unsigned modifiers = 0;
    std::optional<std::string> key;
    for (const std::string_view part : accel_parts(text)) {
        std::string lowered = core::text::ascii_lower(part);
        if (const unsigned m = default_toggle_modifier(lowered); m != 0) {
            modifiers |= m;
            continue;
        }
        while (lowered.starts_with("key")) lowered.erase(0, 3);
        key = std::move(lowered);
    }
    return key && *key == "t" && modifiers == (kAccelCtrl | kAccelSuper);
}

std::string effective_accelerator(std::string_view accelerator, bool probe_build) {
    if (probe_build && is_default_toggle(accelerator)) return std::string(kProbeTrigger);
    return std::string(accelerator);
}

bool probe_build_settings(core::settings::AppSettings& settings, bool apply) {
    if (!apply) return false;
    const core::settings::AppSettings before = settings;
    settings.launch_at_login = false;
    settings.backup.auto_enabled = false;
    if (is_default_toggle(settings.toggle_shortcut)) settings.toggle_shortcut = std::string(kProbeTrigger);
    return !(settings == before);
}

std::string shortcut_key_label(std::string_view language, std::string_view key_name) {
    const std::string key = "settings.general.shortcut.key." + std::string(key_name);
    return text::format(language, key, {});
}

std::string key_label(std::string_view part, bool mac_style, ipc::HostOs os, std::string_view language) {
    if (mac_style) {
        if (part == "Ctrl") return "\u2303";
        if (part == "Alt") return "\u2325";
        if (part == "Shift") return "\u21e7";
        if (part == "Super") return "\u2318";
    }
    if (part == "Ctrl") return shortcut_key_label(language, "ctrl");
    if (part == "Alt") return shortcut_key_label(language, "alt");
    if (part == "Shift") return shortcut_key_label(language, "shift");
    if (part == "Super") return shortcut_key_label(language, os == ipc::HostOs::windows ? "superWindows" : "super");
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> named = {{
        {"Space", "space"}, {"Enter", "enter"}, {"Tab", "tab"}, {"Escape", "escape"}, {"Backspace", "backspace"},
        {"Delete", "delete"}, {"Insert", "insert"}, {"Home", "home"}, {"End", "end"}, {"PageUp", "pageUp"},
        {"PageDown", "pageDown"}}};
    for (const auto& [name, key] : named)
        if (part == name) return shortcut_key_label(language, key);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> symbols = {{
        {"Up", "\u2191"}, {"Down", "\u2193"}, {"Left", "\u2190"}, {"Right", "\u2192"}, {"Minus", "-"},
        {"Equal", "="}, {"Quote", "'"}, {"Comma", ","}, {"Period", "."}, {"Slash", "/"}, {"Semicolon", ";"},
        {"Backslash", "\\"}, {"Backquote", "`"}, {"BracketLeft", "["}, {"BracketRight", "]"}}};
    for (const auto& [name, symbol] : symbols)
        if (part == name) return std::string(symbol);
    if (part.size() == 4 && part.starts_with("Num") && std::isdigit(static_cast<unsigned char>(part[3])))
        return "Num " + std::string(1, part[3]);
    return std::string(part);
}

std::string accelerator_label(std::string_view accelerator, std::string_view language, ipc::HostOs os) {
    const bool mac = os == ipc::HostOs::macos;
    const std::string canonical = parse_accelerator(accelerator);
    std::string out;
    bool first = true;
    for (const std::string_view part : accel_parts(canonical)) {
        if (!first && !mac) out += '+';
        first = false;
        out += key_label(part, mac, os, language);
    }
    return out;
}

namespace portal {

std::optional<std::string> to_trigger(std::string_view accelerator) {
    if (!is_valid_accelerator(accelerator)) return std::nullopt;
    const std::string canonical = parse_accelerator(accelerator);
    const std::vector<std::string_view> parts = accel_parts(canonical);
    std::string out;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "Ctrl") out += "CTRL+";
        else if (parts[i] == "Alt") out += "ALT+";
        else if (parts[i] == "Shift") out += "SHIFT+";
        else if (parts[i] == "Super") out += "LOGO+";
    }
    std::string_view key = parts.back();
    if (key.size() == 4 && key.starts_with("Key")) key.remove_prefix(3);
    else if (key.size() == 6 && key.starts_with("Digit")) key.remove_prefix(5);
    const std::string lowered = core::text::ascii_lower(key);
    if (key.size() == 1) out += lowered;
    else if (lowered == "tab") out += "Tab";
    else if (lowered == "esc" || lowered == "escape") out += "Escape";
    else if (lowered == "enter" || lowered == "return") out += "Return";
    else if (lowered == "backspace") out += "BackSpace";
    else if (lowered == "space" || lowered == "comma" || lowered == "minus" || lowered == "equal" ||
             lowered == "slash" || lowered == "period")
        out += lowered;
    else out += key;
    return out;
}

}  // namespace portal

namespace plugin {

std::string_view reason_key(std::string_view error_text) {
    const std::string lowered = core::text::ascii_lower(error_text);
    if (lowered.find("unable to register") != std::string::npos || lowered.find("already registered") != std::string::npos)
        return "settings.general.shortcut.reason.conflict";
    return "settings.general.shortcut.reason.failed";
}

}  // namespace plugin

}  // namespace rure::app::surface::shortcut
