// One hop of a request through libcurl: connect only to the given addresses (or through the
// given proxy), send, read the response head and as much of the body as the request allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/support/net/client.hpp>

namespace rerud::support::net::detail {

// The proxy a hop goes through, as curl takes it.
struct HopProxy {
    std::string url;
    std::optional<std::uint16_t> port;  // when the URL names none and its scheme has a default
    std::string no_proxy;               // hosts reached directly after all (curl's list form)
};

struct Hop {
    const Request* request = nullptr;
    std::string method;
    const std::string* body = nullptr;   // nothing sent when empty and not a POST
    std::vector<Header> headers;
    Url url;
    std::vector<IpAddress> addresses;    // the only addresses the connection may use
    std::optional<HopProxy> proxy;       // when set, the addresses are not used
    Deadline deadline;
    bool final_body_to_sink = false;     // a redirect's body is never handed to the sink
};

struct HopResult {
    std::uint16_t status = 0;
    std::vector<Header> headers;
    std::optional<std::string> location;
    std::optional<std::uint64_t> content_length;
    std::uint64_t body_bytes = 0;
};

// Whether a status with a Location is a redirect the client may follow.
bool is_redirect_status(std::uint16_t status) noexcept;

rerud::base::expected<HopResult, Error> transfer(const Hop& hop);

// Starts libcurl once per process; the failure's text when it cannot start.
std::optional<std::string> start_http_layer();

}  // namespace rerud::support::net::detail
