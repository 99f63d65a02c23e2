#include "rure/app/surface/activation.hpp"

#include <gtest/gtest.h>
#include <rerud/base/log.hpp>

namespace {

namespace activation = rure::app::surface::activation;
using activation::TokenTarget;
using Clock = std::chrono::steady_clock;

class TokenSlotTest : public ::testing::Test {
protected:
    void SetUp() override { activation::clear_token(); }
    void TearDown() override { activation::clear_token(); }
};

TEST(ActivationToken, ValidityRule) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"abc", "abc"},
        {"  tok-1_x:y \t\n", "tok-1_x:y"},
        {std::string(512, 'a'), std::string(512, 'a')},
        {std::string(513, 'a'), std::nullopt},
        {"  " + std::string(512, 'b') + "  ", std::string(512, 'b')},
        {"to ken", std::nullopt},
        {"to\xc3\xa4ken", std::nullopt},
        {"tok\x7f", std::nullopt},
        {"!tok~", "!tok~"},  // the first and the last printable byte
        {"tok\x1f", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(activation::usable_token(c.text), c.expected) << c.text.substr(0, 20);
}

TEST_F(TokenSlotTest, InvalidTokenIsLoggedWithItsByteCountAndLeavesTheEarlierOne) {
    rerud::base::log::Capture capture;
    const auto t0 = Clock::now();
    activation::validate_token(" first ", t0);
    activation::validate_token(" in valid ", t0);
    EXPECT_EQ(activation::take_token(t0), "first");
    EXPECT_EQ(activation::take_token(t0), std::nullopt);  // a token serves one activation
    EXPECT_EQ(capture.lines(), std::vector<std::string>{
                                   "debug rure_app::surface::activation: activation: ignored an invalid token (10 bytes)"});
}

TEST_F(TokenSlotTest, FreshForLessThanTenWholeSeconds) {
    struct Case {
        std::chrono::milliseconds after;
        bool fresh;
    };
    const Case cases[] = {{std::chrono::milliseconds(0), true},
                          {std::chrono::milliseconds(9900), true},
                          {std::chrono::milliseconds(9999), true},
                          {std::chrono::milliseconds(10000), false},
                          {std::chrono::milliseconds(60000), false},
                          {std::chrono::milliseconds(-5000), true}};
    const auto t0 = Clock::now();
    for (const Case& c : cases) {
        activation::validate_token("tok", t0);
        EXPECT_EQ(activation::take_token(t0 + c.after).has_value(), c.fresh) << c.after.count() << " ms";
    }
    activation::validate_token("newer", t0);
    activation::validate_token("newest", t0);
    activation::clear_token();
    EXPECT_EQ(activation::take_token(t0), std::nullopt);
}

TEST_F(TokenSlotTest, ANewerTokenReplacesThePendingOneAndIsFreshFromItsOwnArrival) {
    const auto t0 = Clock::now();
    activation::validate_token("older", t0);
    activation::validate_token("newer", t0 + std::chrono::seconds(8));
    EXPECT_EQ(activation::take_token(t0 + std::chrono::seconds(12)), "newer");
    EXPECT_EQ(activation::take_token(t0 + std::chrono::seconds(12)), std::nullopt);
}

TEST_F(TokenSlotTest, ConsumeAppliesForThePanelAndForOtherWindowsOnWaylandOnly) {
    struct Case {
        TokenTarget target;
        bool wayland;
        bool applied;
        const char* log;
    };
    const Case cases[] = {
        {TokenTarget::Panel, false, true, nullptr},
        {TokenTarget::Panel, true, true, nullptr},
        {TokenTarget::OtherWindow, true, true, nullptr},
        {TokenTarget::OtherWindow, false, false, "activation: token dropped (OtherWindow)"},
        {TokenTarget::Nothing, true, false, "activation: token dropped (Nothing)"},
    };
    for (const Case& c : cases) {
        rerud::base::log::Capture capture;
        activation::validate_token("tok");
        std::vector<std::pair<std::string, bool>> applied;
        activation::consume_token(c.target, c.wayland, [&](const std::string& t, bool w) { applied.emplace_back(t, w); });
        EXPECT_EQ(applied.size(), c.applied ? 1u : 0u) << activation::target_name(c.target);
        if (c.applied) {
            EXPECT_EQ(applied[0], std::make_pair(std::string("tok"), c.wayland));
        }
        std::vector<std::string> expected;
        if (c.log != nullptr) expected.push_back(std::string("debug rure_app::surface::activation: ") + c.log);
        EXPECT_EQ(capture.lines(), expected);
        EXPECT_EQ(activation::take_token(), std::nullopt);
    }
    int calls = 0;
    activation::consume_token(TokenTarget::Panel, false, [&](const std::string&, bool) { ++calls; });
    EXPECT_EQ(calls, 0);  // nothing pending
}

TEST(ActivationHandOver, FirstUsableTokenOfTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    enum class Send { ok, nobody, unanswered };
    enum class Handed { taken, goes_on, ends_with_error };
    struct Case {
        Env env;
        Send send;
        std::optional<std::string> sent;
        Handed handed;
    };
    const Case cases[] = {
        {{}, Send::ok, std::nullopt, Handed::goes_on},
        {{{"XDG_ACTIVATION_TOKEN", " xdg "}, {"DESKTOP_STARTUP_ID", "sid"}}, Send::ok, "xdg", Handed::taken},
        {{{"XDG_ACTIVATION_TOKEN", "bad token"}, {"DESKTOP_STARTUP_ID", "sid"}}, Send::ok, "sid", Handed::taken},
        {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "  "}}, Send::ok, std::nullopt, Handed::goes_on},
        {{{"DESKTOP_STARTUP_ID", "sid"}}, Send::nobody, "sid", Handed::goes_on},
        // Called, but no answer came: the running instance may still carry the start out.
        {{{"DESKTOP_STARTUP_ID", "sid"}}, Send::unanswered, "sid", Handed::ends_with_error},
    };
    const std::vector<std::string> argv = {"/usr/bin/rure", "--toggle"};
    for (const Case& c : cases) {
        std::optional<std::string> sent;
        const auto handed = activation::hand_over(
            argv,
            [&](const char* name) -> std::optional<std::string> {
                const auto it = c.env.find(name);
                if (it == c.env.end()) return std::nullopt;
                return it->second;
            },
            [&](const std::string& token,
                const std::vector<std::string>& args) -> rerud::base::expected<void, rure::webview::HandOverError> {
                sent = token;
                EXPECT_EQ(args, argv);
                if (c.send == Send::nobody) return rerud::base::unexpected(rure::webview::HandOverError{"no running Rure"});
                if (c.send == Send::unanswered) {
                    return rerud::base::unexpected(rure::webview::HandOverError{"Timeout was reached", true});
                }
                return {};
            });
        const Handed got = !handed ? Handed::ends_with_error : *handed ? Handed::taken : Handed::goes_on;
        EXPECT_EQ(got, c.handed);
        if (!handed) {
            EXPECT_EQ(handed.error().text, "Timeout was reached");
        }
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
