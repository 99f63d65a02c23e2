// The one error of the outbound HTTPS client: what kind of failure it was and its text. No
// text ever holds a URL, a host name or anything of the request's headers or body, so an
// error may be logged and shown as it is.
#pragma once

#include <cstdint>
#include <string>

namespace rerud::support::net {

struct Error {
    enum class Kind : std::uint8_t {
        invalid_url,        // not a URL the client may request (scheme, user part, no host)
        not_public,         // a destination resolved to a non-public address
        resolve,            // the name could not be looked up
        connect,            // connection or TLS handshake failed
        timeout,            // the request's time ran out
        too_many_redirects, // the redirect chain grew too long
        body_too_large,     // a streamed response body passed its cap
        cancelled,          // stopped by the caller
        other,              // anything else the transfer reported
    };
    Kind kind = Kind::other;
    std::string text;

    static Error invalid_url();
    static Error not_public();
    static Error too_many_redirects();
    static Error timeout();
    static Error body_too_large();
    static Error cancelled();

    bool operator==(const Error&) const = default;
};

// "webhook destination is not public": the same wording whoever asked.
inline constexpr const char* kNotPublicText = "webhook destination is not public";
inline constexpr const char* kTooManyRedirectsText = "too many redirects";

}  // namespace rerud::support::net
