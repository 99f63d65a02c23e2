#include <unistd.h>

#include "support/tray_fixture.hpp"

namespace rerud::desktop::testing {
namespace {

using namespace sni;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class TrayItem : public BusTest {};

TEST_F(TrayItem, RegistersUnderItsOwnNameAndServesNineteenProperties) {
    if (!start_watcher("accept")) return;
    auto handle = register_blocking(app_content(), log_.callback(), app_menu());
    ASSERT_TRUE(handle) << handle.error().text();
    ASSERT_TRUE(handle->bus_name);
    const std::string prefix = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(handle->bus_name->rfind(prefix, 0), 0u);
    EXPECT_TRUE(bus_->has_owner(*handle->bus_name));
    EXPECT_EQ(watcher_calls().size(), 1u);
    EXPECT_NE(watcher_calls()[0].find("REGISTER " + *handle->bus_name + " "), std::string::npos);
    const auto registered = log_.all<WatcherRegistered>();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].owner, owner_of("org.kde.StatusNotifierWatcher"));
    EXPECT_TRUE(handle->stop);

    std::string all;
    ASSERT_EQ(call(*handle, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.GetAll",
                   "org.kde.StatusNotifierItem", &all),
              0)
        << all;
    EXPECT_EQ(count(all, "': <"), 19u) << all;
    for (const char* expected : {"'Id': <'rure'>", "'Title': <'Rure'>", "'IconName': <'rure-idle-symbolic'>",
                                 "'IconThemePath': <'/run/user/1000/rure/tray-icons'>", "'Menu': <objectpath '/MenuBar'>",
                                 "'Status': <'Active'>", "'Category': <'ApplicationStatus'>", "'XAyatanaLabel': <'1:05'>",
                                 "'XAyatanaLabelGuide': <'0:00'>", "'ItemIsMenu': <false>", "'WindowId': <0>",
                                 "'XAyatanaOrderingIndex': <uint32 0>", "'OverlayIconPixmap': <@a(iiay) []>",
                                 "'ToolTip': <('', @a(iiay) [], 'Rure', 'Today · 0:00 tracked')>"})
        EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
    for (const char* size : {"(16, 16, ", "(22, 22, ", "(24, 24, ", "(32, 32, "})
        EXPECT_NE(all.find(size), std::string::npos) << size;
    withdraw(std::move(*handle));
}

TEST_F(TrayItem, PropertyNamesAreExactAndNothingIsWritable) {
    if (!start_watcher("accept")) return;
    auto handle = register_blocking(app_content(), log_.callback(), std::nullopt);
    ASSERT_TRUE(handle) << handle.error().text();
    std::string out;
    EXPECT_EQ(call(*handle, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                   "org.kde.StatusNotifierItem Menu", &out),
              0);
    EXPECT_NE(out.find("objectpath '/NO_DBUSMENU'"), std::string::npos) << out;
    for (const char* args : {"org.kde.StatusNotifierItem title", "org.kde.StatusNotifierItem Version"}) {
        EXPECT_NE(call(*handle, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", args, &out), 0);
        EXPECT_NE(out.find("org.freedesktop.DBus.Error.UnknownProperty"), std::string::npos) << out;
    }
    EXPECT_NE(call(*handle, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Set",
                   "org.kde.StatusNotifierItem Title \"<'Other'>\"", &out),
              0);
    EXPECT_NE(out.find("org.freedesktop.DBus.Error.UnknownProperty: Unknown property 'Title'"), std::string::npos)
        << out;
    call(*handle, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem Title", &out);
    EXPECT_NE(out.find("<'Rure'>"), std::string::npos) << out;
    // Without a menu model nothing is served at /MenuBar.
    bus_->gdbus("introspect --dest " + handle->connection->unique_name() + " --object-path /MenuBar", &out);
    EXPECT_EQ(out.find("com.canonical.dbusmenu"), std::string::npos) << out;
}

TEST_F(TrayItem, MethodsHandTheirEventsToTheApp) {
    if (!start_watcher("accept")) return;
    auto handle = register_blocking(app_content(), log_.callback(), std::nullopt);
    ASSERT_TRUE(handle) << handle.error().text();
    log_.clear();
    const std::string item = "org.kde.StatusNotifierItem.";
    struct Case {
        std::string method;
        std::string args;
        std::function<bool(const SniEvent&)> expected;
    };
    const std::vector<Case> cases = {
        {"Activate", "10 20", [](const SniEvent& e) { auto* a = std::get_if<Activate>(&e); return a && a->x == 10 && a->y == 20; }},
        {"SecondaryActivate", "1 2", [](const SniEvent& e) { return std::holds_alternative<SecondaryActivate>(e); }},
        {"ContextMenu", "'int32 -5' 1200",
         [](const SniEvent& e) { auto* c = std::get_if<ContextMenu>(&e); return c && c->x == -5 && c->y == 1200; }},
        {"Scroll", "3 HORIZONTAL", [](const SniEvent& e) { auto* s = std::get_if<Scroll>(&e); return s && s->delta == 3 && !s->vertical; }},
        {"Scroll", "3 Horizontal", [](const SniEvent& e) { auto* s = std::get_if<Scroll>(&e); return s && !s->vertical; }},
        {"Scroll", "-- -2 vertical", [](const SniEvent& e) { auto* s = std::get_if<Scroll>(&e); return s && s->delta == -2 && s->vertical; }},
        {"Scroll", "1 \"''\"", [](const SniEvent& e) { auto* s = std::get_if<Scroll>(&e); return s && s->vertical; }},
        {"ProvideXdgActivationToken", "tok-1",
         [](const SniEvent& e) { auto* t = std::get_if<ActivationToken>(&e); return t && t->token == "tok-1"; }},
    };
    for (const auto& c : cases) {
        log_.clear();
        std::string out;
        EXPECT_EQ(call(*handle, "/StatusNotifierItem", item + c.method, c.args, &out), 0) << c.method << out;
        const auto events = log_.events();
        ASSERT_EQ(events.size(), 1u) << c.method << " " << c.args;
        EXPECT_TRUE(c.expected(events[0])) << c.method << " " << c.args;
    }
    log_.clear();
    std::string out;
    EXPECT_NE(call(*handle, "/StatusNotifierItem", item + "activate", "1 2", &out), 0);
    EXPECT_NE(out.find("org.freedesktop.DBus.Error.UnknownMethod: Unknown method 'activate'"), std::string::npos)
        << out;
    EXPECT_NE(call(*handle, "/StatusNotifierItem", item + "Activate", "a b", &out), 0);
    EXPECT_TRUE(log_.events().empty());
}

TEST_F(TrayItem, UpdatesSendTheirSignalsInOrderAndAnUnchangedContentNone) {
    if (!start_watcher("accept")) return;
    auto handle = register_blocking(app_content(), log_.callback(), std::nullopt);
    ASSERT_TRUE(handle) << handle.error().text();
    const fs::path recording = scratch_.path() / "signals.txt";
    auto monitor = bus_->monitor("type='signal',path='/StatusNotifierItem'", recording);
    if (!monitor) GTEST_SKIP() << "dbus-monitor is not available";

    auto same = update_item(*handle, app_content());
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->empty());
    auto themed = app_content();
    themed.icon_theme_path = "/run/user/1000/rure/other";
    ASSERT_TRUE(update_item(*handle, themed));
    auto busy = themed;
    busy.title = "Rure · Writing";
    busy.status = SniStatus::NeedsAttention;
    auto sent = update_item(*handle, busy);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->size(), 2u);
    auto renamed = busy;
    renamed.id = "rure-2";
    ASSERT_TRUE(update_item(*handle, renamed));

    const std::vector<std::string> expected = {"NewIconThemePath", "NewIcon", "PropertiesChanged", "NewTitle",
                                               "NewStatus", "PropertiesChanged", "PropertiesChanged"};
    ASSERT_TRUE(wait_until([&] { return signal_members(read_text(recording)).size() >= expected.size(); }))
        << read_text(recording);
    EXPECT_EQ(signal_members(read_text(recording)), expected);
    const std::string text = read_text(recording);
    EXPECT_NE(text.find("string \"/run/user/1000/rure/other\""), std::string::npos);
    EXPECT_NE(text.find("string \"NeedsAttention\""), std::string::npos);
    std::string out;
    call(*handle, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem Status", &out);
    EXPECT_NE(out.find("'NeedsAttention'"), std::string::npos) << out;
}

TEST_F(TrayItem, FailedRegistrationsNameTheErrorAndLeaveNothingOnTheBus) {
    struct Case {
        const char* mode;  // nullptr: no watcher at all
        std::chrono::milliseconds limit;
        std::string text;
    };
    const std::vector<Case> cases = {
        {nullptr, std::chrono::seconds(5), "no StatusNotifierWatcher on the session bus"},
        {"refuse", std::chrono::seconds(5), "StatusNotifierWatcher refused the item: org.freedesktop.DBus.Error.Failed: busy"},
        {"absent", std::chrono::seconds(5), "no StatusNotifierWatcher on the session bus"},
        {"never", std::chrono::milliseconds(400), "D-Bus: Timeout was reached"},
    };
    for (const auto& c : cases) {
        watcher_.reset();
        if (c.mode && !start_watcher(c.mode)) return;
        std::filesystem::remove(watcher_log());
        const std::string next = next_bus_name();  // the registration takes the one after it
        const auto number = std::stoul(next.substr(next.rfind('-') + 1));
        auto handle = register_blocking(app_content(), log_.callback(), app_menu(), RegisterOptions{c.limit});
        ASSERT_FALSE(handle) << (c.mode ? c.mode : "no watcher");
        EXPECT_EQ(handle.error().text(), c.text);
        const std::string name = next.substr(0, next.rfind('-') + 1) + std::to_string(number + 1);
        if (c.mode) {
            ASSERT_EQ(watcher_calls().size(), 1u) << c.mode;
            EXPECT_NE(watcher_calls()[0].find(name), std::string::npos) << watcher_calls()[0];
        }
        EXPECT_FALSE(bus_->has_owner(name)) << name;
    }
    EXPECT_TRUE(log_.all<WatcherRegistered>().empty());
}

TEST_F(TrayItem, NameOwnedElsewhereIsNameTaken) {
    if (!start_watcher("accept")) return;
    const std::string next = next_bus_name();
    const std::string taken = next.substr(0, next.rfind('-') + 1) + std::to_string(std::stoul(next.substr(next.rfind('-') + 1)) + 1);
    auto owner = Child::spawn({"/usr/bin/python3", "-c",
                                 "import dbus, time; b = dbus.SessionBus(); b.request_name('" + taken + "'); time.sleep(30)"});
    ASSERT_TRUE(owner && bus_->wait_for_name(taken, *owner));
    auto handle = register_blocking(app_content(), log_.callback(), app_menu());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error().text(), "bus name " + taken + " is taken");
    EXPECT_TRUE(watcher_calls().empty());
}

TEST_F(TrayItem, WatcherAnsweringAfterFourSecondsStillRegistersTheItem) {
    if (!start_watcher("delay:4")) return;
    const auto start = std::chrono::steady_clock::now();
    auto handle = register_blocking(app_content(), log_.callback(), app_menu());
    ASSERT_TRUE(handle) << handle.error().text();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3900));
    EXPECT_EQ(log_.all<WatcherRegistered>().size(), 1u);
}

TEST_F(TrayItem, WithdrawTakesTheObjectsAndTheNameOffTheBus) {
    if (!start_watcher("accept")) return;
    auto handle = register_blocking(app_content(), log_.callback(), app_menu());
    ASSERT_TRUE(handle) << handle.error().text();
    const std::string name = *handle->bus_name;
    auto connection = handle->connection;  // kept, to look at what the connection still serves
    const std::string unique = connection->unique_name();
    std::string out;
    bus_->gdbus("introspect --dest " + unique + " --object-path /StatusNotifierItem", &out);
    ASSERT_NE(out.find("org.kde.StatusNotifierItem"), std::string::npos) << out;
    const auto stop = handle->stop;
    withdraw(std::move(*handle));
    EXPECT_TRUE(stop->stopped());
    EXPECT_FALSE(bus_->has_owner(name));
    bus_->gdbus("introspect --dest " + unique + " --object-path /StatusNotifierItem", &out);
    EXPECT_EQ(out.find("interface org.kde.StatusNotifierItem"), std::string::npos) << out;
    bus_->gdbus("introspect --dest " + unique + " --object-path /MenuBar", &out);
    EXPECT_EQ(out.find("interface com.canonical.dbusmenu"), std::string::npos) << out;
    connection.reset();
    EXPECT_TRUE(wait_until([&] { return !bus_->has_owner(unique); }));
}

TEST_F(TrayItem, WithdrawSkipsWhatIsMissingOrInvalidAndStillDoesTheRest) {
    struct Case {
        const char* what;
        bool with_menu;
        std::function<void(SniHandle&)> prepare;
        bool releases;  // a ReleaseName goes to the bus
    };
    const std::vector<Case> cases = {
        {"no menu", false, [](SniHandle&) {}, true},
        {"name over 255 bytes", true, [](SniHandle& h) { h.bus_name = "org.kde." + std::string(250, 'a'); }, false},
        {"name against the grammar", true, [](SniHandle& h) { h.bus_name = "org..kde"; }, false},
        {"unique name", true, [](SniHandle& h) { h.bus_name = h.connection->unique_name(); }, false},
        {"item removed before", true,
         [](SniHandle& h) { g_dbus_connection_unregister_object(h.connection->get(), h.item_registration); }, true},
        {"connection closed", true,
         [](SniHandle& h) { g_dbus_connection_close_sync(h.connection->get(), nullptr, nullptr); }, false},
    };
    if (!start_watcher("accept")) return;
    for (const auto& c : cases) {
        auto handle = register_blocking(app_content(), log_.callback(),
                                        c.with_menu ? std::optional(app_menu()) : std::nullopt);
        ASSERT_TRUE(handle) << c.what << ": " << handle.error().text();
        const std::string name = *handle->bus_name;
        auto connection = handle->connection;
        const auto stop = handle->stop;
        const fs::path recording = scratch_.path() / "release.txt";
        fs::remove(recording);
        auto monitor = bus_->monitor("type='method_call',member='ReleaseName'", recording);
        if (!monitor) GTEST_SKIP() << "dbus-monitor is not available";
        c.prepare(*handle);
        withdraw(std::move(*handle));
        EXPECT_TRUE(stop->stopped()) << c.what;
        if (c.releases) {
            EXPECT_TRUE(wait_until([&] { return !bus_->has_owner(name); })) << c.what;
            EXPECT_NE(read_text(recording).find(name), std::string::npos) << c.what;
        } else {
            // The name itself goes only with the connection.
            EXPECT_EQ(read_text(recording).find("ReleaseName"), std::string::npos) << c.what;
        }
        if (!connection->is_closed()) {
            const std::string unique = connection->unique_name();
            for (const char* path : {"/StatusNotifierItem", "/MenuBar"}) {
                std::string out;
                bus_->gdbus("introspect --dest " + unique + " --object-path " + path, &out);
                EXPECT_EQ(out.find("interface org.kde.StatusNotifierItem"), std::string::npos) << c.what << out;
                EXPECT_EQ(out.find("interface com.canonical.dbusmenu"), std::string::npos) << c.what << out;
            }
        }
        monitor.reset();
        connection.reset();
        EXPECT_TRUE(wait_until([&] { return !bus_->has_owner(name); })) << c.what;
    }
}

}  // namespace
}  // namespace rerud::desktop::testing
