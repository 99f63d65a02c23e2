#include <rerud/remote/listener.hpp>

#include <cerrno>
#include <cstring>
#include <map>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/companion/remote_folder.hpp>

namespace rerud::remote::listener {
namespace {

using base::unexpected;

std::shared_ptr<spdlog::logger> logger() { return base::log::get("rerud_remote::listener"); }

bool is_v4_mapped(const IpAddress& ip) {
    if (!ip.v6) return false;
    for (int i = 0; i < 10; ++i) {
        if (ip.bytes[static_cast<std::size_t>(i)] != 0) return false;
    }
    return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

bool private_v4(const std::uint8_t* b) {
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
}

bool is_loopback_v6(const IpAddress& ip) {
    if (!ip.v6) return false;
    for (int i = 0; i < 15; ++i) {
        if (ip.bytes[static_cast<std::size_t>(i)] != 0) return false;
    }
    return ip.bytes[15] == 1;
}

int close_with(int fd, int err) {
    ::close(fd);
    return err;
}

// A listening socket bound to the address (IPv4 or IPv6), SO_REUSEADDR set.
base::expected<int, int> bind_plain(const SocketAddress& address) {
    const int fd = ::socket(address.ip.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return unexpected(errno);
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return unexpected(close_with(fd, errno));
    sockaddr_storage sa{};
    const socklen_t len = address.to_sockaddr(sa);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) return unexpected(close_with(fd, errno));
    if (::listen(fd, kBacklog) != 0) return unexpected(close_with(fd, errno));
    return fd;
}

bool is_ipv4_unspecified(const SocketAddress& a) {
    return !a.ip.v6 && a.ip.bytes[0] == 0 && a.ip.bytes[1] == 0 && a.ip.bytes[2] == 0 && a.ip.bytes[3] == 0;
}

// Sessions running from one listener, in all and per peer address.
struct AcceptState {
    std::size_t sessions = 0;
    std::map<IpAddress, std::size_t> per_peer;
};

// A running session's place in the counts; given back when the session task ends or is dropped.
class SessionSlot {
public:
    SessionSlot(std::shared_ptr<AcceptState> state, const IpAddress& peer) : state_(std::move(state)), peer_(peer) {
        ++state_->sessions;
        ++state_->per_peer[peer_];
    }
    SessionSlot(const SessionSlot&) = delete;
    SessionSlot& operator=(const SessionSlot&) = delete;
    ~SessionSlot() {
        --state_->sessions;
        auto it = state_->per_peer.find(peer_);
        if (it != state_->per_peer.end() && --it->second == 0) state_->per_peer.erase(it);
    }

private:
    std::shared_ptr<AcceptState> state_;
    IpAddress peer_;
};

// `slot` holds the session's place in the counts for as long as the task lives.
Task<void> serve_connection(TcpStream stream, [[maybe_unused]] std::unique_ptr<SessionSlot> slot, ListenOptions options,
                            std::shared_ptr<desktop::SessionHost> host, std::shared_ptr<ListenerHost> listener_host) {
    BlockingPool& pool = *options.session.pool;
    stream.set_nodelay();
    if (options.switch_folder) {
        // Switched off means closed: until the supervisor stops the listener, nothing is read.
        auto read_switch = [folder = *options.switch_folder] { return companion::is_enabled(folder); };
        const bool on = co_await run_blocking(pool, std::move(read_switch));
        if (!on) co_return;
    }
    auto result = std::make_shared<desktop::SessionResult>(co_await desktop::run_session(std::move(stream), host, options.session));
    if (!*result) logger()->info("companion session ended: {}", result->error().to_string());
    auto report = [listener_host, result] { listener_host->session_ended(*result); };
    co_await run_blocking(pool, std::move(report));
}

Task<void> accept_loop(TcpListener socket, TaskScope& scope, ListenOptions options,
                       std::shared_ptr<desktop::SessionHost> host, std::shared_ptr<ListenerHost> listener_host) {
    auto state = std::make_shared<AcceptState>();
    BlockingPool& pool = *options.session.pool;
    for (;;) {
        auto accepted = co_await socket.accept();
        if (!accepted) {
            logger()->warn("companion listener accept failed: {}", os_error_text(accepted.error()));
            co_await sleep_for(kAcceptPause);
            continue;
        }
        const IpAddress peer = accepted->peer;
        if (!is_private_range(peer)) {
            auto check = [peer] { return is_on_link(peer); };
            const bool on_link = co_await run_blocking(pool, std::move(check));
            if (!on_link) continue;  // the connection closes as it goes
        }
        if (state->sessions >= kMaxSessions) continue;
        auto found = state->per_peer.find(peer);
        if (found != state->per_peer.end() && found->second >= kMaxSessionsPerPeer) continue;
        auto slot = std::make_unique<SessionSlot>(state, peer);
        scope.spawn(serve_connection(std::move(accepted->stream), std::move(slot), options, host, listener_host));
    }
}

}  // namespace

bool is_private_range(const IpAddress& ip) {
    if (!ip.v6) return private_v4(ip.bytes.data());
    if (is_v4_mapped(ip)) return private_v4(ip.bytes.data() + 12);
    const unsigned first = (static_cast<unsigned>(ip.bytes[0]) << 8) | ip.bytes[1];
    return (first & 0xfe00) == 0xfc00 || is_loopback_v6(ip) || (first & 0xffc0) == 0xfe80;
}

std::optional<std::vector<InterfaceAddress>> interface_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
        const int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        auto address = SocketAddress::from_sockaddr(i->ifa_addr, len);
        sockaddr_storage mask_storage{};
        std::memcpy(&mask_storage, i->ifa_netmask, len);
        mask_storage.ss_family = static_cast<sa_family_t>(family);
        auto mask = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&mask_storage), len);
        if (!address || !mask) continue;
        out.push_back({address->ip, mask->ip, (i->ifa_flags & IFF_LOOPBACK) != 0, (i->ifa_flags & IFF_POINTOPOINT) != 0,
                       i->ifa_name != nullptr ? i->ifa_name : "",
                       (i->ifa_flags & IFF_UP) != 0 && (i->ifa_flags & IFF_RUNNING) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

bool is_on_link(const IpAddress& peer, const std::vector<InterfaceAddress>& interfaces) {
    // An IPv4 host stays one in mapped form: only the private ranges admit it, never a prefix of
    // an interface that happens to span the mapped addresses.
    if (!peer.v6 || is_v4_mapped(peer)) return false;
    for (const auto& iface : interfaces) {
        if (!iface.address.v6 || is_loopback_v6(iface.address) || iface.point_to_point) continue;
        // Only prefixes of 48 bits or more: the mask's first six bytes all set.
        bool long_prefix = true;
        for (int i = 0; i < 6; ++i) long_prefix = long_prefix && iface.netmask.bytes[static_cast<std::size_t>(i)] == 0xff;
        if (!long_prefix) continue;
        bool inside = true;
        for (std::size_t i = 0; i < 16; ++i) {
            if (((peer.bytes[i] ^ iface.address.bytes[i]) & iface.netmask.bytes[i]) != 0) inside = false;
        }
        if (inside) return true;
    }
    return false;
}

bool is_on_link(const IpAddress& peer) {
    if (!peer.v6 || is_v4_mapped(peer)) return false;
    auto interfaces = interface_addresses();
    return interfaces && is_on_link(peer, *interfaces);
}

base::expected<TcpListener, int> bind_dual_stack(IoLoop& loop, std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unexpected(errno);
    const int zero = 0;
    const int one = 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) return unexpected(close_with(fd, errno));
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return unexpected(close_with(fd, errno));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    sa.sin6_addr = in6addr_any;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return unexpected(close_with(fd, errno));
    if (::listen(fd, kBacklog) != 0) return unexpected(close_with(fd, errno));
    return TcpListener(loop, fd);  // switches to non-blocking mode
}

ListenerHandle::ListenerHandle(IoLoop& loop, SocketAddress local, std::unique_ptr<Announcement> announcement)
    : scope_(std::make_unique<TaskScope>(loop)), announcement_(std::move(announcement)), local_(local) {}

ListenerHandle::~ListenerHandle() {
    // The accept loop and every session first, then the announcement.
    scope_.reset();
    announcement_.reset();
}

Task<base::expected<std::unique_ptr<ListenerHandle>, ListenerError>> listen(
    ListenOptions options, std::shared_ptr<desktop::SessionHost> host, std::shared_ptr<ListenerHost> listener_host) {
    IoLoop& loop = *IoLoop::current();
    std::optional<TcpListener> socket;
    if (is_ipv4_unspecified(options.bind)) {
        auto dual = bind_dual_stack(loop, options.bind.port);
        if (dual) {
            socket.emplace(std::move(*dual));
        } else {
            logger()->info("companion listener: no IPv6 ({}), IPv4 only", os_error_text(dual.error()));
        }
    }
    if (!socket) {
        auto plain = bind_plain(options.bind);
        if (!plain) co_return unexpected(ListenerError{ListenerError::Kind::Bind, os_error_text(plain.error())});
        socket.emplace(loop, *plain);
    }
    auto local = socket->local_address();
    if (!local) co_return unexpected(ListenerError{ListenerError::Kind::Bind, os_error_text(errno)});
    std::unique_ptr<Announcement> announcement;
    if (options.announce) {
        auto announce = [listener_host, app = options.app, port = local->port] { return listener_host->announce(app, port); };
        auto announced = co_await run_blocking(*options.session.pool, std::move(announce));
        if (!announced) co_return unexpected(ListenerError{ListenerError::Kind::Discovery, announced.error()});
        announcement = std::move(*announced);
    }
    auto handle = std::make_unique<ListenerHandle>(loop, *local, std::move(announcement));
    TaskScope& scope = handle->scope();
    scope.spawn(accept_loop(std::move(*socket), scope, std::move(options), std::move(host), std::move(listener_host)));
    co_return handle;
}

}  // namespace rerud::remote::listener
