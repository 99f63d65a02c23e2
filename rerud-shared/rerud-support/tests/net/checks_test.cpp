// The URL check, the redirect policy and the checked resolution of a hop's host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <map>
#include <mutex>

#include <rerud/support/net/checks.hpp>
#include <rerud/support/net/resolver.hpp>

#include "../faults/thread_faults.hpp"

namespace rerud::support::net {
namespace {

using rerud::base::expected;
using rerud::base::unexpected;

TEST(PublicHttpsUrl, Table) {
    struct Case {
        const char* url;
        bool is_public;
    };
    const Case cases[] = {
        {"https://example.com/hook", true},
        {"HTTPS://EXAMPLE.COM/hook", true},
        {"https://mylocalhost/", true},
        {"https://localhost.example/", true},
        {"https://8.8.8.8/", true},
        {"https://[2606:4700::1]/", true},
        {"http://example.com/", false},
        {"https://user@example.com/", false},
        {"https://:pw@example.com/", false},
        {"https://user:pw@example.com/", false},
        {"https://localhost/", false},
        {"https://LOCALHOST./", false},
        {"https://localhost../", false},
        {"https://api.localhost/", false},
        {"https://127.0.0.1/x", false},
        {"https://0x7f.1/", false},
        {"https://10.1.2.3/", false},
        {"https://[::1]/", false},
        {"https://[::ffff:192.168.0.1]/", false},
        {"https://[fe80::1]/", false},
        {"mailto:a@example.com", false},
        {"ftp://example.com/", false},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_public_https_url(*url), c.is_public) << c.url;
        EXPECT_EQ(destination_allowed(*url, Destinations::public_only), c.is_public) << c.url;
    }
    EXPECT_TRUE(destination_allowed(*Url::parse("https://127.0.0.1/"), Destinations::any));
    EXPECT_FALSE(destination_allowed(*Url::parse("http://example.com/"), Destinations::any));
    EXPECT_FALSE(destination_allowed(*Url::parse("https://u:p@example.com/"), Destinations::any));
}

TEST(RedirectPolicy, FollowsPublicHttpsStopsTheRestFailsAtTheTenth) {
    using Action = RedirectDecision::Action;
    std::vector<Url> visited{*Url::parse("https://example.com/0")};
    const Url next = *Url::parse("https://example.com/next");
    for (int i = 1; i <= 9; ++i) {
        EXPECT_EQ(redirect_policy({next, visited}).action, Action::follow) << i;
        visited.push_back(next);
    }
    const auto tenth = redirect_policy({next, visited});
    EXPECT_EQ(tenth.action, Action::error);
    EXPECT_EQ(tenth.error, "too many redirects");

    const std::vector<Url> one{*Url::parse("https://example.com/")};
    for (const char* target : {"http://example.com/", "https://127.0.0.1/", "https://localhost/", "https://u@x.example/"}) {
        EXPECT_EQ(redirect_policy({*Url::parse(target), one}).action, Action::stop) << target;
    }
    EXPECT_EQ(redirect_decision({*Url::parse("https://127.0.0.1/"), one}, Destinations::any).action, Action::follow);
}

// Lookups from a table; counts the questions.
class TableResolver final : public Resolver {
public:
    std::map<std::string, std::vector<const char*>> answers;
    int lookups = 0;
    expected<std::vector<IpAddress>, Error> lookup(const std::string& host, Deadline, std::stop_token) override {
        ++lookups;
        const auto it = answers.find(host);
        if (it == answers.end()) return unexpected(Error{Error::Kind::resolve, "Name or service not known"});
        std::vector<IpAddress> out;
        for (const char* a : it->second) out.push_back(*IpAddress::parse(a));
        return out;
    }
};

TEST(CheckedResolution, EveryAddressMustBePublic) {
    TableResolver lookups;
    lookups.answers = {{"public.example", {"93.184.216.34", "2606:2800:220:1::1"}},
                       {"mixed.example", {"93.184.216.34", "192.168.1.10"}},
                       {"inward.example", {"127.0.1.1"}},
                       {"empty.example", {}}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto ok = resolve_checked(lookups, "public.example", Destinations::public_only, deadline);
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[1].to_string(), "2606:2800:220:1::1");
    for (const char* host : {"mixed.example", "inward.example", "empty.example", "10.0.0.1", "[::1]"}) {
        const auto r = resolve_checked(lookups, host, Destinations::public_only, deadline);
        ASSERT_FALSE(r) << host;
        EXPECT_EQ(r.error().kind, Error::Kind::not_public) << host;
        EXPECT_EQ(r.error().text, "webhook destination is not public") << host;
    }
    const auto missing = resolve_checked(lookups, "missing.example", Destinations::public_only, deadline);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::resolve);
    // Literal addresses are never looked up; any destination may be inward.
    lookups.lookups = 0;
    EXPECT_TRUE(resolve_checked(lookups, "8.8.8.8", Destinations::public_only, deadline));
    EXPECT_TRUE(resolve_checked(lookups, "[2606:4700::1]", Destinations::public_only, deadline));
    EXPECT_EQ(lookups.lookups, 0);
    EXPECT_TRUE(resolve_checked(lookups, "inward.example", Destinations::any, deadline));

    PublicOnlyResolver guarded(std::make_shared<TableResolver>(lookups));
    EXPECT_EQ(guarded.lookup("mixed.example", deadline).error().kind, Error::Kind::not_public);
}

TEST(CheckedResolution, TheSystemResolverAnswersLiteralNamesAndKeepsItsDeadline) {
    SystemResolver system;
    const auto local = system.lookup("localhost", std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!local) GTEST_SKIP() << "this machine cannot resolve localhost: " << local.error().text;
    EXPECT_FALSE(local->empty());
    EXPECT_EQ(resolve_checked(system, "localhost", Destinations::public_only,
                              std::chrono::steady_clock::now() + std::chrono::seconds(10))
                  .error()
                  .kind,
              Error::Kind::not_public);
    const auto late = system.lookup("example.invalid", std::chrono::steady_clock::now());
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().kind == Error::Kind::timeout || late.error().kind == Error::Kind::resolve);
}


// A name server that does not answer: every ask in the meantime times out, yet only one
// lookup per host runs; once it answers, asks are answered again, and a finished lookup is not
// reused.
TEST(CheckedResolution, AHostWhoseLookupHangsIsLookedUpOnceWhileItRuns) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened_cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto lookups = std::make_shared<std::map<std::string, int>>();
    auto counted = std::make_shared<std::mutex>();
    SystemResolver system([gate, lookups, counted](const std::string& host) -> expected<std::vector<IpAddress>, Error> {
        {
            std::lock_guard lock(*counted);
            ++(*lookups)[host];
        }
        std::unique_lock lock(gate->mutex);
        gate->opened_cv.wait(lock, [&] { return gate->open; });
        return std::vector<IpAddress>{IpAddress::v4(0x5DB8D822)};
    });
    const auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(5); };
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(system.lookup("hooks.example", soon()).error().kind, Error::Kind::timeout);
        EXPECT_EQ(system.lookup(i % 2 == 0 ? "other.example" : "hooks.example", soon()).error().kind,
                  Error::Kind::timeout);
    }
    const auto count = [&] {
        std::lock_guard lock(*counted);
        return *lookups;
    };
    EXPECT_EQ(count(), (std::map<std::string, int>{{"hooks.example", 1}, {"other.example", 1}}));
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->opened_cv.notify_all();
    const auto later = [] { return std::chrono::steady_clock::now() + std::chrono::seconds(30); };
    const auto answer = system.lookup("hooks.example", later());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::vector<IpAddress>{IpAddress::v4(0x5DB8D822)});
    // A finished lookup is not kept: the next ask looks the host up afresh.
    const int before = count()["hooks.example"];
    EXPECT_TRUE(system.lookup("hooks.example", later()));
    EXPECT_EQ(count()["hooks.example"], before + 1);
}

// No thread for the lookup (the system's thread limit): the ask fails at once with a lookup
// error instead of ending the program or waiting out its deadline, and once threads start
// again the host is looked up anew.
TEST(CheckedResolution, ALookupWithoutAThreadFailsAtOnceAndTheNextAskLooksUpAgain) {
    auto lookups = std::make_shared<std::atomic<int>>(0);
    SystemResolver system([lookups](const std::string&) -> expected<std::vector<IpAddress>, Error> {
        ++*lookups;
        return std::vector<IpAddress>{IpAddress::v4(0x5DB8D822)};
    });
    const auto started = std::chrono::steady_clock::now();
    {
        rerud::support::testing::FailingThreads no_threads;
        for (int i = 0; i < 2; ++i) {
            const auto refused = system.lookup("hooks.example", started + std::chrono::seconds(60));
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, Error::Kind::resolve);
            EXPECT_NE(refused.error().text.find("could not start the lookup"), std::string::npos);
            EXPECT_EQ(refused.error().text.find("hooks.example"), std::string::npos);
        }
        EXPECT_EQ(no_threads.refused(), 2);
        EXPECT_EQ(resolve_checked(system, "hooks.example", Destinations::public_only, started + std::chrono::seconds(60))
                      .error()
                      .kind,
                  Error::Kind::resolve);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(lookups->load(), 0);
    const auto answer = system.lookup("hooks.example", std::chrono::steady_clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::vector<IpAddress>{IpAddress::v4(0x5DB8D822)});
    EXPECT_EQ(lookups->load(), 1);
}

}  // namespace
}  // namespace rerud::support::net
