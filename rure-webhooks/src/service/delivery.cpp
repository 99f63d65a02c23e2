// One delivery attempt, the signature it carries, and the unsigned test request.
#include <rure/webhooks/service.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <exception>

#include <rerud/base/log.hpp>
#include <rerud/support/net/checks.hpp>
#include <rure/core/text.hpp>

namespace rure::webhooks::service {

using rerud::base::expected;
using rerud::base::unexpected;
namespace net = rerud::support::net;

namespace {

auto delivery_log() { return rerud::base::log::get("rure_webhooks"); }

std::string display_name(const WebhookConfig& config) { return config.name.value_or("Unnamed"); }

// Next attempt after a failure: 60 s doubled per attempt, from 120 s up to 3600 s.
std::int64_t retry_delay_seconds(std::int32_t attempts) {
    const int s = std::clamp(attempts, 1, 6);
    return std::min<std::int64_t>(std::int64_t{60} << s, 3600);
}

net::Request json_post(const net::Url& url, std::string body, std::chrono::milliseconds timeout) {
    net::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}, {"User-Agent", kUserAgent}};
    request.body = std::move(body);
    request.timeout = timeout;
    // Only the status counts: the endpoint has answered once it arrives.
    request.stop_at_head = true;
    return request;
}

// The user's text of a request that got no answer; the transport's own text goes to the log.
std::string unanswered_text(const net::Error& error, std::string_view name) {
    delivery_log()->warn("No answer from webhook {}: {}", name, error.text);
    return describe_http_error(error);
}

// Steps of one attempt up to the answer: the status of a 2xx response, or why it failed.
expected<std::uint16_t, DeliveryError> attempt(WebhookService& service, const WebhookDelivery& delivery,
                                               const WebhookConfig& config, const std::string& name,
                                               std::stop_token stop) {
    if (!service.client()) return unexpected(DeliveryError::network(service.client().error()));
    // A secret that cannot be read never leads to an unsigned request.
    expected<std::optional<std::string>, WebhookError> secret = std::optional<std::string>{};
    try {
        secret = migrate_secret(service, config);
    } catch (const std::exception& e) {
        return unexpected(DeliveryError::secret_unavailable(e.what()));
    }
    if (!secret) return unexpected(DeliveryError::secret_unavailable(secret.error().text()));
    const auto timeout = config.timeout < 1 ? std::chrono::milliseconds(60'000) : std::chrono::milliseconds(config.timeout);
    const auto url = net::Url::parse(config.url.value_or(""));
    if (!url || !net::is_public_https_url(*url)) return unexpected(DeliveryError::invalid_url());

    const std::string body = delivery.payload.value_or("");
    net::Request request = json_post(*url, body, timeout);
    if (*secret && !(*secret)->empty()) request.headers.push_back({"X-Webhook-Signature", sign(body, **secret)});
    if (auto at = payload::payload_timestamp(body)) request.headers.push_back({"X-Webhook-Timestamp", *at});
    request.stop = stop;
    const auto response = (*service.client())->send(request);
    if (!response) return unexpected(DeliveryError::network(unanswered_text(response.error(), name)));
    if (response->status >= 200 && response->status <= 299) return response->status;
    delivery_log()->warn("HTTP error {} for webhook {}", response->status, name);
    return unexpected(DeliveryError::http_status(response->status));
}

}  // namespace

std::string sign(std::string_view body, std::string_view secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Empty views may carry no pointer; HMAC wants one even for zero bytes.
    static const unsigned char kEmpty = 0;
    const void* key = secret.empty() ? static_cast<const void*>(&kEmpty) : static_cast<const void*>(secret.data());
    const unsigned char* data = body.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(body.data());
    HMAC(EVP_sha256(), key, static_cast<int>(secret.size()), data, body.size(), digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "sha256=";
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

void deliver(std::shared_ptr<WebhookService> service, WebhookDelivery delivery, WebhookConfig config,
             InFlightGuard guard, std::stop_token stop) {
    const std::string name = display_name(config);
    const auto outcome = attempt(*service, delivery, config, name, stop);
    if (stop.stop_requested()) return;  // cancelled: the stored record keeps its state
    if (outcome) {
        delivery.status = DeliveryStatus::delivered;
        delivery.response_code = *outcome;
        delivery_log()->info("Delivery successful to {}, status: {}", name, *outcome);
    } else {
        const DeliveryError& error = outcome.error();
        const UtcDateTime now = service->now();
        delivery.attempts += 1;
        delivery.last_attempt_at = now;
        if (error.kind == DeliveryError::Kind::http_status) delivery.response_code = error.status;
        delivery_log()->error("Delivery failed (attempt {}/{}) for {}: {}", delivery.attempts, config.retry_attempts, name,
                     error.text());
        if (delivery.attempts >= config.retry_attempts) {
            delivery.status = DeliveryStatus::failed;
            delivery_log()->error("Max retry attempts reached for webhook {}. Delivery failed permanently.", name);
        } else {
            delivery.status = DeliveryStatus::retrying;
            delivery.next_retry_at = now.plus(retry_delay_seconds(delivery.attempts)).value_or(now);
        }
    }
    std::lock_guard lock(service->store_lock());
    if (auto saved = service->store().update_delivery(delivery); !saved) {
        delivery_log()->error("Failed to save delivery status: {}", saved.error());
    }
    guard.release();
}

WebhookTestResult send_test(WebhookService& service, const WebhookConfig& config) {
    using Kind = WebhookTestResult::Kind;
    if (!config.url) return {Kind::invalid_url, std::nullopt, std::nullopt};
    const auto url = net::Url::parse(core::text::trim(*config.url));
    if (!url || !net::is_public_https_url(*url)) return {Kind::invalid_url, std::nullopt, std::nullopt};
    const auto timeout = config.timeout > 0 ? std::chrono::milliseconds(config.timeout) : std::chrono::seconds(10);
    const std::string body = payload::test_payload(service.now());
    if (!service.client()) return {Kind::error, std::nullopt, service.client().error()};
    const auto response = (*service.client())->send(json_post(*url, body, timeout));
    if (!response) return {Kind::error, std::nullopt, unanswered_text(response.error(), display_name(config))};
    const bool ok = response->status >= 200 && response->status <= 299;
    return {ok ? Kind::success : Kind::http_error, response->status, std::nullopt};
}

}  // namespace rure::webhooks::service
