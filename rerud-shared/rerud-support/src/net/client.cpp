#include <rerud/support/net/client.hpp>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "ascii.hpp"
#include "transfer.hpp"

namespace rerud::support::net {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

bool clean_header(const Header& h) {
    if (h.name.empty()) return false;
    for (const char c : h.name) {
        if (c <= ' ' || c == ':' || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
    for (const char c : h.value) {
        if (c == '\r' || c == '\n' || c == '\0') return false;
    }
    return true;
}

bool is_credential_header(const Header& h) {
    for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie", "Cookie2", "WWW-Authenticate"}) {
        if (ascii::equal_ignoring_case(h.name, name)) return true;
    }
    return false;
}

std::string environment_value(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return {};
}

// Whether a no_proxy list (names or addresses, split by commas or spaces; "*" for all; a name
// also stands for its subdomains) names the host. Entries read otherwise are left to curl.
bool listed_in(std::string_view list, std::string_view host) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    while (!list.empty()) {
        const std::size_t end = std::min(list.find_first_of(", \t"), list.size());
        std::string_view entry = list.substr(0, end);
        list.remove_prefix(std::min(end + 1, list.size()));
        if (entry == "*") return true;
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
        if (entry.empty() || entry.size() > host.size()) continue;
        const std::string_view tail = host.substr(host.size() - entry.size());
        if (ascii::equal_ignoring_case(tail, entry) &&
            (tail.size() == host.size() || host[host.size() - entry.size() - 1] == '.')) {
            return true;
        }
    }
    return false;
}

// Why curl could not use the proxy URL; nothing when it can.
std::optional<std::string> unusable_proxy(const Url& url) {
    const auto schemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(schemes.begin(), schemes.end(), std::string_view(url.scheme())) == schemes.end()) {
        return "unusable proxy URL: the scheme \"" + url.scheme() +
               "\" is none of http, https, socks4, socks4a, socks5 and socks5h";
    }
    if (url.host().empty()) return "unusable proxy URL: it names no host";
    return std::nullopt;
}

// The proxy a hop to `url` goes through, or nothing for a direct connection.
std::optional<detail::HopProxy> proxy_for(const ProxySetting& setting, const Url& url) {
    switch (setting.mode) {
        case ProxySetting::Mode::direct: return std::nullopt;
        case ProxySetting::Mode::url: return detail::HopProxy{setting.url.href(), setting.url.port_or_default(), {}};
        case ProxySetting::Mode::environment: break;
    }
    // As curl reads them: an https URL's proxy, else the one for every scheme.
    std::string proxy = environment_value({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
    if (proxy.empty()) return std::nullopt;
    std::string no_proxy = environment_value({"no_proxy", "NO_PROXY"});
    if (listed_in(no_proxy, url.host())) return std::nullopt;
    return detail::HopProxy{std::move(proxy), std::nullopt, std::move(no_proxy)};
}

}  // namespace

expected<Response, Error> SafeClient::send(const Request& request) const {
    // Now plus the time-out, held at the clock's last instant: the sum of a time-out of centuries
    // would not fit the clock's nanoseconds.
    const auto now = std::chrono::steady_clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - now);
    const Deadline deadline = request.timeout >= room ? Deadline::max() : now + request.timeout;
    if (!is_https_url(request.url)) return unexpected(Error::invalid_url());
    if (destinations_ == Destinations::public_only && !is_public_https_url(request.url)) {
        return unexpected(Error::not_public());
    }
    for (const auto& h : request.headers) {
        if (!clean_header(h)) return unexpected(Error{Error::Kind::other, "invalid HTTP header"});
    }

    detail::Hop hop;
    hop.request = &request;
    hop.method = request.method;
    hop.body = &request.body;
    hop.headers = request.headers;
    hop.url = request.url;
    hop.deadline = deadline;
    std::vector<Url> visited{request.url};
    const std::string no_body;

    for (;;) {
        if (request.stop.stop_requested()) return unexpected(Error::cancelled());
        if (std::chrono::steady_clock::now() >= deadline) return unexpected(Error::timeout());
        // A public-only client never goes through a proxy: every address it connects to is checked.
        hop.proxy = destinations_ == Destinations::any ? proxy_for(proxy_, hop.url) : std::nullopt;
        if (hop.proxy) {
            hop.addresses.clear();  // the proxy looks the host up
        } else {
            hop.addresses =
                RERUD_TRY(resolve_checked(*resolver_, hop.url.host(), destinations_, deadline, request.stop));
        }
        hop.final_body_to_sink = true;
        auto result = RERUD_TRY(detail::transfer(hop));
        if (detail::is_redirect_status(result.status) && result.location) {
            const auto target = Url::parse(*result.location, &hop.url);
            if (target) {
                const auto decision = redirect_decision({*target, visited}, destinations_);
                if (decision.action == RedirectDecision::Action::error) {
                    return unexpected(Error{Error::Kind::too_many_redirects, decision.error});
                }
                if (decision.action == RedirectDecision::Action::follow) {
                    // Credentials were meant for the host they were sent to: another host
                    // (or port) never gets them, nor do the hops after it.
                    if (!ascii::equal_ignoring_case(target->host(), hop.url.host()) ||
                        target->port_or_default() != hop.url.port_or_default()) {
                        std::erase_if(hop.headers, is_credential_header);
                    }
                    visited.push_back(*target);
                    hop.url = *target;
                    // 301, 302 and 303 turn a POST (303: anything but HEAD) into a GET without body.
                    const bool to_get = result.status == 303 ? hop.method != "HEAD"
                                                             : (result.status == 301 || result.status == 302) &&
                                                                   hop.method == "POST";
                    if (to_get) {
                        hop.method = "GET";
                        hop.body = &no_body;
                        std::erase_if(hop.headers, [](const Header& h) {
                            for (const char* body_header :
                                 {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) {
                                if (ascii::equal_ignoring_case(h.name, body_header)) return true;
                            }
                            return false;
                        });
                    }
                    continue;
                }
            }
        }
        Response response;
        response.status = result.status;
        response.headers = std::move(result.headers);
        response.content_length = result.content_length;
        response.body_bytes = result.body_bytes;
        response.redirects = visited.size() - 1;
        return response;
    }
}

SafeClientBuilder& SafeClientBuilder::destinations(Destinations destinations) {
    destinations_ = destinations;
    return *this;
}

SafeClientBuilder& SafeClientBuilder::resolver(std::shared_ptr<Resolver> resolver) {
    resolver_ = std::move(resolver);
    return *this;
}

SafeClientBuilder& SafeClientBuilder::proxy(ProxySetting proxy) {
    proxy_ = std::move(proxy);
    return *this;
}

expected<std::shared_ptr<const SafeClient>, std::string> SafeClientBuilder::build() const {
    if (proxy_.mode == ProxySetting::Mode::url) {
        if (auto why = unusable_proxy(proxy_.url)) return unexpected(std::move(*why));
    }
    auto resolver = resolver_ ? resolver_ : std::make_shared<SystemResolver>();
    return std::shared_ptr<const SafeClient>(new SafeClient(destinations_, std::move(resolver), proxy_));
}

expected<void, std::string> start_http_client() {
    if (auto failure = detail::start_http_layer()) return unexpected(std::move(*failure));
    return {};
}

SafeClientBuilder safe_client_builder() { return SafeClientBuilder{}.destinations(Destinations::public_only); }

}  // namespace rerud::support::net
