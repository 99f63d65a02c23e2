#include <rerud/support/net/checks.hpp>

#include <rerud/support/net/error.hpp>

#include "ascii.hpp"

namespace rerud::support::net {

bool is_https_url(const Url& url) {
    return url.scheme() == "https" && !url.has_credentials() && url.host_kind() != Url::HostKind::none &&
           !url.host().empty();
}

bool is_public_https_url(const Url& url) {
    if (!is_https_url(url)) return false;
    if (url.ip()) return is_public_ip(*url.ip());
    std::string host = ascii::lower(url.host());
    while (!host.empty() && host.back() == '.') host.pop_back();
    return !host.empty() && host != "localhost" && !host.ends_with(".localhost");
}

bool destination_allowed(const Url& url, Destinations destinations) {
    return destinations == Destinations::public_only ? is_public_https_url(url) : is_https_url(url);
}

RedirectDecision redirect_decision(const RedirectAttempt& attempt, Destinations destinations) {
    using Action = RedirectDecision::Action;
    if (attempt.visited.size() > kMaxRedirects) return {Action::error, kTooManyRedirectsText};
    if (destination_allowed(attempt.target, destinations)) return {Action::follow, {}};
    return {Action::stop, {}};
}

RedirectDecision redirect_policy(const RedirectAttempt& attempt) {
    return redirect_decision(attempt, Destinations::public_only);
}

}  // namespace rerud::support::net
