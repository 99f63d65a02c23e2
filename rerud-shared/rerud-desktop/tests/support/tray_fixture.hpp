// A tray item on a private bus for the tests: the item's content as the app fills it, a menu,
// and a thread-safe record of the events the item hands to the app.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "rerud/desktop/sni.hpp"
#include "support/bus_peers.hpp"

namespace rerud::desktop::testing {

class EventLog {
public:
    sni::EventCallback callback() {
        return [this](sni::SniEvent e) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
            cv_.notify_all();
        };
    }
    std::vector<sni::SniEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events())
            if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
    // Waits until `count` events of type T have arrived.
    template <class T>
    bool wait_for(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return wait_until([&] { return all<T>().size() >= count; }, limit);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<sni::SniEvent> events_;
};

inline sni::SniPixmap square(std::int32_t side) {
    return sni::SniPixmap{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side * side * 4), 0x7f)};
}

inline sni::SniItemContent app_content() {
    sni::SniItemContent c;
    c.id = "rure";
    c.title = "Rure";
    c.icon_name = "rure-idle-symbolic";
    c.icon_theme_path = "/run/user/1000/rure/tray-icons";
    c.icon_pixmap = {square(16), square(22), square(24), square(32)};
    c.tool_tip.title = "Rure";
    c.tool_tip.description = "Today · 0:00 tracked";
    c.label = "1:05";
    c.label_guide = "0:00";
    return c;
}

inline std::vector<dbusmenu::TrayMenuItem> app_menu() {
    using Item = dbusmenu::TrayMenuItem;
    return {Item::plain("open", "Open Rure"),
            Item::plain("today", "Today · 0:00 tracked", false),
            Item::separator_line(),
            Item::submenu("start", "Start", true, {Item::plain("p:1", "Alpha_1"), Item::plain("p:2", "Beta", false)}),
            Item::check("mini-timer", "Mini timer", true, true),
            Item::plain("quit", "Quit")};
}

class BusTest : public PrivateBusTest {
protected:
    // Starts the test watcher in `mode`; a watcher that does not start fails the test.
    bool start_watcher(const std::string& mode) {
        std::string why;
        watcher_.reset();
        auto w = test_watcher(*bus_, mode, watcher_log(), &why);
        return keep(watcher_, std::move(w), why);
    }
    fs::path watcher_log() const { return scratch_.path() / "watcher.log"; }
    std::vector<std::string> watcher_calls() const {
        std::vector<std::string> calls;
        std::istringstream in(read_text(watcher_log()));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("REGISTER ", 0) == 0) calls.push_back(line);
        return calls;
    }
    std::string owner_of(const std::string& name) const {
        std::string out;
        bus_->gdbus("call --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                    "org.freedesktop.DBus.GetNameOwner '" + name + "'",
                    &out);
        const auto a = out.find('\''), b = out.rfind('\'');
        return a == std::string::npos || a == b ? std::string() : out.substr(a + 1, b - a - 1);
    }
    // gdbus call on the item's bus name.
    int call(const sni::SniHandle& h, const std::string& path, const std::string& method, const std::string& args,
             std::string* out) const {
        return bus_->gdbus("call --dest " + *h.bus_name + " --object-path " + path + " --method " + method + " " + args,
                           out);
    }

    std::optional<Child> watcher_;
    EventLog log_;
};

}  // namespace rerud::desktop::testing
