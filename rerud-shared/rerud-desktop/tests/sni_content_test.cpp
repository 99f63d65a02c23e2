#include <gtest/gtest.h>

#include "rerud/desktop/sni.hpp"

namespace rerud::desktop::sni {
namespace {

using Kind = SniChange::Kind;

TEST(SniPixmap, RgbaBecomesArgbInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    const auto p = SniPixmap::from_rgba(2, 1, rgba);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, 2);
    EXPECT_EQ(p->height, 1);
    EXPECT_EQ(p->data, (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
    EXPECT_FALSE(SniPixmap::from_rgba(2, 1, std::span(rgba).first(7)));
    // A side beyond int32 with a matching byte count (0 x 2147483648 x 4 = 0 bytes).
    EXPECT_FALSE(SniPixmap::from_rgba(2147483648u, 0, {}));
    EXPECT_TRUE(SniPixmap::from_rgba(0, 0, {}));
}

TEST(SniTexts, StatusAndCategory) {
    EXPECT_EQ(status_text(SniStatus::Passive), "Passive");
    EXPECT_EQ(status_text(SniStatus::NeedsAttention), "NeedsAttention");
    EXPECT_EQ(category_text(SniCategory::Hardware), "Hardware");
    EXPECT_EQ(category_text(SniCategory::ApplicationStatus), "ApplicationStatus");
    const SniItemContent fresh;
    EXPECT_EQ(fresh.status, SniStatus::Active);
    EXPECT_EQ(fresh.category, SniCategory::ApplicationStatus);
}

TEST(SniContentDiff, ChangesAndNamesInSignalOrder) {
    const SniPixmap a{1, 1, {0, 1, 2, 3}};
    const SniPixmap b{1, 1, {9, 9, 9, 9}};
    SniItemContent base;
    base.id = "rure";
    base.title = "Rure";
    base.icon_pixmap = {a, b};
    struct Case {
        const char* name;
        std::function<void(SniItemContent&)> change;
        std::vector<SniChange> changes;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"nothing", [](SniItemContent&) {}, {}, {}},
        {"id only", [](SniItemContent& c) { c.id = "other"; }, {}, {"Id"}},
        {"theme path",
         [](SniItemContent& c) { c.icon_theme_path = "/run/icons"; },
         {{Kind::NewIconThemePath, "/run/icons", ""}, {Kind::NewIcon, "", ""}},
         {"IconThemePath"}},
        {"title and status",
         [](SniItemContent& c) {
             c.title = "Rure 2";
             c.status = SniStatus::NeedsAttention;
         },
         {{Kind::NewTitle, "", ""}, {Kind::NewStatus, "NeedsAttention", ""}},
         {"Title", "Status"}},
        {"overlay pixmaps", [&](SniItemContent& c) { c.overlay_icon_pixmap = {a}; }, {{Kind::NewOverlayIcon, "", ""}},
         {"OverlayIconName", "OverlayIconPixmap"}},
        {"attention movie", [](SniItemContent& c) { c.attention_movie_name = "m"; }, {{Kind::NewAttentionIcon, "", ""}},
         {"AttentionIconName", "AttentionIconPixmap", "AttentionMovieName"}},
        {"pixmaps reordered", [&](SniItemContent& c) { c.icon_pixmap = {b, a}; }, {{Kind::NewIcon, "", ""}},
         {"IconPixmap"}},
        {"icon name and tool tip",
         [](SniItemContent& c) {
             c.icon_name = "rure-running-symbolic";
             c.tool_tip.description = "Writing · 0:05";
         },
         {{Kind::NewIcon, "", ""}, {Kind::NewToolTip, "", ""}},
         {"IconName", "ToolTip"}},
        {"label", [](SniItemContent& c) { c.label = "1:05"; c.label_guide = "0:00"; },
         {{Kind::XAyatanaNewLabel, "1:05", "0:00"}}, {"XAyatanaLabel", "XAyatanaLabelGuide"}},
        {"silent fields",
         [](SniItemContent& c) {
             c.category = SniCategory::Hardware;
             c.window_id = 7;
             c.item_is_menu = true;
             c.ordering_index = 3;
         },
         {},
         {"Category", "WindowId", "ItemIsMenu", "XAyatanaOrderingIndex"}},
    };
    for (const auto& c : cases) {
        SniItemContent changed = base;
        c.change(changed);
        const ContentDiff d = diff(base, changed);
        EXPECT_EQ(d.changes, c.changes) << c.name;
        EXPECT_EQ(d.names, c.names) << c.name;
    }
}

TEST(SniItemState, MenuPathIsReportedOnlyWhenValid) {
    SniItem item(SniItemContent{}, {});
    EXPECT_EQ(item.menu_property(), "/NO_DBUSMENU");
    item.set_menu_path("MenuBar");
    EXPECT_EQ(item.menu_property(), "/NO_DBUSMENU");
    item.set_menu_path("/MenuBar");
    EXPECT_EQ(item.menu_property(), "/MenuBar");
}

TEST(SniErrors, DisplayTexts) {
    EXPECT_EQ(SniError::no_watcher().text(), "no StatusNotifierWatcher on the session bus");
    EXPECT_EQ(SniError::name_taken("org.kde.StatusNotifierItem-4321-1").text(),
              "bus name org.kde.StatusNotifierItem-4321-1 is taken");
    EXPECT_EQ(SniError::refused(BusError::reply("org.freedesktop.DBus.Error.Failed", "busy").text()).text(),
              "StatusNotifierWatcher refused the item: org.freedesktop.DBus.Error.Failed: busy");
    EXPECT_EQ(SniError::refused(BusError::reply("org.freedesktop.DBus.Error.Failed", std::nullopt).text()).text(),
              "StatusNotifierWatcher refused the item: org.freedesktop.DBus.Error.Failed");
    EXPECT_EQ(SniError::refused(BusError::reply("org.freedesktop.DBus.Error.Failed", "").text()).text(),
              "StatusNotifierWatcher refused the item: org.freedesktop.DBus.Error.Failed: ");
    EXPECT_EQ(SniError::dbus(BusError::library("Timeout was reached")).text(), "D-Bus: Timeout was reached");
    EXPECT_TRUE(is_absence_error_name("org.freedesktop.DBus.Error.UnknownObject"));
    EXPECT_FALSE(is_absence_error_name("org.freedesktop.DBus.Error.UnknownObjectX"));
}

TEST(StopSignalState, SetWakesTheStoredWakerOnceAndCancelsCalls) {
    StopSignal stop;
    int woken = 0;
    EXPECT_TRUE(stop.store_waker([&] { ++woken; }));
    stop.set();
    stop.set();
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(stop.stopped());
    EXPECT_TRUE(g_cancellable_is_cancelled(stop.cancellable()));
    EXPECT_FALSE(stop.store_waker([] {}));
}

}  // namespace
}  // namespace rerud::desktop::sni
