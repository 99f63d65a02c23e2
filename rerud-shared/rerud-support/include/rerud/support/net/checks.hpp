// The checks that keep a request whose destination a user typed in away from the user's own
// machine and local network: the textual check of a URL, and the redirect policy that applies
// it to every hop. The resolver (resolver.hpp) adds the check of the addresses a name
// resolves to, which catches public-looking names that point inward.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <rerud/support/net/url.hpp>

namespace rerud::support::net {

// Which destinations a client may reach. Public-only is the webhooks' policy; a client of a
// configured endpoint (updates) may reach any HTTPS host.
enum class Destinations : std::uint8_t { public_only, any };

// An https URL (scheme compared without regard to case) without a user name or password,
// with a host that is a public IP address or a domain other than "localhost" and names ending
// in ".localhost" (trailing dots and letter case do not matter). Domains are not resolved.
bool is_public_https_url(const Url& url);

// An https URL without a user name or password and with a host.
bool is_https_url(const Url& url);

// The URL check of a destination policy: is_public_https_url or is_https_url.
bool destination_allowed(const Url& url, Destinations destinations);

// What the client asks for each redirect response: the redirect's target and the URLs
// already requested in this request (the first URL and every redirect followed, in order).
struct RedirectAttempt {
    const Url& target;
    std::span<const Url> visited;
};

struct RedirectDecision {
    enum class Action : std::uint8_t { follow, stop, error };
    Action action = Action::stop;
    std::string error;  // for error
};

// The most redirects a request follows; the 10th fails with "too many redirects".
inline constexpr std::size_t kMaxRedirects = 9;

// With 10 or more URLs visited: error "too many redirects". Otherwise follow a target the
// destination policy allows; stop (hand the redirect response itself to the caller) for any
// other target.
RedirectDecision redirect_decision(const RedirectAttempt& attempt, Destinations destinations);
// The public-only policy of the webhooks.
RedirectDecision redirect_policy(const RedirectAttempt& attempt);

}  // namespace rerud::support::net
