#include <rerud/remote/tcp.hpp>

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <fmt/format.h>

namespace rerud::remote {
namespace {

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress ip;
    ip.bytes[0] = a;
    ip.bytes[1] = b;
    ip.bytes[2] = c;
    ip.bytes[3] = d;
    return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    const std::string s(text);
    IpAddress ip;
    if (::inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
    ip.v6 = true;
    if (::inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
    return std::nullopt;
}

std::string IpAddress::to_string() const {
    char buf[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
    return buf;
}

std::optional<SocketAddress> SocketAddress::from_sockaddr(const sockaddr* sa, socklen_t len) {
    SocketAddress out;
    if (sa->sa_family == AF_INET && len >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        std::memcpy(out.ip.bytes.data(), &in->sin_addr, 4);
        out.port = ntohs(in->sin_port);
        return out;
    }
    if (sa->sa_family == AF_INET6 && len >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        out.ip.v6 = true;
        std::memcpy(out.ip.bytes.data(), &in6->sin6_addr, 16);
        out.port = ntohs(in6->sin6_port);
        return out;
    }
    return std::nullopt;
}

socklen_t SocketAddress::to_sockaddr(sockaddr_storage& out) const {
    std::memset(&out, 0, sizeof out);
    if (!ip.v6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        std::memcpy(&in->sin_addr, ip.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    std::memcpy(&in6->sin6_addr, ip.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

std::string SocketAddress::to_string() const {
    if (ip.v6) return fmt::format("[{}]:{}", ip.to_string(), port);
    return fmt::format("{}:{}", ip.to_string(), port);
}

// ---- TcpStream ----

detail::Descriptor::~Descriptor() {
    if (fd >= 0) ::close(fd);
}

TcpStream::TcpStream(IoLoop& loop, int fd) : state_(std::make_unique<detail::Socket>(loop, fd)) { set_nonblocking(fd); }

TcpStream::~TcpStream() = default;

Task<base::expected<void, LinkError>> TcpStream::read_exact(std::span<std::uint8_t> buf, TimePoint deadline) {
    std::size_t got = 0;
    while (got < buf.size()) {
        const ssize_t n = ::read(state_->fd, buf.data() + got, buf.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) co_return base::unexpected(LinkError::closed());
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) co_return base::unexpected(LinkError::from_io(err));
        if (Clock::now() >= deadline) co_return base::unexpected(LinkError::timed_out());
        co_await state_->watch.wait(EPOLLIN | EPOLLRDHUP, deadline);
    }
    co_return base::expected<void, LinkError>();
}

Task<base::expected<void, LinkError>> TcpStream::write_all(std::span<const std::uint8_t> buf, TimePoint deadline) {
    std::size_t sent = 0;
    while (sent < buf.size()) {
        const ssize_t n = ::send(state_->fd, buf.data() + sent, buf.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) co_return base::unexpected(LinkError{LinkError::Kind::Transport, "failed to write whole buffer"});
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) co_return base::unexpected(LinkError::from_io(err));
        if (Clock::now() >= deadline) co_return base::unexpected(LinkError::timed_out());
        co_await state_->watch.wait(EPOLLOUT, deadline);
    }
    co_return base::expected<void, LinkError>();
}

void TcpStream::set_nodelay() {
    const int one = 1;
    ::setsockopt(state_->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- TcpListener ----

TcpListener::TcpListener(IoLoop& loop, int fd) : loop_(&loop), state_(std::make_unique<detail::Socket>(loop, fd)) {
    set_nonblocking(fd);
}

TcpListener::~TcpListener() = default;

Task<base::expected<TcpListener::Accepted, int>> TcpListener::accept() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(state_->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            auto address = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&peer), len);
            Accepted a{TcpStream(*loop_, fd), address ? address->ip : IpAddress{}};
            co_return a;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) co_return base::unexpected(err);
        co_await state_->watch.wait(EPOLLIN);
    }
}

std::optional<SocketAddress> TcpListener::local_address() const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(state_->fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&addr), len);
}

}  // namespace rerud::remote
