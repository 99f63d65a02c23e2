// IP addresses and the test whether one is a public destination: an address a request that
// a user typed in may reach, as opposed to the user's own machine, the local network and the
// special-purpose ranges (documentation, benchmarking, multicast and the like).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rerud::support::net {

// An IPv4 address (the first four bytes, network order) or an IPv6 address (all sixteen).
class IpAddress {
public:
    enum class Family : std::uint8_t { v4, v6 };

    static IpAddress v4(std::uint32_t value) noexcept;  // host order: 0x7f000001 is 127.0.0.1
    static IpAddress v6(const std::array<std::uint8_t, 16>& bytes) noexcept;
    // Dotted decimal ("10.0.0.1") or the textual IPv6 forms ("::1", "::ffff:10.0.0.1"); no
    // brackets, no zone. Nothing for anything else.
    static std::optional<IpAddress> parse(std::string_view text);

    Family family() const noexcept { return family_; }
    bool is_v4() const noexcept { return family_ == Family::v4; }
    std::uint32_t v4_value() const noexcept;  // host order; only for IPv4
    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
    // The 16-bit groups of an IPv6 address.
    std::uint16_t segment(int index) const noexcept;

    // "10.0.0.1"; IPv6 in the shortest form (RFC 5952: lower case, the longest run of two or
    // more zero groups as "::"), without brackets.
    std::string to_string() const;

    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

private:
    Family family_ = Family::v4;
    std::array<std::uint8_t, 16> bytes_{};
};

// True for the IPv4 ranges that are not public destinations: 0.0.0.0/8, 10.0.0.0/8,
// 100.64.0.0/10, 127.0.0.0/8, 169.254.0.0/16, 172.16.0.0/12, 192.0.0.0/24 (except 192.0.0.9
// and 192.0.0.10), 192.0.2.0/24, 192.88.99.0/24, 192.168.0.0/16, 198.18.0.0/15,
// 198.51.100.0/24, 203.0.113.0/24 and everything from 224.0.0.0 up.
bool is_non_public_ipv4(std::uint32_t address) noexcept;

// IPv4: public unless non-public as above. IPv6: the IPv4-compatible and IPv4-mapped forms
// (which include :: and ::1) and the NAT64 prefix 64:ff9b::/96 are judged by the embedded
// IPv4 address; otherwise only global unicast (2000::/3) is public, without 2002::/16,
// 2001:db8::/32, 3fff::/20 and the protocol-assignment block 2001::/23, of which
// 2001:1::1 to 2001:1::3, 2001:3::/32, 2001:4:112::/48 and 2001:20::/27 stay public.
bool is_public_ip(const IpAddress& address) noexcept;

}  // namespace rerud::support::net
