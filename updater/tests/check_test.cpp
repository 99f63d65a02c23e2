// The update check against a real local HTTPS server (https_receiver.py behind the test switch).
#include <gtest/gtest.h>

#include "connect_proxy.hpp"
#include "rerud/base/log.hpp"
#include "rure/updater/updater.hpp"
#include "scoped_env.hpp"
#include "updater_test_support.hpp"

namespace rure::updater {
namespace {

using rerud::support::testing::HttpsReceiver;
using Kind = UpdaterError::Kind;

Json release_json(const std::string& version, const Json& platforms) {
    return Json{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-11-02T10:00:00Z"}, {"platforms", platforms}};
}

Json appimage_platforms() {
    return Json{{"linux-x86_64-appimage", {{"url", "https://downloads.example/Rure.AppImage"}, {"signature", "c2ln"}}}};
}

class UpdateCheck : public rerud::support::testing::HttpsReceiverSuite {
protected:

    // An endpoint answering with this status and JSON body.
    std::string answering(const std::string& name, int status, const Json& body, bool chunked = false) {
        return answering_text(name, status, body.is_null() ? "" : body.dump(), chunked);
    }
    std::string answering_text(const std::string& name, int status, const std::string& text, bool chunked = false) {
        Json route{{"status", status}, {"chunked", chunked}};
        route["chunks"] = Json::array({testing::to_base64(text)});
        if (!chunked) route["headers"] = Json::array({Json::array({"Content-Length", std::to_string(text.size())})});
        return receiver_->url(receiver_->script(name, route));
    }
    // Nothing listens on port 1.
    static std::string unreachable() { return "https://receiver.rure.test:1/latest.json"; }

    static Updater updater(const std::vector<std::string>& endpoints, const std::string& running = "0.19.4") {
        UpdaterBuilder b;
        b.current_version = *SemVer::parse(running);
        for (const auto& e : endpoints) b.config.endpoints.push_back(*Url::parse(e));
        b.config.pubkey = "key";
        b.executable_path = "/opt/Rure.AppImage";
        b.timeout = std::chrono::seconds(10);
        auto u = b.build();
        EXPECT_TRUE(u.has_value());
        u->package_kind = PackageKind::appimage;
        return *u;
    }
};

TEST_F(UpdateCheck, RequestsTheTemplatedPathWithTheUpdatersNameAndAcceptsJson) {
    answering("templated", 204, nullptr);
    // The route file stands for the templated path: the receiver serves /scripted/<name>.
    const auto u = updater({receiver_->url("/scripted/templated?t={{target}}-{{arch}}&v={{current_version}}")},
                           "1.2.3+7");
    const auto result = u.check();
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_FALSE(result->has_value());
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/scripted/templated?t=linux-x86_64&v=1.2.3%2B7");
    EXPECT_EQ(got[0].header("user-agent"), "revir-plugin-updater/2.13.2");
    EXPECT_EQ(got[0].header("accept"), "application/json");

    // The shipped path with its placeholders in the path itself.
    EXPECT_EQ(u.endpoint_text(*Url::parse("https://updates.example/revir/{{target}}-{{arch}}/latest.json")),
              "https://updates.example/revir/linux-x86_64/latest.json");
    EXPECT_EQ(u.endpoint_text(*Url::parse("https://updates.example/{{current_version}}/latest.json")),
              "https://updates.example/1.2.3%2B7/latest.json");
    auto with_kind = u;
    with_kind.package_kind = std::nullopt;
    EXPECT_EQ(with_kind.endpoint_text(*Url::parse("https://u.example/{{bundle_type}}")), "https://u.example/unknown");
}

TEST_F(UpdateCheck, TheLogNamesEndpointAndProxyWithoutTheirCredentials) {
    rerud::base::log::Capture capture;
    auto u = updater({"https://updates:t0ken@receiver.rure.test:1/latest.json"});
    u.proxy = Url::parse("http://proxy-user:pr0xy-pass@proxy.example:3128");
    (void)u.check();
    std::string logged;
    for (const auto& line : capture.lines()) logged += line + "\n";
    EXPECT_NE(logged.find("checking for updates https://receiver.rure.test:1/latest.json"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("using proxy http://proxy.example:3128/"), std::string::npos) << logged;
    for (const char* secret : {"t0ken", "proxy-user", "pr0xy-pass"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in\n" << logged;
    }
}

TEST_F(UpdateCheck, TheCheckGoesThroughTheConfiguredProxyOrTheEnvironmentsUnlessToldNotTo) {
    rerud::support::testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const std::string path = receiver_->script("through", Json{{"status", 204}});
    // Only the proxy reaches the other name; the receiver's own name is reached directly too.
    const std::string proxied_only = receiver_->url(path, HttpsReceiver::kOtherHost);
    const std::string reachable = receiver_->url(path);
    const std::string elsewhere = "http://127.0.0.1:9";  // no proxy listens there
    struct Case {
        const char* name;
        std::optional<std::string> proxy;
        bool no_proxy;
        std::optional<std::string> https_proxy;  // in the environment
        std::string endpoint;
        bool through_proxy;
    };
    const std::vector<Case> cases = {
        {"proxy URL", proxy.url(), false, std::nullopt, proxied_only, true},
        {"proxy URL before https_proxy", proxy.url(), false, elsewhere, proxied_only, true},
        {"https_proxy without a proxy URL", std::nullopt, false, proxy.url(), proxied_only, true},
        {"no-proxy flag over a proxy URL", elsewhere, true, elsewhere, reachable, false},
        {"no-proxy flag over https_proxy", std::nullopt, true, proxy.url(), reachable, false},
        {"neither", std::nullopt, false, std::nullopt, reachable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rerud::support::testing::ScopedEnv env{{"https_proxy", c.https_proxy}, {"HTTPS_PROXY", std::nullopt},
                                               {"all_proxy", std::nullopt},    {"ALL_PROXY", std::nullopt},
                                               {"no_proxy", std::nullopt},     {"NO_PROXY", std::nullopt}};
        const std::size_t proxied_before = proxy.requests().size();
        before_ = receiver_->requests().size();
        auto u = updater({c.endpoint});
        if (c.proxy) u.proxy = Url::parse(*c.proxy);
        u.no_proxy = c.no_proxy;
        const auto result = u.check();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_FALSE(result->has_value());
        EXPECT_EQ(received().size(), 1u);
        EXPECT_EQ(proxy.requests().size(), proxied_before + (c.through_proxy ? 1 : 0));
    }
}

TEST_F(UpdateCheck, AProxyURLTheClientCannotUseEndsTheCheckAtOnce) {
    auto u = updater({answering("unused", 204, nullptr), answering("unused-too", 204, nullptr)});
    u.proxy = Url::parse("ftp://proxy.example:21");
    const auto result = u.check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::HttpClient);
    EXPECT_NE(result.error().message().find("unusable proxy URL"), std::string::npos) << result.error().message();
    EXPECT_TRUE(received().empty());
}

// The target is filled into the host here, where a space makes no URL.
TEST_F(UpdateCheck, AnEndpointThatIsNoURLOnceFilledInEndsTheCheckAtOnce) {
    auto u = updater({"https://{{target}}.example/latest.json", answering("after-bad-url", 204, nullptr)});
    u.target = "no host";
    const auto result = u.check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::BadUrl) << result.error().message();
    EXPECT_TRUE(received().empty());
}

TEST_F(UpdateCheck, AcceptAndUserAgentHeadersOfTheUpdaterAreSentUnchanged) {
    auto u = updater({answering("accept", 204, nullptr)});
    u.headers = {{"Accept", "application/vnd.rure+json"}, {"User-Agent", "Rure/2.0"}};
    ASSERT_TRUE(u.check().has_value());
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("accept"), "application/vnd.rure+json");
    EXPECT_EQ(got[0].header("user-agent"), "Rure/2.0");
}

TEST_F(UpdateCheck, EndpointsAreAskedInTurn) {
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        std::optional<std::string> version;  // the update found
        std::optional<Kind> error;
    };
    const std::string valid = answering("valid", 200, release_json("v2.0.0", appimage_platforms()));
    const std::string chunked = answering("chunked", 200, release_json("2.1.0", appimage_platforms()), true);
    const std::string invalid = answering("invalid", 200, Json{{"notes", "no version"}});
    const std::string none = answering("none", 204, nullptr);
    const std::string missing = answering("missing", 404, nullptr);
    const std::string failing = answering("failing", 500, nullptr);
    const std::string same = answering("same", 200, release_json("0.19.4", appimage_platforms()));
    const std::string same_elsewhere =
        answering("same-elsewhere", 200, release_json("0.19.4", Json{{"darwin-aarch64", {{"url", "https://x.example/a"}, {"signature", "s"}}}}));
    // An error page larger than any release: its body is never read.
    const std::string big_error = answering_text("big-error", 500, std::string(kMaxReleaseBytes + 1, 'e'));
    const std::string big_missing = answering_text("big-missing", 404, std::string(kMaxReleaseBytes + 1, 'e'), true);
    // A release followed by more than the cap, sent without a length: reading stops at the cap.
    const std::string big_streamed = answering_text(
        "big-streamed", 200, release_json("2.0.0", appimage_platforms()).dump() + std::string(kMaxReleaseBytes, ' '), true);
    // The server announces 100 bytes and closes after one.
    const std::string cut_short = receiver_->url(receiver_->script(
        "cut-short", Json{{"status", 200},
                          {"headers", Json::array({Json::array({"Content-Length", "100"})})},
                          {"chunks", Json::array({testing::to_base64("{")})}}));
    const std::string not_json = receiver_->url(receiver_->script(
        "not-json", Json{{"status", 200}, {"chunks", Json::array({testing::to_base64("<html>")})}}));
    // Redirects: one to the valid release, one down to plain HTTP (never followed: its 302 is
    // the answer), and a loop past the most a request follows.
    const auto redirect_to = [&](const std::string& target) {
        std::string encoded;
        for (const char ch : target) encoded += ch == ':' ? "%3A" : ch == '/' ? "%2F" : std::string(1, ch);
        return receiver_->url("/redirect-to?url=" + encoded);
    };
    const std::string moved = redirect_to(valid);
    const std::string downgraded = redirect_to("http://" + std::string(HttpsReceiver::kHost) + "/latest.json");
    const std::string looping = receiver_->url("/redirect/20");
    const Case cases[] = {
        {"newer release", {valid}, "2.0.0", std::nullopt},
        {"redirect to the release", {moved}, "2.0.0", std::nullopt},
        {"redirect to plain HTTP then valid", {downgraded, valid}, "2.0.0", std::nullopt},
        {"only a redirect to plain HTTP", {downgraded}, std::nullopt, Kind::NoRelease},
        {"redirect loop", {looping}, std::nullopt, Kind::HttpClient},
        {"redirect loop then valid", {looping, valid}, "2.0.0", std::nullopt},
        {"chunked body", {chunked}, "2.1.0", std::nullopt},
        {"unreachable then 204", {unreachable(), none}, std::nullopt, std::nullopt},
        {"204 ends the check", {none, valid}, std::nullopt, std::nullopt},
        {"unreachable then 500", {unreachable(), failing}, std::nullopt, Kind::HttpClient},
        {"both 404", {missing, missing}, std::nullopt, Kind::NoRelease},
        {"invalid then valid", {invalid, valid}, "2.0.0", std::nullopt},
        {"only invalid", {invalid}, std::nullopt, Kind::JsonFormat},
        {"same version", {same}, std::nullopt, std::nullopt},
        {"same version without this platform", {same_elsewhere}, std::nullopt, Kind::NoFallbackPlatform},
        {"body is no JSON", {not_json, valid}, std::nullopt, Kind::HttpClient},
        {"large error page then valid", {big_error, valid}, "2.0.0", std::nullopt},
        {"large streamed 404 then valid", {big_missing, valid}, "2.0.0", std::nullopt},
        {"body cut short ends the check", {cut_short, valid}, std::nullopt, Kind::HttpClient},
        {"unannounced body past the cap ends the check", {big_streamed, valid}, std::nullopt, Kind::HttpClient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = updater(c.endpoints).check();
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *c.error) << result.error().message();
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().message();
        ASSERT_EQ(result->has_value(), c.version.has_value());
        if (c.version) {
            EXPECT_EQ((*result)->version, *c.version);
            EXPECT_EQ((*result)->current_version, "0.19.4");
            EXPECT_EQ((*result)->download_url.href(), "https://downloads.example/Rure.AppImage");
            EXPECT_EQ((*result)->signature, "c2ln");
            EXPECT_EQ((*result)->extract_path, "/opt/Rure.AppImage");
            EXPECT_FALSE((*result)->timeout.has_value());
        }
    }
    const auto both_missing = updater({missing, missing}).check();
    EXPECT_EQ(both_missing.error().message(), "Could not fetch a valid release JSON from the remote");
}

// What a tampered or broken endpoint may send: bodies made to exhaust the reader, values of
// the wrong kind, and versions that only order right when compared as numbers.
TEST_F(UpdateCheck, OddReleaseBodiesAndVersions) {
    const std::string platforms = R"("platforms":{"linux-x86_64":{"url":"https://downloads.example/R.AppImage","signature":"c2ln"}})";
    const auto release = [&](const std::string& version) { return "{\"version\":\"" + version + "\"," + platforms + "}"; };
    struct Case {
        const char* name;
        std::string body;
        std::string running;
        std::optional<std::string> version;  // the update found
        std::optional<Kind> error;
        VersionComparator comparator = {};
    };
    const Case cases[] = {
        {"nesting without end in an ignored key",
         "{\"version\":\"2.0.0\"," + platforms + ",\"x\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}",
         "0.19.4", std::nullopt, Kind::HttpClient},
        {"nesting at the limit",
         "{\"version\":\"2.0.0\"," + platforms + ",\"x\":" + std::string(kMaxReleaseNesting - 1, '[') +
             std::string(kMaxReleaseNesting - 1, ']') + "}",
         "0.19.4", "2.0.0", std::nullopt},
        {"body beyond the cap", release("2.0.0") + std::string(kMaxReleaseBytes, ' '), "0.19.4", std::nullopt,
         Kind::HttpClient},
        {"version as a number", "{\"version\":2," + platforms + "}", "0.19.4", std::nullopt, Kind::JsonFormat},
        {"version beyond 64 bits", release("18446744073709551616.0.0"), "0.19.4", std::nullopt, Kind::JsonFormat},
        {"version with a NUL", release("2.0.0\\u0000"), "0.19.4", std::nullopt, Kind::JsonFormat},
        {"release that is an array", "[" + release("2.0.0") + "]", "0.19.4", std::nullopt, Kind::JsonFormat},
        {"platforms as a list", "{\"version\":\"2.0.0\",\"platforms\":[]}", "0.19.4", std::nullopt, Kind::JsonFormat},
        {"1.10.0 over 1.9.0", release("1.10.0"), "1.9.0", "1.10.0", std::nullopt},
        {"1.9.0 under 1.10.0", release("1.9.0"), "1.10.0", std::nullopt, std::nullopt},
        {"pre-release under its release", release("2.0.0-rc.1"), "2.0.0", std::nullopt, std::nullopt},
        {"release over its pre-release", release("2.0.0"), "2.0.0-rc.1", "2.0.0", std::nullopt},
        {"rc.10 over rc.9", release("2.0.0-rc.10"), "2.0.0-rc.9", "2.0.0-rc.10", std::nullopt},
        // A comparator decides in place of the order: downgrades allowed.
        {"older with any other version allowed", release("1.0.0"), "1.1.0", "1.0.0", std::nullopt, any_other_version()},
        {"same with any other version allowed", release("1.1.0"), "1.1.0", std::nullopt, std::nullopt,
         any_other_version()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto u = updater({answering_text("odd", 200, c.body)}, c.running);
        u.comparator = c.comparator;
        const auto result = u.check();
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().kind, *c.error) << result.error().message();
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error().message();
        EXPECT_EQ(result->has_value(), c.version.has_value());
        if (c.version && *result) {
            EXPECT_EQ((*result)->version, *c.version);
        }
    }
}

// The date the web UI is shown is the release's own text of that instant: its offset kept, a
// fraction no longer than it needs to be.
TEST_F(UpdateCheck, ThePublicationDateKeepsTheReleasesOffset) {
    struct Case {
        const char* pub_date;
        const char* shown;
    };
    const Case cases[] = {
        {"2026-11-02T10:00:00Z", "2026-11-02T10:00:00Z"},
        {"2026-11-02T12:00:00+02:00", "2026-11-02T12:00:00+02:00"},
        {"2026-11-02T05:30:00-04:30", "2026-11-02T05:30:00-04:30"},
        {"2026-11-02T10:00:00+00:00", "2026-11-02T10:00:00Z"},
        {"2026-11-02T10:00:00.500Z", "2026-11-02T10:00:00.5Z"},
        {"2026-11-02T10:00:00.123456789-01:00", "2026-11-02T10:00:00.123456789-01:00"},
        // In UTC these lie in the years 10000 and 0: the text the release gave is still valid.
        {"9999-12-31T23:30:00-01:00", "9999-12-31T23:30:00-01:00"},
        {"0001-01-01T00:30:00+01:00", "0001-01-01T00:30:00+01:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pub_date);
        Json release = release_json("2.0.0", appimage_platforms());
        release["pub_date"] = c.pub_date;
        const auto result = updater({answering("dated", 200, release)}).check();
        ASSERT_TRUE(result.has_value()) << result.error().message();
        ASSERT_TRUE(result->has_value());
        const auto metadata = update_metadata(1, **result);
        ASSERT_TRUE(metadata.has_value()) << metadata.error().message();
        EXPECT_EQ(Json::parse(*metadata)["date"], c.shown);
    }
}

TEST_F(UpdateCheck, ASilentEndpointEndsByTheTimeOut) {
    auto u = updater({receiver_->url(receiver_->script("silent", Json{{"silent", true}}))});
    u.timeout = std::chrono::milliseconds(400);
    const auto result = u.check();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::HttpClient);
}

TEST(UpdateMetadata, KeysInOrderWithTheReleaseAsReceived) {
    Update u;
    u.current_version = "0.19.4";
    u.version = "2.0.0";
    u.date = *core::time::parse_rfc3339("2026-11-02T10:00:00Z");
    u.raw_json = nlohmann::ordered_json::parse(R"({"version":"v2.0.0","notes":null,"b":1,"a":2})");
    EXPECT_EQ(*update_metadata(7, u),
              R"({"rid":7,"currentVersion":"0.19.4","version":"2.0.0","date":"2026-11-02T10:00:00Z","body":null,)"
              R"("rawJson":{"version":"v2.0.0","notes":null,"b":1,"a":2}})");
}

TEST(Builder, NeedsEndpoints) {
    UpdaterBuilder b;
    b.executable_path = "/x";
    EXPECT_EQ(b.build().error().message(), "Updater does not have any endpoints set.");
    b.endpoints = std::vector<Url>{*Url::parse("https://u.example/latest.json")};
    EXPECT_TRUE(b.build().has_value());
    // Without an explicit path the running executable is the target.
    b.executable_path.reset();
    EXPECT_EQ(b.build()->executable_path, *current_executable());
}

}  // namespace
}  // namespace rure::updater
