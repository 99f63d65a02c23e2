#include "support/tray_fixture.hpp"

namespace rerud::desktop::testing {
namespace {

using namespace sni;
using dbusmenu::MenuEvent;
using Item = dbusmenu::TrayMenuItem;

// Ids of app_menu(): open 1, today 2, separator 3, start 4 (p:1 5, p:2 6), mini-timer 7, quit 8.
class ServedMenu : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        if (IsSkipped() || !start_watcher("accept")) return;
        auto handle = register_blocking(app_content(), log_.callback(), app_menu());
        ASSERT_TRUE(handle) << handle.error().text();
        handle_.emplace(std::move(*handle));
        log_.clear();
    }
    int menu_call(const std::string& method, const std::string& args, std::string* out) const {
        return call(*handle_, "/MenuBar", "com.canonical.dbusmenu." + method, args, out);
    }
    std::vector<MenuEvent> menu_events() const { return log_.all<MenuEvent>(); }
    // Clicks item `id`; exactly one click, for `menu_id`, reaches the app.
    void expect_click(int id, const std::string& menu_id) {
        log_.clear();
        std::string out;
        ASSERT_EQ(menu_call("Event", std::to_string(id) + " clicked '<0>' 1", &out), 0) << out;
        ASSERT_EQ(menu_events().size(), 1u);
        EXPECT_EQ(menu_events()[0].menu_id, menu_id);
    }
    std::optional<SniHandle> handle_;
};

TEST_F(ServedMenu, DbusmenuHostsReadTheMenu) {
    const char* dumper = "/usr/libexec/dbusmenu-dumper";
    if (!std::filesystem::exists(dumper)) GTEST_SKIP() << "dbusmenu-dumper (libdbusmenu-tools) is not installed";
    std::string out;
    ASSERT_EQ(shell(std::string(dumper) + " --dbus-name=" + *handle_->bus_name + " --dbus-object=/MenuBar", &out), 0)
        << out;
    for (const char* label : {"'Open Rure'", "'Start'", "'Alpha__1'", "'Beta'", "'Mini timer'", "\"toggle-state\": 1", "'Quit'"})
        EXPECT_NE(out.find(label), std::string::npos) << label << "\n" << out;
}

TEST_F(ServedMenu, ALibdbusmenuClientSeesTheTreeAndItsClickReachesTheApp) {
    if (shell("/usr/bin/python3 -c \"import gi; gi.require_version('Dbusmenu', '0.4')\"") != 0)
        GTEST_SKIP() << "gir1.2-dbusmenu-glib-0.4 (python3-gi) is not installed";
    std::string out;
    ASSERT_EQ(shell("/usr/bin/python3 " + std::string(RURE_TEST_SOURCE_DIR) + "/tests/peers/menu_client.py " +
                        *handle_->bus_name + " Quit",
                    &out),
              0)
        << out;
    for (const char* fragment :
         {"\"id\": 1, \"label\": \"Open Rure\"", "\"id\": 2, \"label\": \"Today \\u00b7 0:00 tracked\", \"type\": null, \"enabled\": false",
          "\"id\": 3, \"label\": null, \"type\": \"separator\"", "\"id\": 5, \"label\": \"Alpha__1\"",
          "\"id\": 7, \"label\": \"Mini timer\", \"type\": null, \"enabled\": true, \"visible\": true, \"toggle\": \"checkmark\", \"state\": 1"})
        EXPECT_NE(out.find(fragment), std::string::npos) << fragment << "\n" << out;
    ASSERT_TRUE(wait_until([&] {
        for (const auto& e : menu_events())
            if (e.kind == MenuEvent::Kind::Clicked) return true;
        return false;
    }));
    for (const auto& e : menu_events()) {
        if (e.kind == MenuEvent::Kind::Clicked) {
            EXPECT_EQ(e.menu_id, "quit");
        }
    }
}

TEST_F(ServedMenu, LayoutPropertiesAndTheirErrors) {
    std::string out;
    ASSERT_EQ(menu_call("GetLayout", "0 -- -1 []", &out), 0) << out;
    EXPECT_EQ(out.rfind("(uint32 1, (0, {'children-display': <'submenu'>}, [<(1, {'label': <'Open Rure'>}, @av [])>", 0), 0u)
        << out;
    ASSERT_EQ(menu_call("GetLayout", "4 1 \"['label']\"", &out), 0) << out;
    EXPECT_NE(out.find("(4, {'label': <'Start'>}, [<(5, {'label': <'Alpha__1'>}, @av [])>, <(6, {'label': <'Beta'>}, @av [])>])"),
              std::string::npos)
        << out;
    EXPECT_NE(menu_call("GetLayout", "42 -- -1 []", &out), 0);
    EXPECT_NE(out.find("org.freedesktop.DBus.Error.InvalidArgs: unknown menu item 42"), std::string::npos) << out;
    ASSERT_EQ(menu_call("GetGroupProperties", "\"[7, 3, 7, 99]\" \"['label']\"", &out), 0) << out;
    EXPECT_NE(out.find("([(3, @a{sv} {}), (7, {'label': <'Mini timer'>}), (7, {'label': <'Mini timer'>})],)"),
              std::string::npos)
        << out;
    ASSERT_EQ(menu_call("GetGroupProperties", "\"@ai []\" \"@as []\"", &out), 0) << out;
    EXPECT_EQ(out.rfind("([(0, {'children-display': <'submenu'>}), (1, ", 0), 0u) << out;
    ASSERT_EQ(menu_call("GetProperty", "7 toggle-state", &out), 0) << out;
    EXPECT_EQ(out.rfind("(<1>,)", 0), 0u) << out;
    EXPECT_NE(menu_call("GetProperty", "5 enabled", &out), 0);
    EXPECT_NE(out.find("no property enabled on 5"), std::string::npos) << out;
    EXPECT_NE(menu_call("GetProperty", "99 label", &out), 0);
    EXPECT_NE(out.find("unknown menu item 99"), std::string::npos) << out;
    ASSERT_EQ(call(*handle_, "/MenuBar", "org.freedesktop.DBus.Properties.GetAll", "com.canonical.dbusmenu", &out), 0);
    EXPECT_NE(out.find("'Version': <uint32 3>"), std::string::npos) << out;
    EXPECT_NE(out.find("'TextDirection': <'ltr'>"), std::string::npos) << out;
    EXPECT_NE(out.find("'Status': <'normal'>"), std::string::npos) << out;
    EXPECT_NE(out.find("'IconThemePath': <@as []>"), std::string::npos) << out;
    EXPECT_NE(call(*handle_, "/MenuBar", "org.freedesktop.DBus.Properties.Set",
                   "com.canonical.dbusmenu Status \"<'x'>\"", &out),
              0);
    EXPECT_NE(out.find("org.freedesktop.DBus.Error.UnknownProperty"), std::string::npos) << out;
    EXPECT_TRUE(menu_events().empty());
}

TEST_F(ServedMenu, IntrospectionDocumentsEachMethod) {
    std::string out;
    ASSERT_EQ(call(*handle_, "/MenuBar", "org.freedesktop.DBus.Introspectable.Introspect", "", &out), 0) << out;
    // gdbus prints the document as one string literal, line ends written \n.
    for (const char* part : {
             R"x(\n  <interface name="com.canonical.dbusmenu">\n    <!--\n     `GetLayout(parentId, recursionDepth, propertyNames) → (revision, layout)`; depth −1 = all.\n     -->\n    <method name="GetLayout">\n      <arg name="parent_id" type="i" direction="in"/>\n)x",
             R"x(<method name="GetGroupProperties">\n      <arg name="ids" type="ai" direction="in"/>\n      <arg name="property_names" type="as" direction="in"/>\n      <arg type="a(ia{sv})" direction="out"/>\n    </method>)x",
             R"x(    <!--\n     `AboutToShow(id) → needUpdate` (always `false`: updates are pushed by signals).\n     -->\n)x",
             R"x(<signal name="LayoutUpdated">\n      <arg name="revision" type="u"/>\n      <arg name="parent" type="i"/>\n    </signal>)x",
             R"x(<signal name="ItemActivationRequested">)x",
             R"x(    <property name="Version" type="u" access="read"/>\n  </interface>\n</node>)x",
             R"x(<interface name="org.freedesktop.DBus.Properties">)x",
         })
        EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    // The host's view of the interface is unchanged by the comments.
    ASSERT_EQ(bus_->gdbus("introspect --dest " + *handle_->bus_name + " --object-path /MenuBar", &out), 0) << out;
    EXPECT_NE(out.find("GetLayout(in  i parent_id,"), std::string::npos) << out;
}

TEST_F(ServedMenu, EventsReachTheAppOnlyForWhatCanBeClicked) {
    struct Case {
        std::string args;
        std::optional<MenuEvent> event;
    };
    const std::vector<Case> cases = {
        {"8 clicked '<0>' 77", MenuEvent{MenuEvent::Kind::Clicked, "quit", 77}},
        {"2 clicked '<0>' 1", std::nullopt},          // disabled
        {"3 clicked '<0>' 1", std::nullopt},          // separator
        {"4 clicked '<0>' 1", std::nullopt},          // opens a submenu
        {"0 clicked '<0>' 1", std::nullopt},          // the root
        {"8 Clicked '<0>' 1", std::nullopt},          // not the event id "clicked"
        {"8 hovered '<0>' 1", std::nullopt},
        {"0 opened '<0>' 1", MenuEvent{MenuEvent::Kind::Opened, std::nullopt, 0}},
        {"4 closed '<0>' 1", MenuEvent{MenuEvent::Kind::Closed, "start", 0}},
    };
    for (const auto& c : cases) {
        log_.clear();
        std::string out;
        EXPECT_EQ(menu_call("Event", c.args, &out), 0) << c.args << out;
        const auto events = menu_events();
        if (!c.event) {
            EXPECT_TRUE(events.empty()) << c.args;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.args;
        EXPECT_EQ(events[0].kind, c.event->kind) << c.args;
        EXPECT_EQ(events[0].menu_id, c.event->menu_id) << c.args;
        EXPECT_EQ(events[0].timestamp, c.event->timestamp) << c.args;
    }
    log_.clear();
    std::string out;
    EXPECT_NE(menu_call("Event", "99 clicked '<0>' 1", &out), 0);
    EXPECT_NE(out.find("unknown menu item 99"), std::string::npos) << out;
    ASSERT_EQ(menu_call("EventGroup", "\"[(5, 'clicked', <0>, uint32 3), (99, 'clicked', <0>, 3), (6, 'closed', <0>, 3)]\"", &out), 0)
        << out;
    EXPECT_NE(out.find("([99],)"), std::string::npos) << out;
    ASSERT_EQ(menu_events().size(), 2u);
    EXPECT_EQ(menu_events()[0].menu_id, "p:1");
    EXPECT_EQ(menu_events()[1].kind, MenuEvent::Kind::Closed);
    EXPECT_NE(menu_call("EventGroup", "\"[(98, 'clicked', <0>, uint32 3)]\"", &out), 0);
    EXPECT_NE(out.find("no known menu item in the event group"), std::string::npos) << out;
    ASSERT_EQ(menu_call("EventGroup", "\"@a(isvu) []\"", &out), 0) << out;
    EXPECT_NE(out.find("(@ai [],)"), std::string::npos) << out;
    log_.clear();
    ASSERT_EQ(menu_call("AboutToShow", "0", &out), 0);
    EXPECT_NE(out.find("(false,)"), std::string::npos) << out;
    ASSERT_EQ(menu_call("AboutToShowGroup", "\"[98, 4, 99]\"", &out), 0) << out;
    EXPECT_NE(out.find("(@ai [], [98, 99])"), std::string::npos) << out;
    ASSERT_EQ(menu_events().size(), 2u);
    EXPECT_EQ(menu_events()[0].kind, MenuEvent::Kind::AboutToShowMenu);
    EXPECT_FALSE(menu_events()[0].menu_id);
    EXPECT_EQ(menu_events()[1].menu_id, "start");
}

// A host may send a click for an item of a layout it read before the menu changed: the id still
// names what the user saw (a renamed project keeps its id), and an id whose item is gone is refused.
TEST_F(ServedMenu, ClicksOnItemsOfAnEarlierLayout) {
    auto menu = app_menu();
    menu.insert(menu.begin() + 1, Item::plain("stop:1", "■ Stop Writing"));
    ASSERT_TRUE(dbusmenu::update_menu(*handle_, menu));  // stop:1 takes id 9, the moved separator 10
    menu.erase(menu.begin() + 1);                        // the timer stopped
    menu[3].children->at(0).label = "Alpha renamed";     // p:1 renamed
    menu[3].children->erase(menu[3].children->begin() + 1);  // p:2 deleted
    menu[3].children->push_back(Item::plain("p:3", "Gamma"));  // a new project takes the next id, 11
    ASSERT_TRUE(dbusmenu::update_menu(*handle_, menu));
    struct Case {
        std::string args;
        std::optional<std::string> clicked;  // none: refused as an unknown item
    };
    const std::vector<Case> cases = {
        {"5 clicked '<0>' 1", "p:1"},
        {"6 clicked '<0>' 1", std::nullopt},
        {"9 clicked '<0>' 1", std::nullopt},
        {"11 clicked '<0>' 1", "p:3"},
        {"-- -1 clicked '<0>' 1", std::nullopt},
        {"2147483647 clicked '<0>' 1", std::nullopt},
    };
    for (const auto& c : cases) {
        log_.clear();
        std::string out;
        const int status = menu_call("Event", c.args, &out);
        const auto events = menu_events();
        if (!c.clicked) {
            EXPECT_NE(status, 0) << c.args << out;
            EXPECT_NE(out.find("unknown menu item"), std::string::npos) << c.args << out;
            EXPECT_TRUE(events.empty()) << c.args;
            continue;
        }
        EXPECT_EQ(status, 0) << c.args << out;
        ASSERT_EQ(events.size(), 1u) << c.args;
        EXPECT_EQ(events[0].kind, MenuEvent::Kind::Clicked) << c.args;
        EXPECT_EQ(events[0].menu_id, c.clicked) << c.args;
    }
    // The deleted project coming back gets its old id again, and the id names it once more.
    menu[3].children->push_back(Item::plain("p:2", "Beta"));
    ASSERT_TRUE(dbusmenu::update_menu(*handle_, menu));
    expect_click(6, "p:2");
}

TEST_F(ServedMenu, UpdatesChooseBetweenNoSignalPropertiesAndLayout) {
    const fs::path recording = scratch_.path() / "menu.txt";
    auto monitor = bus_->monitor("type='signal',path='/MenuBar'", recording);
    if (!monitor) GTEST_SKIP() << "dbus-monitor is not available";
    auto menu = app_menu();
    auto same = dbusmenu::update_menu(*handle_, menu);
    ASSERT_TRUE(same);
    EXPECT_FALSE(*same);
    menu[1].label = "Today · 0:05 tracked";
    auto relabel = dbusmenu::update_menu(*handle_, menu);
    ASSERT_TRUE(relabel);
    EXPECT_FALSE(*relabel);
    menu.insert(menu.begin() + 1, Item::plain("stop:1", "■ Stop Writing"));
    auto added = dbusmenu::update_menu(*handle_, menu);
    ASSERT_TRUE(added);
    EXPECT_TRUE(*added);
    {
        std::lock_guard lock(handle_->menu->state->mutex);
        handle_->menu->state->revision = 4294967295u;
    }
    menu.erase(menu.begin() + 1);
    ASSERT_TRUE(dbusmenu::update_menu(*handle_, menu));
    const std::vector<std::string> expected = {"ItemsPropertiesUpdated", "LayoutUpdated", "LayoutUpdated"};
    ASSERT_TRUE(wait_until([&] { return signal_members(read_text(recording)).size() >= 3; })) << read_text(recording);
    EXPECT_EQ(signal_members(read_text(recording)), expected);
    const std::string text = read_text(recording);
    EXPECT_NE(text.find("string \"Today · 0:05 tracked\""), std::string::npos) << text;
    EXPECT_NE(text.find("uint32 2\n   int32 0"), std::string::npos) << text;
    EXPECT_NE(text.find("uint32 1\n   int32 0"), std::string::npos) << text;
    std::string out;
    ASSERT_EQ(menu_call("GetLayout", "0 0 []", &out), 0);
    EXPECT_EQ(out.rfind("(uint32 1, ", 0), 0u) << out;
    SniHandle no_menu;
    auto nothing = dbusmenu::update_menu(no_menu, menu);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

// A host may ask for one item's properties many times over. With a project name of 10,000
// characters a few thousand repeats pass the bus's limit of 64 MiB for an array: such a reply is
// refused with an error, and the item stays on the bus; a reply just under the limit is sent. The
// same holds for a menu that is itself past the limit, its layout and its property changes.
TEST_F(ServedMenu, MessagesPastTheBusLimitAreRefusedAndTheMenuStaysServed) {
    auto menu = app_menu();
    menu[3].children->at(0).label = std::string(10000, 'x');
    ASSERT_FALSE(*dbusmenu::update_menu(*handle_, menu));  // id 5 holds the long name
    struct Case {
        int repeats;
        bool sent;
    };
    for (const Case c : {Case{6000, true}, Case{7000, false}}) {
        std::string ids = "[5";
        for (int i = 1; i < c.repeats; ++i) ids += ",5";
        ids += "]";
        std::string out;
        // Only the reply's end is kept; the error goes to the same place.
        bus_->gdbus("call --dest " + *handle_->bus_name + " --object-path /MenuBar --method " +
                        "com.canonical.dbusmenu.GetGroupProperties '" + ids + "' \"['label']\" 2>&1 | tail -c 200",
                    &out);
        if (c.sent) {
            EXPECT_NE(out.find(std::string(100, 'x') + "'>})],)"), std::string::npos) << c.repeats << out;
        } else {
            EXPECT_NE(out.find("org.freedesktop.DBus.Error.InvalidArgs: the menu is too large to be sent"),
                      std::string::npos)
                << c.repeats << out;
        }
        ASSERT_EQ(menu_call("GetLayout", "0 0 []", &out), 0) << c.repeats << out;
    }
    // A menu that is itself past the limit: its whole layout is refused, one item is still read.
    for (int i = 0; i < 7000; ++i) menu[3].children->push_back(Item::plain("p:x" + std::to_string(i), std::string(10000, 'y')));
    ASSERT_TRUE(*dbusmenu::update_menu(*handle_, menu));
    std::string out;
    bus_->gdbus("call --dest " + *handle_->bus_name +
                    " --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 -- -1 [] 2>&1 | tail -c 200",
                &out);
    EXPECT_NE(out.find("org.freedesktop.DBus.Error.InvalidArgs: the menu is too large to be sent"), std::string::npos)
        << out;
    ASSERT_EQ(menu_call("GetLayout", "5 0 []", &out), 0) << out;
    // A change of all their labels cannot be announced in one signal: the update fails and says so.
    for (auto& child : *menu[3].children) child.label += "z";
    const auto relabelled = dbusmenu::update_menu(*handle_, menu);
    ASSERT_FALSE(relabelled);
    EXPECT_NE(relabelled.error().text().find("too large"), std::string::npos) << relabelled.error().text();
    ASSERT_EQ(menu_call("GetLayout", "5 0 []", &out), 0) << out;
    expect_click(8, "quit");
}

// Project and client names go into labels as the user wrote them: a "_" is doubled so that no host
// takes it for a mnemonic, markup stays text, right-to-left text and line breaks are kept, and
// bytes that are no UTF-8 (an old store) reach the host as U+FFFD, in the layout, in a property
// read and in a property change.
TEST_F(ServedMenu, LabelsFromTheUsersDataReachTheHostAsText) {
    const fs::path recording = scratch_.path() / "labels.txt";
    auto monitor = bus_->monitor("type='signal',path='/MenuBar'", recording);
    if (!monitor) GTEST_SKIP() << "dbus-monitor is not available";
    struct Case {
        std::string label;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"Web_site <b>Relaunch</b> &amp; _x", "Web__site <b>Relaunch</b> &amp; __x"},
        {"\xd7\x90\xd7\xa4\xd7\x9c\xd7\x99 Mobile\nsecond line", "\xd7\x90\xd7\xa4\xd7\x9c\xd7\x99 Mobile\\nsecond line"},
        {"A\xff" "B\xc3", "A\xef\xbf\xbd" "B\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        auto menu = app_menu();
        menu[3].children->at(0).label = c.label;  // id 5
        ASSERT_FALSE(*dbusmenu::update_menu(*handle_, menu)) << c.shown;
        std::string out;
        ASSERT_EQ(menu_call("GetLayout", "4 1 \"['label']\"", &out), 0) << out;
        EXPECT_NE(out.find("<(5, {'label': <'" + c.shown + "'>}, @av [])>"), std::string::npos) << c.shown << "\n" << out;
        ASSERT_EQ(menu_call("GetProperty", "5 label", &out), 0) << out;
        EXPECT_NE(out.find("(<'" + c.shown + "'>,)"), std::string::npos) << c.shown << "\n" << out;
    }
    ASSERT_TRUE(wait_until([&] { return signal_members(read_text(recording)).size() >= cases.size(); }))
        << read_text(recording);
    // dbus-monitor writes the label as sent, a line break as it is.
    const std::string signals = read_text(recording);
    EXPECT_NE(signals.find("string \"Web__site <b>Relaunch</b> &amp; __x\""), std::string::npos) << signals;
    EXPECT_NE(signals.find("string \"A\xef\xbf\xbd" "B\xef\xbf\xbd\""), std::string::npos) << signals;
}

// A host whose call does not have the method's argument types gets InvalidArgs; nothing reaches
// the app and the menu still answers.
TEST_F(ServedMenu, CallsOfTheWrongShapeAreRefusedWithoutAnEvent) {
    const std::vector<std::string> calls = {
        "GetLayout int32:0 int32:-1",
        "GetLayout string:0 int32:-1 array:string:",
        "GetGroupProperties array:string:5 array:string:label",
        "GetProperty int32:5",
        "Event string:8 string:clicked variant:int32:0 uint32:0",
        "Event int32:8 string:clicked int32:0 uint32:0",
        "Event int32:8 string:clicked variant:int32:0",
        "EventGroup array:int32:8",
        "AboutToShow string:0",
        "AboutToShowGroup array:string:0",
    };
    for (const auto& c : calls) {
        std::string out;
        const int status = shell("DBUS_SESSION_BUS_ADDRESS='" + bus_->address() + "' dbus-send --session --print-reply --dest=" +
                                     *handle_->bus_name + " /MenuBar com.canonical.dbusmenu." + c + " 2>&1",
                                 &out);
        EXPECT_NE(status, 0) << c << out;
        EXPECT_NE(out.find("org.freedesktop.DBus.Error.InvalidArgs"), std::string::npos) << c << "\n" << out;
    }
    std::string out;
    ASSERT_EQ(menu_call("GetLayout", "0 0 []", &out), 0) << out;
    EXPECT_TRUE(menu_events().empty());
}

}  // namespace
}  // namespace rerud::desktop::testing
