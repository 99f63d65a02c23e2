// The catalog payload and its parts, time entries from the phone, and the cleaning of phone
// texts. Python's json module is the byte oracle of the compact encoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include <rerud/remote/payload.hpp>
#include <rerud/remote/wire.hpp>

#include "support/bytes.hpp"
#include "support/python.hpp"
#include "support/temp_dir.hpp"

namespace rerud::remote::payload {
namespace {

using testing_support::text_of;

TEST(CatalogPayload, WritesEveryKeyCompactly) {
    CatalogPayload empty;
    empty.generated_at = -12;
    EXPECT_EQ(text_of(empty.to_json()), R"({"generatedAt":-12,"clients":[],"projects":[]})");
    CatalogPayload c;
    c.generated_at = 1700000000;
    c.clients = {{"c1", "Kunde \"A\""}};
    c.projects = {{"p1", "Website", "#ff0000", "c1"}, {"p2", "Intern", std::nullopt, std::nullopt}};
    EXPECT_EQ(text_of(c.to_json()),
              R"({"generatedAt":1700000000,"clients":[{"id":"c1","name":"Kunde \"A\""}],"projects":[)"
              R"({"id":"p1","name":"Website","color":"#ff0000","clientId":"c1"},)"
              R"({"id":"p2","name":"Intern","color":null,"clientId":null}]})");
}

// Client and project names come from the shared graph as other apps wrote them; one byte that
// is no UTF-8 must not make the phone refuse the whole catalog.
TEST(CatalogPayload, WritesEachMalformedByteOfANameAsAReplacementCharacter) {
    CatalogPayload c;
    c.generated_at = 1;
    c.clients = {{"c1", "Acme \xC3( GmbH"}, {"c2", "M\xC3\xBCller \U0001F600 \uFFFD"}};
    c.projects = {{"p1", "caf\xC3", "#00ff00", "c1"}, {"p2", "\xED\xA0\x80\xFF", std::nullopt, "c2"}};
    const std::string text = text_of(c.to_json());
    EXPECT_EQ(text,
              "{\"generatedAt\":1,\"clients\":[{\"id\":\"c1\",\"name\":\"Acme \uFFFD( GmbH\"},"
              "{\"id\":\"c2\",\"name\":\"M\xC3\xBCller \U0001F600 \uFFFD\"}],\"projects\":["
              "{\"id\":\"p1\",\"name\":\"caf\uFFFD\",\"color\":\"#00ff00\",\"clientId\":\"c1\"},"
              "{\"id\":\"p2\",\"name\":\"\uFFFD\uFFFD\uFFFD\uFFFD\",\"color\":null,\"clientId\":\"c2\"}]}");
    EXPECT_TRUE(nlohmann::json::accept(text));
}

TEST(CatalogPayload, TravelsInPartsOf32768Bytes) {
    struct Case {
        std::size_t len;
        std::vector<std::size_t> parts;
    };
    for (const auto& c : std::vector<Case>{{0, {0}}, {1, {1}}, {32768, {32768}}, {32769, {32768, 1}}, {70000, {32768, 32768, 4464}}}) {
        std::vector<std::uint8_t> payload(c.len, 7);
        std::vector<std::size_t> sizes;
        for (auto part : catalog_parts(payload)) sizes.push_back(part.size());
        EXPECT_EQ(sizes, c.parts) << c.len;
    }
}

TEST(CatalogPayload, PythonJsonWritesTheSameBytes) {
    testing_support::TempDir dir;
    const std::vector<std::string> texts = {"", "plain", "a\"b\\c", "line\nfeed\ttab\rcr\bbs\fff", std::string("nul\x01\x1f", 5),
                                            "é/ü 😀 \x7f", "</script>"};
    nlohmann::json input = nlohmann::json::array();
    std::string expected_lines;
    for (const auto& t : texts) {
        input.push_back(t);
        CatalogPayload c;
        c.generated_at = -5;
        c.clients = {{t, t}};
        c.projects = {{t, t, t, std::nullopt}};
        expected_lines += text_of(c.to_json()) + "\n";
        const wire::Bytes frame = wire::encode_frame(wire::Claim{t});
        expected_lines += text_of(std::span<const std::uint8_t>(frame).subspan(4)) + "\n";
    }
    std::ofstream(dir.path() / "texts.json") << input.dump();
    auto out = testing_support::run_python(
        "import json,sys\n"
        "for t in json.load(open(sys.argv[1])):\n"
        "    d = lambda o: json.dumps(o, separators=(',', ':'), ensure_ascii=False)\n"
        "    sys.stdout.write(d({'generatedAt': -5, 'clients': [{'id': t, 'name': t}], 'projects': "
        "[{'id': t, 'name': t, 'color': t, 'clientId': None}]}) + '\\n')\n"
        "    sys.stdout.write(d({'t': 'claim', 'device_name': t}) + '\\n')\n",
        {(dir.path() / "texts.json").string()});
    if (!out) GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(*out, expected_lines);
}

std::string entry_json(const std::string& fields) {
    return R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e",)" + fields + "}";
}

TEST(RemoteTimeEntryParse, ChecksInOrderAndCleansTexts) {
    const std::string ok = R"("start":1700000000,"end":1700003600,"utcOffsetSecs":3600,"note":"Besprechung")";
    auto e = RemoteTimeEntry::parse(entry_json(ok));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->start, 1700000000);
    EXPECT_EQ(e->note, "Besprechung");
    EXPECT_FALSE(e->project_id);
    EXPECT_FALSE(e->project_name);

    using E = RemoteTimeEntryError;
    const std::string n2000(2000, 'n');
    struct Case {
        std::string json;
        std::optional<E> error;
    };
    const std::vector<Case> cases = {
        {entry_json(R"("start":1700000000,"end":1700000000,"utcOffsetSecs":0,"note":"")"), E::EndNotAfterStart},
        {entry_json(R"("start":1700000000,"end":1700086400,"utcOffsetSecs":0,"note":"")"), std::nullopt},
        {entry_json(R"("start":1700000000,"end":1700086401,"utcOffsetSecs":0,"note":"")"), E::LongerThanADay},
        {entry_json(R"("start":-9223372036854775808,"end":9223372036854775807,"utcOffsetSecs":0,"note":"")"), E::LongerThanADay},
        {entry_json(R"("start":1577836799,"end":1577836800,"utcOffsetSecs":0,"note":"")"), E::Invalid},
        {entry_json(R"("start":1577836800,"end":1577836801,"utcOffsetSecs":0,"note":"")"), std::nullopt},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":-50400,"note":"")"), std::nullopt},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":50401,"note":"")"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":2147483648,"note":"")"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":")" + n2000 + "\""), std::nullopt},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":")" + n2000 + "\u200b\""), E::NoteTooLong},
        {entry_json(R"("start":1700000001,"end":1700000000,"utcOffsetSecs":0,"note":")" + n2000 + "x\""), E::EndNotAfterStart},
        {entry_json(R"("projectId":")" + std::string(129, 'p') + R"(","start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"")"), E::Invalid},
        {entry_json(R"("projectName":")" + std::string(201, 'p') + R"(","start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"")"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0)"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"","note":"")"), E::Invalid},
        {entry_json(R"("start":1700000000.0,"end":1700000001,"utcOffsetSecs":0,"note":"")"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"")") + " x", E::Invalid},
        // Text that is no UTF-8, raw or as an escaped lone surrogate, never reaches the store.
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"caf)" "\xE9" R"(")"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"\ud800")"), E::Invalid},
        {entry_json(R"("projectName":")" "\xFF" R"(","start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"")"), E::Invalid},
        {entry_json(R"("start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"\ud83d\ude00")"), std::nullopt},
        {"  ", E::Invalid},
        {R"(["0f8fad5b-d9cb-469f-a165-70867728950e",null,"P",1700000000,1700000001,0,""])", std::nullopt},
        {R"(["0f8fad5b-d9cb-469f-a165-70867728950e",null,"P",1700000000,1700000001,0])", E::Invalid},
    };
    for (const auto& c : cases) {
        auto r = RemoteTimeEntry::parse(c.json);
        if (c.error) {
            ASSERT_FALSE(r) << c.json.substr(0, 160);
            EXPECT_EQ(r.error(), *c.error) << c.json.substr(0, 160);
        } else {
            EXPECT_TRUE(r) << c.json.substr(0, 160);
        }
    }

    auto cleaned = RemoteTimeEntry::parse(entry_json(
        R"("projectId":null,"projectName":"  Alpha\n","start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"a\r\nb")"));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->project_name, std::optional<std::string>("Alpha"));
    EXPECT_EQ(cleaned->note, "a\nb");
    auto invisible = RemoteTimeEntry::parse(
        entry_json(R"("projectName":"\u200b\u200b","start":1700000000,"end":1700000001,"utcOffsetSecs":0,"note":"")"));
    ASSERT_TRUE(invisible);
    EXPECT_EQ(invisible->project_name, std::optional<std::string>(""));
}

TEST(CleanText, DropsControlsAndHiddenFormatCharactersThenTrims) {
    struct Case {
        std::string text;
        std::size_t max;
        bool keep_lf;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"  abc", 3, false, "a"},
        {"Pixel\u202e", 64, false, "Pixel"},
        {"a\tb\rc\x7f\xc2\x85", 10, false, "abc"},
        {"x\ny", 10, true, "x\ny"},
        {"x\ny", 10, false, "xy"},
        {"\n x \n", 10, true, "x"},
        {"abc", 0, false, ""},
        {"\u00a0 Name \u3000", 20, false, "Name"},
        {"\u200b\u200c\u200d\u200e\u200f\u061c\u202a\u2066\u2069\ufeff", 5, false, ""},
        {"a\u200bb", 2, false, "ab"},
        {"ééé", 2, false, "éé"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text(c.text, c.max, c.keep_lf), c.out) << c.text;
}

}  // namespace
}  // namespace rerud::remote::payload
