// End to end over 127.0.0.1: the Python phone (its own Noise, written from the framework's
// published document) against the listener, the session and the test host.
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/hex.hpp>

#include "support/listener_fixture.hpp"
#include "support/log_lines.hpp"

namespace rerud::remote {
namespace {

using nlohmann::json;
using testing_support::Bytes;
using testing_support::id_of;

const char* kItem = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string entry_of_120_bytes() {
    std::string s = R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","start":1700000000,"end":1700003600,"utcOffsetSecs":0,"note":")";
    s.append(120 - s.size() - 2, 'n');
    return s + "\"}";
}

std::string key_hex(const noise::SecretKey& k) { return hex_lower(k.view()); }

class PhoneTest : public testing_support::ListenerFixture {
protected:
    // Waits for the session's end as the listener reports it.
    std::vector<desktop::SessionResult> results(std::size_t n) {
        eventually([&] { return listener_host_->results().size() >= n; });
        return listener_host_->results();
    }
    bool logged(const base::log::Capture& log, const std::string& text) {
        return eventually([&] { return testing_support::has_line(log, text); });
    }
};

TEST_F(PhoneTest, APhoneClaimsItsPairingThenDeliversAnEntryAndFetchesTheCatalog) {
    const noise::SecretKey qr(Bytes(32, 0x33));
    host_->credentials = {desktop::SessionCredential{qr, id_of(3), host_->clock + 600, std::nullopt, std::nullopt}};
    host_->catalog_payload = std::make_pair(std::int64_t{1700000123}, Bytes(70000, 'c'));
    start_service();
    const std::string content = entry_of_120_bytes();
    const json item = {{"item_id", kItem}, {"kind", "time_entry"}, {"created_at", 1700000000}, {"name_hint", nullptr}};
    auto events = phone(json::array({
        {{"hello", key_hex(qr)}},
        {{"recv", 1}},
        {{"send", {{"t", "claim"}, {"device_name", "Pixel\u202e"}}}},
        {{"recv", 1}},
        {{"send", {{"t", "key_stored"}}}},
        {{"offer", item}, {"content", content}},
        {{"offer", item}, {"content", content}},
        {{"send", {{"t", "catalog_request"}, {"have", nullptr}}}},
        {{"recv", 4}},
        {{"send", {{"t", "bye"}}}},
        {{"read_to_end", true}},
    }));
    if (!events) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    ASSERT_EQ(events->size(), 12u) << json(*events).dump();
    const auto& e = *events;
    EXPECT_EQ(e[0]["reply"].get<std::string>().substr(0, 10), "0000003100");
    EXPECT_EQ(e[0]["reply"].get<std::string>().size(), 2u * (5 + 48));
    const std::string code = e[1]["claim_code"];
    EXPECT_EQ(e[2]["msg"]["claim_required"], true);
    EXPECT_EQ(e[2]["msg"]["refused"], nullptr);
    EXPECT_EQ(e[3]["msg"]["t"], "new_key");
    EXPECT_EQ(e[3]["msg"]["key"].get<std::string>().size(), 43u);
    EXPECT_EQ(e[3]["key_bytes"], 32);
    EXPECT_EQ(e[4]["msg"], (json{{"t", "need"}, {"item_id", kItem}, {"from", 0}}));
    EXPECT_EQ(e[5]["msg"], (json{{"t", "delivered"}, {"item_id", kItem}}));
    EXPECT_EQ(e[6]["msg"], (json{{"t", "delivered"}, {"item_id", kItem}}));  // no need the second time
    EXPECT_EQ(e[7]["msg"], (json{{"t", "catalog"}, {"generated_at", 1700000123}, {"parts", 3}}));
    EXPECT_EQ(e[8]["body_len"], 32768);
    EXPECT_EQ(e[9]["body_len"], 32768);
    EXPECT_EQ(e[10]["body_len"], 4464);
    EXPECT_EQ(e[10]["msg"]["index"], 2);
    EXPECT_EQ(e[11]["rest"], "");

    const auto claims = host_->claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].code, code);
    ASSERT_EQ(host_->confirmations().size(), 1u);
    EXPECT_TRUE(host_->confirmations()[0].second == claims[0].key);
    EXPECT_EQ(host_->received_texts(), std::vector<std::string>{content});
    const auto ended = results(1);
    ASSERT_TRUE(ended[0]) << ended[0].error().to_string();
    EXPECT_EQ(ended[0]->claim_code, std::optional<std::string>(code));
    EXPECT_TRUE(ended[0]->catalog_sent);

    // The confirmed key now opens the pairing without a claim.
    auto again = phone(json::array({{{"hello", key_hex(claims[0].key)}}, {{"recv", 1}}, {{"send", {{"t", "bye"}}}}}));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 3u);
    EXPECT_EQ((*again)[0]["reply"].get<std::string>().substr(0, 10), "0000003100");
    EXPECT_EQ((*again)[2]["msg"]["claim_required"], false);
    EXPECT_EQ((*again)[2]["msg"]["desktop_name"], "Werkbank");
}

TEST_F(PhoneTest, RefusedConnectionsGetExactlyWhatTheyShould) {
    const noise::SecretKey known(Bytes(32, 0x11));
    const noise::SecretKey qr(Bytes(32, 0x33));
    host_->credentials = {desktop::SessionCredential{noise::SecretKey::random(), id_of(1), host_->clock + 600, std::nullopt, known},
                          desktop::SessionCredential{qr, id_of(3), host_->clock + 600, std::nullopt, std::nullopt}};
    start_service();
    struct Case {
        json script;
        std::string first;  // the first event, as JSON text
        std::string log;
    };
    const std::vector<Case> cases = {
        {json::array({{{"hello", std::string(64, 'e')}}, {{"read_to_end", true}}}), R"({"reply":"0000000101"})",
         "companion session ended: pairing not known to the other side"},
        {json::array({{{"hello_bytes", "53524d31" + std::string(62, '0')}}, {{"read_to_end", true}}}), R"({"rest":""})",
         "companion session ended: protocol violation: not a Rozad Azozar hello"},
        {json::array({{{"raw", "00010100"}}, {{"read_to_end", true}}}), R"({"rest":""})",
         "companion session ended: frame too large"},
        {json::array({{{"hello", key_hex(qr)}}, {{"recv", 1}}, {{"offer", {{"item_id", kItem}, {"kind", "time_entry"}, {"created_at", 0}, {"name_hint", nullptr}}}, {"content", "x"}}}),
         "", "companion session ended: protocol violation: expected claim"},
    };
    for (const auto& c : cases) {
        base::log::Capture log;
        auto events = phone(c.script);
        if (!events) GTEST_SKIP() << "python3 with the cryptography module is not installed";
        ASSERT_FALSE(events->empty());
        if (!c.first.empty()) {
            EXPECT_EQ(events->front().dump(), c.first);
        }
        EXPECT_TRUE(logged(log, c.log)) << c.log;
    }
}

TEST_F(PhoneTest, AMessageTooLargeToSendEndsTheSession) {
    const noise::SecretKey known(Bytes(32, 0x11));
    host_->credentials = {desktop::SessionCredential{noise::SecretKey::random(), id_of(1), host_->clock + 600, std::nullopt, known}};
    // A greeting whose frame is exactly 65,520 bytes, one more than a channel message takes.
    wire::Welcome w{companion::RemoteApp::Rure, "", host_->clock, false, std::nullopt, {companion::RemoteApp::Rure}, host_->ports};
    host_->name = std::string(65520 - wire::encode_frame(w).size(), 'n');
    start_service();
    base::log::Capture log;
    auto events = phone(json::array({{{"hello", key_hex(known)}}, {{"recv", 1}}}));
    if (!events) GTEST_SKIP() << "python3 with the cryptography module is not installed";
    EXPECT_EQ(events->back(), (json{{"eof", true}}));
    EXPECT_TRUE(logged(log, "companion session ended: protocol violation: message too large"));
}

}  // namespace
}  // namespace rerud::remote
