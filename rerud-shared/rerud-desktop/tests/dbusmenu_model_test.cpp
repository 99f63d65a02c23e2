#include <gtest/gtest.h>

#include <algorithm>

#include "rerud/desktop/dbusmenu.hpp"

namespace rerud::desktop::dbusmenu {
namespace {

using Item = TrayMenuItem;

std::vector<std::int32_t> root_children(const ItemTable& t) { return t.at(0).children; }

std::vector<std::string> names_of(const MenuProperties& props) {
    std::vector<std::string> out;
    for (const auto& p : props) out.push_back(p.first);
    return out;
}

TEST(MenuModel, FirstBuildNumbersEntriesFromOneAndTheRootHoldsThem) {
    MenuKeyMap keys;
    const auto t = build_model({Item::plain("open", "Open Rure"), Item::separator_line(), Item::plain("quit", "Quit")}, keys);
    EXPECT_EQ(root_children(t), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(t.at(0).properties, (MenuProperties{{"children-display", std::string("submenu")}}));
    EXPECT_FALSE(t.at(0).menu_id);
    EXPECT_FALSE(t.at(0).activatable);
    const MenuNode& sep = t.at(2);
    EXPECT_EQ(sep.properties, (MenuProperties{{"type", std::string("separator")}}));
    EXPECT_FALSE(sep.menu_id);
    EXPECT_FALSE(sep.activatable);
    EXPECT_EQ(t.at(1).menu_id, "open");
    EXPECT_TRUE(t.at(1).activatable);
}

TEST(MenuModel, RebuildsKeepIdsAndNewKeysTakeTheNextFreeId) {
    MenuKeyMap keys;
    (void)build_model({Item::plain("open", "Open Rure"), Item::separator_line(), Item::plain("quit", "Quit")}, keys);
    const auto second = build_model({Item::plain("open", "Open Rure"), Item::plain("quit", "Quit")}, keys);
    EXPECT_EQ(root_children(second), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(second.count(2), 0u);
    EXPECT_EQ(keys.ids.count(std::string("\0\0#1", 4)), 1u);  // the separator's key stays
    const auto third = build_model({Item::separator_line(), Item::plain("open", "Open Rure"), Item::plain("quit", "Quit")}, keys);
    EXPECT_EQ(root_children(third), (std::vector<std::int32_t>{4, 1, 3}));
    // An entry that comes back gets its old id again.
    const auto fourth = build_model({Item::plain("open", "Open Rure"), Item::separator_line(), Item::plain("quit", "Quit")}, keys);
    EXPECT_EQ(root_children(fourth), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(MenuModel, RepeatedIdsGetTheirOwnItemsButReportTheSameMenuId) {
    MenuKeyMap keys;
    const auto t = build_model({Item::submenu("a", "A", true, {Item::plain("x", "X one")}),
                                Item::submenu("b", "B", true, {Item::plain("x", "X two")})},
                               keys);
    // Depth first: a=1, x=2, b=3, second x=4.
    EXPECT_EQ(t.at(1).children, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(t.at(3).children, (std::vector<std::int32_t>{4}));
    EXPECT_EQ(t.at(2).menu_id, "x");
    EXPECT_EQ(t.at(4).menu_id, "x");
    EXPECT_EQ(keys.ids.at("x"), 2);
    EXPECT_EQ(keys.ids.at(std::string("x\0dup2", 6)), 4);
}

TEST(MenuModel, PropertiesOfEachKindOfEntry) {
    Item hidden = Item::plain("h", "Hidden");
    hidden.visible = false;
    Item icon = Item::plain("i", "With icon");
    icon.icon = "document-open";
    Item radio = Item::plain("r", "Radio");
    radio.toggle = MenuToggle::Radio;
    radio.checked = true;
    Item disabled_sep = Item::separator_line();
    disabled_sep.enabled = false;
    struct Case {
        Item entry;
        MenuProperties properties;
        bool activatable;
    };
    const std::vector<Case> cases = {
        {Item::plain("save", "Save_as"), {{"label", std::string("Save__as")}}, true},
        {Item::plain("e", ""), {{"label", std::string("")}}, true},
        {Item::plain("d", "Disabled", false), {{"enabled", false}, {"label", std::string("Disabled")}}, false},
        {Item::check("c", "Check", true, false),
         {{"label", std::string("Check")}, {"toggle-state", 0}, {"toggle-type", std::string("checkmark")}},
         true},
        {radio, {{"label", std::string("Radio")}, {"toggle-state", 1}, {"toggle-type", std::string("radio")}}, true},
        {Item::submenu("s", "Sub", true, {}),
         {{"children-display", std::string("submenu")}, {"label", std::string("Sub")}},
         false},
        {hidden, {{"label", std::string("Hidden")}, {"visible", false}}, true},
        {icon, {{"icon-name", std::string("document-open")}, {"label", std::string("With icon")}}, true},
        {disabled_sep, {{"enabled", false}, {"type", std::string("separator")}}, false},
        {Item::plain("", "No id"), {{"label", std::string("No id")}}, true},
    };
    for (const auto& c : cases) {
        MenuKeyMap keys;
        const auto t = build_model({c.entry}, keys);
        EXPECT_EQ(t.at(1).properties, c.properties) << c.entry.label;
        EXPECT_EQ(t.at(1).activatable, c.activatable) << c.entry.label;
        EXPECT_EQ(t.at(1).menu_id.has_value(), !c.entry.id.empty()) << c.entry.label;
    }
    EXPECT_EQ(escape_label("no underscore"), "no underscore");
    EXPECT_EQ(escape_label("a__b"), "a____b");
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = build_model({Item::plain("open", "Open"),
                              Item::submenu("p", "Projects", true, {Item::plain("p:1", "Alpha"), Item::plain("p:2", "Beta")}),
                              Item::plain("quit", "Quit")},
                             keys_);
    }
    MenuKeyMap keys_;
    ItemTable table_;
};

TEST_F(LayoutTest, DepthLimitsTheSubtreeAndNegativeDepthsGiveAll) {
    const auto depth0 = layout_node(table_, 0, 0, {});
    ASSERT_TRUE(depth0);
    EXPECT_TRUE(depth0->children.empty());
    EXPECT_EQ(depth0->properties, table_.at(0).properties);
    const auto depth1 = layout_node(table_, 0, 1, {});
    ASSERT_EQ(depth1->children.size(), 3u);
    EXPECT_TRUE(depth1->children[1].children.empty());
    for (const int depth : {-1, -7, INT32_MIN}) {
        const auto all = layout_node(table_, 0, depth, {});
        ASSERT_EQ(all->children.size(), 3u);
        ASSERT_EQ(all->children[1].children.size(), 2u);
        EXPECT_EQ(all->children[1].children[1].properties, (MenuProperties{{"label", std::string("Beta")}}));
    }
    EXPECT_FALSE(layout_node(table_, 42, -1, {}));
}

TEST_F(LayoutTest, MissingChildrenAreLeftOutAndNamesFilterEveryLevel) {
    table_.erase(3);  // "p:1"
    const auto layout = layout_node(table_, 2, -1, {"label", "no-such-name"});
    ASSERT_EQ(layout->children.size(), 1u);
    EXPECT_EQ(layout->children[0].id, 4);
    EXPECT_EQ(names_of(layout->properties), (std::vector<std::string>{"label"}));
    const auto root = layout_node(table_, 0, 0, {"label"});
    EXPECT_TRUE(root->properties.empty());
    EXPECT_EQ(filter_properties(table_.at(2), {}), table_.at(2).properties);
}

TEST(MenuDiffs, PropertyChangesOfTheSameShape) {
    const std::vector<Item> base = {Item::plain("a", "Alpha"), Item::plain("b", "Beta")};
    auto relabelled = base;
    relabelled[1].label = "Gamma";
    auto disabled = base;
    disabled[0].enabled = false;
    auto with_icon = base;
    with_icon[0].icon = "x";
    struct Case {
        const char* name;
        std::vector<Item> before;
        std::vector<Item> after;
        std::vector<std::pair<std::int32_t, MenuProperties>> updated;
        std::vector<std::pair<std::int32_t, std::vector<std::string>>> removed;
    };
    const std::vector<Case> cases = {
        {"one label", base, relabelled, {{2, {{"label", std::string("Gamma")}}}}, {}},
        {"disabled", base, disabled, {{1, {{"enabled", false}}}}, {}},
        {"enabled again", disabled, base, {}, {{1, {"enabled"}}}},
        {"icon cleared", with_icon, base, {}, {{1, {"icon-name"}}}},
        {"nothing", base, base, {}, {}},
    };
    for (const auto& c : cases) {
        MenuKeyMap keys;
        const auto before = build_model(c.before, keys);
        const auto after = build_model(c.after, keys);
        const auto d = diff_menu(before, after);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->updated, c.updated) << c.name;
        EXPECT_EQ(d->removed, c.removed) << c.name;
        EXPECT_EQ(same_menu(before, after), c.updated.empty() && c.removed.empty()) << c.name;
    }
}

TEST(MenuDiffs, ShapeChangesHaveNoPropertyDiff) {
    const std::vector<Item> base = {Item::submenu("s", "S", true, {Item::plain("x", "X"), Item::plain("y", "Y")}),
                                    Item::plain("q", "Quit")};
    auto added = base;
    added.push_back(Item::plain("n", "New"));
    auto removed = base;
    removed.pop_back();
    auto swapped = base;
    std::swap((*swapped[0].children)[0], (*swapped[0].children)[1]);
    for (const auto* after : {&added, &removed, &swapped}) {
        MenuKeyMap keys;
        const auto before = build_model(base, keys);
        const auto now = build_model(*after, keys);
        EXPECT_FALSE(diff_menu(before, now));
        EXPECT_FALSE(same_menu(before, now));
    }
}

TEST(MenuDiffs, RevisionGrowsAndWrapsToOne) {
    EXPECT_EQ(next_revision(1), 2u);
    EXPECT_EQ(next_revision(4294967295u), 1u);
}

}  // namespace
}  // namespace rerud::desktop::dbusmenu
