// The pairing files' records as their decoders read them, the app field writers, the list
// operations of the pairing store and the key text form.
#include <gtest/gtest.h>

#include <rerud/remote/companion/base64url.hpp>
#include <rerud/remote/companion/records.hpp>

#include "support/bytes.hpp"

namespace rerud::remote::companion {
namespace {

const std::string kPairing = R"({"id":"ab","createdAt":1,"expiresAt":601,"originApp":"rure"})";

std::string suite_error(const std::string& json) {
    auto r = SuiteFile::from_json(json);
    return r ? std::string("read") : r.error().to_string();
}

std::string local_error(const std::string& json) {
    auto r = Local::from_json(json);
    return r ? std::string("read") : r.error().to_string();
}

TEST(PairingRecords, ReadsTheSuiteFileWithItsDefaults) {
    auto empty = SuiteFile::from_json("{}\n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pairings.empty());
    EXPECT_TRUE(empty->revoked.empty());

    auto file = SuiteFile::from_json(
        R"({"pairings":[{"id":"ab","createdAt":1,"expiresAt":601,"originApp":{"zuruz":null},"deviceName":null,)"
        R"("claimCode":"042 517","lastSeenAt":{"rure":5,"zuruz":7,"rure":9},"holders":["rure","rure"],"note":"x"},)"
        R"(["cd",2,3,"riri",null,null,null]],"revoked":[["ef",99]],"extra":[1,{"a":null}]})");
    ASSERT_TRUE(file) << file.error().to_string();
    ASSERT_EQ(file->pairings.size(), 2u);
    const SuitePairing& p = file->pairings[0];
    EXPECT_EQ(p.origin_app, RemoteApp::Zuruz);
    EXPECT_FALSE(p.device_name);
    EXPECT_FALSE(p.claimed_at);
    EXPECT_EQ(p.claim_code, std::optional<std::string>("042 517"));
    EXPECT_EQ(p.last_seen_at, (std::map<RemoteApp, std::int64_t>{{RemoteApp::Zuruz, 7}, {RemoteApp::Rure, 9}}));
    EXPECT_EQ(p.holders, (std::vector<RemoteApp>{RemoteApp::Rure, RemoteApp::Rure}));
    EXPECT_EQ(file->pairings[1].origin_app, RemoteApp::Riri);
    EXPECT_TRUE(file->pairings[1].holders.empty());
    EXPECT_EQ(file->revoked, (std::vector<SuiteRevoked>{{"ef", 99}}));
    // An escaped key is the key it spells; the key in capitals is another, skipped one.
    auto escaped = SuiteFile::from_json(R"({"pairings":[{"\u0069d":"x","ID":5,"createdAt":1,"expiresAt":2,"originApp":"rure"}]})");
    ASSERT_TRUE(escaped) << escaped.error().to_string();
    EXPECT_EQ(escaped->pairings[0].id, "x");
}

TEST(PairingRecords, RefusalsNameTheRuleAndWhereReadingStopped) {
    struct Case {
        std::string json;
        std::string error;  // up to " at line"
    };
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct SuiteFile"},
        {R"({"pairings":[{}]})", "missing field `id`"},
        {R"({"pairings":[{"id":"a"}]})", "missing field `createdAt`"},
        {R"({"pairings":[],"pairings":[]})", "duplicate field `pairings`"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":"Rure"}]})",
         "unknown variant `Rure`, expected one of `zuruz`, `riri`, `rure`"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":2}]})", "expected value"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{"zuruz":1}}]})",
         "invalid type: integer `1`, expected unit"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{}}]})", "expected value"},
        // After the app's one member only the closing brace may follow: a comma or anything else
        // stops the reading where it stands.
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{"zuruz":null,}}]})",
         "expected value at line 1 column 77"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{"zuruz":null,"riri":null}}]})",
         "expected value at line 1 column 77"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{"zuruz":null ,}}]})",
         "expected value at line 1 column 78"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{"zuruz":null x}}]})",
         "expected value at line 1 column 78"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":{"zuruz":null )",
         "EOF while parsing an object at line 1 column 77"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":"rure","holders":[{"riri":null,}]}]})",
         "expected value at line 1 column 94"},
        {R"({"pairings":[["a",1,2,"rure"]]})", "invalid length 4, expected struct SuitePairing with 9 elements"},
        {R"({"pairings":[["a",1,2,"rure",null,null,null,{},[],7]]})", "trailing characters"},
        {R"({"pairings":null})", "invalid type: null, expected a sequence"},
        {R"({"pairings":[{"id":"a","createdAt":1.5}]})", "invalid type: floating point `1.5`, expected i64"},
        {R"({"pairings":[{"id":"a","createdAt":9223372036854775808}]})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"pairings":[{"id":7}]})", "invalid type: integer `7`, expected a string"},
        {R"({"pairings":[{"id":"a","createdAt":1,"expiresAt":2,"originApp":"rure","lastSeenAt":[]}]})",
         "invalid type: sequence, expected a map"},
        {R"({"revoked":[["a"]]})", "invalid length 1, expected struct SuiteRevoked with 2 elements"},
        {R"({"revoked":[{"at":5}]})", "missing field `id`"},
        {"{} x", "trailing characters"},
        {R"({"pairings":[{"id":"a",)", "EOF while parsing"},
        {R"({"pairings":[{"id":5,)", "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        const std::string error = suite_error(c.json);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.json << "\n  got: " << error;
        EXPECT_NE(error.find(" at line "), std::string::npos) << error;
    }
    EXPECT_EQ(suite_error("{}\n"), "read");
    EXPECT_EQ(suite_error("{\n\"pairings\": 5}"), "invalid type: integer `5`, expected a sequence at line 2 column 13");
}

TEST(PairingRecords, ReadsTheAppsOwnFile) {
    auto empty = Local::from_json("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->pairings.empty());
    EXPECT_TRUE(empty->received.empty());
    EXPECT_FALSE(empty->port);
    auto local = Local::from_json(
        R"({"pairings":[{"id":"old"},["older"]],"port":65535,)"
        R"("received":{"0f8fad5b-d9cb-469f-a165-70867728950e":1,"{0f8fad5b-d9cb-469f-a165-70867728950e}":2}})");
    ASSERT_TRUE(local) << local.error().to_string();
    EXPECT_EQ(local->pairings, (std::vector<LegacyPairing>{{"old"}, {"older"}}));
    EXPECT_EQ(local->port, std::optional<std::uint16_t>(65535));
    ASSERT_EQ(local->received.size(), 1u);
    EXPECT_EQ(local->received.begin()->second, 2);  // the same item twice: the later value
    EXPECT_FALSE(Local::from_json(R"({"port":null})")->port);

    for (const auto& [json, error] : std::vector<std::pair<std::string, std::string>>{
             {R"({"port":65536})", "invalid value: integer `65536`, expected u16"},
             {R"({"port":-1})", "invalid value: integer `-1`, expected u16"},
             {R"({"port":1.5})", "invalid type: floating point `1.5`, expected u16"},
             {R"({"received":{"nope":1}})", "UUID parsing failed: "},
             {"null", "invalid type: null, expected struct Local"},
             {R"({"pairings":[{}]})", "missing field `id`"},
             {R"({"pairings":[[]]})", "invalid length 0, expected struct LegacyPairing with 1 element"},
         }) {
        const std::string got = local_error(json);
        EXPECT_EQ(got.rfind(error, 0), 0u) << json << "\n  got: " << got;
    }
}

TEST(PairingRecords, FieldWritersFollowThePrettyLayoutInAppOrder) {
    std::string out;
    write_last_seen(out, {{RemoteApp::Rure, 9}, {RemoteApp::Zuruz, -7}}, 2);
    EXPECT_EQ(out, "{\n      \"zuruz\": -7,\n      \"rure\": 9\n    }");
    out.clear();
    write_holders(out, {RemoteApp::Rure, RemoteApp::Riri}, 1);
    EXPECT_EQ(out, "[\n    \"rure\",\n    \"riri\"\n  ]");
    out.clear();
    write_holders(out, {}, 1);
    write_last_seen(out, {}, 1);
    EXPECT_EQ(out, "[]{}");
}

TEST(PairingLists, RemoveOnlyWhatMatches) {
    std::vector<SuitePairing> pairings(3);
    pairings[0].id = "a";
    pairings[1].id = "b";
    pairings[2].id = "a";
    remove_pairings_with_id(pairings, "c");
    EXPECT_EQ(pairings.size(), 3u);
    remove_pairings_with_id(pairings, "a");
    ASSERT_EQ(pairings.size(), 1u);
    EXPECT_EQ(pairings[0].id, "b");

    std::vector<SuiteRevoked> revoked{{"a", -5}, {"b", 10}, {"c", 9}};
    drop_revoked_before(revoked, 10);
    EXPECT_EQ(revoked, (std::vector<SuiteRevoked>{{"b", 10}}));

    std::vector<std::string> ids{"a", "b", "c", "a"};
    remove_listed_ids(ids, {"a", "x"});
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c"}));
}

TEST(KeyText, Base64UrlWithoutPaddingCanonicalOnly) {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9 + 250);
    const std::string text = base64url_encode(key);
    EXPECT_EQ(text.size(), 43u);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(base64url_decode(text), key);
    EXPECT_EQ(base64url_encode(testing_support::bytes_of("\xfb\xff")), "-_8");
    EXPECT_FALSE(base64url_decode(text + "="));
    EXPECT_FALSE(base64url_decode("-_9"));  // unused bits set
    EXPECT_FALSE(base64url_decode("abc d"));
    EXPECT_FALSE(base64url_decode("a"));
    EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace rerud::remote::companion
