// Global keyboard shortcuts through X11 key grabs on the root window (main thread). A grab
// follows its key when the keyboard layout changes.
// Accelerators use the canonical form "Ctrl+Alt+Shift+Super+Key".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rerud/base/expected.hpp"

namespace rure::webview {

class GlobalShortcuts {
public:
    struct Hotkey {
        unsigned modifiers = 0;   // X11 modifier mask (Control, Mod1, Shift, Mod4)
        unsigned long keysym = 0;
        bool operator==(const Hotkey&) const = default;
    };

    // Parses an accelerator; nothing when a modifier or the key is unknown, the key is missing,
    // or a part repeats.
    static std::optional<Hotkey> parse(std::string_view accelerator);

    // Nothing when the display is not an X11 display.
    static std::unique_ptr<GlobalShortcuts> create();
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Grabs the key combination; an error text when it cannot be parsed or another
    // application holds it (then beginning "unable to register").
    rerud::base::expected<void, std::string> add(const std::string& accelerator, std::function<void()> on_press);
    void remove(const std::string& accelerator);
    void remove_all();
    bool has(const std::string& accelerator) const;

    struct Impl;

private:
    GlobalShortcuts();
    std::unique_ptr<Impl> impl_;
};

}  // namespace rure::webview
