// A strict reading of a webhook's URL: scheme, optional user part, host and port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rure::storage::webhook_url {

struct Parts {
    std::string scheme;  // as written
    std::string host;    // without brackets for an IPv6 literal
    std::optional<unsigned> port;
};

// Nothing when the text is not an absolute URL with a host ("scheme://host[:port][/…]"),
// holds white space or control characters (other than around it), or has a malformed host
// or port.
std::optional<Parts> parse(std::string_view url);

// True when the scheme is "https" in any letter case: the only scheme a webhook may use.
bool is_https(const Parts& parts);

}  // namespace rure::storage::webhook_url
