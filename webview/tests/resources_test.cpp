// Per-window resource tables: typed lookups by random ids, and the framework's close command.
#include <cstdlib>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "rure/webview/application.hpp"
#include "rure/webview/channel.hpp"
#include "rure/webview/resources.hpp"
#include "rure/webview/testing/test_assets.hpp"
#include "test_support.hpp"

namespace rure::webview {
namespace {

struct Found final : Resource {
    explicit Found(int v) : value(v) {}
    int value;
};
struct Bytes final : Resource {};

TEST(ResourceTable, TypedLookupsByUniqueIds) {
    ResourceTable table;
    const auto a = table.add(std::make_shared<Found>(1));
    const auto b = table.add(std::make_shared<Found>(2));
    const auto c = table.add(std::make_shared<Bytes>());
    EXPECT_NE(a, b);
    EXPECT_EQ(table.get<Found>(b)->value, 2);
    EXPECT_EQ(table.get<Bytes>(a), nullptr);  // another type is no match
    EXPECT_NE(table.get<Bytes>(c), nullptr);
    EXPECT_TRUE(table.close(c));
    EXPECT_FALSE(table.close(c));
    EXPECT_EQ(table.get<Bytes>(c), nullptr);
    EXPECT_EQ(table.size(), 2u);
}

TEST(ResourceTable, EachWindowHasItsOwnAndTheCloseCommandActsOnTheCallersOnly) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY unset): run under xvfb-run";
    AppConfig config;
    config.identifier = "app.ziduve.rure.test";
    config.assets = &testing::test_assets();
    config.csp = testing::kPolicy;
    config.access.allow(kCloseResourceCommand, "*");
    auto created = Application::create(std::move(config));
    if (!created) GTEST_SKIP() << created.error();
    auto& app = **created;
    for (const char* label : {"one", "two"}) {
        WindowOptions o;
        o.label = label;
        o.visible = false;
        ASSERT_TRUE(app.create_window(o).has_value());
    }
    const auto one = app.resources("one");
    const auto two = app.resources("two");
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);
    EXPECT_EQ(app.resources("three"), nullptr);
    const auto id = one->add(std::make_shared<Found>(7));

    std::vector<std::pair<bool, Json>> answers;
    const auto record = [&](bool ok, Json value) {
        answers.emplace_back(ok, std::move(value));
        if (answers.size() == 3) app.quit(0);
    };
    // One after the other: the command runs on worker threads.
    app.invoke("two", kCloseResourceCommand, Json{{"rid", id}}, [&](bool ok, Json value) {
        record(ok, std::move(value));
        app.invoke("one", kCloseResourceCommand, Json{{"rid", id}}, [&](bool ok2, Json value2) {
            record(ok2, std::move(value2));
            app.invoke("one", kCloseResourceCommand, Json{{"rid", -1}}, record);
        });
    });
    const guint timer = g_timeout_add_seconds(20, [](gpointer a) -> gboolean {
        static_cast<Application*>(a)->quit(1);
        return G_SOURCE_REMOVE;
    }, &app);
    ASSERT_EQ(app.run(), 0);
    g_source_remove(timer);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], std::make_pair(false, Json("The resource id " + std::to_string(id) + " is invalid.")));
    EXPECT_EQ(answers[1], std::make_pair(true, Json(nullptr)));
    EXPECT_FALSE(answers[2].first);
    EXPECT_EQ(one->size(), 0u);

    // The table goes with its window.
    app.window("two")->destroy();
    EXPECT_EQ(app.resources("two"), nullptr);
    EXPECT_EQ(Channel::from_arg(app, "one", Json("__CHANNEL__:12"))->id(), 12u);
    EXPECT_FALSE(Channel::from_arg(app, "one", Json("__CHANNEL__:x")).has_value());
    EXPECT_FALSE(Channel::from_arg(app, "one", Json(12)).has_value());
}

}  // namespace
}  // namespace rure::webview
