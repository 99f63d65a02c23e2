// The listener and its supervisor: which peers are served, the session limits, the suite's
// switch, the port file and the remembered port, a failed bind, and dropping the listener.
#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include <rerud/base/log.hpp>
#include <rerud/remote/link.hpp>
#include <rerud/remote/listener.hpp>

#include "support/listener_fixture.hpp"
#include "support/log_lines.hpp"
#include "support/phone.hpp"

namespace rerud::remote::listener {
namespace {

using testing_support::Bytes;
using namespace std::chrono_literals;

class ListenerTest : public testing_support::ListenerFixture {
protected:
    // A hello the desktop answers with its refusal byte: proof that the connection is served.
    bool served(int fd) {
        testing_support::Phone p(::dup(fd));
        if (!p.send_raw_frame(p.hello(noise::SecretKey(Bytes(32, 0xee))))) return false;
        return testing_support::to_hex(p.read_to_end()) == "0000000101";
    }
    // A new connection from `source`, served as above.
    bool served_from(const char* source) {
        const int fd = connect_from(source);
        const bool ok = served(fd);
        ::close(fd);
        return ok;
    }
    // Whether the desktop hung up within `limit_ms`, by an orderly end or a reset, sending nothing more.
    static bool hung_up(int fd, int limit_ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limit_ms) <= 0) return false;
        char c = 0;
        const ssize_t r = ::recv(fd, &c, 1, MSG_DONTWAIT);
        return r == 0 || (r < 0 && errno == ECONNRESET);
    }
};

IpAddress ip(const char* text) { return *IpAddress::parse(text); }

// A listening socket on every address at `port`, IPv6 and IPv4 where there is IPv6.
int block_port(std::uint16_t port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int zero = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(fd, 1) == 0) return fd;
        ::close(fd);
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    return fd;
}

TEST(ListenerAddresses, PrivateRanges) {
    for (const char* yes : {"10.1.2.3", "127.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.1.1", "169.254.3.4",
                            "100.64.0.1", "100.127.255.1", "::1", "fd12::1", "fc00::5", "fe80::1", "febf::1",
                            "::ffff:10.1.2.3", "::ffff:192.168.1.20"}) {
        EXPECT_TRUE(is_private_range(ip(yes))) << yes;
    }
    for (const char* no : {"8.8.8.8", "172.15.0.1", "172.32.0.1", "100.63.0.1", "100.128.0.1", "fec0::1",
                           "2001:db8::1", "::ffff:8.8.8.8", "::2"}) {
        EXPECT_FALSE(is_private_range(ip(no))) << no;
    }
}

TEST(ListenerAddresses, OnLinkPeersShareALongPrefixOfAnOrdinaryInterface) {
    auto iface = [](const char* address, const char* mask, bool loopback = false, bool p2p = false) {
        return InterfaceAddress{ip(address), ip(mask), loopback, p2p, "eth0", true};
    };
    const char* m64 = "ffff:ffff:ffff:ffff::";
    struct Case {
        std::vector<InterfaceAddress> interfaces;
        const char* peer;
        bool on_link;
    };
    const std::vector<Case> cases = {
        {{iface("2001:db8:1:2::10", m64)}, "2001:db8:1:2::50", true},
        {{iface("2001:db8:1:3::10", m64)}, "2001:db8:1:2::50", false},
        {{iface("2001:db8:1:2::10", "ffff:ffff:ff00::")}, "2001:db8:1:2::50", false},  // a /40 admits nobody
        {{iface("2001:db8:1:2::10", "ffff:ffff:ffff::")}, "2001:db8:1:9::50", true},   // a /48 does
        // a /128 holds only itself
        {{iface("2001:db8:1:2::10", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")}, "2001:db8:1:2::50", false},
        {{iface("2001:db8:1:2::10", m64, false, true)}, "2001:db8:1:2::50", false},    // point-to-point
        {{iface("::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true)}, "::1", false},
        {{iface("192.168.1.10", "255.255.255.0")}, "192.168.1.20", false},             // IPv4 never
        {{iface("2001:db8:1:2::10", m64)}, "::ffff:192.168.1.20", false},
        // an IPv4 host in mapped form is judged as IPv4 alone, even where an interface's prefix
        // spans the mapped addresses
        {{iface("::2", m64)}, "::ffff:8.8.8.8", false},
        {{iface("::ffff:8.8.8.1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00")}, "::ffff:8.8.8.8", false},
        {{}, "2001:db8:1:2::50", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_on_link(ip(c.peer), c.interfaces), c.on_link) << c.peer;
}

TEST(ListenerAddresses, LocalAddressesAreRankedPrivateIpv4OfOrdinaryInterfaces) {
    auto iface = [](const char* name, const char* address, bool up = true, bool p2p = false) {
        return InterfaceAddress{ip(address), ip("255.255.255.0"), false, p2p, name, up};
    };
    const std::vector<InterfaceAddress> interfaces = {
        iface("eth0", "172.20.0.5"),      iface("wlan0", "10.1.2.3"),       iface("eth1", "192.168.1.20"),
        iface("eth2", "100.64.0.9"),      iface("eth0", "192.168.1.20"),    iface("eth3", "192.168.0.7"),
        iface("lo", "127.0.0.1"),         iface("eth4", "169.254.3.3"),     iface("eth5", "8.8.8.8"),
        iface("docker0", "172.17.0.1"),   iface("Tailscale0", "100.100.1.1"), iface("wg0", "10.9.0.1"),
        iface("MyVPN", "10.8.0.1"),       iface("eth6", "10.0.0.9", false), iface("ppp0", "10.7.0.1"),
        iface("eth7", "10.6.0.1", true, true), iface("eth8", "fd00::5"),
    };
    std::vector<std::string> got;
    for (const auto& a : local_addresses(40123, interfaces)) got.push_back(a.to_string());
    EXPECT_EQ(got, (std::vector<std::string>{"192.168.0.7:40123", "192.168.1.20:40123", "10.1.2.3:40123",
                                             "172.20.0.5:40123", "100.64.0.9:40123"}));
    EXPECT_TRUE(local_addresses(40123, {}).empty());
}

TEST(ListenerAddresses, VirtualAndVpnInterfacesAreNeverOffered) {
    const struct {
        const char* name;
        bool offered;
    } cases[] = {
        // named anywhere in the name, in any case
        {"wireguard0", false}, {"my-openvpn", false}, {"corpVPN", false}, {"nordlynx", false},
        {"Ethernet 2 (TAP-Windows)", false}, {"Default Switch", false}, {"WSL", false},
        // at the start of the name
        {"docker0", false}, {"veth1a2b", false}, {"br-5f3c", false}, {"vboxnet0", false}, {"utun3", false},
        {"zt5u4y", false}, {"virbr0", false}, {"vmnet8", false}, {"VirtualBox Host-Only", false},
        {"vmware1", false}, {"tailscale0", false}, {"podman1", false}, {"cni0", false}, {"flannel.1", false},
        {"lxdbr0", false}, {"incusbr0", false}, {"bridge100", false}, {"tun0", false}, {"tap0", false},
        {"wg0", false}, {"ppp0", false}, {"ipsec0", false},
        // ordinary interfaces, also when a prefix turns up later in the name
        {"eth0", true}, {"wlp2s0", true}, {"enp3s0", true}, {"mydocker0", true}, {"eth-wg", true}, {"br0", true},
    };
    for (const auto& c : cases) {
        const std::vector<InterfaceAddress> one = {
            InterfaceAddress{ip("192.168.50.4"), ip("255.255.255.0"), false, false, c.name, true}};
        EXPECT_EQ(local_addresses(40123, one).size(), c.offered ? 1u : 0u) << c.name;
    }
}

TEST_F(ListenerTest, StartsOnAFreePortSharesItAndRemembersIt) {
    // The listener is started and stopped by hand here: a supervisor round in between would
    // start it again on its own, whether a tick or the remote folder's first appearance (the
    // port file's) woke it.
    config_.tick = std::chrono::hours(1);
    config_.watch_remote_folder = false;
    start_service();
    ASSERT_TRUE(listening());
    const std::uint16_t first = port();
    EXPECT_NE(first, 0);
    EXPECT_EQ(read_port_file(), std::to_string(first));
    // The folders it had to make for the port file, and the file, are the user's alone.
    const struct {
        std::filesystem::path path;
        unsigned mode;
    } modes[] = {{config_.remote_folder, 0700}, {config_.remote_folder / "apps", 0700},
                 {config_.remote_folder / "apps" / "rure.port", 0600}};
    for (const auto& m : modes) {
        EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(m.path).permissions()) & 07777u, m.mode) << m.path;
    }
    EXPECT_EQ(listener_host_->remembered_port(), std::optional<std::uint16_t>(first));
    EXPECT_EQ(listener_host_->announcements, 1);
    EXPECT_GE(listener_host_->changes, 1);

    (void)loop_.block_on(service_->stop_listener());
    EXPECT_FALSE(listening());
    EXPECT_FALSE(std::filesystem::exists(config_.remote_folder / "apps" / "rure.port"));
    EXPECT_EQ(listener_host_->announcements, 0);

    // Started again: the remembered port, not remembered a second time.
    (void)loop_.block_on(service_->start_listener());
    EXPECT_EQ(port(), first);
    EXPECT_EQ(listener_host_->remembered_saves, 1);
    (void)loop_.block_on(service_->stop_listener());

    // Taken meanwhile: another free port, remembered instead.
    const int blocker = block_port(first);
    (void)loop_.block_on(service_->start_listener());
    EXPECT_NE(port(), first);
    EXPECT_EQ(listener_host_->remembered_port(), std::optional<std::uint16_t>(port()));
    EXPECT_EQ(read_port_file(), std::to_string(port()));
    ::close(blocker);
}

TEST_F(ListenerTest, ListensOnTheDualStackSocketWhereThereIsIPv6) {
    start_service();
    char hex_port[8];
    std::snprintf(hex_port, sizeof hex_port, "%04X", port());
    std::ifstream tcp6("/proc/net/tcp6");
    if (!tcp6) GTEST_SKIP() << "no IPv6 here";
    // [::] and the port, listening (state 0A), in the IPv6 table.
    bool on_any = false;
    for (std::string line; std::getline(tcp6, line);) {
        on_any = on_any || (line.find(std::string(32, '0') + ":" + hex_port) != std::string::npos &&
                            line.find(" 0A ") != std::string::npos);
    }
    EXPECT_TRUE(on_any);
    // ss names a dual-stack socket on [::] "*" (a socket for IPv6 alone "[::]").
    auto out = testing_support::run_python(
        "import subprocess,sys\nsys.stdout.write(subprocess.run(['ss','-ltnH'],capture_output=True,text=True).stdout)", {});
    if (!out) GTEST_SKIP() << "ss is not available";
    const std::string p = std::to_string(port());
    EXPECT_TRUE(out->find("*:" + p + " ") != std::string::npos || out->find("[::]:" + p + " ") != std::string::npos) << *out;
}

TEST_F(ListenerTest, AFailedBindIsReportedToTheUserUntilAStartSucceeds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    config_.bind = SocketAddress{IpAddress::v4(127, 0, 0, 1), ntohs(at.sin_port)};
    base::log::Capture log;
    start_service();
    EXPECT_FALSE(listening());
    EXPECT_EQ(service_->status_error(), std::optional<std::string>(texts::kListenerFailed));
    EXPECT_TRUE(testing_support::has_line(log, "rozad azozar: listener failed: could not open the port: Address already in use"));
    ::close(fd);
    (void)loop_.block_on(service_->start_listener());
    EXPECT_TRUE(listening());
    EXPECT_FALSE(service_->status_error());
}

TEST_F(ListenerTest, AFailedAnnouncementFailsTheStart) {
    listener_host_->announce_error = "no responder";
    base::log::Capture log;
    start_service();
    EXPECT_FALSE(listening());
    EXPECT_EQ(service_->status_error(), std::optional<std::string>(texts::kListenerFailed));
    EXPECT_TRUE(testing_support::has_line(log, "rozad azozar: listener failed: local network discovery: no responder"));
}

TEST_F(ListenerTest, SixteenSessionsInAllAndFourPerAddress) {
    start_service();
    std::vector<int> open;
    for (int i = 0; i < 4; ++i) open.push_back(connect_from("127.0.0.1"));
    const int fifth = connect_from("127.0.0.1");
    EXPECT_TRUE(closed_within(fifth, 20000));
    for (int fd : open) EXPECT_FALSE(closed_within(fd, 0));
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        for (int i = 0; i < 4; ++i) open.push_back(connect_from(source));
    }
    const int seventeenth = connect_from("127.0.0.5");
    EXPECT_TRUE(closed_within(seventeenth, 20000));
    for (int fd : open) EXPECT_FALSE(closed_within(fd, 0));
    // One of the first address's sessions ends: that address is served again.
    ::close(open.front());
    ASSERT_TRUE(eventually([&] { return listener_host_->results().size() == 1; }));
    const int again = connect_from("127.0.0.1");
    EXPECT_TRUE(served(again));
    for (int fd : {fifth, seventeenth, again}) ::close(fd);
    for (std::size_t i = 1; i < open.size(); ++i) ::close(open[i]);
}

TEST_F(ListenerTest, SwitchedOffMeansClosedAndTheNextTickStopsTheListener) {
    config_.tick = std::chrono::hours(1);  // no tick during the first part
    config_.watch_remote_folder = false;   // nor a look at the switch's file when it appears
    start_service();
    const std::uint16_t running = port();
    ASSERT_NE(running, 0);
    std::filesystem::create_directories(config_.remote_folder);
    { std::ofstream((config_.remote_folder / "disabled").string()) << "off\n"; }
    // Still bound, but nothing is read any more: even a proper hello gets no answer.
    const int fd = connect_from("127.0.0.1");
    testing_support::Phone p(fd);
    ASSERT_TRUE(p.send_raw_frame(p.hello(noise::SecretKey(Bytes(32, 1)))));
    EXPECT_TRUE(p.read_to_end().empty());
    // A start while switched off starts nothing.
    (void)loop_.block_on(service_->stop_listener());
    (void)loop_.block_on(service_->start_listener());
    EXPECT_FALSE(listening());
}

TEST_F(ListenerTest, TheSupervisorFollowsTheSwitchWithinATick) {
    start_service();
    ASSERT_TRUE(listening());
    (void)loop_.block_on(service_->refresh());  // the round that notes the switch as on
    EXPECT_TRUE(service_->enabled());
    const int changes = listener_host_->changes;
    std::filesystem::create_directory(config_.remote_folder / "disabled");  // a folder does not switch off
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(listening());
    std::filesystem::remove(config_.remote_folder / "disabled");
    { std::ofstream((config_.remote_folder / "disabled").string()); }
    EXPECT_TRUE(eventually([&] { return !listening(); }));
    // The host hears of the change after the listener is down: wait for that round to finish.
    EXPECT_TRUE(eventually([&] { return listener_host_->changes > changes; }));
    EXPECT_FALSE(std::filesystem::exists(config_.remote_folder / "apps" / "rure.port"));
    EXPECT_FALSE(service_->enabled());
    // Switched on again, and a pairing needs it: the listener comes back.
    std::filesystem::remove(config_.remote_folder / "disabled");
    EXPECT_TRUE(eventually([&] { return listening(); }));
    // No pairing needs it any more: the next full round stops it.
    listener_host_->needs = false;
    (void)loop_.block_on(service_->refresh());
    EXPECT_FALSE(listening());
}

TEST_F(ListenerTest, TheSupervisorSeesTheSwitchWhenItsFileChangesWithoutWaitingForATick) {
    config_.tick = std::chrono::hours(1);  // only the folder's changes wake the supervisor
    start_service();
    ASSERT_TRUE(listening());
    (void)loop_.block_on(service_->refresh());  // the round that notes the switch as on
    { std::ofstream((config_.remote_folder / "disabled").string()); }
    EXPECT_TRUE(eventually([&] { return !listening(); }));
    std::filesystem::remove(config_.remote_folder / "disabled");
    EXPECT_TRUE(eventually([&] { return listening(); }));
}

TEST_F(ListenerTest, DroppingTheListenerEndsItsSessions) {
    start_service();
    const int fd = connect_from("127.0.0.1");
    ASSERT_TRUE(eventually([&] { return host_->credential_reads() == 1; }));  // its session waits for the hello
    EXPECT_FALSE(closed_within(fd, 0));
    (void)loop_.block_on(service_->stop_listener());
    EXPECT_TRUE(closed_within(fd, 20000));
    ::close(fd);
}

TEST_F(ListenerTest, APeerFromOutsideTheLocalNetworkIsNotServed) {
    // A public IPv4 address of this host stands in for a stranger from the internet.
    std::string outside;
    if (const auto interfaces = interface_addresses()) {
        for (const auto& a : *interfaces) {
            if (!a.address.v6 && !is_private_range(a.address) && a.address.bytes[0] != 0) outside = a.address.to_string();
        }
    }
    if (outside.empty()) GTEST_SKIP() << "this host has no public IPv4 address to connect from";
    start_service();
    const int stranger = connect_from(outside.c_str());
    EXPECT_FALSE(served(stranger)) << outside;
    const int neighbour = connect_from("127.0.0.1");
    EXPECT_TRUE(served(neighbour));
    for (int fd : {stranger, neighbour}) ::close(fd);
}

// Peers that break the protocol on purpose, before and after the handshake. Each is closed in
// good time without the desktop reading on, nothing the host keeps changes, and the next phone
// is served as before.
TEST_F(ListenerTest, MisbehavingPeersAreClosedAndChangeNothing) {
    config_.limits.hello = 300ms;
    config_.limits.first_request = 300ms;
    const noise::SecretKey known(Bytes(32, 0x11));
    desktop::SessionCredential paired{noise::SecretKey::random(), Uuid{}, host_->clock + 600, std::nullopt, known};
    paired.id.bytes[15] = 1;
    host_->credentials = {paired};
    start_service();

    auto send_length = [](testing_support::Phone& p, std::uint32_t n) {
        const std::uint8_t h[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
        return p.write_all(h, 4);
    };
    // Streams up to 100 MB; what the peer managed to hand over before the desktop hung up. A
    // desktop that stopped reading at once takes no more than the two sockets' buffers.
    constexpr std::size_t kReadAtMost = std::size_t{16} << 20;
    auto flood = [](testing_support::Phone& p) {
        const Bytes block(1 << 20, 0x5a);
        std::size_t sent = 0;
        for (int i = 0; i < 100 && p.write_all(block.data(), block.size()); ++i) sent += block.size();
        return sent;
    };
    auto handshake = [&](testing_support::Phone& p) {
        if (!p.connect(known)) return false;
        auto welcome = p.recv();
        return welcome && std::holds_alternative<wire::Welcome>(welcome->msg);
    };
    struct Case {
        const char* name;
        std::function<void(testing_support::Phone&)> act;
        const char* ending;  // how the session ends; empty for an orderly end
    };
    const Case cases[] = {
        {"an HTTP request",
         [](testing_support::Phone& p) {
             const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
             EXPECT_TRUE(p.write_all(reinterpret_cast<const std::uint8_t*>(get.data()), get.size()));
         },
         "frame too large"},
        {"the largest length and 100 MB behind it",
         [&](testing_support::Phone& p) {
             ASSERT_TRUE(send_length(p, 0xffffffffu));
             EXPECT_LT(flood(p), kReadAtMost);
         },
         "frame too large"},
        {"a hello cut short",
         [&](testing_support::Phone& p) {
             ASSERT_TRUE(send_length(p, 200));
             EXPECT_TRUE(p.write_all(Bytes(20, 'S').data(), 20));
             ::shutdown(p.fd(), SHUT_WR);
         },
         "connection closed"},
        {"silence", [](testing_support::Phone&) {}, "connection timed out"},
        {"a hello trickled a byte at a time",
         [&](testing_support::Phone& p) {
             // Each byte comes well within the limit of the one before; the whole hello never does.
             ASSERT_TRUE(send_length(p, 200));
             for (int i = 0; i < 200 && p.write_all(Bytes(1, 'S').data(), 1); ++i) std::this_thread::sleep_for(20ms);
         },
         "connection timed out"},
        {"a hello of the largest size that is not one",
         [&](testing_support::Phone& p) { EXPECT_TRUE(p.send_raw_frame(Bytes(link::kMaxFrameLen, 'S'))); },
         "protocol violation: not a Rozad Azozar hello"},
        {"a known hint with a forged handshake",
         [&](testing_support::Phone& p) {
             Bytes hello = p.hello(known);
             for (std::size_t i = 4 + channel::kNonceLen + channel::kHintLen; i < hello.size(); ++i) hello[i] ^= 0xff;
             EXPECT_TRUE(p.send_raw_frame(hello));
         },
         "secure connection failed"},
        {"a message that does not decrypt",
         [&](testing_support::Phone& p) {
             ASSERT_TRUE(handshake(p));
             EXPECT_TRUE(p.send_raw_frame(Bytes(64, 0x42)));
         },
         "secure connection failed"},
        {"a message length beyond the limit and 100 MB behind it",
         [&](testing_support::Phone& p) {
             ASSERT_TRUE(handshake(p));
             ASSERT_TRUE(send_length(p, static_cast<std::uint32_t>(link::kMaxFrameLen + 1)));
             EXPECT_LT(flood(p), kReadAtMost);
         },
         "frame too large"},
        {"a message cut short",
         [&](testing_support::Phone& p) {
             ASSERT_TRUE(handshake(p));
             ASSERT_TRUE(send_length(p, 100));
             EXPECT_TRUE(p.write_all(Bytes(10, 0).data(), 10));
             ::shutdown(p.fd(), SHUT_WR);
         },
         ""},
        {"silence after the handshake", [&](testing_support::Phone& p) { ASSERT_TRUE(handshake(p)); },
         "connection timed out"},
    };
    std::size_t ended = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::Phone p(connect_from("127.0.0.1"));
        const timeval patience{5, 0};  // a desktop that never hangs up fails the case, not the run
        ::setsockopt(p.fd(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const int small = 64 * 1024;
        ::setsockopt(p.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        c.act(p);
        EXPECT_TRUE(hung_up(p.fd(), 20000));
        ++ended;
        ASSERT_TRUE(eventually([&] { return listener_host_->results().size() == ended; }));
        const desktop::SessionResult last = listener_host_->results().back();
        EXPECT_EQ(last ? std::string() : last.error().to_string(), c.ending);
        EXPECT_TRUE(served_from("127.0.0.1"));
        ++ended;
        ASSERT_TRUE(eventually([&] { return listener_host_->results().size() == ended; }));
    }
    EXPECT_TRUE(host_->claims().empty());
    EXPECT_TRUE(host_->confirmations().empty());
    EXPECT_TRUE(host_->revoked().empty());
    EXPECT_TRUE(host_->received_texts().empty());
    EXPECT_EQ(host_->items_in_transfer(), 0u);
}

// A burst of connections far beyond the limits: once they are gone every place is free again.
TEST_F(ListenerTest, ABurstOfConnectionsGivesEveryPlaceBack) {
    start_service();
    std::vector<int> burst;
    for (int i = 0; i < 96; ++i) burst.push_back(connect_from(i % 2 == 0 ? "127.0.0.1" : "127.0.0.9"));
    for (int fd : burst) ::close(fd);
    // Every session that started has ended (two addresses, four each at a time, maybe more as
    // the first ones end while the rest of the burst is still being accepted).
    auto settled = [&] {
        const std::size_t started = host_->credential_reads();
        return started >= 8 && listener_host_->results().size() == started;
    };
    ASSERT_TRUE(eventually(settled));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(eventually(settled));
    const std::size_t before = host_->credential_reads();
    std::vector<int> open;
    for (const char* source : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"}) {
        for (int i = 0; i < 4; ++i) open.push_back(connect_from(source));
    }
    ASSERT_TRUE(eventually([&] { return host_->credential_reads() == before + 16; }));
    for (int fd : open) EXPECT_FALSE(closed_within(fd, 0));
    for (int fd : open) ::close(fd);
}

// A paired phone that asks for a large catalog and then stops reading holds only its own
// session: others are served meanwhile, and stopping the listener ends the stalled one.
TEST_F(ListenerTest, APhoneThatStopsReadingStallsOnlyItsOwnSession) {
    config_.limits.each = std::chrono::hours(1);  // the stall lasts until the listener stops
    const noise::SecretKey known(Bytes(32, 0x22));
    desktop::SessionCredential paired{noise::SecretKey::random(), Uuid{}, host_->clock + 600, std::nullopt, known};
    paired.id.bytes[15] = 2;
    host_->credentials = {paired};
    host_->catalog_payload = std::make_pair(std::int64_t{1'700'000'000}, std::vector<std::uint8_t>(8u << 20, '['));
    start_service();

    testing_support::Phone stalled(connect_from("127.0.0.1"));
    ASSERT_TRUE(stalled.connect(known));
    ASSERT_TRUE(stalled.recv());  // the welcome
    ASSERT_TRUE(stalled.send(wire::CatalogRequest{std::nullopt}));
    ASSERT_TRUE(eventually([&] { return host_->catalog_haves().size() == 1; }));

    for (const char* source : {"127.0.0.1", "127.0.0.2"}) EXPECT_TRUE(served_from(source)) << source;
    EXPECT_TRUE(eventually([&] { return listener_host_->results().size() == 2; }));

    (void)loop_.block_on(service_->stop_listener());
    // The stalled session went with the listener: the phone finds what was already on its way,
    // then the end, well before the whole catalog.
    const timeval patience{5, 0};
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::size_t got = 0;
    ssize_t r = 0;
    std::vector<std::uint8_t> buf(1 << 16);
    while ((r = ::recv(stalled.fd(), buf.data(), buf.size(), 0)) > 0) got += static_cast<std::size_t>(r);
    EXPECT_EQ(r, 0) << "no end of stream: " << std::strerror(errno);
    EXPECT_LT(got, std::size_t{8} << 20);
    EXPECT_EQ(listener_host_->results().size(), 2u);  // a dropped session reports nothing
}

// Phones that ask for a large catalog and then stop reading, as many as one address may
// connect at once: each session gives up its send once a message frame has waited as long as a
// receive may, ends as a silent phone's does, and gives its place back to the next phone.
TEST_F(ListenerTest, APhoneThatStopsReadingIsCutOffAndItsPlaceServedAgain) {
    config_.limits.each = 500ms;
    const noise::SecretKey known(Bytes(32, 0x23));
    desktop::SessionCredential paired{noise::SecretKey::random(), Uuid{}, host_->clock + 600, std::nullopt, known};
    paired.id.bytes[15] = 3;
    host_->credentials = {paired};
    host_->catalog_payload = std::make_pair(std::int64_t{1'700'000'000}, std::vector<std::uint8_t>(8u << 20, '['));
    start_service();
    base::log::Capture log;

    std::vector<std::unique_ptr<testing_support::Phone>> stalled;
    for (int i = 0; i < 4; ++i) {
        // A small receive window, set before the connection is made, so the desktop's side fills soon.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port());
        ::inet_pton(AF_INET, "127.0.0.3", &to.sin_addr);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        auto& p = *stalled.emplace_back(std::make_unique<testing_support::Phone>(fd));
        ASSERT_TRUE(p.connect(known));
        ASSERT_TRUE(p.recv());  // the welcome
        ASSERT_TRUE(p.send(wire::CatalogRequest{std::nullopt}));
    }
    // Every session ends on its own, none of them orderly, while the phones still read nothing.
    auto all_ended = [&] { return listener_host_->results().size() == stalled.size(); };
    ASSERT_TRUE(eventually(all_ended, 30000ms));
    for (const desktop::SessionResult& r : listener_host_->results()) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "connection timed out");
    }
    EXPECT_TRUE(testing_support::has_line(log, "companion session ended: connection timed out"));
    EXPECT_FALSE(host_->catalog_haves().empty());
    // The address's four places are free again: its next phone is served.
    EXPECT_TRUE(served_from("127.0.0.3"));
}

}  // namespace
}  // namespace rerud::remote::listener
