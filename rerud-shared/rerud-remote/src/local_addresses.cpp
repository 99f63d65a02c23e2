#include <algorithm>
#include <array>
#include <string_view>

#include <rerud/remote/listener.hpp>

namespace rerud::remote::listener {
namespace {

constexpr std::array<std::string_view, 7> kContains = {"wireguard", "openvpn", "vpn", "nordlynx", "tap-windows",
                                                        "default switch", "wsl"};
constexpr std::array<std::string_view, 22> kPrefixes = {
    "docker", "veth", "br-",    "vbox",  "utun",    "zt",      "virbr", "vmnet", "virtualbox", "vmware", "tailscale",
    "podman", "cni",  "flannel", "lxdbr", "incusbr", "bridge1", "tun",   "tap",   "wg",         "ppp",    "ipsec"};

bool virtual_or_vpn(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    for (const auto part : kContains) {
        if (name.find(part) != std::string::npos) return true;
    }
    for (const auto prefix : kPrefixes) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

int rank(const IpAddress& ip) {
    switch (ip.bytes[0]) {
        case 192: return 0;
        case 10: return 1;
        case 172: return 2;
        default: return 3;
    }
}

}  // namespace

std::vector<SocketAddress> local_addresses(std::uint16_t port, const std::vector<InterfaceAddress>& interfaces) {
    std::vector<SocketAddress> out;
    for (const auto& iface : interfaces) {
        if (!iface.up || iface.point_to_point || iface.address.v6) continue;
        const auto& b = iface.address.bytes;
        if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
        if (virtual_or_vpn(iface.name) || !is_private_range(iface.address)) continue;
        out.push_back(SocketAddress{iface.address, port});
    }
    std::sort(out.begin(), out.end(), [](const SocketAddress& a, const SocketAddress& b) {
        return std::tuple(rank(a.ip), a.ip.bytes, a.port) < std::tuple(rank(b.ip), b.ip.bytes, b.port);
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<SocketAddress> local_addresses(std::uint16_t port) {
    const auto interfaces = interface_addresses();
    return interfaces ? local_addresses(port, *interfaces) : std::vector<SocketAddress>{};
}

}  // namespace rerud::remote::listener
