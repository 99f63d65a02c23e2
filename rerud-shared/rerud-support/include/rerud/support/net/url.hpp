// Absolute URLs as the WHATWG URL rules read them, the way browsers and most HTTP clients do:
// a URL typed by a user, the Location of a redirect resolved against the URL it came from, and
// the serialised form that goes on the wire. Hosts come out canonical: domains in lower-case
// ASCII (international names through IDNA), IPv4 in dotted decimal whatever number form was
// written (so "https://0x7f.1/" is 127.0.0.1), IPv6 in its shortest form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/support/net/address.hpp>

namespace rerud::support::net {

class Url {
public:
    enum class HostKind : std::uint8_t { none, domain, ipv4, ipv6, opaque };

    // Parses `input` (leading and trailing C0 controls and spaces are ignored, tabs and line
    // breaks inside are dropped), relative to `base` when given. Nothing when it is not a
    // valid URL.
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    const std::string& scheme() const noexcept { return scheme_; }  // lower case, no colon
    bool is_special() const noexcept;                                // http, https, ws, wss, ftp, file
    const std::string& username() const noexcept { return username_; }  // percent-encoded
    const std::optional<std::string>& password() const noexcept { return password_; }
    // A user name or a non-empty password.
    bool has_credentials() const noexcept { return !username_.empty() || (password_ && !password_->empty()); }

    HostKind host_kind() const noexcept { return host_kind_; }
    // Domain: lower-case ASCII ("xn--" labels for international names); IPv4 dotted; IPv6
    // without brackets; opaque as written. Empty without a host.
    const std::string& host() const noexcept { return host_; }
    // The address of an IPv4 or IPv6 host.
    const std::optional<IpAddress>& ip() const noexcept { return ip_; }
    // The port written in the URL, unless it is the scheme's default.
    const std::optional<std::uint16_t>& port() const noexcept { return port_; }
    // The written port, else the scheme's default (443 for https, 80 for http), else nothing.
    std::optional<std::uint16_t> port_or_default() const noexcept;

    const std::string& path() const noexcept { return path_; }  // "/a/b" or an opaque path
    const std::optional<std::string>& query() const noexcept { return query_; }
    const std::optional<std::string>& fragment() const noexcept { return fragment_; }

    // The whole URL.
    std::string href() const;
    // The form a request goes out with: no user part and no fragment.
    std::string request_target() const;
    // The host as it stands in a URL: IPv6 in brackets.
    std::string host_for_url() const;

private:
    friend class UrlParser;
    std::string scheme_;
    std::string username_;
    std::optional<std::string> password_;
    HostKind host_kind_ = HostKind::none;
    bool has_authority_ = false;
    std::string host_;
    std::optional<IpAddress> ip_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The default port of a special scheme (443 for "https"), else nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace rerud::support::net
