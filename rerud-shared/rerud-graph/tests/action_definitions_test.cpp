#include <gtest/gtest.h>

#include <rerud/graph/action_definitions.hpp>

namespace rerud::graph {
namespace {

using nlohmann::json;

TEST(ActionDefinitions, SafeOnlyForJsonTrue) {
    EXPECT_FALSE(read_display_hints(R"({"safe":"true"})").safe);
    EXPECT_FALSE(read_display_hints(R"({"safe":false})").safe);
    EXPECT_FALSE(read_display_hints("not json").safe);
    EXPECT_TRUE(read_display_hints(R"({"safe":true})").safe);
}

TEST(ActionDefinitions, TitlesAreTrimmedAndBlankIsNone) {
    auto h = read_display_hints("{\"title\":{\"de\":\"  Timer starten  \",\"en\":\"   \"}}");
    EXPECT_EQ(h.titleDe, "Timer starten");
    EXPECT_FALSE(h.titleEn);
    auto s = read_display_hints(R"({"title":"Start"})");
    EXPECT_FALSE(s.titleDe);
    EXPECT_FALSE(s.titleEn);
    auto nbsp = read_display_hints("{\"title\":{\"en\":\"\u00a0Go\u2003\"}}");
    EXPECT_EQ(nbsp.titleEn, "Go");
}

TEST(ActionDefinitions, WritersProduceCanonicalText) {
    EXPECT_EQ(set_display_hints(R"({"safe":true,"name":"X","title":{"de":"a"},"kind":"worker"})", std::nullopt,
                                std::nullopt, false),
              R"({"kind":"worker","name":"X"})");
    EXPECT_EQ(set_dispatch_key("not json", "confirmsInApp", json(true)), R"({"confirmsInApp":true})");
    const std::string link = set_palette_hints("{}", std::nullopt, std::string("riri://ask/new"));
    EXPECT_EQ(link, R"({"askLink":"riri:\/\/ask\/new"})");
    EXPECT_EQ(read_palette_hints(link).askLink, "riri://ask/new");
    EXPECT_FALSE(read_palette_hints(link).projectParam);
}

// The registering app's writer order; the result must not depend on the definition's key order.
std::string register_dispatch(const std::string& definition) {
    std::string d = set_display_hints(definition, std::string("Timer starten"), std::string("Start timer"), true);
    d = set_palette_hints(d, std::string("projectName"), std::nullopt);
    d = set_dispatch_key(d, "paletteParams", json{{"mode", "ask"}});
    return set_dispatch_key(d, "confirmsInApp", json(true));
}

TEST(ActionDefinitions, QuickTrackRecordIsByteStable) {
    const std::string a = register_dispatch(R"({"kind":"appintent","name":"StartTimerIntent"})");
    const std::string b = register_dispatch(R"({"name":"StartTimerIntent","kind":"appintent"})");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a,
              R"({"confirmsInApp":true,"kind":"appintent","name":"StartTimerIntent","paletteParams":{"mode":"ask"},)"
              R"("projectParam":"projectName","safe":true,"title":{"de":"Timer starten","en":"Start timer"}})");
    EXPECT_EQ(read_palette_params(a), (json{{"mode", "ask"}}));
    EXPECT_TRUE(read_confirms_in_app(a));
    EXPECT_FALSE(read_confirms_in_app(R"({"confirmsInApp":"true"})"));
    EXPECT_EQ(read_palette_params(R"({"paletteParams":[1]})"), json::object());
}

TEST(ActionDefinitions, Summary) {
    RegisteredAction row;
    row.app = SuiteApp::riri;
    row.actionId = "riri.addNote";
    row.title = "Add note";
    row.dispatchJSON = R"({"title":{"en":"Add a note"},"safe":true})";
    struct Case {
        const char* schema;
        bool required;
        std::optional<std::string> description;
        bool empty_schema;
    };
    for (const Case& c : {Case{R"({"required":[]})", false, std::nullopt, false},
                          Case{R"({"required":[1]})", true, std::nullopt, false},
                          Case{R"({"description":""})", false, std::string(""), false},
                          Case{R"({"description":" keep "})", false, std::string(" keep "), false},
                          Case{R"({"description":5})", false, std::nullopt, false},
                          Case{R"([{"required":["a"]}])", false, std::nullopt, true},
                          Case{"broken", false, std::nullopt, true}}) {
        row.paramSchemaJSON = c.schema;
        const ActionSummary s = summarize_action(row);
        EXPECT_EQ(s.hasRequiredParams, c.required) << c.schema;
        EXPECT_EQ(s.description, c.description) << c.schema;
        EXPECT_EQ(s.schema.empty(), c.empty_schema) << c.schema;
        EXPECT_TRUE(s.schema.is_object());
        EXPECT_EQ(s.titleEn, "Add a note");
        EXPECT_EQ(s.app, SuiteApp::riri);
    }
}

}  // namespace
}  // namespace rerud::graph
