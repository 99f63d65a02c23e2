#include "rure/webview/plugins/global_shortcut.hpp"

#include <map>
#include <set>
#include <vector>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace rure::webview {
namespace {

// Lock keys that must not stop a shortcut from matching.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevant = ControlMask | Mod1Mask | ShiftMask | Mod4Mask;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

}  // namespace

struct GlobalShortcuts::Impl {
    struct Grab {
        Hotkey hotkey;
        int keycode = 0;
        std::function<void()> on_press;
    };
    Display* display = nullptr;
    ::Window root = 0;
    GdkWindow* gdk_root = nullptr;
    std::map<std::string, Grab> grabs;
    // Keys of a shortcut pressed and not yet let go. A key held down is repeated by the X
    // server as further presses with no release between them (GDK asks for detectable
    // auto-repeat); only the first press of each counts.
    std::set<int> held;
    GdkKeymap* keymap = nullptr;
    gulong keys_changed = 0;

    // Grabs the key on all lock variants; false (with nothing grabbed) when the server refuses.
    bool grab(int keycode, unsigned modifiers) const {
        GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned extra : kIgnored) {
            XGrabKey(display, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display, False);
        if (gdk_x11_display_error_trap_pop(gdk_display) == 0) return true;
        ungrab(keycode, modifiers);
        return false;
    }

    void ungrab(int keycode, unsigned modifiers) const {
        GdkDisplay* gdk_display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(gdk_display);
        for (unsigned extra : kIgnored) XUngrabKey(display, keycode, modifiers | extra, root);
        XSync(display, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display);
    }

    // Another keyboard layout may put a shortcut's key on another key: each grab moves to the
    // key that carries its keysym now. A key that has none, or that another application holds
    // there, stays without a grab until a later layout brings it back.
    static void on_keys_changed(GdkKeymap*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (auto& [name, entry] : self->grabs) {
            const int keycode = XKeysymToKeycode(self->display, static_cast<KeySym>(entry.hotkey.keysym));
            if (keycode == entry.keycode) continue;
            if (entry.keycode != 0) self->ungrab(entry.keycode, entry.hotkey.modifiers);
            self->held.erase(entry.keycode);
            entry.keycode = keycode != 0 && self->grab(keycode, entry.hotkey.modifiers) ? keycode : 0;
        }
    }

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto* ev = static_cast<XEvent*>(xevent);
        if (ev->type == KeyRelease) self->held.erase(static_cast<int>(ev->xkey.keycode));
        if (ev->type != KeyPress) return GDK_FILTER_CONTINUE;
        const unsigned state = ev->xkey.state & kRelevant;
        for (auto& [name, grab] : self->grabs) {
            if (static_cast<int>(ev->xkey.keycode) == grab.keycode && state == grab.hotkey.modifiers) {
                if (!self->held.insert(grab.keycode).second) return GDK_FILTER_REMOVE;
                auto cb = grab.on_press;
                if (cb) cb();
                return GDK_FILTER_REMOVE;
            }
        }
        return GDK_FILTER_CONTINUE;
    }
};

std::optional<GlobalShortcuts::Hotkey> GlobalShortcuts::parse(std::string_view accelerator) {
    Hotkey h;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= accelerator.size()) {
        std::size_t plus = accelerator.find('+', start);
        if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;  // the "+" key itself
        const std::string_view part = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        if (part.empty()) return std::nullopt;
        parts.emplace_back(part);
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (parts.empty()) return std::nullopt;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string p = lower(parts[i]);
        unsigned mask = 0;
        if (p == "ctrl" || p == "control") mask = ControlMask;
        else if (p == "alt") mask = Mod1Mask;
        else if (p == "shift") mask = ShiftMask;
        else if (p == "super" || p == "meta" || p == "cmd" || p == "commandorcontrol") mask = p == "commandorcontrol" ? ControlMask : Mod4Mask;
        else return std::nullopt;
        if ((h.modifiers & mask) != 0) return std::nullopt;
        h.modifiers |= mask;
    }
    std::string key = parts.back();
    // "KeyT" and "Digit5" name the key by its place on the keyboard.
    if (key.size() == 4 && key.starts_with("Key") && g_ascii_isalpha(key[3])) key.erase(0, 3);
    else if (key.size() == 6 && key.starts_with("Digit") && g_ascii_isdigit(key[5])) key.erase(0, 5);
    if (key.size() == 1 && g_ascii_isalpha(key[0])) key = lower(key);
    // A function key in lower case ("f5").
    if (key.size() >= 2 && key[0] == 'f' && g_ascii_isdigit(key[1])) key[0] = 'F';
    guint keyval = gdk_keyval_from_name(key.c_str());
    if (keyval == GDK_KEY_VoidSymbol || keyval == 0) {
        // Names of the canonical form that differ from the X11 key names.
        static const std::map<std::string, std::string> aliases = {
            {"space", "space"}, {"enter", "Return"}, {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"},
            {"tab", "Tab"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"insert", "Insert"},
            {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
            {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"+", "plus"},
            {"-", "minus"}, {",", "comma"}, {".", "period"}, {"/", "slash"}, {";", "semicolon"},
            {"=", "equal"}, {"`", "grave"}, {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"},
            {"'", "apostrophe"}, {"minus", "minus"}, {"equal", "equal"}, {"comma", "comma"},
            {"period", "period"}, {"slash", "slash"}, {"semicolon", "semicolon"}, {"quote", "apostrophe"},
            {"backquote", "grave"}, {"bracketleft", "bracketleft"}, {"bracketright", "bracketright"},
            {"backslash", "backslash"}, {"num0", "KP_0"}, {"num1", "KP_1"}, {"num2", "KP_2"}, {"num3", "KP_3"},
            {"num4", "KP_4"}, {"num5", "KP_5"}, {"num6", "KP_6"}, {"num7", "KP_7"}, {"num8", "KP_8"},
            {"num9", "KP_9"}};
        const auto it = aliases.find(lower(key));
        if (it == aliases.end()) return std::nullopt;
        keyval = gdk_keyval_from_name(it->second.c_str());
        if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return std::nullopt;
    }
    h.keysym = keyval;
    return h;
}

GlobalShortcuts::GlobalShortcuts() : impl_(std::make_unique<Impl>()) {}

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::create() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    std::unique_ptr<GlobalShortcuts> self(new GlobalShortcuts());
    self->impl_->display = GDK_DISPLAY_XDISPLAY(display);
    self->impl_->root = DefaultRootWindow(self->impl_->display);
    self->impl_->gdk_root = gdk_get_default_root_window();
    gdk_window_add_filter(self->impl_->gdk_root, Impl::filter, self->impl_.get());
    self->impl_->keymap = gdk_keymap_get_for_display(display);
    self->impl_->keys_changed =
        g_signal_connect(self->impl_->keymap, "keys-changed", G_CALLBACK(Impl::on_keys_changed), self->impl_.get());
    return self;
}

GlobalShortcuts::~GlobalShortcuts() {
    remove_all();
    if (impl_->keys_changed != 0) g_signal_handler_disconnect(impl_->keymap, impl_->keys_changed);
    if (impl_->gdk_root != nullptr) gdk_window_remove_filter(impl_->gdk_root, Impl::filter, impl_.get());
}

rerud::base::expected<void, std::string> GlobalShortcuts::add(const std::string& accelerator, std::function<void()> on_press) {
    const auto hotkey = parse(accelerator);
    if (!hotkey) return rerud::base::unexpected("invalid accelerator " + accelerator);
    if (impl_->grabs.count(accelerator) != 0) remove(accelerator);
    const int keycode = XKeysymToKeycode(impl_->display, static_cast<KeySym>(hotkey->keysym));
    if (keycode == 0) return rerud::base::unexpected("no key on this keyboard for " + accelerator);
    if (!impl_->grab(keycode, hotkey->modifiers)) {
        return rerud::base::unexpected("unable to register " + accelerator + ": the shortcut is held by another application");
    }
    impl_->grabs[accelerator] = Impl::Grab{*hotkey, keycode, std::move(on_press)};
    return {};
}

void GlobalShortcuts::remove(const std::string& accelerator) {
    const auto it = impl_->grabs.find(accelerator);
    if (it == impl_->grabs.end()) return;
    if (it->second.keycode != 0) impl_->ungrab(it->second.keycode, it->second.hotkey.modifiers);
    impl_->held.erase(it->second.keycode);
    impl_->grabs.erase(it);
}

void GlobalShortcuts::remove_all() {
    std::vector<std::string> names;
    for (const auto& [name, grab] : impl_->grabs) names.push_back(name);
    for (const auto& n : names) remove(n);
}

bool GlobalShortcuts::has(const std::string& accelerator) const { return impl_->grabs.count(accelerator) != 0; }

}  // namespace rure::webview
