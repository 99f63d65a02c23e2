// The plain-form reader of property texts against the full JSON reader: over a table of texts,
// plain and not, valid and broken, the strict record fields and the members it gives must be the
// full reader's, and every text it does not take must be left to the full reader.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "strict_object.hpp"

namespace rerud::graph::detail {
namespace {

using Kind = StrictValue::Kind;

const std::set<std::string, std::less<>> kKnown{"a", "b", "list", "n"};

struct PlainCase {
    const char* name;
    std::string text;
    bool plain;  // read by read_simple_object
};

std::vector<PlainCase> cases() {
    return {
        {"empty object", "{}", true},
        {"spaced", " \t\r\n{ \n\"a\" :\t\"x\" , \"b\" : 1 }\r\n ", true},
        {"all kinds", R"({"a":"x","b":true,"n":null,"list":["p","q"],"z":false})", true},
        {"unknown keys", R"({"other":"x","more":[],"n":-7})", true},
        {"empty list", R"({"list":[ ]})", true},
        {"zero", R"({"n":0})", true},
        {"minus zero", R"({"n":-0})", true},
        {"eighteen digits", R"({"n":999999999999999999,"b":-999999999999999999})", true},
        {"unknown twice", R"({"x":1,"x":"y"})", true},
        // Plain, but a record's key given twice is a failure the full reader words.
        {"known twice", R"({"a":"x","a":"y"})", true},
        {"known twice, other types", R"({"n":1,"n":null})", true},
        {"known of another type", R"({"a":5,"b":"text","list":"p"})", true},
        {"printable ascii", R"({"a":" !#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}~"})", true},
        // Left to the full reader: other forms, and broken texts.
        {"nineteen digits", R"({"n":1234567890123456789})", false},
        {"beyond i64", R"({"n":9223372036854775808})", false},
        {"beyond u64", R"({"n":18446744073709551616})", false},
        {"i64 min", R"({"n":-9223372036854775808})", false},
        {"fraction", R"({"n":1.5})", false},
        {"integral float", R"({"n":3600.0})", false},
        {"exponent", R"({"n":1e3})", false},
        {"capital exponent", R"({"n":1E3})", false},
        {"leading zero", R"({"n":01})", false},
        {"minus leading zero", R"({"n":-01})", false},
        {"plus sign", R"({"n":+1})", false},
        {"bare fraction", R"({"n":.5})", false},
        {"dot without digits", R"({"n":1.})", false},
        {"minus alone", R"({"n":-})", false},
        {"escape", R"({"a":"x\ny"})", false},
        {"unicode escape", R"({"a":"\u00e9"})", false},
        {"escaped key", R"({"\u0061":"x"})", false},
        {"utf-8 text", "{\"a\":\"\xC3\xA9\"}", false},
        {"invalid utf-8", "{\"a\":\"\xFF\"}", false},
        {"raw line feed", "{\"a\":\"x\ny\"}", false},
        {"raw tab", "{\"a\":\"x\ty\"}", false},
        {"delete character", "{\"a\":\"\x7F\"}", false},
        {"nested object", R"({"a":{"b":1}})", false},
        {"list of numbers", R"({"list":[1]})", false},
        {"mixed list", R"({"list":["p",1]})", false},
        {"nested list", R"({"list":[["p"]]})", false},
        {"trailing comma", R"({"a":"x",})", false},
        {"list trailing comma", R"({"list":["p",]})", false},
        {"leading comma", R"({,"a":"x"})", false},
        {"missing colon", R"({"a" "x"})", false},
        {"missing value", R"({"a":})", false},
        {"unterminated string", R"({"a":"x)", false},
        {"unterminated object", R"({"a":"x")", false},
        {"unterminated list", R"({"list":["p")", false},
        {"second value", "{} {}", false},
        {"trailing text", R"({"a":"x"}x)", false},
        {"single quotes", R"({'a':'x'})", false},
        {"bare word", R"({"a":yes})", false},
        {"truncated true", R"({"b":tru})", false},
        {"true with tail", R"({"b":truex})", false},
        {"null with tail", R"({"b":nullx})", false},
        {"number with tail", R"({"n":12ab})", false},
        {"comment", "/* c */ {}", false},
        {"byte order mark", "\xEF\xBB\xBF{}", false},
        {"vertical tab", "\v{}", false},
        {"form feed space", "{\f}", false},
        {"array at top", R"(["a"])", false},
        {"string at top", R"("a")", false},
        {"number at top", "1", false},
        {"null at top", "null", false},
        {"empty text", "", false},
        {"blank text", "  ", false},
    };
}

void expect_same_fields(const StrictFields& got, const StrictFields& want, const std::string& name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (const auto& [key, w] : want) {
        auto it = got.find(key);
        ASSERT_NE(it, got.end()) << name << " " << key;
        const StrictValue& g = it->second;
        EXPECT_EQ(static_cast<int>(g.kind), static_cast<int>(w.kind)) << name << " " << key;
        EXPECT_EQ(g.boolean, w.boolean) << name << " " << key;
        EXPECT_EQ(g.integer, w.integer) << name << " " << key;
        EXPECT_EQ(g.text, w.text) << name << " " << key;
        EXPECT_EQ(g.strings, w.strings) << name << " " << key;
    }
}

TEST(StrictObject, PlainReadingMatchesTheFullReader) {
    for (const auto& c : cases()) {
        EXPECT_EQ(read_simple_object(c.text).has_value(), c.plain) << c.name;
        auto fast = read_strict_object(c.text, "struct Probe", kKnown);
        auto full = read_strict_object_in_full(c.text, "struct Probe", kKnown);
        ASSERT_EQ(fast.has_value(), full.has_value()) << c.name;
        if (full) {
            expect_same_fields(*fast, *full, c.name);
        } else {
            EXPECT_EQ(fast.error(), full.error()) << c.name;
        }
        // Taken as plain only when it is valid JSON.
        if (c.plain) {
            EXPECT_TRUE(nlohmann::json::accept(c.text)) << c.name;
        }
    }
}

// The members read_simple_object gives are the JSON document's (callers read them instead of
// parsing the document; the last of a repeated key is the document's).
TEST(StrictObject, PlainMembersAreTheDocumentsMembers) {
    for (const auto& c : cases()) {
        auto members = read_simple_object(c.text);
        if (!members) continue;
        const auto doc = nlohmann::json::parse(c.text, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << c.name;
        std::map<std::string_view, const SimpleField*> last;
        for (const auto& m : *members) last[m.key] = &m;
        ASSERT_EQ(last.size(), doc.size()) << c.name;
        for (const auto& [key, m] : last) {
            const auto& v = doc.at(std::string(key));
            switch (m->kind) {
                case Kind::String: EXPECT_EQ(v, nlohmann::json(std::string(m->text))) << c.name; break;
                case Kind::Int:
                    ASSERT_TRUE(v.is_number_integer()) << c.name;
                    EXPECT_EQ(v.get<std::int64_t>(), m->integer) << c.name;
                    break;
                case Kind::Bool: EXPECT_EQ(v, nlohmann::json(m->boolean)) << c.name; break;
                case Kind::Null: EXPECT_TRUE(v.is_null()) << c.name; break;
                case Kind::StringArray: {
                    std::vector<std::string> strings(m->strings.begin(), m->strings.end());
                    EXPECT_EQ(v, nlohmann::json(strings)) << c.name;
                    break;
                }
                default: ADD_FAILURE() << c.name << ": kind " << static_cast<int>(m->kind);
            }
        }
    }
}

}  // namespace
}  // namespace rerud::graph::detail
