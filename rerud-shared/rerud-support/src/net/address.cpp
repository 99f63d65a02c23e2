#include <rerud/support/net/address.hpp>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace rerud::support::net {

IpAddress IpAddress::v4(std::uint32_t value) noexcept {
    IpAddress a;
    a.family_ = Family::v4;
    a.bytes_[0] = static_cast<std::uint8_t>(value >> 24);
    a.bytes_[1] = static_cast<std::uint8_t>(value >> 16);
    a.bytes_[2] = static_cast<std::uint8_t>(value >> 8);
    a.bytes_[3] = static_cast<std::uint8_t>(value);
    return a;
}

IpAddress IpAddress::v6(const std::array<std::uint8_t, 16>& bytes) noexcept {
    IpAddress a;
    a.family_ = Family::v6;
    a.bytes_ = bytes;
    return a;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    const std::string s(text);
    std::array<std::uint8_t, 16> bytes{};
    if (::inet_pton(AF_INET, s.c_str(), bytes.data()) == 1) {
        return v4(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
                  bytes[3]);
    }
    if (::inet_pton(AF_INET6, s.c_str(), bytes.data()) == 1) return v6(bytes);
    return std::nullopt;
}

std::uint32_t IpAddress::v4_value() const noexcept {
    return std::uint32_t{bytes_[0]} << 24 | std::uint32_t{bytes_[1]} << 16 | std::uint32_t{bytes_[2]} << 8 |
           bytes_[3];
}

std::uint16_t IpAddress::segment(int index) const noexcept {
    return static_cast<std::uint16_t>(bytes_[static_cast<std::size_t>(index) * 2] << 8 |
                                      bytes_[static_cast<std::size_t>(index) * 2 + 1]);
}

std::string IpAddress::to_string() const {
    if (is_v4()) return fmt::format("{}.{}.{}.{}", bytes_[0], bytes_[1], bytes_[2], bytes_[3]);
    // The first longest run of at least two zero groups is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (segment(i) != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && segment(j) == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", segment(i));
        if (i < 7) out += ':';
    }
    return out;
}

bool is_non_public_ipv4(std::uint32_t a) noexcept {
    const auto in = [a](std::uint32_t network, int prefix) {
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        return (a & mask) == network;
    };
    if (in(0xC0000000, 24)) return a != 0xC0000009 && a != 0xC000000A;  // 192.0.0.0/24 but .9 and .10
    return in(0x00000000, 8) ||     // this network
           in(0x0A000000, 8) ||     // private
           in(0x64400000, 10) ||    // shared address space
           in(0x7F000000, 8) ||     // loopback
           in(0xA9FE0000, 16) ||    // link-local
           in(0xAC100000, 12) ||    // private
           in(0xC0000200, 24) ||    // documentation
           in(0xC0586300, 24) ||    // former 6to4 relay anycast
           in(0xC0A80000, 16) ||    // private
           in(0xC6120000, 15) ||    // benchmarking
           in(0xC6336400, 24) ||    // documentation
           in(0xCB007100, 24) ||    // documentation
           a >= 0xE0000000;         // multicast, reserved, broadcast
}

namespace {

bool ipv4_public(std::uint32_t a) noexcept {
    return a != 0xFFFFFFFF && (a & 0xF0000000) != 0xE0000000 && !is_non_public_ipv4(a);
}

}  // namespace

bool is_public_ip(const IpAddress& address) noexcept {
    if (address.is_v4()) return ipv4_public(address.v4_value());
    const auto& b = address.bytes();
    const std::uint32_t low = std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 |
                              b[15];
    bool first_80_zero = true;
    for (int i = 0; i < 5; ++i) first_80_zero = first_80_zero && address.segment(i) == 0;
    if (first_80_zero && (address.segment(5) == 0 || address.segment(5) == 0xFFFF)) return ipv4_public(low);
    if (address.segment(0) == 0x0064 && address.segment(1) == 0xFF9B && address.segment(2) == 0 &&
        address.segment(3) == 0 && address.segment(4) == 0 && address.segment(5) == 0) {
        return !is_non_public_ipv4(low);
    }
    const std::uint16_t s0 = address.segment(0);
    const std::uint16_t s1 = address.segment(1);
    if (s0 < 0x2000 || s0 > 0x3FFF) return false;
    if (s0 == 0x2002) return false;                  // 6to4
    if (s0 == 0x2001 && s1 == 0x0DB8) return false;  // documentation
    if (s0 == 0x3FFF && s1 < 0x1000) return false;   // documentation
    if (s0 == 0x2001 && s1 <= 0x01FF) {              // protocol assignments, with public sub-blocks
        const bool anycast = s1 == 0x0001 && address.segment(2) == 0 && address.segment(3) == 0 &&
                             address.segment(4) == 0 && address.segment(5) == 0 && address.segment(6) == 0 &&
                             address.segment(7) >= 1 && address.segment(7) <= 3;
        const bool amt = s1 == 0x0003;
        const bool as112 = s1 == 0x0004 && address.segment(2) == 0x0112;
        const bool orchid = s1 >= 0x0020 && s1 <= 0x003F;
        return anycast || amt || as112 || orchid;
    }
    return true;
}

}  // namespace rerud::support::net
