#include <rure/core/lenient.hpp>
#include <rure/core/time.hpp>

#include <rerud/base/log.hpp>

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

using rure::core::lenient::Json;
using rure::core::time::UtcDateTime;
namespace lenient = rure::core::lenient;

// A small record shaped like the application's state file: a flag, a nested object of
// optional times, an optional record whose default is null, and a list.
struct Placement {
    std::string corner;
    bool operator==(const Placement&) const = default;
};
struct NudgeState {
    std::optional<UtcDateTime> lastShownAt;
    std::optional<UtcDateTime> mutedUntil;
    std::int64_t ignoreCount = 0;
    bool operator==(const NudgeState&) const = default;
};
struct Record {
    bool hasCompletedOnboarding = false;
    NudgeState nudge;
    std::optional<Placement> placement;  // under "miniTimer"
    bool miniVisible = true;             // under "miniTimer"
    std::vector<std::string> recent;
    bool operator==(const Record&) const = default;
};

Json encode_time(const std::optional<UtcDateTime>& t) {
    return t ? Json(rure::core::time::format_db_timestamp(*t)) : Json(nullptr);
}

Json encode(const Record& r) {
    Json j = Json::object();
    j["hasCompletedOnboarding"] = r.hasCompletedOnboarding;
    j["nudge"] = Json{{"lastShownAt", encode_time(r.nudge.lastShownAt)},
                      {"mutedUntil", encode_time(r.nudge.mutedUntil)},
                      {"ignoreCount", r.nudge.ignoreCount}};
    j["miniTimer"] = Json{{"placement", r.placement ? Json{{"corner", r.placement->corner}} : Json(nullptr)},
                          {"visible", r.miniVisible}};
    j["recent"] = r.recent;
    return j;
}

bool read_time(const Json& obj, const char* key, std::optional<UtcDateTime>& out) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = rure::core::time::parse_db_timestamp(it->get<std::string>());
    return out.has_value();
}

std::optional<Record> strict(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    Record r;
    if (auto it = j.find("hasCompletedOnboarding"); it != j.end()) {
        if (!it->is_boolean()) return std::nullopt;
        r.hasCompletedOnboarding = it->get<bool>();
    }
    if (auto it = j.find("nudge"); it != j.end()) {
        if (!it->is_object()) return std::nullopt;
        if (!read_time(*it, "lastShownAt", r.nudge.lastShownAt) || !read_time(*it, "mutedUntil", r.nudge.mutedUntil))
            return std::nullopt;
        if (auto c = it->find("ignoreCount"); c != it->end()) {
            if (!c->is_number_integer()) return std::nullopt;
            r.nudge.ignoreCount = c->get<std::int64_t>();
        }
    }
    if (auto it = j.find("miniTimer"); it != j.end()) {
        if (!it->is_object()) return std::nullopt;
        if (auto p = it->find("placement"); p != it->end() && !p->is_null()) {
            if (!p->is_object()) return std::nullopt;
            auto c = p->find("corner");
            if (c == p->end() || !c->is_string()) return std::nullopt;
            const std::string corner = c->get<std::string>();
            if (corner != "topLeft" && corner != "topRight" && corner != "bottomLeft" && corner != "bottomRight")
                return std::nullopt;
            r.placement = Placement{corner};
        }
        if (auto v = it->find("visible"); v != it->end()) {
            if (!v->is_boolean()) return std::nullopt;
            r.miniVisible = v->get<bool>();
        }
    }
    if (auto it = j.find("recent"); it != j.end()) {
        if (!it->is_array()) return std::nullopt;
        for (const Json& e : *it) {
            if (!e.is_string()) return std::nullopt;
            r.recent.push_back(e.get<std::string>());
        }
    }
    return r;
}

Record decode(std::string_view text) { return lenient::decode(text, Record{}, encode, strict); }

std::vector<std::string> warnings(const rerud::base::log::Capture& capture) {
    std::vector<std::string> out;
    for (const std::string& line : capture.lines())
        if (line.rfind("warning rure_core::lenient: ", 0) == 0) out.push_back(line.substr(28));
    return out;
}

UtcDateTime t(const char* text) { return rure::core::time::parse_db_timestamp(text).value(); }

TEST(LenientDecode, ValidFileIsTakenWhole) {
    rerud::base::log::Capture capture;
    const Record r = decode(R"({"hasCompletedOnboarding": true, "recent": ["a", "b"], "unknown": {"x": 1},
                                "miniTimer": {"placement": {"corner": "topLeft"}}})");
    EXPECT_TRUE(r.hasCompletedOnboarding);
    EXPECT_EQ(r.recent, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.placement, Placement{"topLeft"});
    EXPECT_TRUE(r.miniVisible);
    EXPECT_TRUE(warnings(capture).empty());
}

TEST(LenientDecode, UnreadableJsonGivesDefaultsAndOneWarning) {
    for (const char* text : {"", "{", "not json", "{\"a\": }", "[1,]"}) {
        rerud::base::log::Capture capture;
        EXPECT_EQ(decode(text), Record{}) << text;
        const auto w = warnings(capture);
        ASSERT_EQ(w.size(), 1u) << text;
        EXPECT_EQ(w[0].rfind("lenient decode: unreadable JSON (", 0), 0u) << w[0];
        EXPECT_NE(w[0].find("); using defaults"), std::string::npos) << w[0];
    }
}

TEST(LenientDecode, NonObjectDocumentsGiveDefaultsSilently) {
    for (const char* text : {"null", "42", "\"text\"", "[1, 2]", "true"}) {
        rerud::base::log::Capture capture;
        EXPECT_EQ(decode(text), Record{}) << text;
        EXPECT_TRUE(warnings(capture).empty()) << text;
    }
}

TEST(LenientDecode, WrongTopLevelTypeCostsOnlyThatKey) {
    rerud::base::log::Capture capture;
    const Record r = decode(R"({"hasCompletedOnboarding": "yes", "recent": ["x"],
                                "nudge": {"ignoreCount": 4}})");
    EXPECT_FALSE(r.hasCompletedOnboarding);
    EXPECT_EQ(r.recent, (std::vector<std::string>{"x"}));
    EXPECT_EQ(r.nudge.ignoreCount, 4);
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: ignoring invalid value for 'hasCompletedOnboarding'"}));
}

TEST(LenientDecode, InvalidNestedValueFallsBackAlone) {
    rerud::base::log::Capture capture;
    const Record r = decode(R"({"nudge": {"lastShownAt": "soon", "mutedUntil": "2024-05-01 08:00:00.000",
                                          "ignoreCount": 2}})");
    EXPECT_EQ(r.nudge.lastShownAt, std::nullopt);
    EXPECT_EQ(r.nudge.mutedUntil, t("2024-05-01 08:00:00"));
    EXPECT_EQ(r.nudge.ignoreCount, 2);
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: ignoring invalid value for 'nudge.lastShownAt'"}));
}

TEST(LenientDecode, ObjectOverNullDefaultIsDroppedWhole) {
    rerud::base::log::Capture capture;
    const Record r = decode(R"({"miniTimer": {"placement": {"corner": "middle"}, "visible": false}})");
    EXPECT_EQ(r.placement, std::nullopt);
    EXPECT_FALSE(r.miniVisible);
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: ignoring invalid value for 'miniTimer.placement'"}));
}

TEST(LenientDecode, NullIsKeptWhereAllowedOnly) {
    rerud::base::log::Capture capture;
    const Record r = decode(R"({"hasCompletedOnboarding": null, "recent": null, "nudge": {"mutedUntil": null, "ignoreCount": "x"}})");
    EXPECT_EQ(r, Record{});
    EXPECT_EQ(warnings(capture),
              (std::vector<std::string>{"lenient decode: ignoring invalid value for 'hasCompletedOnboarding'",
                                        "lenient decode: ignoring invalid value for 'nudge.ignoreCount'",
                                        "lenient decode: ignoring invalid value for 'recent'"}));
}

TEST(LenientDecode, DuplicateKeysCountWithTheLastOccurrence) {
    const Record r = decode(R"({"hasCompletedOnboarding": false, "hasCompletedOnboarding": true})");
    EXPECT_TRUE(r.hasCompletedOnboarding);
}

TEST(LenientDecode, UnknownKeysAtAnyLevelCauseNoWarning) {
    rerud::base::log::Capture capture;
    const Record r = decode(R"({"zzz": 1, "nudge": {"extra": [1], "lastShownAt": 5}, "miniTimer": {"x": {}}})");
    EXPECT_EQ(r, Record{});
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: ignoring invalid value for 'nudge.lastShownAt'"}));
}

// An unknown key holding `depth` nested lists, and a known key of the wrong type.
std::string nested_file(std::size_t depth) {
    return R"({"recent": ["kept"], "hasCompletedOnboarding": "yes", "deep": )" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
}

TEST(LenientDecode, NestingOf128LevelsOrMoreGivesTheDefaults) {
    struct Case {
        std::size_t depth;  // of the value under "deep"; the document's object adds one level
        bool read;
    };
    for (const Case c : {Case{126, true}, Case{127, false}, Case{200'000, false}}) {
        rerud::base::log::Capture capture;
        const Record r = decode(nested_file(c.depth));
        const auto w = warnings(capture);
        ASSERT_EQ(w.size(), 1u) << c.depth;
        if (c.read) {
            EXPECT_EQ(r.recent, (std::vector<std::string>{"kept"})) << c.depth;
            EXPECT_EQ(w[0], "lenient decode: ignoring invalid value for 'hasCompletedOnboarding'");
        } else {
            EXPECT_EQ(r, Record{}) << c.depth;
            EXPECT_EQ(w[0], "lenient decode: unreadable JSON (nesting of 128 levels or more); using defaults");
        }
    }
}

TEST(LenientDecode, ManyKeysKeepEveryValidValueAndWarnOncePerInvalidOne) {
    std::string text = R"({"recent": ["a"], "nudge": {"ignoreCount": "x", "mutedUntil": "2024-05-01 08:00:00"})";
    for (int i = 0; i < 2'000; ++i) text += ",\"k" + std::to_string(i) + "\": " + std::to_string(i);
    text += R"(, "hasCompletedOnboarding": 1, "miniTimer": {"visible": false}})";
    rerud::base::log::Capture capture;
    const Record r = decode(text);
    EXPECT_EQ(r.recent, (std::vector<std::string>{"a"}));
    EXPECT_EQ(r.nudge.mutedUntil, t("2024-05-01 08:00:00"));
    EXPECT_FALSE(r.miniVisible);
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: ignoring invalid value for 'hasCompletedOnboarding'",
                                                           "lenient decode: ignoring invalid value for 'nudge.ignoreCount'"}));
}

TEST(LenientDecode, ADecoderThatThrowsGivesTheDefaults) {
    rerud::base::log::Capture capture;
    const Record r = lenient::decode(R"({"hasCompletedOnboarding": true})", Record{}, encode,
                                     [](const Json&) -> std::optional<Record> { throw std::runtime_error("boom"); });
    EXPECT_EQ(r, Record{});
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: unusable document (boom); using defaults"}));
}

TEST(LenientPaths, SetAtPath) {
    Json doc = Json{{"a", 1}};
    lenient::set_at_path(doc, {"a", "b", "c"}, 3);
    EXPECT_EQ(doc.dump(), R"({"a":{"b":{"c":3}}})");
    lenient::set_at_path(doc, {"a", "d"}, "x");
    EXPECT_EQ(doc.dump(), R"({"a":{"b":{"c":3},"d":"x"}})");
    lenient::set_at_path(doc, {}, 7);
    EXPECT_EQ(doc.dump(), R"({"a":{"b":{"c":3},"d":"x"}})");
    lenient::set_at_path(doc, {"a"}, nullptr);
    EXPECT_EQ(doc.dump(), R"({"a":null})");
    EXPECT_EQ(lenient::join_path({"nudge", "lastShownAt"}), "nudge.lastShownAt");
}

TEST(LenientPaths, MergeVisitsKeysInByteOrder) {
    rerud::base::log::Capture capture;
    Json accepted = Json::object();
    const Json file = Json::parse(R"({"b": 1, "B": 2, "a": 3})");
    lenient::merge_valid_keys(accepted, {"top"}, file, [](const Json&) { return false; });
    EXPECT_EQ(warnings(capture), (std::vector<std::string>{"lenient decode: ignoring invalid value for 'top.B'",
                                                           "lenient decode: ignoring invalid value for 'top.a'",
                                                           "lenient decode: ignoring invalid value for 'top.b'"}));
    EXPECT_EQ(accepted, Json::object()) << "nothing kept, nothing made";
}

}  // namespace
