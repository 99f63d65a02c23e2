// The safe client against a real local HTTPS server (https_receiver.py behind the test switch).
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include <rerud/support/net/client.hpp>

#include "connect_proxy.hpp"
#include "https_peer.hpp"
#include "scoped_env.hpp"
#include "silent_name_server.hpp"

namespace rerud::support::net {
namespace {

using rerud::base::expected;
using rerud::base::unexpected;
using testing::HttpsReceiver;

class SafeClientTest : public testing::HttpsReceiverSuite {
protected:

    std::shared_ptr<const SafeClient> client(Destinations d = Destinations::public_only,
                                             std::shared_ptr<Resolver> resolver = nullptr) {
        auto builder = safe_client_builder().destinations(d);
        if (resolver) builder.resolver(std::move(resolver));
        auto built = builder.build();
        EXPECT_TRUE(built) << (built ? "" : built.error());
        return built.value();
    }
    // A client for any destination that goes through this proxy.
    static std::shared_ptr<const SafeClient> proxied(const std::string& proxy_url) {
        return safe_client_builder()
            .destinations(Destinations::any)
            .proxy(ProxySetting::through(*Url::parse(proxy_url)))
            .build()
            .value();
    }
    static Request post(const std::string& url, std::string body = "{\"a\":1}") {
        Request r;
        r.method = "POST";
        r.url = *Url::parse(url);
        r.headers = {{"Content-Type", "application/json"}, {"User-Agent", "Rure/1.0"}};
        r.body = std::move(body);
        r.timeout = std::chrono::seconds(10);
        return r;
    }
};

TEST_F(SafeClientTest, PostsTheBodyWithExactlyTheGivenHeaders) {
    const std::string body(5000, 'b');  // large enough that a client might ask for 100-continue
    const auto r = client()->send(post(receiver_->url("/status/204"), body));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->redirects, 0u);
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].body, body);
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].header("user-agent"), "Rure/1.0");
    EXPECT_FALSE(got[0].header("expect"));
    EXPECT_FALSE(got[0].header("authorization"));
}

TEST_F(SafeClientTest, StatusesOutsideTwoHundredAreResponsesNotErrors) {
    // 301 and 308 come without a Location here: nothing to follow, the answer itself stands.
    for (int code : {300, 301, 308, 404, 429, 500, 503}) {
        const auto r = client()->send(post(receiver_->url("/status/" + std::to_string(code))));
        ASSERT_TRUE(r) << code << ": " << r.error().text;
        EXPECT_EQ(r->status, code);
    }
}

TEST_F(SafeClientTest, FollowsNineRedirectsAndFailsAtTheTenth) {
    const auto nine = client()->send(post(receiver_->url("/redirect/9")));
    ASSERT_TRUE(nine) << nine.error().text;
    EXPECT_EQ(nine->status, 204);
    EXPECT_EQ(nine->redirects, 9u);
    EXPECT_EQ(received().size(), 10u);
    before_ = receiver_->requests().size();
    const auto ten = client()->send(post(receiver_->url("/redirect/10")));
    ASSERT_FALSE(ten);
    EXPECT_EQ(ten.error().kind, Error::Kind::too_many_redirects);
    EXPECT_EQ(ten.error().text, "too many redirects");
    EXPECT_EQ(received().size(), 10u);  // the tenth target is never requested
}

TEST_F(SafeClientTest, RedirectMethodsFollowTheirStatus) {
    const auto found = client()->send(post(receiver_->url("/redirect/1/302")));
    ASSERT_TRUE(found);
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].method, "GET");
    EXPECT_EQ(got[1].body, "");
    EXPECT_FALSE(got[1].header("content-type"));
    EXPECT_EQ(got[1].header("user-agent"), "Rure/1.0");

    before_ = receiver_->requests().size();
    const auto temporary = client()->send(post(receiver_->url("/redirect/1/307"), "keep"));
    ASSERT_TRUE(temporary);
    got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].method, "POST");
    EXPECT_EQ(got[1].body, "keep");
}

TEST_F(SafeClientTest, ARedirectInwardOrToPlainHttpIsHandedBackNotFollowed) {
    const std::vector<std::string> targets = {"https://127.0.0.1:" + std::to_string(receiver_->port()) + "/status/204",
                                              "http://" + std::string(HttpsReceiver::kHost) + "/status/204",
                                              "https://localhost/"};
    for (const auto& target : targets) {
        before_ = receiver_->requests().size();
        const auto r = client()->send(post(receiver_->url("/redirect-to?code=302&url=" + target)));
        ASSERT_TRUE(r) << target << ": " << r.error().text;
        EXPECT_EQ(r->status, 302) << target;
        EXPECT_EQ(received().size(), 1u) << target;
    }
}

TEST_F(SafeClientTest, RefusesWhatIsNotAPublicHttpsDestinationBeforeSendingAnything) {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    struct Case {
        std::string url;
        Error::Kind kind;
    };
    std::vector<Case> cases = {
        {"http://" + std::string(HttpsReceiver::kHost) + "/status/204", Error::Kind::invalid_url},
        {"https://u:p@" + std::string(HttpsReceiver::kHost) + "/status/204", Error::Kind::invalid_url},
        {"https://127.0.0.1:" + std::to_string(receiver_->port()) + "/status/204", Error::Kind::not_public},
        {"https://localhost:" + std::to_string(receiver_->port()) + "/status/204", Error::Kind::not_public},
    };
    // The machine's own name resolves to one of its own addresses.
    SystemResolver system;
    const auto own = system.lookup(name, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (own && !own->empty()) cases.push_back({"https://" + std::string(name) + ":" +
                                                   std::to_string(receiver_->port()) + "/status/204",
                                               Error::Kind::not_public});
    for (const auto& c : cases) {
        const auto r = client()->send(post(c.url));
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error().kind, c.kind) << c.url << ": " << r.error().text;
    }
    EXPECT_TRUE(received().empty());
    // A client for configured endpoints may reach the local machine.
    const auto local = client(Destinations::any)->send(post(cases[2].url));
    ASSERT_TRUE(local) << local.error().text;
    EXPECT_EQ(local->status, 204);
}

// Answers every name with fixed addresses.
class FixedResolver final : public Resolver {
public:
    explicit FixedResolver(std::vector<IpAddress> addresses) : addresses_(std::move(addresses)) {}
    expected<std::vector<IpAddress>, Error> lookup(const std::string&, Deadline, std::stop_token) override {
        return addresses_;
    }

private:
    std::vector<IpAddress> addresses_;
};

TEST_F(SafeClientTest, ConnectsOnlyToTheAddressesTheCheckedLookupGave) {
    // other.rure.test exists in no DNS: the request reaches the receiver only through the answer.
    auto to_receiver = std::make_shared<FixedResolver>(std::vector{IpAddress::v4(0x7F000001)});
    const auto r = client(Destinations::any, to_receiver)
                       ->send(post(receiver_->url("/status/204", HttpsReceiver::kOtherHost)));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 204);
    // An answer pointing elsewhere is where the connection goes, and nothing listens there.
    auto elsewhere = std::make_shared<FixedResolver>(std::vector{IpAddress::v4(0x7F000002)});
    const auto refused = client(Destinations::any, elsewhere)
                             ->send(post(receiver_->url("/status/204", HttpsReceiver::kOtherHost)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Error::Kind::connect);
}

TEST_F(SafeClientTest, CredentialsOfARequestNeverFollowARedirectToAnotherHost) {
    // Both names lead to the receiver; only the name in the address differs between hops.
    auto to_receiver = std::make_shared<FixedResolver>(std::vector{IpAddress::v4(0x7F000001)});
    const std::vector<Header> secrets = {{"Authorization", "Bearer release-token"},
                                         {"Cookie", "session=1"},
                                         {"Proxy-Authorization", "Basic eA=="}};
    struct Case {
        std::string host;
        bool same_host;
    };
    for (const Case& c : {Case{HttpsReceiver::kOtherHost, false}, Case{HttpsReceiver::kHost, true}}) {
        before_ = receiver_->requests().size();
        auto request = post(receiver_->url("/redirect-to?code=307&url=" + receiver_->url("/status/204", c.host)));
        request.headers.insert(request.headers.end(), secrets.begin(), secrets.end());
        const auto r = client(Destinations::any, to_receiver)->send(request);
        ASSERT_TRUE(r) << c.host << ": " << r.error().text;
        EXPECT_EQ(r->status, 204) << c.host;
        const auto got = received();
        ASSERT_EQ(got.size(), 2u) << c.host;
        EXPECT_EQ(got[0].header("authorization"), "Bearer release-token");
        EXPECT_EQ(got[1].header("user-agent"), "Rure/1.0") << c.host;
        EXPECT_EQ(got[1].body, "{\"a\":1}") << c.host;
        for (const char* name : {"authorization", "cookie", "proxy-authorization"}) {
            EXPECT_EQ(got[1].header(name).has_value(), c.same_host) << c.host << ": " << name;
        }
    }
}

TEST_F(SafeClientTest, TheWholeRequestEndsByItsTimeOut) {
    auto slow = post(receiver_->url("/sleep/3000"));
    slow.timeout = std::chrono::milliseconds(400);
    const auto started = std::chrono::steady_clock::now();
    const auto r = client()->send(slow);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST_F(SafeClientTest, ASilentServerEndsTheRequestByItsIdleTimeOut) {
    auto silent = post(receiver_->url("/sleep/3000"));
    silent.idle_timeout = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    const auto r = client()->send(silent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    // A server that answers in time is not cut off.
    auto quick = post(receiver_->url("/body/100"));
    quick.idle_timeout = std::chrono::milliseconds(10000);
    EXPECT_TRUE(client()->send(quick));
}

TEST_F(SafeClientTest, AStopRequestEndsTheTransfer) {
    std::stop_source stop;
    auto slow = post(receiver_->url("/sleep/3000"));
    slow.stop = stop.get_token();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop.request_stop();
    });
    const auto r = client()->send(slow);
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::cancelled);
}

// A name server that does not answer holds the lookup; a stop asked meanwhile ends the request
// as cancelled at once instead of after its time-out. The lookup itself is left to end later.
TEST_F(SafeClientTest, AStopRequestEndsTheNameLookup) {
    testing::SilentNameServer silent;
    std::stop_source stop;
    auto request = post("https://hooks.example/x");
    request.timeout = std::chrono::seconds(3);
    request.stop = stop.get_token();
    std::thread stopper([&] {
        silent.wait_asked();
        stop.request_stop();
    });
    const auto r = client(Destinations::public_only, silent.resolver())->send(request);
    stopper.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::cancelled) << r.error().text;
    EXPECT_TRUE(received().empty());
}

// Collects a streamed body.
class StringSink final : public BodySink {
public:
    bool begin(std::uint16_t s, std::optional<std::uint64_t> length) override {
        status = s;
        announced = length;
        return true;
    }
    bool write(std::string_view bytes) override {
        data += bytes;
        return true;
    }
    std::uint16_t status = 0;
    std::optional<std::uint64_t> announced;
    std::string data;
};

TEST_F(SafeClientTest, BodiesAreDroppedAtTheirCapOrStreamedToASink) {
    Request get;
    get.url = *Url::parse(receiver_->url("/body/300000"));
    get.timeout = std::chrono::seconds(10);
    const auto dropped = client()->send(get);
    ASSERT_TRUE(dropped) << dropped.error().text;
    EXPECT_EQ(dropped->status, 200);
    EXPECT_LE(dropped->body_bytes, kDiscardedBodyLimit);

    StringSink sink;
    std::uint64_t last_progress = 0;
    get.sink = &sink;
    get.max_body_bytes = 1'000'000;
    get.progress = [&](std::uint64_t received, std::optional<std::uint64_t>) { last_progress = received; };
    const auto streamed = client()->send(get);
    ASSERT_TRUE(streamed) << streamed.error().text;
    EXPECT_EQ(sink.status, 200);
    EXPECT_EQ(sink.announced, 300000u);
    EXPECT_EQ(sink.data, std::string(300000, 'x'));
    EXPECT_EQ(last_progress, 300000u);

    StringSink small;
    get.sink = &small;
    get.max_body_bytes = 1000;
    const auto too_large = client()->send(get);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().kind, Error::Kind::body_too_large);
    EXPECT_TRUE(small.data.empty());
}

TEST_F(SafeClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    const auto r = client()->send(post(receiver_->url("/status/204")));
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 204);
}

// The variables of the environment that name proxies; each case sets those it names and unsets the rest.
using EnvValues = std::vector<std::pair<const char*, std::string>>;
testing::ScopedEnv proxy_environment(const EnvValues& values) {
    testing::ScopedEnv env;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        env.set(name, std::nullopt);
    }
    for (const auto& [name, value] : values) env.set(name, value);
    return env;
}

TEST_F(SafeClientTest, AClientForAnyDestinationGoesThroughItsProxy) {
    testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const std::string via = proxy.url();
    // The test switch resolves only the receiver's own name: a request for the other one gets
    // through only when the proxy connects for it.
    const std::string reachable = HttpsReceiver::kHost;
    const std::string proxied_only = HttpsReceiver::kOtherHost;
    struct Case {
        const char* name;
        Destinations destinations;
        ProxySetting setting;
        EnvValues env;
        std::string host;
        bool through_proxy;
    };
    const std::vector<Case> cases = {
        {"configured proxy", Destinations::any, ProxySetting::through(*Url::parse(via)), {}, proxied_only, true},
        {"configured proxy over https_proxy", Destinations::any, ProxySetting::through(*Url::parse(via)),
         {{"https_proxy", "http://127.0.0.1:9"}, {"no_proxy", "*"}}, proxied_only, true},
        {"https_proxy", Destinations::any, ProxySetting::from_environment(), {{"https_proxy", via}}, proxied_only, true},
        {"HTTPS_PROXY", Destinations::any, ProxySetting::from_environment(), {{"HTTPS_PROXY", via}}, proxied_only, true},
        {"all_proxy", Destinations::any, ProxySetting::from_environment(), {{"all_proxy", via}}, proxied_only, true},
        {"no_proxy names another host", Destinations::any, ProxySetting::from_environment(),
         {{"https_proxy", via}, {"no_proxy", "localhost, .example.org"}}, proxied_only, true},
        {"no_proxy names the host", Destinations::any, ProxySetting::from_environment(),
         {{"https_proxy", via}, {"no_proxy", "localhost,RECEIVER.rure.test"}}, reachable, false},
        {"no_proxy names its domain", Destinations::any, ProxySetting::from_environment(),
         {{"https_proxy", via}, {"NO_PROXY", ".rure.test"}}, reachable, false},
        {"no_proxy is *", Destinations::any, ProxySetting::from_environment(), {{"https_proxy", via}, {"no_proxy", "*"}},
         reachable, false},
        {"environment without a proxy", Destinations::any, ProxySetting::from_environment(), {}, reachable, false},
        {"no proxy, https_proxy set", Destinations::any, ProxySetting::none(), {{"https_proxy", via}}, reachable, false},
        {"public only, configured proxy", Destinations::public_only, ProxySetting::through(*Url::parse(via)),
         {{"https_proxy", via}}, reachable, false},
        {"public only, https_proxy", Destinations::public_only, ProxySetting::from_environment(),
         {{"https_proxy", via}}, reachable, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = proxy_environment(c.env);
        const std::size_t proxied_before = proxy.requests().size();
        before_ = receiver_->requests().size();
        auto built = safe_client_builder().destinations(c.destinations).proxy(c.setting).build();
        ASSERT_TRUE(built) << built.error();
        Request get;
        get.url = *Url::parse(receiver_->url("/status/204", c.host));
        get.timeout = std::chrono::seconds(10);
        const auto r = (*built)->send(get);
        ASSERT_TRUE(r) << r.error().text;
        EXPECT_EQ(r->status, 204);
        ASSERT_EQ(received().size(), 1u);
        const auto proxied = proxy.requests();
        if (c.through_proxy) {
            ASSERT_EQ(proxied.size(), proxied_before + 1);
            EXPECT_EQ(proxied.back().method, "CONNECT");
            EXPECT_EQ(proxied.back().target, c.host + ":" + std::to_string(receiver_->port()));
        } else {
            EXPECT_EQ(proxied.size(), proxied_before);
        }
    }
}

TEST_F(SafeClientTest, ThroughAProxyTheDestinationsCertificateIsStillVerified) {
    testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const auto env = proxy_environment({});
    const auto client = proxied(proxy.url());
    Request get;
    get.url = *Url::parse(receiver_->url("/status/204", "unnamed.rure.test"));  // not in the certificate
    get.timeout = std::chrono::seconds(10);
    const auto r = client->send(get);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::connect);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_TRUE(received().empty());
}

// The proxy's answer to CONNECT opens the tunnel; it is not the head the request waits for.
TEST_F(SafeClientTest, ARequestEndingAtTheHeadThroughAProxyReachesTheDestination) {
    testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const auto env = proxy_environment({});
    const auto client = proxied(proxy.url());
    auto request = post(receiver_->url("/status/201", HttpsReceiver::kOtherHost));
    request.stop_at_head = true;
    const auto r = client->send(request);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 201);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].body, "{\"a\":1}");
    ASSERT_EQ(proxy.requests().size(), 1u);
}

TEST_F(SafeClientTest, TheProxysCredentialsGoToTheProxyOnly) {
    testing::ConnectProxy proxy;
    if (!proxy.ok()) GTEST_SKIP() << "no local proxy: " << proxy.why();
    const auto env = proxy_environment({});
    const auto client = proxied(proxy.url("proxy-user:pr%40xy"));
    Request get;
    get.url = *Url::parse(receiver_->url("/status/204", HttpsReceiver::kOtherHost));
    get.timeout = std::chrono::seconds(10);
    const auto r = client->send(get);
    ASSERT_TRUE(r) << r.error().text;
    const auto proxied = proxy.requests();
    ASSERT_EQ(proxied.size(), 1u);
    EXPECT_EQ(proxied[0].proxy_authorization, "Basic cHJveHktdXNlcjpwckB4eQ==");  // proxy-user:pr@xy
    const auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].header("proxy-authorization"));
}

TEST(SafeClientProxy, AProxyURLCurlCannotUseIsRefusedWhenTheClientIsBuilt) {
    const auto build = [](const char* proxy) {
        auto builder = safe_client_builder().destinations(Destinations::any);
        return builder.proxy(ProxySetting::through(*Url::parse(proxy))).build();
    };
    const std::string schemes = "is none of http, https, socks4, socks4a, socks5 and socks5h";
    struct Case {
        const char* url;
        std::string error;
    };
    for (const Case& c : {
             Case{"ftp://proxy.example:21", "unusable proxy URL: the scheme \"ftp\" " + schemes},
             Case{"mailto:proxy@example.com", "unusable proxy URL: the scheme \"mailto\" " + schemes},
             Case{"socks5:///nowhere", "unusable proxy URL: it names no host"},
         }) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(Url::parse(c.url));
        const auto built = build(c.url);
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error(), c.error);
    }
    for (const char* usable : {"http://proxy.example:3128", "https://proxy.example", "socks5h://u:p@proxy.example:1080"}) {
        EXPECT_TRUE(build(usable)) << usable;
    }
}

TEST_F(SafeClientTest, HeadersCannotCarryLineBreaks) {
    auto bad = post(receiver_->url("/status/204"));
    bad.headers.push_back({"X-Test", "a\r\nX-Injected: 1"});
    const auto r = client()->send(bad);
    ASSERT_FALSE(r);
    EXPECT_TRUE(received().empty());
}

// The server's certificate is checked on every connection, whichever destinations the client
// may reach: one past its end, one nobody trusted signed, or one for another name ends the
// request before anything is sent.
TEST(SafeClientCertificates, OnlyAValidCertificateForTheHostIsAccepted) {
    using Certificate = HttpsReceiver::Certificate;
    struct Case {
        const char* name;
        Certificate certificate;
        bool accepted;
    };
    const Case cases[] = {
        {"trusted", Certificate::trusted, true},
        {"expired", Certificate::expired, false},
        {"self-signed", Certificate::self_signed, false},
        {"for another name", Certificate::other_name, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpsReceiver receiver(std::nullopt, c.certificate);
        if (!receiver.ok()) GTEST_SKIP() << receiver.why();
        for (const Destinations d : {Destinations::public_only, Destinations::any}) {
            Request get;
            get.url = *Url::parse(receiver.url("/status/204"));
            get.timeout = std::chrono::seconds(10);
            const auto r = safe_client_builder().destinations(d).build().value()->send(get);
            if (c.accepted) {
                ASSERT_TRUE(r) << r.error().text;
                EXPECT_EQ(r->status, 204);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().kind, Error::Kind::connect) << r.error().text;
            }
        }
        EXPECT_EQ(receiver.requests().size(), c.accepted ? 2u : 0u);
    }
}

TEST(SafeClientSwitch, WithoutTheSwitchTheTestHostIsUnknownAndItsCertificateUntrusted) {
    auto client = safe_client_builder().build().value();
    Request r;
    r.url = *Url::parse("https://receiver.rure.test/status/204");
    r.timeout = std::chrono::seconds(5);
    const auto sent = client->send(r);
    ASSERT_FALSE(sent);
    EXPECT_NE(sent.error().kind, Error::Kind::timeout);
}

}  // namespace
}  // namespace rerud::support::net
