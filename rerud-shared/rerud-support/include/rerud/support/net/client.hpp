// The safe outbound HTTPS client, over libcurl. For every request: HTTPS only, TLS verification
// always on; each hop's host is resolved once and checked under the client's destination policy,
// and the connection goes only to the addresses of that answer; redirects are followed by hand,
// each target checked alike, at most 9 of them; the whole request (lookups, connections, headers
// and body) ends by its time-out.
//
// A client for public destinations only never goes through a proxy. A client for any
// destination may (SafeClientBuilder::proxy): then a hop that goes through the proxy is not
// resolved here, the proxy connects on our behalf through a CONNECT tunnel, and TLS is still
// verified end to end against the destination's name.
//
// Responses are streamed: a caller that wants the body hands in a sink (a download writing to
// a file, with progress and a size cap); without one the body is read up to a small cap and
// dropped, which is all a webhook delivery needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/support/net/checks.hpp>
#include <rerud/support/net/error.hpp>
#include <rerud/support/net/resolver.hpp>
#include <rerud/support/net/url.hpp>

namespace rerud::support::net {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// Receives the body of the final response.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Once, before any data, with the status and the announced length; false refuses the
    // body and the request fails as cancelled.
    virtual bool begin(std::uint16_t status, std::optional<std::uint64_t> content_length) = 0;
    // The next piece of the body; false stops the transfer (the request fails as cancelled).
    virtual bool write(std::string_view bytes) = 0;
};

// How much of a body a request without a sink reads before it stops reading.
inline constexpr std::uint64_t kDiscardedBodyLimit = 64 * 1024;

struct Request {
    std::string method = "GET";  // "POST" sends the body; 301, 302 and 303 turn it into a GET
    Url url;
    std::vector<Header> headers;  // sent in this order; no line breaks allowed
    std::string body;
    // The whole request, every hop included.
    std::chrono::milliseconds timeout{30'000};
    // When above zero: the request fails as timed out once this long passes without a byte
    // of the response arriving (before the head, or between pieces of the body).
    std::chrono::milliseconds idle_timeout{0};
    // With a sink, a body larger than this fails with "response body too large"; without
    // one, reading stops quietly after this many bytes.
    BodySink* sink = nullptr;
    std::uint64_t max_body_bytes = kDiscardedBodyLimit;
    // Without a sink: the request ends as soon as the head of each response has arrived, and
    // no body is read or waited for (a slow body then costs no time and cannot time out).
    bool stop_at_head = false;
    // Bytes of the final body read so far and the announced total, as they arrive.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> progress;
    // Stops the request at the next chance (Error::cancelled()).
    std::stop_token stop;
};

// Whether and how a client for any destination uses a proxy.
struct ProxySetting {
    enum class Mode : std::uint8_t {
        direct,       // never
        environment,  // the one https_proxy (else all_proxy) names, except for hosts no_proxy lists
        url,          // this one, for every request
    };
    Mode mode = Mode::direct;
    Url url;  // for url: an http, https, socks4, socks4a, socks5 or socks5h URL with a host

    static ProxySetting none() { return {}; }
    static ProxySetting from_environment() { return {Mode::environment, {}}; }
    static ProxySetting through(Url url) { return {Mode::url, std::move(url)}; }
};

struct Response {
    std::uint16_t status = 0;
    std::vector<Header> headers;  // of the final response, names as sent
    std::optional<std::uint64_t> content_length;
    std::uint64_t body_bytes = 0;  // read (handed to the sink, or dropped)
    std::size_t redirects = 0;     // followed
};

class SafeClient {
public:
    // Sends the request. A redirect that the policy stops comes back as the response; a
    // status outside 2xx is a response too, never an error.
    rerud::base::expected<Response, Error> send(const Request& request) const;
    Destinations destinations() const noexcept { return destinations_; }

private:
    friend class SafeClientBuilder;
    SafeClient(Destinations destinations, std::shared_ptr<Resolver> resolver, ProxySetting proxy)
        : destinations_(destinations), resolver_(std::move(resolver)), proxy_(std::move(proxy)) {}
    Destinations destinations_;
    std::shared_ptr<Resolver> resolver_;
    ProxySetting proxy_;
};

// Settings of a client before it is built. Building does not open libcurl: its first request
// does (start_http_client) and fails with that text when libcurl cannot start.
class SafeClientBuilder {
public:
    SafeClientBuilder& destinations(Destinations destinations);
    // The name lookups (SystemResolver by default).
    SafeClientBuilder& resolver(std::shared_ptr<Resolver> resolver);
    // The proxy of a client for any destination (none by default); a client for public
    // destinations only connects directly whatever is set here.
    SafeClientBuilder& proxy(ProxySetting proxy);
    // Fails with "unusable proxy URL: …" (saying why, without the URL) for a proxy URL that
    // names no host or a scheme other than those ProxySetting lists.
    rerud::base::expected<std::shared_ptr<const SafeClient>, std::string> build() const;

private:
    Destinations destinations_ = Destinations::public_only;
    std::shared_ptr<Resolver> resolver_;
    ProxySetting proxy_;
};

// A builder for public destinations only, with the system resolver: the webhooks' client.
SafeClientBuilder safe_client_builder();

// Opens libcurl and starts it, once per process; every request does this first and fails with
// the same text ("HTTP client could not start: …", naming the library when it is missing).
rerud::base::expected<void, std::string> start_http_client();

}  // namespace rerud::support::net
