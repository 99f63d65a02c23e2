// TCP sockets of the I/O loop: addresses, a listening socket and an accepted connection, all
// non-blocking; reads and writes suspend the task instead of the thread.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

#include <rerud/base/expected.hpp>
#include <rerud/remote/error.hpp>
#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/task.hpp>

namespace rerud::remote {

// An IPv4 or IPv6 address as the socket reports it (an IPv4 peer of a dual-stack socket is an
// IPv4-mapped IPv6 address).
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4: the first four

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    // A literal address ("192.168.1.20", "fe80::1"); nothing for anything else.
    static std::optional<IpAddress> parse(std::string_view text);
    std::string to_string() const;
    auto operator<=>(const IpAddress&) const = default;
};

struct SocketAddress {
    IpAddress ip;
    std::uint16_t port = 0;

    static std::optional<SocketAddress> from_sockaddr(const sockaddr* sa, socklen_t len);
    // The sockaddr form; returns its length.
    socklen_t to_sockaddr(sockaddr_storage& out) const;
    // "1.2.3.4:5" or "[::1]:5"
    std::string to_string() const;
    bool operator==(const SocketAddress&) const = default;
};

namespace detail {
// A descriptor registered with the loop; the watch leaves the loop before the descriptor closes.
struct Descriptor {
    int fd;
    ~Descriptor();
};
struct Socket {
    Descriptor descriptor;
    FdWatch watch;
    int fd;
    Socket(IoLoop& loop, int f) : descriptor{f}, watch(loop, f), fd(f) {}
};
}  // namespace detail

// One connected TCP socket, owned: closed when it goes.
class TcpStream {
public:
    // Takes the descriptor (switched to non-blocking here).
    TcpStream(IoLoop& loop, int fd);
    ~TcpStream();
    TcpStream(TcpStream&&) noexcept = default;
    TcpStream& operator=(TcpStream&&) noexcept = default;

    // Fills the buffer whole. The end of the stream before that is Closed, the deadline passing
    // first TimedOut (what has arrived by then is still read), any other error from_io.
    Task<base::expected<void, LinkError>> read_exact(std::span<std::uint8_t> buf, TimePoint deadline);
    // Writes the whole buffer, continuing after partial writes. A peer that has not taken all of
    // it when the deadline passes (it stopped reading, or it is gone) gives TimedOut; what it
    // took by then stays sent, so the caller ends the connection.
    Task<base::expected<void, LinkError>> write_all(std::span<const std::uint8_t> buf, TimePoint deadline = kNoDeadline);

    void set_nodelay();
    int fd() const { return state_ ? state_->fd : -1; }

private:
    std::unique_ptr<detail::Socket> state_;
};

// A listening TCP socket, owned: closed when it goes.
class TcpListener {
public:
    TcpListener(IoLoop& loop, int fd);
    ~TcpListener();
    TcpListener(TcpListener&&) noexcept = default;
    TcpListener& operator=(TcpListener&&) noexcept = default;

    struct Accepted {
        TcpStream stream;
        IpAddress peer;
    };
    // The next connection, or the error number of a failed accept.
    Task<base::expected<Accepted, int>> accept();
    std::optional<SocketAddress> local_address() const;
    int fd() const { return state_ ? state_->fd : -1; }
    IoLoop& loop() const { return *loop_; }

private:
    IoLoop* loop_;
    std::unique_ptr<detail::Socket> state_;
};

}  // namespace rerud::remote
