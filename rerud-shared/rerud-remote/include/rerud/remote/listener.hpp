// The TCP listener phones reach the desktop through: one dual-stack socket serving IPv6 and
// IPv4 phones, optionally announced on the local network, and an accept loop that serves only
// local peers (a private range, or an IPv6 address on one of this computer's links), at most
// 16 sessions at once and 4 per peer address, each session one task. Dropping the listener's
// handle closes the socket, ends every session it runs and withdraws the announcement.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/desktop/session.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/tcp.hpp>

namespace rerud::remote::listener {

using namespace std::chrono_literals;
using companion::RemoteApp;

inline constexpr std::size_t kMaxSessions = 16;
inline constexpr std::size_t kMaxSessionsPerPeer = 4;
inline constexpr Clock::duration kAcceptPause = 200ms;
inline constexpr int kBacklog = 1024;

// IPv4 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16, 100.64/10; IPv6 ::1, fc00::/7, fe80::/10;
// an IPv4-mapped IPv6 address by its IPv4 address.
bool is_private_range(const IpAddress& ip);

struct InterfaceAddress {
    IpAddress address;
    IpAddress netmask;
    bool loopback = false;
    bool point_to_point = false;
    std::string name;  // the interface's name ("eth0", "wlp2s0")
    bool up = true;    // administratively up and running
};
// This computer's interface addresses with their netmasks; nothing when they cannot be read.
std::optional<std::vector<InterfaceAddress>> interface_addresses();
// An IPv6 peer inside the prefix (48 bits or longer) of an IPv6 address of this computer that
// is not ::1 and not on a point-to-point interface. IPv4 peers never are, also in
// their mapped form ::ffff:a.b.c.d.
bool is_on_link(const IpAddress& peer, const std::vector<InterfaceAddress>& interfaces);
bool is_on_link(const IpAddress& peer);

// The addresses a phone on the local network may reach the listener at: private-range IPv4
// addresses of running, not point-to-point interfaces that are no VPN, container or virtual
// bridge, ranked 192.x, 10.x, 172.x, 100.64.x, then by address; duplicates dropped.
std::vector<SocketAddress> local_addresses(std::uint16_t port, const std::vector<InterfaceAddress>& interfaces);
std::vector<SocketAddress> local_addresses(std::uint16_t port);

// An IPv6 socket on [::] that takes IPv4 too (IPV6_V6ONLY 0, SO_REUSEADDR 1, backlog 1024,
// non-blocking); the error number of the first failing step.
base::expected<TcpListener, int> bind_dual_stack(IoLoop& loop, std::uint16_t port);

// A registered local-network announcement; dropping it withdraws it.
class Announcement {
public:
    virtual ~Announcement() = default;
};

// What the listener needs of the companion beside the session host. [pool]: called on the
// blocking pool; [any]: from any thread, at once.
class ListenerHost {
public:
    virtual ~ListenerHost() = default;
    // [pool] Announces the listener of `app` on `port` on the local network.
    virtual base::expected<std::unique_ptr<Announcement>, std::string> announce(RemoteApp app, std::uint16_t port) = 0;
    // [pool] Every session's end, in order or not (records when the pairing was last seen).
    virtual void session_ended(const desktop::SessionResult& result) = 0;
    // [pool] The port remembered from an earlier start, and remembering a new one.
    virtual std::optional<std::uint16_t> remembered_port() = 0;
    virtual base::expected<void, std::string> remember_port(std::uint16_t port) = 0;
    // [pool] Whether a pairing still needs the listener (a stored or pending key, or a QR key
    // that has not expired).
    virtual bool needs_listener() = 0;
    // [pool] Whether the shared pairing file changed on disk since it was last read.
    virtual bool pairings_changed() = 0;
    // [pool] The one-time preparation the first time the companion is found switched on.
    virtual void prepare_once() = 0;
    // [pool] Shares the pairings with the other suite apps; true when anything changed.
    virtual bool share_round() = 0;
    // [any] The user interface should refresh the companion's status.
    virtual void changed() = 0;
};

struct ListenOptions {
    SocketAddress bind;  // 0.0.0.0 tries a dual-stack socket on [::] first
    bool announce = false;
    RemoteApp app = RemoteApp::Rure;
    // When set, a connection that arrives while the companion is switched off (the "disabled"
    // file in this folder) is closed unread.
    std::optional<std::filesystem::path> switch_folder;
    desktop::SessionContext session;
};

// A running listener. Lives on the loop's thread and is dropped there.
class ListenerHandle {
public:
    ~ListenerHandle();
    ListenerHandle(const ListenerHandle&) = delete;
    ListenerHandle& operator=(const ListenerHandle&) = delete;
    const SocketAddress& local_address() const { return local_; }

    // The accept loop's and sessions' tasks, and the announcement (internal).
    ListenerHandle(IoLoop& loop, SocketAddress local, std::unique_ptr<Announcement> announcement);
    TaskScope& scope() { return *scope_; }

private:
    std::unique_ptr<TaskScope> scope_;
    std::unique_ptr<Announcement> announcement_;
    SocketAddress local_;
};

// Binds, announces and starts the accept loop. Runs on the loop.
Task<base::expected<std::unique_ptr<ListenerHandle>, ListenerError>> listen(
    ListenOptions options, std::shared_ptr<desktop::SessionHost> host, std::shared_ptr<ListenerHost> listener_host);

}  // namespace rerud::remote::listener
