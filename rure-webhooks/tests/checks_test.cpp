// The configuration check, the error texts, ids, the due test and the signature.
#include <gtest/gtest.h>

#include <rure/webhooks/service.hpp>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using testing::at;

WebhookConfig stored(std::string id, std::string name) {
    WebhookConfig c;
    c.id = std::move(id);
    c.name = std::move(name);
    return c;
}

TEST(ValidateWebhook, RefusalsInTheOrderAUserCorrectsThem) {
    const std::vector<core::WebhookEvent> events{core::WebhookEvent::time_entry_stopped};
    const std::vector<WebhookConfig> configs{stored("A-1", "Billing"), stored("b-2", "Ärger"), WebhookConfig{}};
    const std::string hundred(100, 'n');
    std::string hundred_wide;
    for (int i = 0; i < 100; ++i) hundred_wide += "é";
    struct Case {
        std::string name;
        std::string url;
        bool no_events;
        std::optional<std::string> id;
        const char* error;  // nullptr: accepted
    };
    const std::string ok_url = "https://hooks.example.com/rure";
    const Case cases[] = {
        {"   ", ok_url, false, {}, "Webhook name is required"},
        {hundred + "x", ok_url, false, {}, "Webhook name is too long (maximum 100 characters)"},
        {hundred + " ", ok_url, false, {}, "Webhook name is too long (maximum 100 characters)"},
        {hundred + "x", "", false, {}, "Webhook name is too long (maximum 100 characters)"},
        {hundred, ok_url, false, {}, nullptr},
        {hundred_wide, ok_url, false, {}, nullptr},
        {"Hook", "  ", false, {}, "Webhook URL is required"},
        {"Hook", "hooks.example.com/rure", false, {}, "Invalid URL format"},
        {"Hook", "https://exa mple.com/", false, {}, "Invalid URL format"},
        {"Hook", "http://hooks.example.com/rure", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://127.0.0.1/x", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://localhost", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://api.localhost/x", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://user:pass@hooks.example.com/", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://[::1]/", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://192.168.1.20/", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "HTTPS://Hooks.Example.com/rure", false, {}, nullptr},
        {"Hook", "ftp://hooks.example.com/rure", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://user@hooks.example.com/", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://hooks.example.com:65536/", false, {}, "Invalid URL format"},
        {"Hook", "https://[2606:4700:4700::1111]:8443/rure", false, {}, nullptr},
        {"Hook", "https://[::ffff:127.0.0.1]/rure", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://bücher.example.com/rure", false, {}, nullptr},
        {"Hook", "https://2130706433/rure", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", "https://localhost./rure", false, {}, "Webhook URL must use HTTPS"},
        {"Hook", ok_url, true, {}, "Webhook events is required"},
        {"BILLING", ok_url, false, {}, "A webhook with this name already exists"},
        {"ärger", ok_url, false, {}, "A webhook with this name already exists"},
        {"BILLING", ok_url, false, "A-1", nullptr},
        {"BILLING", ok_url, false, "a-1", "A webhook with this name already exists"},
        {"Billing ", ok_url, false, {}, nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<core::WebhookEvent> given = c.no_events ? std::vector<core::WebhookEvent>{} : events;
        const std::optional<std::string_view> id = c.id ? std::optional<std::string_view>(*c.id) : std::nullopt;
        const auto r = service::validate_webhook(c.name, c.url, given, configs, id);
        if (c.error == nullptr) {
            EXPECT_TRUE(r) << c.name << " " << c.url << ": " << (r ? "" : r.error().text());
        } else {
            ASSERT_FALSE(r) << c.name << " " << c.url;
            EXPECT_EQ(r.error().text(), c.error) << c.name << " " << c.url;
        }
    }
}

TEST(WebhookErrors, Texts) {
    EXPECT_EQ(WebhookError::not_found().text(), "Webhook not found");
    EXPECT_EQ((WebhookError{WebhookError::Kind::invalid_url, {}}).text(), "Invalid webhook URL");
    EXPECT_EQ((WebhookError{WebhookError::Kind::invalid_secret, {}}).text(), "Invalid webhook secret");
    EXPECT_EQ(WebhookError::storage("database error: locked").text(), "database error: locked");
    EXPECT_EQ(WebhookError::secret_store("the keyring is locked").text(), "the keyring is locked");
    EXPECT_EQ(DeliveryError::invalid_url().text(), "Invalid webhook URL");
    EXPECT_EQ(DeliveryError::http_status(500).text(), "HTTP error: 500");
    EXPECT_EQ(DeliveryError::network("The request timed out.").text(), "Network error: The request timed out.");
    EXPECT_EQ((DeliveryError{DeliveryError::Kind::invalid_secret, 0, {}}).text(), "Invalid webhook secret");
    EXPECT_EQ(DeliveryError::secret_unavailable("locked").text(), "Webhook secret unavailable: locked");

    using net = rerud::support::net::Error;
    struct Case {
        net error;
        const char* text;
    };
    const Case cases[] = {
        {net::timeout(), "The request timed out."},
        {net{net::Kind::connect, "Couldn't connect to server"}, "Could not connect to the server."},
        {net{net::Kind::resolve, "Name or service not known"}, "Could not connect to the server."},
        {net::not_public(), "Could not connect to the server."},
        {net::too_many_redirects(), "too many HTTP redirects"},
        {net{net::Kind::other, "Failure when receiving data from the peer"}, "Failure when receiving data from the peer"},
    };
    for (const auto& c : cases) EXPECT_EQ(service::describe_http_error(c.error), c.text);
}

TEST(WebhookIds, VersionFourUuidsAndEventTexts) {
    const std::string id = service::new_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    for (const std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');
    EXPECT_NE(service::new_id(), id);
    using E = core::WebhookEvent;
    const std::vector<core::WebhookEvent> events{E::time_entry_stopped, E::time_entry_created, E::time_entry_stopped};
    EXPECT_EQ(service::events_text(events), "time_entry_created,time_entry_stopped");
    EXPECT_EQ(service::events_text({}), "");
    EXPECT_EQ(to_text(WebhookTestResult::Kind::http_error), "httpError");
    EXPECT_EQ(to_text(WebhookTestResult::Kind::invalid_url), "invalidUrl");
}

TEST(DueTest, PendingAfterTheGraceRetryingAtItsTime) {
    const auto now = at(2025, 3, 7, 12);
    const auto grace = std::chrono::seconds(120);
    const auto minus = [&](std::int64_t s, std::int64_t ns = 0) { return now.plus(-s, -ns).value(); };
    struct Case {
        std::optional<DeliveryStatus> status;
        std::optional<UtcDateTime> created;
        std::optional<UtcDateTime> next;
        bool due;
    };
    const Case cases[] = {
        {DeliveryStatus::pending, minus(120), {}, false},
        {DeliveryStatus::pending, minus(120, 1), {}, true},
        {DeliveryStatus::pending, minus(119), {}, false},
        {DeliveryStatus::pending, {}, {}, false},
        {DeliveryStatus::retrying, minus(999), now, true},
        {DeliveryStatus::retrying, minus(999), now.plus(0, 1).value(), false},
        {DeliveryStatus::retrying, minus(999), {}, false},
        {DeliveryStatus::delivered, minus(999), minus(999), false},
        {DeliveryStatus::failed, minus(999), minus(999), false},
        {std::nullopt, minus(999), minus(999), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        WebhookDelivery d;
        d.status = cases[i].status;
        d.created_at = cases[i].created;
        d.next_retry_at = cases[i].next;
        EXPECT_EQ(store::is_due(d, now, grace), cases[i].due) << "case " << i;
    }
}

std::string bytes(std::size_t n, unsigned char value) { return std::string(n, static_cast<char>(value)); }

// The published HMAC-SHA256 test vectors of RFC 4231 (cases 1 to 4, 6 and 7).
TEST(Signature, Rfc4231Vectors) {
    std::string key4;
    for (unsigned char c = 1; c <= 25; ++c) key4 += static_cast<char>(c);
    struct Case {
        std::string key;
        std::string data;
        const char* mac;
    };
    const Case cases[] = {
        {bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {bytes(20, 0xaa), bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {bytes(131, 0xaa),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) EXPECT_EQ(service::sign(c.data, c.key), std::string("sha256=") + c.mac);
    // The empty body is signed too (HMAC-SHA256 of nothing under "key").
    EXPECT_EQ(service::sign("", "key"), "sha256=5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0");
}

}  // namespace
}  // namespace rure::webhooks
