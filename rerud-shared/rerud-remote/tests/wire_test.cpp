// Message frames: the exact JSON the desktop writes for each message, and the reading rules
// with their refusals, as a peer can provoke them.
#include <gtest/gtest.h>

#include <rerud/remote/json_out.hpp>
#include <rerud/remote/wire.hpp>

#include "support/bytes.hpp"

namespace rerud::remote::wire {
namespace {

using testing_support::bytes_of;
using testing_support::text_of;

const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

Uuid id() { return *Uuid::parse(kId); }

// A frame around a header text, with an optional body.
Bytes frame_of(std::string_view header, std::string_view body = {}) {
    Bytes f(4);
    const auto n = static_cast<std::uint32_t>(header.size());
    f[0] = static_cast<std::uint8_t>(n >> 24);
    f[1] = static_cast<std::uint8_t>(n >> 16);
    f[2] = static_cast<std::uint8_t>(n >> 8);
    f[3] = static_cast<std::uint8_t>(n);
    f.insert(f.end(), header.begin(), header.end());
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

std::string header_of(const Msg& m) {
    Bytes f = encode_frame(m);
    return text_of(std::span<const std::uint8_t>(f).subspan(4));
}

std::string error_of(std::string_view header) {
    auto r = decode_frame(frame_of(header));
    return r ? std::string("decoded") : r.error();
}

TEST(WireEncode, EveryMessageWritesItsKeysInOrderWithoutWhiteSpace) {
    ItemMeta item;
    item.item_id = id();
    item.kind = ItemKind::TimeEntry;
    item.created_at = -1;
    item.plain_len = 120;
    item.sha256 = "AB";
    struct Case {
        Msg msg;
        std::string json;
    };
    const std::vector<Case> cases = {
        {Welcome{RemoteApp::Rure, "Werkbank", 1700000000, false, std::nullopt, {RemoteApp::Zuruz, RemoteApp::Rure},
                 {{RemoteApp::Rure, 47213}}},
         R"({"t":"welcome","app":"rure","desktop_name":"Werkbank","desktop_time":1700000000,"claim_required":false,)"
         R"("refused":null,"apps":["zuruz","rure"],"ports":[["rure",47213]]})"},
        {Welcome{RemoteApp::Riri, "", -3, true, RefuseReason::QrExpired, {}, {}},
         R"({"t":"welcome","app":"riri","desktop_name":"","desktop_time":-3,"claim_required":true,)"
         R"("refused":"qr_expired","apps":[],"ports":[]})"},
        {Claim{"Pixel"}, R"({"t":"claim","device_name":"Pixel"})"},
        {NewKey{"abc"}, R"({"t":"new_key","key":"abc"})"},
        {KeyStored{}, R"({"t":"key_stored"})"},
        {Refused{RefuseReason::AlreadyClaimed}, R"({"t":"refused","reason":"already_claimed"})"},
        {Offer{item},
         std::string(R"({"t":"offer","item":{"item_id":")") + kId +
             R"(","kind":"time_entry","created_at":-1,"plain_len":120,"sha256":"AB","name_hint":null}})"},
        {Need{id(), 5}, std::string(R"({"t":"need","item_id":")") + kId + R"(","from":5})"},
        {Chunk{id(), 4294967295u}, std::string(R"({"t":"chunk","item_id":")") + kId + R"(","index":4294967295})"},
        {Delivered{id()}, std::string(R"({"t":"delivered","item_id":")") + kId + R"("})"},
        {Rejected{id(), "rejected.corrupt"},
         std::string(R"({"t":"rejected","item_id":")") + kId + R"(","reason":"rejected.corrupt"})"},
        {Later{id(), LaterCode::ReadOnly}, std::string(R"({"t":"later","item_id":")") + kId + R"(","code":"read_only"})"},
        {CatalogRequest{}, R"({"t":"catalog_request","have":null})"},
        {CatalogRequest{-5}, R"({"t":"catalog_request","have":-5})"},
        {Catalog{-7, 3}, R"({"t":"catalog","generated_at":-7,"parts":3})"},
        {CatalogPart{2}, R"({"t":"catalog_part","index":2})"},
        {CatalogUnchanged{}, R"({"t":"catalog_unchanged"})"},
        {Bye{}, R"({"t":"bye"})"},
        {Revoke{}, R"({"t":"revoke"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(header_of(c.msg), c.json);
        auto back = decode_frame(encode_frame(c.msg));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->msg, c.msg) << c.json;
    }
}

TEST(WireEncode, StringsEscapeQuotesBackslashesAndControlsOnly) {
    EXPECT_EQ(header_of(Claim{"a\"b\\c\nd\x01\t\b\f\r"}), R"({"t":"claim","device_name":"a\"b\\c\nd\u0001\t\b\f\r"})");
    EXPECT_EQ(header_of(Claim{"é/x\x7f"}), "{\"t\":\"claim\",\"device_name\":\"é/x\x7f\"}");
    // Escapes at either end, side by side, and the bytes around the control range.
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"", R"("")"},
        {"\"", R"("\"")"},
        {"\\x", R"("\\x")"},
        {"x\n", R"("x\n")"},
        {"\n\n\"\"", R"("\n\n\"\"")"},
        {std::string("\0\x1f \x1e", 4), R"("\u0000\u001f \u001e")"},
        {"Pixel 8 Pro (Büro)", R"j("Pixel 8 Pro (Büro)")j"},
    };
    for (const auto& c : cases) {
        std::string out = "[";
        json_out::append_string(out, c.text);
        EXPECT_EQ(out, "[" + c.written) << c.written;
    }
}

TEST(WireFrame, LayoutHeaderLengthThenHeaderThenBody) {
    Bytes body = bytes_of("chunk bytes");
    Bytes f = encode_frame(Chunk{id(), 0}, body);
    const std::string header = header_of(Chunk{id(), 0});
    ASSERT_EQ(f.size(), 4 + header.size() + body.size());
    EXPECT_EQ((f[0] << 24) | (f[1] << 16) | (f[2] << 8) | f[3], static_cast<int>(header.size()));
    auto back = decode_frame(f);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, body);
}

TEST(WireDecode, FramingErrors) {
    EXPECT_EQ(decode_frame(Bytes{0, 0, 0}).error(), "short message");
    EXPECT_EQ(decode_frame(Bytes{0, 0, 0, 0}).error(), "bad header: EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(decode_frame(Bytes{0, 0, 0, 5, '{', '}'}).error(), "truncated header");
    EXPECT_EQ(decode_frame(Bytes{0xff, 0xff, 0xff, 0xff, '{'}).error(), "truncated header");
}

TEST(WireDecode, AnyMessageKeepsTheBytesAfterItsHeaderAsTheBody) {
    for (std::string_view header : {R"({"t":"bye"})", R"({"t":"claim","device_name":"x"})", R"({"t":"catalog_unchanged"})"}) {
        auto f = decode_frame(frame_of(header, "tail"));
        ASSERT_TRUE(f) << header;
        EXPECT_EQ(text_of(f->body), "tail");
        EXPECT_TRUE(decode_frame(frame_of(header))->body.empty());
    }
}

TEST(WireDecode, LenientWhereItMayBe) {
    const std::string need_last = std::string(R"({"item_id":")") + kId + R"(","from":3,"t":"need"})";
    EXPECT_EQ(decode_frame(frame_of(need_last))->msg, (Msg{Need{id(), 3}}));
    EXPECT_EQ(decode_frame(frame_of(R"( {"t":"bye","extra":{"deep":[1,2]},"x":1,"x":2} )"))->msg, Msg{Bye{}});
    EXPECT_EQ(decode_frame(frame_of(R"({"t":"claim","device_name":"d","more":[1,[2]]})"))->msg, Msg{Claim{"d"}});
    const Welcome bare = std::get<Welcome>(
        decode_frame(frame_of(R"({"t":"welcome","app":"zuruz","desktop_name":"n","desktop_time":1,"claim_required":true})"))
            ->msg);
    EXPECT_FALSE(bare.refused);
    EXPECT_TRUE(bare.apps.empty());
    EXPECT_TRUE(bare.ports.empty());
    EXPECT_EQ(decode_frame(frame_of(R"({"t":"catalog_request"})"))->msg, Msg{CatalogRequest{}});
    EXPECT_EQ(decode_frame(frame_of(R"({"t":"catalog_request","have":null})"))->msg, Msg{CatalogRequest{}});
    EXPECT_EQ(decode_frame(frame_of(R"({"t":"catalog_request","have":-5})"))->msg, Msg{CatalogRequest{-5}});
    EXPECT_EQ(decode_frame(frame_of(std::string(R"(["need",")") + kId + R"(",5])"))->msg, (Msg{Need{id(), 5}}));
    EXPECT_EQ(decode_frame(frame_of(R"({"t":"need","item_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","from":4294967295})"))->msg,
              (Msg{Need{id(), 4294967295u}}));
    for (std::string form : {"0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                             "URN:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        auto f = decode_frame(frame_of(R"({"t":"delivered","item_id":")" + form + "\"}"));
        ASSERT_TRUE(f) << form << ": " << f.error();
        EXPECT_EQ(f->msg, Msg{Delivered{id()}});
    }
    // Enum values also come as a map whose one member names them.
    auto w = decode_frame(frame_of(
        R"({"t":"welcome","app":{"rure":null},"desktop_name":"n","desktop_time":1,"claim_required":false,"apps":[{"riri":{}}]})"));
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(std::get<Welcome>(w->msg).app, RemoteApp::Rure);
    EXPECT_EQ(std::get<Welcome>(w->msg).apps, std::vector<RemoteApp>{RemoteApp::Riri});
    // 127 levels of nesting inside a skipped key are fine.
    EXPECT_TRUE(decode_frame(frame_of(R"({"t":"bye","x":)" + std::string(126, '[') + std::string(126, ']') + "}")));
}

TEST(WireDecode, RefusalsNameTheRuleThatFailed) {
    const std::string need = std::string(R"({"t":"need","item_id":")") + kId + R"(","from":)";
    const std::string welcome_head = R"({"t":"welcome","app":"rure","desktop_name":"n","desktop_time":1,"claim_required":false,)";
    struct Case {
        std::string header;
        std::string error;  // the error up to " at line"
    };
    const std::vector<Case> cases = {
        {R"({"t":"ping"})",
         "unknown variant `ping`, expected one of `welcome`, `claim`, `new_key`, `key_stored`, `refused`, `offer`, "
         "`need`, `chunk`, `delivered`, `rejected`, `later`, `catalog_request`, `catalog`, `catalog_part`, "
         "`catalog_unchanged`, `bye`, `revoke`"},
        {R"({"x":1})", "missing field `t`"},
        {R"([])", "missing field `t`"},
        {R"({"t":"bye","t":"bye"})", "duplicate field `t`"},
        {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum Msg"},
        {R"("bye")", "invalid type: string \"bye\", expected internally tagged enum Msg"},
        {need + "4294967296}", "invalid value: integer `4294967296`, expected u32"},
        {need + "-1}", "invalid value: integer `-1`, expected u32"},
        {need + "1.5}", "invalid type: floating point `1.5`, expected u32"},
        {need + "\"3\"}", "invalid type: string \"3\", expected u32"},
        {need + "3,\"from\":4}", "duplicate field `from`"},
        {std::string(R"(["need",")") + kId + "\"]", "invalid length 1, expected struct variant Msg::Need with 2 elements"},
        {R"({"t":"welcome","app":"rure","desktop_name":"n","desktop_time":1})", "missing field `claim_required`"},
        {welcome_head + R"("ports":[["rure",70000]]})", "invalid value: integer `70000`, expected u16"},
        {welcome_head + R"("ports":[["rure",1,2]]})", "invalid length 3, expected a tuple of size 2"},
        {welcome_head + R"("apps":null})", "invalid type: null, expected a sequence"},
        {welcome_head + R"("refused":"not_ready"})",
         "unknown variant `not_ready`, expected one of `qr_expired`, `already_claimed`, `not_allowed`, `busy`"},
        {std::string(R"({"t":"later","item_id":")") + kId + R"(","code":"qr_expired"})",
         "unknown variant `qr_expired`, expected one of `busy`, `not_ready`, `read_only`, `no_space`"},
        {R"({"t":"welcome","app":"Rure","desktop_name":"n","desktop_time":1,"claim_required":false})",
         "unknown variant `Rure`, expected one of `zuruz`, `riri`, `rure`"},
        {R"({"t":"welcome","app":{},"desktop_name":"n","desktop_time":1,"claim_required":false})",
         "invalid value: map, expected map with a single key"},
        {R"({"t":"welcome","app":{"rure":1},"desktop_name":"n","desktop_time":1,"claim_required":false})",
         "invalid type: integer `1`, expected unit"},
        {R"({"t":"welcome","app":5,"desktop_name":"n","desktop_time":1,"claim_required":false})",
         "invalid type: integer `5`, expected string or map"},
        {R"({"t":"claim","device_name":null})", "invalid type: null, expected a string"},
        {R"({"t":"delivered","item_id":"0f8fad5b-d9cb-469f-a165-70867728950"})", "UUID parsing failed: "},
        {R"({"t":"delivered","item_id":"0f8fad5b-d9cb-469f-a165-70867728950ee"})", "UUID parsing failed: "},
        {R"({"t":"delivered","item_id":7})", "invalid type: integer `7`, expected a formatted UUID string"},
        {R"({"t":"bye"} x)", "trailing characters"},
        {R"({"t":"bye","x":tru})", "expected ident"},
        {R"({"t":"bye","x":@})", "expected value"},
        {R"({"t":"bye","x":[1,]})", "trailing comma"},
        {R"({"t":"bye","x":[1 2]})", "expected `,` or `]`"},
        {R"({"t":"bye","x":"\q"})", "invalid escape"},
        {R"({"t":"bye"} 1)", "trailing characters"},
        {std::string(R"({"t":"bye"})") + '\0' + R"({"t":"revoke"})", "trailing characters"},
        {R"({"t":"bye",})", "trailing comma"},
        {R"({"t" "bye"})", "expected `:`"},
        {R"({"t":"bye" "x":1})", "expected `,` or `}`"},
        {R"({"t":"bye")", "EOF while parsing an object"},
        {R"({"t":"bye","x":[1,)", "EOF while parsing a value"},
        {R"({t:"bye"})", "key must be a string"},
        {"{\"t\":\"bye\",\"x\":\"\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string"},
        {R"({"t":"bye","x":)" + std::string(127, '[') + std::string(127, ']') + "}", "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        const std::string error = error_of(c.header);
        EXPECT_EQ(error.rfind("bad header: " + c.error, 0), 0u) << c.header << "\n  got: " << error;
        if (c.error.back() != ' ') {
            EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
        }
    }
}

TEST(WireDecode, PositionsCountLinesAndColumns) {
    EXPECT_EQ(error_of("{\"t\":\n\"ping\"}").substr(0, 32), "bad header: unknown variant `pin");
    EXPECT_NE(error_of("{\"t\":\n\"ping\"}").find("at line 2 column 6"), std::string::npos) << error_of("{\"t\":\n\"ping\"}");
    EXPECT_NE(error_of(R"({"t":"bye")").find("at line 1 column 10"), std::string::npos);
}

}  // namespace
}  // namespace rerud::remote::wire
